// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "playback/log_file.h"

namespace vendrik {

// Where one tick of a log starts: the byte at which its first read begins and value 0 of the
// record read before it, which is all the frame rule needs to replay the tick. 12 bytes a tick.
class TickStart {
public:
    TickStart() = default;
    TickStart(std::uint64_t offset, float frameBefore)
        : offsetLow_(static_cast<std::uint32_t>(offset)),
          offsetHigh_(static_cast<std::uint32_t>(offset >> 32)), frameBefore_(frameBefore)
    {}

    std::uint64_t offset() const { return std::uint64_t{offsetHigh_ & ~kMixed} << 32 | offsetLow_; }
    float frameBefore() const { return frameBefore_; }
    // The tick may read records of frames other than the one before it and its last one (or
    // records that are not shown): only reading it tells which.
    bool mixed() const { return (offsetHigh_ & kMixed) != 0; }
    void setMixed() { offsetHigh_ |= kMixed; }

private:
    static constexpr std::uint32_t kMixed = std::uint32_t{1} << 31; // offsets never reach 2^63

    std::uint32_t offsetLow_ = 0;
    std::uint32_t offsetHigh_ = 0;
    float frameBefore_ = 0;
};
static_assert(sizeof(TickStart) == 12);

// What the scan found at the end of the data it has seen so far. Until the log stops at text
// that is not a number, more data may still come, and what the last record is may change.
struct TickTail {
    std::vector<TickStart> ticks; // after the closed ones, the last ticks as things stand
    float lastFrame = 0;          // value 0 of the last record the last tick shows
    // The tick whose first record is cut short by the end, and where the record before it
    // starts: that record's values stand behind the short one.
    std::optional<std::size_t> shortTick;
    std::uint64_t recordBeforeShort = 0;
    std::uint64_t records = 0; // records in the log, as a tick counts them in recordsRead
};

// One pass over a log's bytes that finds where each tick starts, as the ticks play the log from
// `valuesAtStart` (the record values when its "play" came). Whitespace-separated numbers are
// counted 64 bytes at a time; only each record's first number is converted. A record with
// anything out of the ordinary (an exponent, a long number, a sign inside a token, text that is
// not a number, the end of the data) is read as the tick reads it, through a LogFile.
class TickScanner {
public:
    // Null when the log cannot be opened.
    static std::unique_ptr<TickScanner> open(const std::string& name,
                                             const PlaybackValues& valuesAtStart);
    ~TickScanner();
    TickScanner(const TickScanner&) = delete;
    TickScanner& operator=(const TickScanner&) = delete;

    enum class Progress {
        Going,   // the budget ran out
        AtEnd,   // every byte there is now was seen; the file may still grow
        Stopped, // text that is not a number (or a failed read): the log ends there for good
    };
    // Scans on for about `budget` bytes. At the end, looks again whether the file has grown.
    Progress scan(std::uint64_t budget);
    // The ticks closed since the last call, in order.
    std::vector<TickStart> takeClosed();
    // Meaningful after AtEnd or Stopped.
    const TickTail& tail() const { return tail_; }
    // How far the scan has got, in bytes, and the file's size when last looked at.
    std::uint64_t position() const;
    std::uint64_t size() const { return size_; }

    struct State;
    struct Record;

private:
    TickScanner(std::unique_ptr<LogFile> reader, const PlaybackValues& valuesAtStart);
    Record readRecord(const State& at);
    bool malformedForGood(std::uint64_t offset);
    void fill(std::uint64_t offset);
    void settleTail(const Record& first);

    std::unique_ptr<LogFile> reader_; // reads the records out of the ordinary
    std::unique_ptr<State> state_;
    PlaybackValues readValues_{}; // the values of the record readRecord() read last
    std::vector<TickStart> closed_;
    TickTail tail_;
    std::unique_ptr<char[]> buffer_;
    std::uint64_t bufferStart_ = 0; // file offset of buffer_[0]
    std::size_t bufferLength_ = 0;
    std::uint64_t size_ = 0;
    bool atEnd_ = false;
    bool stopped_ = false;
};

// The tick index of the log that "play" opened last, built by a worker thread that only reads
// the file; the window's thread takes over finished slices in update() and asks the rest.
class TickIndex {
public:
    // Starts indexing `name` as played from `valuesAtStart`.
    TickIndex(std::string name, const PlaybackValues& valuesAtStart);
    ~TickIndex();
    TickIndex(const TickIndex&) = delete;
    TickIndex& operator=(const TickIndex&) = delete;

    // Takes over what the worker has found so far; never waits for the worker's scan.
    void update();
    // Waits (up to `limit`) until the worker has seen every byte of the file, then updates.
    bool waitUntilIndexed(std::chrono::milliseconds limit);

    std::size_t size() const { return closedCount_ + tail_.ticks.size(); }
    TickStart at(std::size_t tick) const;
    // Value 0 of the last record that `tick` shows (as far as the frame rule tells it).
    float lastFrameOf(std::size_t tick) const;
    const PlaybackValues& valuesAtStart() const { return valuesAtStart_; }
    const TickTail& tail() const { return tail_; }
    // Every byte the file has now is indexed (more may come when it grows).
    bool indexed() const { return atEnd_ || stopped_; }
    // How much of the file is indexed, 0 to 100.
    int percent() const;
    // The tick that holds the record ending at `position`; none before the first tick.
    std::optional<std::size_t> tickAt(std::uint64_t position) const;
    const std::string& name() const { return name_; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable progressed;
        std::vector<std::vector<TickStart>> slices;
        std::optional<TickTail> tail;
        std::uint64_t position = 0;
        std::uint64_t size = 0;
        bool atEnd = false;
        bool stopped = false;
        bool failed = false;
        bool quit = false;
    };
    static constexpr std::size_t kChunkTicks = std::size_t{1} << 16;

    void work(std::unique_ptr<TickScanner> scanner);
    void append(const std::vector<TickStart>& ticks);

    std::string name_;
    PlaybackValues valuesAtStart_;
    Shared shared_;
    // The window's thread's copy: closed ticks in chunks of kChunkTicks (no copying as it grows).
    std::vector<std::unique_ptr<TickStart[]>> chunks_;
    std::size_t closedCount_ = 0;
    TickTail tail_;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
    bool atEnd_ = false;
    bool stopped_ = false;
    bool failed_ = false;
    std::thread worker_; // last: starts once everything above is made
};

// The search for the first tick that reads a record of one frame, a slice at a time, so that
// the thread that runs it stays free in between (a frame that is absent may mean reading the
// whole log). It looks at the ticks the index has when each slice runs; the index must outlive
// it, and may be updated between slices.
class FrameSearch {
public:
    FrameSearch(const TickIndex& index, float frame) : index_(index), frame_(frame) {}

    enum class Outcome {
        Found,  // tick() is the first tick that reads the frame
        Absent, // no tick the index has now reads it
        Going,  // the slice's time ran out
    };
    // Searches on for about `budget`.
    Outcome run(std::chrono::steady_clock::duration budget);
    std::size_t tick() const { return next_; }
    float frame() const { return frame_; }

private:
    const TickIndex& index_;
    float frame_;
    std::size_t next_ = 0;          // the tick looked at
    bool reading_ = false;          // the file is read inside tick next_
    std::uint64_t readingEnd_ = 0;  // where that tick ends
    std::unique_ptr<LogFile> file_; // opened at the first tick that has to be read
    PlaybackValues values_{};
};

} // namespace vendrik
