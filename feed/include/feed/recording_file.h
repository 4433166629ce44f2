// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// every kCheckPeriod: a feed writes far more often than that.
class DiskGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kMinimumFree = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kMinimumFreePercent = 2;
    static constexpr Clock::duration kCheckPeriod = std::chrono::milliseconds(250);

    explicit DiskGuard(SpaceSource source) : source_(std::move(source)) {}

    // The space of the file system that holds the open file `fd`.
    static SpaceSource spaceOf(int fd);

    // Why the recording must stop ("only N MiB left on its file system"), or empty while there
    // is room or the room cannot be told. The first call asks the source; later ones only once
    // kCheckPeriod has passed since it was last asked.
    std::string check(Clock::time_point now);

private:
    SpaceSource source_;
    std::optional<Clock::time_point> lastAsked_;
};

// What a recording writes on stderr when it cannot be created or written.
struct RecordingMessages {
    std::string_view cannotCreate;
    std::string_view cannotWrite;
};

// A file a feed is recorded into, opened for writing and emptied, through a large buffer of its
// own. Nothing about it blocks the thread that writes: opening a pipe that no one reads fails at
// once instead of waiting for a reader, and a file that is not a regular one (a pipe, a device)
// is written without blocking, a write that would wait failing instead. The first failure
// stops the recording: its line goes to stderr once, its reason to `problem` ("NAME cannot be
// written (REASON)"), and nothing more is written. A regular file also stops, told the same as
// a failed write, before its file system runs full (see DiskGuard).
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

    // Where the lines go; null when nothing is recorded.
    std::FILE* file() const { return file_; }
    // Writes the buffer out.
    void flush();
    // A write failed with `error`.
    void stop(int error);
    // Stops the recording when its file system runs full; asks at most every kCheckPeriod.
    void checkSpace(DiskGuard::Clock::time_point now);

private:
    void stopBecause(const std::string& reason);

    std::string name_;
    RecordingMessages messages_;
    std::string& problem_;
    bool pipe_ = false;
    std::optional<DiskGuard> guard_; // regular files only: a pipe or a device does not fill up
    std::unique_ptr<char[]> buffer_; // outlives the file's closing
    std::FILE* file_ = nullptr;
};

} // namespace vendrik
