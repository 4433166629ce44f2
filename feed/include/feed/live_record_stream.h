// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "robot/robot.h"
#include "robot/viewer.h"

namespace vendrik {

class RecordingFile;

// A record carries 25 values; up to kLiveValueCount are kept, the rest dropped.
inline constexpr std::size_t kLiveValueCount = 32;
// Records of one pass between wipes of the surface.
inline constexpr int kWipePeriodRecords = 100;
// Text left waiting after a pass beyond this is dropped, so a server that never ends its
// record cannot make the buffer, or the lines of "data.txt", grow without bound.
inline constexpr std::size_t kMaxWaitingKiB = 64;
inline constexpr std::size_t kMaxWaitingText = kMaxWaitingKiB * 1024;
// Written on stderr at the first drop of a run; it names the limit above.
inline constexpr std::string_view kDropMessage = "Čekající data delší než 64 KiB byla zahozena\n";

// The two cannot drift apart: a new limit fails to compile until the message names it.
static_assert(kMaxWaitingKiB == 64 && kDropMessage.find(" 64 KiB ") != std::string_view::npos);

// The receiving side of one run: the buffer a receive appends to, the record cut from it, the
// value array, the robot, and what is known about dropped text. One of each for the whole run,
// refilled for every record, so records cost no allocation.
class LiveRecordStream {
public:
    LiveRecordStream() : LiveRecordStream(true) {}
    // `tellDrops` off: a drop is not told on stderr (a stream that only looks ahead, unseen).
    explicit LiveRecordStream(bool tellDrops);

    // What the handling of the next receive depends on, besides the receive itself: the text
    // left waiting, the value array that short records reuse, and whether the rest of a dropped
    // record is still being skipped. Taken and put back to go back to a receive already passed.
    struct ParseState {
        std::string buffer;
        std::array<float, kLiveValueCount> values{};
        bool skippingDroppedRecord = false;
    };
    ParseState parseState() const;
    void restore(const ParseState& state);

    // A receive appends what it got here.
    std::string& buffer() { return buffer_; }

    // The work of one receive, one pass over the buffer: every complete ("$"-terminated) record
    // is cut off, and after each cut the rest of the buffer becomes one line of `recording` (as
    // "%s\n" writes it; none when null). An empty record ends the pass. Each record's values
    // are parsed into the value array (positions after its last value keep theirs), the robot
    // is filled from them and drawn; unless the window's memory is on, the surface is wiped before the 1st, 101st,
    // 201st ... record of the pass. More than kMaxWaitingText left waiting after the pass is
    // dropped (an unfinished record up to its "$"); the first drop writes kDropMessage on
    // stderr. Throws FloatingPointError from a record that cannot be parsed, filled or drawn.
    // Returns how many records were drawn. A line that cannot be written stops the recording.
    std::uint64_t handleReceived(ViewerWindow& window, RecordingFile* recording);

    // The record cut last.
    const std::string& recordText() const { return recordText_; }
    std::span<const float, kLiveValueCount> values() const
    {
        return std::span<const float, kLiveValueCount>(values_.get(), kLiveValueCount);
    }
    const robotProperties& robot() const { return robot_; }

private:
    std::string buffer_;
    std::string recordText_;
    // Exactly the kept values on the heap, so a sanitizer sees any write past them.
    std::unique_ptr<float[]> values_;
    robotProperties robot_;
    bool skippingDroppedRecord_ = false;
    // A server that keeps overfilling the buffer (a flood of empty records, say) is told of
    // once: a message per drop would make stderr grow as long as the flood lasts.
    bool toldOfDrop_ = false;
};

} // namespace vendrik
