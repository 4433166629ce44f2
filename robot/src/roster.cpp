// SPDX-License-Identifier: MIT
#include "robot/roster.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "number_text.h"

namespace vendrik {

namespace {

using namespace std::chrono_literals;

// Twice the capacity, a power of two: probes stay short even when the roster is full.
constexpr std::size_t kSlots = 2 * Roster::kCapacity;
constexpr int kSlotBits = 13;
static_assert(std::size_t(1) << kSlotBits == kSlots);

std::size_t slotOf(std::int32_t tag)
{
    return (std::uint32_t(tag) * 0x9E3779B1u) >> (32 - kSlotBits);
}

// A trail's length in its unit, nanoseconds or ticks.
std::int64_t spanOf(TrailLength length, bool ticks)
{
    const bool isLong = length == TrailLength::Long;
    if (ticks)
        return isLong ? 250 : 50;
    return std::chrono::nanoseconds(isLong ? 10s : 2s).count();
}

std::int64_t nanoseconds(CoarseClock::time_point at) { return at.time_since_epoch().count(); }

// Pixels far off the surface stay far off without reaching the rasterizer's limit, so a line
// toward them is still drawn.
int clampedPixel(double pixel) { return int(std::clamp(pixel, -0x1p26, 0x1p26)); }

// `color` blended toward white by `weight` (0 keeps it, 1 is white).
Color faded(Color color, double weight)
{
    Color result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double channel = (color >> shift) & 0xFF;
        result |= Color(channel + (255 - channel) * weight) << shift;
    }
    return result;
}

} // namespace

Roster::Roster() : slots_(kSlots, -1) { robots_.reserve(kCapacity); }

std::int32_t Roster::indexOf(std::int32_t tag) const
{
    for (std::size_t slot = slotOf(tag);; slot = (slot + 1) % kSlots) {
        const std::int32_t index = slots_[slot];
        if (index < 0 || robots_[std::size_t(index)].tag == tag)
            return index;
    }
}

void Roster::note(const robotProperties& robot, const Moment& moment)
{
    std::size_t slot = slotOf(robot.tag);
    while (slots_[slot] >= 0 && robots_[std::size_t(slots_[slot])].tag != robot.tag)
        slot = (slot + 1) % kSlots;
    if (slots_[slot] < 0) {
        if (robots_.size() == kCapacity) {
            ++unlisted_;
            return;
        }
        slots_[slot] = std::int32_t(robots_.size());
        robots_.push_back({});
        trails_.emplace_back();
        robots_.back().tag = robot.tag;
    }
    const std::size_t index = std::size_t(slots_[slot]);
    RobotSighting& seen = robots_[index];
    seen.color = Color(std::uint8_t(robot.colorRed)) | Color(std::uint8_t(robot.colorGreen)) << 8 |
                 Color(std::uint8_t(robot.colorBlue)) << 16;
    seen.heading = robot.heading;
    seen.radius = float(robot.radius);
    seen.seen = moment;
    if (moment.tick)
        newestTick_ = moment.tick->count;
    // Its colour, its path or the ticks trails age by.
    if (trailLength_ != TrailLength::Off)
        ++trailChanges_;
    // A place that cannot be drawn (a hidden robot is not drawn) keeps the last one that can.
    if (!std::isfinite(robot.x) || !std::isfinite(robot.y))
        return;
    seen.x = robot.x;
    seen.y = robot.y;
    if (trailLength_ != TrailLength::Off)
        addSample(trails_[index], robot.x, robot.y, moment);
}

