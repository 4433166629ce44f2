// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "feed/live_record_stream.h"
#include "platform/file.h"
#include "robot/viewer.h"

namespace vendrik {

// A window that shows nothing: the receiving code runs through it to learn where a receive
// leaves the stream, without drawing. It notes whether anything would have been drawn.
class UnseenWindow final : public ViewerWindow, private Canvas {
public:
    // In `view` and with `roster` (none: no robot is hidden), on a surface of the given size.
    UnseenWindow(const View& view, Roster* roster, int width, int height)
        : view_(view), roster_(roster), width_(width), height_(height)
    {}

    Canvas& canvas() override { return *this; }
    const View& view() const override { return view_; }
    RecentRecords* recentRecords() override { return nullptr; }
    Roster* roster() override { return roster_; }
    // Off, so that a wipe shows as drawing.
    bool memoryOn() const override { return false; }
    bool stopRequested() const override { return false; }

    // Something was drawn (a wipe included) since the last call.
    bool takeDrawn() { return std::exchange(drawn_, false); }

private:
    void setBrushColor(Color) override {}
    void setPenColor(Color) override {}
    void ellipse(int, int, int, int) override { drawn_ = true; }
    void moveTo(int, int) override {}
    void lineTo(int, int) override { drawn_ = true; }
    void rectangle(int, int, int, int) override { drawn_ = true; }
    int width() const override { return width_; }
    int height() const override { return height_; }

    const View& view_;
    Roster* roster_;
    int width_, height_;
    bool drawn_ = false;
};

// One chunk of a capture as the index keeps it, in 16 bytes: where its bytes lie, how many,
// when it came, whether a connection began just before it, and whether its receive draws
// anything (a wipe included) when played through from the capture's start.
class CaptureChunk {
public:
    CaptureChunk() = default;
    CaptureChunk(std::uint64_t offset, std::size_t length, std::chrono::microseconds at,
                 bool newConnection, bool draws)
        : word_(offset | std::uint64_t(length) << kLengthShift |
                (newConnection ? kNewConnection : 0) | (draws ? kDraws : 0)),
          at_(at.count())
    {}

    std::uint64_t offset() const { return word_ & kOffsetMask; }
    std::size_t length() const { return std::size_t((word_ >> kLengthShift) & kLengthMask); }
    std::chrono::microseconds at() const { return std::chrono::microseconds(at_); }
    bool newConnection() const { return (word_ & kNewConnection) != 0; }
    bool draws() const { return (word_ & kDraws) != 0; }

    // Offsets up to 2^48 bytes (256 TiB), lengths up to 8191.
    static constexpr int kLengthShift = 48;
    static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kLengthShift) - 1;
    static constexpr std::uint64_t kLengthMask = 0x1FFF;

private:
    static constexpr std::uint64_t kNewConnection = std::uint64_t{1} << 61;
    static constexpr std::uint64_t kDraws = std::uint64_t{1} << 62;

    std::uint64_t word_ = 0;
    std::int64_t at_ = 0;
};
static_assert(sizeof(CaptureChunk) == 16);

// The stream as it stands before chunk `chunk`: what seeking starts from instead of the start.
struct CaptureCheckpoint {
    std::uint64_t chunk = 0;
    LiveRecordStream::ParseState state;
    bool connectionEnded = false; // a record of this connection failed: it received no more
};

// A connection of the capture: its first chunk, when it began, and the "HOST:PORT" typed.
struct CaptureConnection {
    std::uint64_t firstChunk = 0;
    std::chrono::microseconds at{0};
    std::string endpoint;
};

// The index of a capture, built by a worker thread that reads the file (through `fd`, which
// must outlive the index, at offsets) and runs every chunk through the receiving code unseen,
// so that it knows which chunks draw and keeps a checkpoint of the stream every so many bytes.
// The window's thread takes over what the worker found in update(). Memory: 16 bytes a chunk,
// the connections, and checkpoints within kCheckpointBudget (thinned out, and spaced wider,
// when they would pass it).
class CaptureIndex {
public:
    static constexpr std::uint64_t kFirstCheckpointSpacing = 1 << 20; // bytes of chunks
    static constexpr std::size_t kCheckpointBudget = 64 << 20;

    CaptureIndex(const platform::File& fd, int surfaceWidth, int surfaceHeight);
    ~CaptureIndex();
    CaptureIndex(const CaptureIndex&) = delete;
    CaptureIndex& operator=(const CaptureIndex&) = delete;

    // Takes over what the worker has found so far; never waits for it.
    void update();
    // Waits (up to `limit`) until the worker has read the whole file, then updates.
    bool waitUntilIndexed(std::chrono::milliseconds limit);

    std::uint64_t size() const { return count_; }
    const CaptureChunk& at(std::uint64_t chunk) const
    {
        return blocks_[chunk / kBlockChunks][chunk % kBlockChunks];
    }
    // The last chunk at or before `chunk` that draws; none when no chunk up to there does.
    std::optional<std::uint64_t> lastDrawingUpTo(std::uint64_t chunk) const;
    // The last checkpoint before or at `chunk`; none when the stream is fresh there (the start
    // or a new connection is nearer).
    const CaptureCheckpoint* checkpointUpTo(std::uint64_t chunk) const;
    // The connection that `chunk` belongs to; none before the first connection.
    const CaptureConnection* connectionOf(std::uint64_t chunk) const;
    // The first chunk of the connection that `chunk` belongs to (0 before any).
    std::uint64_t connectionStart(std::uint64_t chunk) const;
    // The last chunk that came at or before `at`; the first when none did.
    std::optional<std::uint64_t> chunkAt(std::chrono::microseconds at) const;
    std::size_t checkpointCount() const { return checkpoints_.size(); }
    std::size_t checkpointBytes() const { return checkpointBytes_; }

    // The whole file is read (up to its end or to damage).
    bool indexed() const { return done_; }
    // Why the index stops before the file's end: damage ("the capture is damaged at line N:
    // ..."), a failed read ("cannot read the capture (REASON)"); empty otherwise.
    const std::string& problem() const { return problem_; }
    // How much of the file is indexed, 0 to 100.
    int percent() const;

private:
    static constexpr std::uint64_t kBlockChunks = std::uint64_t{1} << 16;

    struct Shared {
        std::mutex mutex;
        std::condition_variable progressed;
        std::vector<CaptureChunk> chunks;
        std::vector<CaptureCheckpoint> checkpoints;
        std::vector<CaptureConnection> connections;
        std::uint64_t position = 0;
        std::uint64_t size = 0;
        bool done = false;
        std::string problem;
        bool quit = false;
    };

    void work(const platform::File& fd, int surfaceWidth, int surfaceHeight);
    void addCheckpoint(CaptureCheckpoint checkpoint);

    Shared shared_;
    std::atomic<std::uint64_t> spacing_{kFirstCheckpointSpacing};
    // The window's thread's copy.
    std::vector<std::unique_ptr<CaptureChunk[]>> blocks_;
    std::uint64_t count_ = 0;
    std::vector<CaptureCheckpoint> checkpoints_;
    std::size_t checkpointBytes_ = 0;
    std::vector<CaptureConnection> connections_;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
    bool done_ = false;
    std::string problem_;
    std::thread worker_; // last: starts once everything above is made
};

} // namespace vendrik
