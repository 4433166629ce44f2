// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace vendrik {

// How much room the file system that holds a file has.
struct FileSystemSpace {
    std::uint64_t availableBytes = 0; // to a writer without privileges
    std::uint64_t totalBytes = 0;
};

// Where that comes from: the file's own file system, or a stand-in in a test. No value when it
// cannot be told.
using SpaceSource = std::function<std::optional<FileSystemSpace>()>;

// Keeps a recording from filling its file system: it must stop once less than kMinimumFree or
// kMinimumFreePercent of the whole is left, whichever is more. The source is asked at most once
// every kCheckPeriod, a feed writes far more often than that, and also after every kCheckBytes
// written, so that however fast the writes come, no more than that passes below the limit.
class DiskGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kMinimumFree = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kMinimumFreePercent = 2;
    static constexpr Clock::duration kCheckPeriod = std::chrono::milliseconds(250);
    static constexpr std::uint64_t kCheckBytes = std::uint64_t{4} << 20;

    explicit DiskGuard(SpaceSource source) : source_(std::move(source)) {}

    // The space of the file system that holds the open file `file`.
    static SpaceSource spaceOf(const platform::File& file);

    // Why the recording must stop ("only N MiB left on its file system"), or empty while there
    // is room or the room cannot be told. `written` counts the bytes written so far. The first
    // call asks the source; later ones only once kCheckPeriod has passed or kCheckBytes have
    // been written since it was last asked.
    std::string check(Clock::time_point now, std::uint64_t written = 0);
    // Whether `written` bytes in all are enough for check() to ask again, whatever the time.
    bool wroteEnough(std::uint64_t written) const
    {
        return written >= writtenWhenAsked_ + kCheckBytes;
    }

private:
    SpaceSource source_;
    std::optional<Clock::time_point> lastAsked_;
    std::uint64_t writtenWhenAsked_ = 0;
};

// What a recording writes on stderr when it cannot be created or written.
struct RecordingMessages {
    std::string_view cannotCreate;
    std::string_view cannotWrite;
};

// A file a feed is recorded into, opened for writing and emptied. Nothing about it blocks the
// thread that writes: opening a pipe that no one reads fails at once instead of waiting for a
// reader, and a file that is not a regular one (a pipe, a device) is written without blocking, a
// write that would wait failing instead. The first failure stops the recording: its line goes
// to stderr once, its reason to `problem` ("NAME cannot be written (REASON)"), and nothing more
// is written. A regular file also stops, told the same as a failed write, before its file
// system runs full (see DiskGuard).
//
// What is written is handed to a thread of its own in large batches and written there, many
// lines to a system call, so that the copy into the file system runs beside the feed. The lines
// of a flood are each most of the receive buffer again: a long line is copied once, and the
// lines after it that end where it ends are taken from that copy. Nothing blocks the feed but
// batches that the writer has not taken yet (the file system's own pace).
class RecordingFile {
public:
    // `space` stands in for the file system's own space (tests); empty: the file's own. The
    // room is first looked at `openedAt`, by the clock that checkSpace() is given.
    RecordingFile(std::string name, RecordingMessages messages, std::string& problem,
                  const SpaceSource& space = {},
                  DiskGuard::Clock::time_point openedAt = DiskGuard::Clock::now());
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Whether lines are still written.
    bool recording() const { return recording_; }
    // Writes `bytes` as they are, copied. A failed write stops the recording.
    void write(std::string_view bytes);
    // Writes `text` and a line end. Until settle(), the texts given must stay as they are: a
    // text that ends where the last long one ends is taken as the end of it. A failed write
    // stops the recording.
    void writeLine(std::string_view text);
    // The texts given to writeLine() may change now; the lines still wait for their batch.
    void settle();
    // Writes everything out.
    void flush();
    // A write failed with `error`.
    void stop(int error);
    // Stops the recording when its file system runs full; asks at most every kCheckPeriod or
    // kCheckBytes.
    void checkSpace(DiskGuard::Clock::time_point now);

private:
    // Bytes copied in and the parts of them to write, in order.
    struct Batch {
        struct Part {
            std::size_t offset, size;
        };
        std::string bytes;
        std::vector<Part> parts;
        std::size_t size = 0; // of the parts
    };
    class Writer;

    // Copies `bytes` after what waits; false with errno when an earlier write failed.
    bool append(std::string_view bytes);
    void addPart(std::size_t offset, std::size_t size);
    // Hands what waits to the writer once it is a batch's worth; false with errno when an
    // earlier write failed.
    bool handOverIfFull();
    bool handOver();
    // Hands over what waits and waits until all is written; false with errno when a write failed.
    bool writeAll();
    void afterWriting();
    void stopBecause(const std::string& reason);

    std::string name_;
    RecordingMessages messages_;
    std::string& problem_;
    bool pipe_ = false;
    std::optional<DiskGuard> guard_; // regular files only: a pipe or a device does not fill up
    platform::File fd_;
    bool recording_ = false;
    Batch batch_;
    // The last long text given since settle(), where it lies and where its copy is in batch_,
    // followed by a line end.
    const char* sourceBegin_ = nullptr;
    const char* sourceEnd_ = nullptr;
    std::size_t sourceOffset_ = 0;
    std::uint64_t accepted_ = 0; // bytes given, written or waiting
    std::unique_ptr<Writer> writer_;
};

} // namespace vendrik