void Roster::addSample(Trail& trail, float x, float y, const Moment& moment)
{
    const bool ticks = moment.tick.has_value();
    const std::int64_t when = ticks ? moment.tick->count : nanoseconds(moment.at);
    if (!trail.samples)
        trail.samples = std::make_unique<Sample[]>(kTrailSamples);
    Sample* samples = trail.samples.get();
    // A trail runs forward in one unit of time: anything else (a rewind, a switch between live
    // and playback) starts it again.
    if (trail.count > 0 && (trail.ticks != ticks || when < samples[trail.newest].when))
        trail.count = 0;
    trail.ticks = ticks;
    if (trail.count >= 2) {
        // The newest sample stays where the robot is until it lies a spacing after the one
        // before it; then it is kept and the next record takes a new one.
        const auto gaps = std::int64_t(kTrailSamples - 2);
        const std::int64_t spacing = (spanOf(trailLength_, ticks) + gaps - 1) / gaps;
        const Sample& before = samples[(trail.newest + kTrailSamples - 1) % kTrailSamples];
        if (samples[trail.newest].when - before.when < spacing) {
            samples[trail.newest] = {x, y, when};
            return;
        }
    }
    trail.newest = trail.count == 0 ? 0 : std::uint32_t((trail.newest + 1) % kTrailSamples);
    trail.count = std::min<std::uint32_t>(trail.count + 1, kTrailSamples);
    samples[trail.newest] = {x, y, when};
}

const RobotSighting* Roster::find(std::int32_t tag) const
{
    const std::int32_t index = indexOf(tag);
    return index < 0 ? nullptr : &robots_[std::size_t(index)];
}

bool Roster::hidden(std::int32_t tag) const
{
    const RobotSighting* robot = find(tag);
    return robot && robot->hidden;
}

bool Roster::setHidden(std::int32_t tag, bool hidden)
{
    const std::int32_t index = indexOf(tag);
    if (index < 0)
        return false;
    RobotSighting& robot = robots_[std::size_t(index)];
    hiddenCount_ += int(hidden) - int(robot.hidden);
    robot.hidden = hidden;
    ++trailChanges_;
    return true;
}

void Roster::clear()
{
    std::fill(slots_.begin(), slots_.end(), -1);
    robots_.clear();
    trails_.clear();
    hiddenCount_ = 0;
    unlisted_ = 0;
    newestTick_ = 0;
    ++trailChanges_;
}

bool Roster::stale(const RobotSighting& robot, Clock::time_point now) const
{
    if (robot.seen.tick)
        return newestTick_ - robot.seen.tick->count > kStaleAfterTicks;
    return now - robot.seen.at > kStaleAfter;
}

void Roster::rows(std::vector<RosterRow>& rows, RosterColumn column, bool descending,
                  Clock::time_point now) const
{
    rows.clear();
    for (const RobotSighting& robot : robots_)
        rows.push_back({robot, stale(robot, now)});
    // One key for each column: a number, a colour or a sighting.
    using Rgb = std::tuple<Color, Color, Color>;
    using Sighting = std::pair<Clock::time_point, std::int64_t>;
    auto key = [column](const RobotSighting& r) -> std::tuple<double, Rgb, Sighting> {
        switch (column) {
        case RosterColumn::Tag: return {double(r.tag), {}, {}};
        case RosterColumn::Colour:
            return {0, Rgb(r.color & 0xFF, (r.color >> 8) & 0xFF, r.color >> 16), {}};
        case RosterColumn::X: return {r.x, {}, {}};
        case RosterColumn::Y: return {r.y, {}, {}};
        // A hidden robot's heading is never drawn and may not be a number: such come last.
        case RosterColumn::Heading: return {std::isnan(r.heading) ? HUGE_VAL : r.heading, {}, {}};
        case RosterColumn::LastSeen:
            return {0, {}, Sighting(r.seen.at, r.seen.tick ? r.seen.tick->count : 0)};
        case RosterColumn::Hidden: return {double(r.hidden), {}, {}};
        }
        return {};
    };
    std::sort(rows.begin(), rows.end(), [&](const RosterRow& a, const RosterRow& b) {
        // Ties go by tag, the same way whichever the order, so that rows do not swap places.
        const auto ka = key(a.robot), kb = key(b.robot);
        if (ka != kb)
            return descending ? kb < ka : ka < kb;
        return a.robot.tag < b.robot.tag;
    });
}

