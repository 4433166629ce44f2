// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_colour.h"

namespace vendrik::sim {

// One robot at one moment, in the live wire layout: 0 tag, 1..3 red/green/blue,
// 4 x, 5 y, 6 heading, 7..22 carried integers, 23..24 flags.
inline constexpr std::size_t kValuesPerRecord = 25;
using RecordValues = std::array<double, kValuesPerRecord>;

// A failure the simulator reports to its user (bad log, port in use, ...).
struct SimError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text of a SimError for a failed system call: `what`, then the reason errno gives.
std::string systemError(const std::string& what);

// Room that formatNumber may need.
inline constexpr int kMaxNumberChars = 32;

// Writes a short, locale-independent decimal ("." always, rounded to at most
// 4 decimals, no trailing zeros, no "-0"; exponent form from 1e14 on) and
// returns the end of what it wrote.
char* formatNumber(char* out, double value);

// Appends one live record: 25 values each followed by ";", then "$".
void appendLiveRecord(std::string& out, const RecordValues& live);

// Appends one playback log line for a live record: frame, tag, x, y, heading,
// red and green reductions (kLogColourBase - colour), zeros.
void appendLogRecord(std::string& out, std::int64_t frame, const RecordValues& live);

// The live record the viewer would draw for a playback log record.
RecordValues liveFromLog(const RecordValues& log);

// The longest playback log line taken, line end not counted: log lines are short, and a file
// without line ends must not be held in memory whole.
inline constexpr std::size_t kMaxLogLineBytes = std::size_t{1} << 20;

// Reads a playback log from its text given piece by piece, split anywhere:
// whitespace-separated numbers, 25 to a record. Holds at most one line of text.
class LogReader {
public:
    // Throws SimError on a malformed or non-finite number or a line longer than
    // kMaxLogLineBytes.
    void append(std::string_view text);
    // The records read; throws SimError on an unfinished last record or a log
    // without records.
    std::vector<RecordValues> finish();

private:
    void readLine(std::string_view line);

    std::string line_; // the unfinished last line
    long lineNumber_ = 1;
    std::vector<RecordValues> records_;
    RecordValues record_{};
    std::size_t filled_ = 0;
};

// Where the robots must stay: well inside what the viewer shows, robots included.
struct Area {
    double minX, maxX, minY, maxY;
};
inline constexpr Area kVisibleArea{-35.0, 55.0, -33.0, 21.0};

// Simulated time of one frame: the viewer's default playback period.
inline constexpr double kFrameSeconds = 0.04;

// Gives the records of one time step after another.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Records in a frame (the first frame, for a log); used to pace by records.
    virtual int robotsPerFrame() const = 0;
    // Replaces `out` with the live records of the next frame.
    virtual void nextFrame(std::vector<RecordValues>& out) = 0;
};

// A two-wheeled robot: wheel speeds in world units per second, heading in
// radians clockwise on screen (y grows downwards).
struct WheelRobot {
    double x = 0, y = 0, heading = 0;
    double left = 0, right = 0;
    int red = 0, green = 0, blue = kLogBlue;
    double cruise = 0, turn = 0; // wanted forward and turning speed
    double segmentLeft = 0;      // seconds until new wishes are drawn
    bool steeringBack = false;   // near an edge, turning towards the middle
};

// Robots wandering on smooth paths by differential-drive kinematics.
class Fleet : public FrameSource {
public:
    static constexpr double kWheelBase = 2.0;

    Fleet(int robots, std::uint64_t seed);

    void step(double seconds);
    const std::vector<WheelRobot>& robots() const { return robots_; }
    RecordValues liveValues(int index) const;

    int robotsPerFrame() const override { return static_cast<int>(robots_.size()); }
    // The current positions, then one step of kFrameSeconds.
    void nextFrame(std::vector<RecordValues>& out) override;

private:
    double uniform(double low, double high);

    std::vector<WheelRobot> robots_;
    std::uint64_t rng_;
};

// Plays log records frame by frame (consecutive records with equal frame
// numbers), from the start again after the last.
class LogReplay : public FrameSource {
public:
    explicit LogReplay(std::vector<RecordValues> log); // throws SimError if empty

    int robotsPerFrame() const override { return firstFrameSize_; }
    void nextFrame(std::vector<RecordValues>& out) override;

private:
    std::vector<RecordValues> log_;
    std::size_t next_ = 0;
    int firstFrameSize_ = 0;
};

} // namespace vendrik::sim
