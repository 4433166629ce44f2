// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "robot/canvas.h"
#include "robot/recent_records.h"
#include "robot/robot.h"
#include "robot/view.h"

namespace vendrik {

// The playback tick that read a record, and the frame the record belongs to.
struct PlaybackTick {
    std::int64_t count;
    float frame;
};

// When a record was drawn: the clock's time and, in playback, its tick.
struct Moment {
    CoarseClock::time_point at;
    std::optional<PlaybackTick> tick;
};

// A robot as it was last seen.
struct RobotSighting {
    std::int32_t tag = 0;
    Color color = 0; // as drawn
    float x = 0, y = 0, heading = 0, radius = 0;
    Moment seen;
    bool hidden = false;
};

// How much of each robot's recent path is drawn: live the last 2 s or 10 s, in playback the last
// 50 or 250 ticks.
enum class TrailLength { Off, Short, Long };

// One row of the robot list.
struct RosterRow {
    RobotSighting robot;
    bool stale; // not seen for a while
};

enum class RosterColumn { Tag, Colour, X, Y, Heading, LastSeen, Hidden };

// The robots seen, one entry per tag, each with a bounded trail of its recent path. Noting a
// record of a known tag costs a hash probe and a few stores, and allocates nothing; the first
// kCapacity tags get an entry, and the records of any further tag are drawn but not listed (they
// are counted, see unlistedRecords()).
class Roster {
public:
    using Clock = CoarseClock;
    static constexpr std::size_t kCapacity = 4096;
    // Samples kept per trail: enough for its whole length, however fast the records come, as
    // samples closer together than length / (kTrailSamples - 2) replace one another.
    static constexpr std::size_t kTrailSamples = 256;
    // A robot not seen for this long (in playback: this many ticks) is stale.
    static constexpr std::chrono::seconds kStaleAfter{2};
    static constexpr std::int64_t kStaleAfterTicks = 50;

    Roster();

    // `robot` was drawn (or, hidden, would have been) at `moment`.
    void note(const robotProperties& robot, const Moment& moment);
    const RobotSighting* find(std::int32_t tag) const;
    bool hidden(std::int32_t tag) const;
    // Returns false for a tag not listed.
    bool setHidden(std::int32_t tag, bool hidden);
    int hiddenCount() const { return hiddenCount_; }
    // In the order first seen.
    const std::vector<RobotSighting>& robots() const { return robots_; }
    // Records of tags beyond the capacity.
    std::uint64_t unlistedRecords() const { return unlisted_; }
    // A new session: no robot seen so far.
    void clear();

    bool stale(const RobotSighting& robot, Clock::time_point now) const;
    // The list, sorted by `column` (ties by tag), into `rows`, whose storage is reused.
    void rows(std::vector<RosterRow>& rows, RosterColumn column, bool descending,
              Clock::time_point now) const;

    TrailLength trailLength() const { return trailLength_; }
    // A new length starts every trail afresh; Off lets their memory go.
    void setTrailLength(TrailLength length);
    // The paths so far no longer lead to where the robots are (a seek, a new feed).
    void clearTrails();
    // Every trail of a robot not hidden, as a line along its path in the robot's colour, blended
    // toward white by age, cut where it reaches the trail's length. Live trails age with `now`,
    // playback trails with the newest tick noted. Returns whether it drew a live trail: drawn
    // later, that one has faded.
    bool drawTrails(Canvas& canvas, const View& view, Clock::time_point now) const;
    // Counts the changes to what the trails draw apart from their age: a trail drawn when this
    // was the same is drawn the same at the same age.
    std::uint64_t trailChanges() const { return trailChanges_; }

private:
    struct Sample {
        float x, y;
        std::int64_t when; // nanoseconds of the clock, or ticks
    };
    struct Trail {
        std::unique_ptr<Sample[]> samples;
        std::uint32_t newest = 0;
        std::uint32_t count = 0;
        bool ticks = false;
    };

    std::int32_t indexOf(std::int32_t tag) const;
    void addSample(Trail& trail, float x, float y, const Moment& moment);
    // Returns whether any of it lies within the trail's length.
    bool drawTrail(const Trail& trail, Color color, Canvas& canvas, const View& view,
                   std::int64_t now) const;

    std::vector<std::int32_t> slots_; // open addressing: an index into robots_, or -1
    std::vector<RobotSighting> robots_;
    std::vector<Trail> trails_; // beside robots_
    int hiddenCount_ = 0;
    std::uint64_t unlisted_ = 0;
    std::int64_t newestTick_ = 0;
    TrailLength trailLength_ = TrailLength::Off;
    std::uint64_t trailChanges_ = 0;
};

// "0.3 s ago" live, "frame 12" in playback.
std::string lastSeenText(const RobotSighting& robot, CoarseClock::time_point now);

// How many pixels from a robot's drawn circle a click still picks it.
inline constexpr double kPickPixels = 4;
// How long a drawn record still counts where it was drawn, for a pointer that lags the robot.
inline constexpr std::chrono::milliseconds kPickLag{500};

// The tag of the robot not hidden that is drawn nearest to surface point (x, y), within
// kPickPixels of its circle: at its latest place or, drawn there within kPickLag, at a recent one.
std::optional<std::int32_t> pickRobot(const Roster& roster, const RecentRecords* recent,
                                      const View& view, double x, double y,
                                      CoarseClock::time_point now);

} // namespace vendrik
