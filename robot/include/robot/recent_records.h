// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "robot/view.h"

namespace vendrik {

// A monotonic clock that reads in a few nanoseconds, a quarter of the cost of the precise one,
// to the kernel's tick of a few milliseconds: enough for ages told in tenths of a second.
struct CoarseClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CoarseClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// One drawn record, as the readout tells it.
struct DrawnRecord {
    CoarseClock::time_point drawnAt;
    std::uint64_t number; // counts the records noted, from 0
    float x, y, heading, radius;
    std::int32_t tag;
    std::uint8_t red, green, blue; // as drawn
};

// The most recent drawn records, never more than kCapacity, never the whole history: what lies
// under the pointer, what a fit must show, which robots are out of sight. Noting one costs a clock
// reading and a copy into a ring.
class RecentRecords {
public:
    using Clock = CoarseClock;
    static constexpr std::size_t kCapacity = 4096;

    RecentRecords();

    void add(const robotProperties& robot, Clock::time_point drawnAt);
    // The surface was wiped: no record noted so far is on it any longer.
    void wipe() { firstOnSurface_ = count_; }
    // Records noted so far; the number the next one gets.
    std::uint64_t count() const { return count_; }

    // The newest record on the surface whose robot, drawn in `view`, covers pixel (x, y).
    std::optional<DrawnRecord> at(int x, int y, const View& view) const;

    // A record drawn near a surface point: its distance from the point to the drawn circle (0
    // inside it) and to the circle's centre, in pixels.
    struct Nearby {
        DrawnRecord record;
        double edge, centre;
    };
    // Of the records on the surface drawn at `since` or later, the one whose circle in `view`
    // passes nearest (then whose centre lies nearest) to surface point (x, y), no farther than
    // `reach` pixels, among those of a tag `eligible` takes.
    std::optional<Nearby> nearest(double x, double y, const View& view, double reach,
                                  Clock::time_point since,
                                  const std::function<bool(std::int32_t tag)>& eligible) const;

    // The records a fit or the count of robots out of sight looks at: drawn at `since` or later,
    // numbered from `first` up to but not including `end`. Older ones age out of it.
    struct Selection {
        Clock::time_point since = Clock::time_point::min();
        std::uint64_t first = 0;
        std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    };
    // The world box around every selected record's circle; none when none is selected.
    std::optional<WorldBox> bounds(const Selection& selection) const;
    // The robots, told apart by tag and colour, whose newest selected record is drawn wholly
    // outside `area` in `view`.
    int robotsOutside(const Selection& selection, const View& view, const PixelArea& area) const
    {
        return countRobots(selection, view, area).outside;
    }
    // The robots told apart so, and how many of them are outside `area`.
    struct RobotCount {
        int robots = 0;
        int outside = 0;
    };
    RobotCount countRobots(const Selection& selection, const View& view,
                           const PixelArea& area) const;

private:
    // Visits the selected records that are still kept, newest first, while `visit` returns true.
    template <typename Visit>
    void visitNewestFirst(const Selection& selection, Visit visit) const;

    std::vector<DrawnRecord> ring_;
    std::uint64_t count_ = 0;
    std::uint64_t firstOnSurface_ = 0;
};

// "robot TAG at X, Y · heading H · colour R G B · S s ago": the record's numbers in their
// shortest exact decimal form, the colour as drawn, S its age at `now` in tenths of seconds.
std::string readoutText(const DrawnRecord& record, RecentRecords::Clock::time_point now);

} // namespace vendrik