void Roster::setTrailLength(TrailLength length)
{
    if (length == trailLength_)
        return;
    trailLength_ = length;
    clearTrails();
    if (length == TrailLength::Off)
        for (Trail& trail : trails_)
            trail.samples.reset();
}

void Roster::clearTrails()
{
    for (Trail& trail : trails_)
        trail.count = 0;
    ++trailChanges_;
}

bool Roster::drawTrails(Canvas& canvas, const View& view, Clock::time_point now) const
{
    if (trailLength_ == TrailLength::Off)
        return false;
    bool live = false;
    for (std::size_t i = 0; i < robots_.size(); ++i) {
        const Trail& trail = trails_[i];
        if (!robots_[i].hidden && trail.count >= 2 &&
            drawTrail(trail, robots_[i].color, canvas, view,
                      trail.ticks ? newestTick_ : nanoseconds(now)))
            live = live || !trail.ticks;
    }
    return live;
}

bool Roster::drawTrail(const Trail& trail, Color color, Canvas& canvas, const View& view,
                       std::int64_t now) const
{
    const double span = double(spanOf(trailLength_, trail.ticks));
    const Sample* samples = trail.samples.get();
    auto age = [&](const Sample& sample) {
        return double(std::max<std::int64_t>(now - sample.when, 0));
    };
    // From the robot back along its path, so that each segment fades by its own age.
    const Sample* newer = &samples[trail.newest];
    if (age(*newer) > span)
        return false;
    canvas.moveTo(clampedPixel(view.pixelX(newer->x)), clampedPixel(view.pixelY(newer->y)));
    for (std::uint32_t n = 1; n < trail.count; ++n) {
        const Sample& older = samples[(trail.newest + kTrailSamples - n) % kTrailSamples];
        const double newerAge = age(*newer), olderAge = age(older);
        double x = older.x, y = older.y;
        const bool last = olderAge > span;
        if (last) {
            // Cut the segment where its age reaches the trail's length.
            const double part = (span - newerAge) / (olderAge - newerAge);
            x = newer->x + (older.x - newer->x) * part;
            y = newer->y + (older.y - newer->y) * part;
        }
        canvas.setPenColor(
            faded(color, std::min(1.0, (newerAge + std::min(olderAge, span)) / (2 * span))));
        canvas.lineTo(clampedPixel(view.pixelX(x)), clampedPixel(view.pixelY(y)));
        if (last)
            return true;
        newer = &older;
    }
    return true;
}

std::string lastSeenText(const RobotSighting& robot, CoarseClock::time_point now)
{
    if (robot.seen.tick)
        return "frame " + shortestText(robot.seen.tick->frame);
    const double age = std::max(0.0, std::chrono::duration<double>(now - robot.seen.at).count());
    return fixedText(age, 1) + " s ago";
}

std::optional<std::int32_t> pickRobot(const Roster& roster, const RecentRecords* recent,
                                      const View& view, double x, double y,
                                      CoarseClock::time_point now)
{
    std::optional<std::int32_t> tag;
    // The distance to the drawn circle, then to its centre.
    std::pair<double, double> best;
    auto consider = [&](std::int32_t candidate, double worldX, double worldY, double radius) {
        const double centre = std::hypot(x - view.pixelX(worldX), y - view.pixelY(worldY));
        const std::pair distance(std::max(0.0, centre - view.pixelRadius(radius)), centre);
        if (distance.first <= kPickPixels && (!tag || distance < best)) {
            best = distance;
            tag = candidate;
        }
    };
    for (const RobotSighting& robot : roster.robots())
        if (!robot.hidden)
            consider(robot.tag, robot.x, robot.y, robot.radius);
    if (recent) {
        // Where the robot was drawn a moment ago is where the pointer may still be.
        const auto drawn =
            recent->nearest(x, y, view, kPickPixels, now - kPickLag,
                            [&](std::int32_t candidate) { return !roster.hidden(candidate); });
        if (drawn)
            consider(drawn->record.tag, drawn->record.x, drawn->record.y, drawn->record.radius);
    }
    return tag;
}

} // namespace vendrik
