// SPDX-License-Identifier: MIT
#include "robot/recent_records.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "number_text.h"
#include "platform/clock.h"

namespace vendrik {

// Keeps the latest kCapacity drawn robots in a ring and answers questions about them: which one
// covers a pixel, which lies nearest, what box a selection fills and how many different robots it
// holds. add() writes the records, and the queries share visitNewestFirst(), which hands them to a
// callback from newest to oldest until it returns false. Records have to be added in order of
// their draw time, because the walk ends at the first one that is too old.
CoarseClock::time_point CoarseClock::now() noexcept
{
    return time_point(platform::coarseMonotonicNow());
}

namespace {

// A robot is told apart from the others by its tag and its colour.
std::uint64_t robotKey(const DrawnRecord& record)
{
    // The tag takes bits 24 to 55 and the colour the 24 below, so different pairs never share a
    // key: tag 1 with colour 0, 0, 255 gives 0x10000FF. Going through uint32_t keeps a negative
    // tag from filling the bits above.
    return std::uint64_t(std::uint32_t(record.tag)) << 24 | std::uint64_t(record.red) << 16 |
           std::uint64_t(record.green) << 8 | record.blue;
}

} // namespace

RecentRecords::RecentRecords() : ring_(kCapacity) {}

void RecentRecords::add(const robotProperties& robot, Clock::time_point drawnAt)
{
    // count_ is both this record's number and, modulo kCapacity, its slot, so a full ring
    // overwrites its oldest record.
    ring_[count_ % kCapacity] = {drawnAt,
                                 count_,
                                 robot.x,
                                 robot.y,
                                 robot.heading,
                                 static_cast<float>(robot.radius),
                                 robot.tag,
                                 static_cast<std::uint8_t>(robot.colorRed),
                                 static_cast<std::uint8_t>(robot.colorGreen),
                                 static_cast<std::uint8_t>(robot.colorBlue)};
    ++count_;
}

template <typename Visit>
void RecentRecords::visitNewestFirst(const Selection& selection, Visit visit) const
{
    // Lower numbers have been overwritten: with count_ at kCapacity + 3, records 0 to 2 are gone.
    const std::uint64_t oldestKept = count_ > kCapacity ? count_ - kCapacity : 0;
    const std::uint64_t first = std::max(selection.first, oldestKept);
    // n stays one past the record visited, so the unsigned counter never wraps below zero, and an
    // empty range visits nothing.
    for (std::uint64_t n = std::min(selection.end, count_); n > first; --n) {
        const DrawnRecord& record = ring_[(n - 1) % kCapacity];
        // Records are noted in the order they are drawn: the rest are older still.
        if (record.drawnAt < selection.since || !visit(record))
            return;
    }
}

std::optional<DrawnRecord> RecentRecords::at(int x, int y, const View& view) const
{
    std::optional<DrawnRecord> found;
    Selection onSurface;
    onSurface.first = firstOnSurface_;
    visitNewestFirst(onSurface, [&](const DrawnRecord& record) {
        // The pixel's centre against the circle, with half a pixel for the truncated edges.
        const double dx = x + 0.5 - view.pixelX(record.x);
        const double dy = y + 0.5 - view.pixelY(record.y);
        // A circle of 3 pixels reaches 3.5 from its centre.
        const double reach = view.pixelRadius(record.radius) + 0.5;
        if (dx * dx + dy * dy > reach * reach)
            return true;
        // The first hit is the one drawn last, so it lies on top of any other and the walk can
        // end.
        found = record;
        return false;
    });
    return found;
}

std::optional<RecentRecords::Nearby> RecentRecords::nearest(
    double x, double y, const View& view, double reach, Clock::time_point since,
    const std::function<bool(std::int32_t tag)>& eligible) const
{
    std::optional<Nearby> found;
    Selection selection;
    selection.since = since;
    selection.first = firstOnSurface_;
    visitNewestFirst(selection, [&](const DrawnRecord& record) {
        const double centre = std::hypot(x - view.pixelX(record.x), y - view.pixelY(record.y));
        const double edge = std::max(0.0, centre - view.pixelRadius(record.radius));
        // The distance to the circle decides, 0 anywhere inside it, and the distance to the centre
        // breaks ties. The comparison is strict, so the newest of equal records stays. eligible()
        // is asked last, only about a record that would win.
        if (edge <= reach &&
            (!found || std::pair(edge, centre) < std::pair(found->edge, found->centre)) &&
            eligible(record.tag))
            found = Nearby{record, edge, centre};
        return true;
    });
    return found;
}

std::optional<WorldBox> RecentRecords::bounds(const Selection& selection) const
{
    std::optional<WorldBox> box;
    visitNewestFirst(selection, [&](const DrawnRecord& record) {
        // A negative radius would otherwise swap the sides of the box.
        const double r = std::fabs(record.radius);
        const WorldBox around{record.x - r, record.y - r, record.x + r, record.y + r};
        box =
            box ? WorldBox{std::min(box->left, around.left), std::min(box->top, around.top),
                           std::max(box->right, around.right), std::max(box->bottom, around.bottom)}
                : around;
        return true;
    });
    return box;
}

RecentRecords::RobotCount RecentRecords::countRobots(const Selection& selection, const View& view,
                                                     const PixelArea& area) const
{
    std::unordered_set<std::uint64_t> seen;
    int outside = 0;
    visitNewestFirst(selection, [&](const DrawnRecord& record) {
        // Only a robot's newest record in the selection counts, so one that has moved back into
        // the area is not outside.
        if (!seen.insert(robotKey(record)).second)
            return true;
        const double x = view.pixelX(record.x);
        const double y = view.pixelY(record.y);
        const double r = view.pixelRadius(record.radius);
        // The circle must lie wholly beyond one side. With left 0 and width 100, x - r of 100 is
        // outside, but x + r of 0 is not.
        outside += x + r < area.left || x - r >= area.left + area.width || y + r < area.top ||
                   y - r >= area.top + area.height;
        return true;
    });
    return {int(seen.size()), outside};
}

std::string readoutText(const DrawnRecord& record, RecentRecords::Clock::time_point now)
{
    // A record drawn after `now` shows an age of 0 instead of a negative one.
    const double age = std::max(0.0, std::chrono::duration<double>(now - record.drawnAt).count());
    return "robot " + std::to_string(record.tag) + " at " + shortestText(record.x) + ", " +
           shortestText(record.y) + " · heading " + shortestText(record.heading) + " · colour " +
           std::to_string(record.red) + " " + std::to_string(record.green) + " " +
           std::to_string(record.blue) + " · " + fixedText(age, 1) + " s ago";
}

} // namespace vendrik
