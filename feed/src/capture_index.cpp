// SPDX-License-Identifier: MIT
#include "capture_index.h"

#include <algorithm>
#include <cerrno>

#include "feed/capture.h"
#include "platform/error.h"
#include "robot/fp_error.h"

namespace vendrik {

namespace {

// Finds where each chunk of a capture lies and whether it draws, on a worker thread that replays
// the file unseen. The worker collects chunks, connections and checkpoints of the parse state and
// hands them over through shared_, under its mutex. update() moves them into the index's own
// members, which the lookups read without a lock, so it and the lookups belong on one thread. What
// the lookups know is as of the last update().
constexpr std::size_t kReadBytes = 256 * 1024; // of the file at a time
// Chunks the worker finds before the window's thread may take them over: small at first, so
// that the first chunks play at once, then enough that handing over costs little.
constexpr std::size_t kFirstSliceChunks = 64;
constexpr std::size_t kSliceChunks = 16 * 1024;

// The object with its value array, plus the waiting text, which is the part that varies.
std::size_t checkpointSize(const CaptureCheckpoint& checkpoint)
{
    return sizeof checkpoint + checkpoint.state.buffer.size();
}

} // namespace

// The worker starts here and keeps a reference to `fd`, so the file must stay open until the
// destructor has joined it.
CaptureIndex::CaptureIndex(const platform::File& fd, int surfaceWidth, int surfaceHeight)
    : worker_([this, &fd, surfaceWidth, surfaceHeight] { work(fd, surfaceWidth, surfaceHeight); })
{}

// The worker sees `quit` at its next handover, at the latest after the block it is working on, so
// this can wait for that long.
CaptureIndex::~CaptureIndex()
{
    {
        const std::lock_guard lock(shared_.mutex);
        shared_.quit = true;
    }
    worker_.join();
}

void CaptureIndex::work(const platform::File& fd, int surfaceWidth, int surfaceHeight)
{
    CaptureReader reader;
    CaptureEntry entry;
    const View exact;
    UnseenWindow window(exact, nullptr, surfaceWidth, surfaceHeight);
    LiveRecordStream stream(false);
    bool connectionEnded = false;
    bool newConnection = false;
    bool fresh = true; // the stream is as a connection starts: no checkpoint needed
    std::uint64_t chunks = 0;
    std::uint64_t sinceCheckpoint = 0;
    std::uint64_t offset = 0;
    std::vector<CaptureChunk> slice;
    std::vector<CaptureCheckpoint> checkpoints;
    std::vector<CaptureConnection> connections;
    std::string problem;
    std::string block(kReadBytes, '\0');
    std::size_t sliceChunks = kFirstSliceChunks;

    // Hands what was found over; false when the index is going away.
    const auto handOver = [&](bool done) {
        const std::lock_guard lock(shared_.mutex);
        shared_.chunks.insert(shared_.chunks.end(), slice.begin(), slice.end());
        std::move(checkpoints.begin(), checkpoints.end(), std::back_inserter(shared_.checkpoints));
        std::move(connections.begin(), connections.end(), std::back_inserter(shared_.connections));
        slice.clear();
        checkpoints.clear();
        connections.clear();
        shared_.position = offset;
        shared_.done = done;
        shared_.problem = problem;
        shared_.progressed.notify_all();
        return !shared_.quit;
    };

    if (const std::optional<platform::FileStatus> status = platform::fileStatus(fd)) {
        const std::lock_guard lock(shared_.mutex);
        shared_.size = status->size;
    }
    for (bool ended = false; !ended;) {
        const std::ptrdiff_t n = platform::readFileAt(fd, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = "cannot read the capture (" + errorText(errno) + ")";
            break;
        }
        ended = n == 0;
        offset += std::uint64_t(n);
        reader.append(std::string_view(block).substr(0, std::size_t(n)));
        try {
            while (reader.next(entry, ended)) {
                if (entry.kind == CaptureEntryKind::Connection) {
                    stream = LiveRecordStream(false);
                    connectionEnded = false;
                    newConnection = true;
                    fresh = true;
                    // `chunks` is the number the next chunk will get. A connection that brought
                    // none therefore shares its firstChunk with the one after it.
                    connections.push_back({chunks, entry.at, entry.bytes});
                    continue;
                }
                // Taken before the chunk is handled, so a replay from this state starts with chunk
                // number `chunks` itself. The relaxed load is enough: an outdated spacing merely
                // places a checkpoint closer than needed.
                if (!fresh && sinceCheckpoint >= spacing_.load(std::memory_order_relaxed)) {
                    checkpoints.push_back({chunks, stream.parseState(), connectionEnded});
                    sinceCheckpoint = 0;
                }
                fresh = false;
                bool draws = false;
                if (!connectionEnded) {
                    stream.buffer().append(entry.bytes);
                    try {
                        stream.handleReceived(window, nullptr);
                    } catch (const FloatingPointError&) {
                        // The connection's later chunks are still indexed, as not drawing, so that
                        // chunk numbers and offsets stay complete.
                        connectionEnded = true; // as the live run ended there
                    }
                    draws = window.takeDrawn();
                }
                slice.emplace_back(reader.bytesOffset(), entry.bytes.size(), entry.at,
                                   std::exchange(newConnection, false), draws);
                sinceCheckpoint += entry.bytes.size();
                ++chunks;
                if (slice.size() >= sliceChunks) {
                    sliceChunks = kSliceChunks;
                    if (!handOver(false))
                        return;
                }
            }
        } catch (const CaptureError& error) {
            // What was found before the damage is kept: the handover after the loop delivers it
            // together with the problem.
            problem = error.what();
            break;
        }
        if (!ended && !handOver(false))
            return;
    }
    handOver(true);
}

// Keeps memory near kCheckpointBudget by thinning the list, at the price of longer replays between
// checkpoints. A single checkpoint is kept even over the budget, since thinning could not shorten
// the list.
void CaptureIndex::addCheckpoint(CaptureCheckpoint checkpoint)
{
    checkpointBytes_ += checkpointSize(checkpoint);
    checkpoints_.push_back(std::move(checkpoint));
    if (checkpointBytes_ <= kCheckpointBudget || checkpoints_.size() < 2)
        return;
    // Every other one goes, and the worker spaces the next ones as widely as those left.
    std::size_t kept = 0;
    checkpointBytes_ = 0;
    for (std::size_t i = 0; i < checkpoints_.size(); i += 2) {
        checkpointBytes_ += checkpointSize(checkpoints_[i]);
        checkpoints_[kept++] = std::move(checkpoints_[i]);
    }
    checkpoints_.resize(kept);
    spacing_.store(spacing_.load() * 2);
}

void CaptureIndex::update()
{
    std::vector<CaptureChunk> chunks;
    std::vector<CaptureCheckpoint> checkpoints;
    std::vector<CaptureConnection> connections;
    {
        // Swapping keeps the lock short however much was found; the copying below runs without
        // holding up the worker.
        const std::lock_guard lock(shared_.mutex);
        chunks.swap(shared_.chunks);
        checkpoints.swap(shared_.checkpoints);
        connections.swap(shared_.connections);
        position_ = shared_.position;
        size_ = shared_.size;
        done_ = shared_.done;
        problem_ = shared_.problem;
    }
    for (const CaptureChunk& chunk : chunks) {
        // Fixed blocks let the index grow without moving the chunks already stored. A new block is
        // left uninitialized, so just the positions below count_ may be read.
        if (count_ % kBlockChunks == 0)
            blocks_.push_back(std::make_unique_for_overwrite<CaptureChunk[]>(kBlockChunks));
        blocks_.back()[count_ % kBlockChunks] = chunk;
        ++count_;
    }
    for (CaptureCheckpoint& checkpoint : checkpoints)
        addCheckpoint(std::move(checkpoint));
    std::move(connections.begin(), connections.end(), std::back_inserter(connections_));
}

bool CaptureIndex::waitUntilIndexed(std::chrono::milliseconds limit)
{
    {
        std::unique_lock lock(shared_.mutex);
        // Handovers that are not the last wake this too, but it goes on waiting until `done` or
        // the limit. The lock must be released before update(), which takes the same mutex.
        shared_.progressed.wait_for(lock, limit, [this] { return shared_.done; });
    }
    update();
    return done_;
}

std::optional<std::uint64_t> CaptureIndex::lastDrawingUpTo(std::uint64_t chunk) const
{
    // Starts at the last indexed chunk if `chunk` lies beyond it; the test before the decrement
    // lets the unsigned counter reach 0 and stop.
    for (std::uint64_t i = std::min(chunk + 1, count_); i-- > 0;)
        if (at(i).draws())
            return i;
    return std::nullopt;
}

// With checkpoints at chunks 10, 20 and 30, chunk 25 gives the one at 20. Had a connection started
// at 22, the result would be null, as its stream starts afresh there and the older state does not
// apply. The pointer holds until the next update(), which may grow or thin the list.
const CaptureCheckpoint* CaptureIndex::checkpointUpTo(std::uint64_t chunk) const
{
    const auto after = std::upper_bound(
        checkpoints_.begin(), checkpoints_.end(), chunk,
        [](std::uint64_t c, const CaptureCheckpoint& checkpoint) { return c < checkpoint.chunk; });
    if (after == checkpoints_.begin())
        return nullptr;
    const CaptureCheckpoint& checkpoint = *std::prev(after);
    return checkpoint.chunk >= connectionStart(chunk) ? &checkpoint : nullptr;
}

const CaptureConnection* CaptureIndex::connectionOf(std::uint64_t chunk) const
{
    // Of connections with the same firstChunk this picks the last, the one that brought the chunk.
    // Chunks before the first connection entry have none.
    const auto after = std::upper_bound(connections_.begin(), connections_.end(), chunk,
                                        [](std::uint64_t c, const CaptureConnection& connection) {
                                            return c < connection.firstChunk;
                                        });
    return after == connections_.begin() ? nullptr : &*std::prev(after);
}

std::uint64_t CaptureIndex::connectionStart(std::uint64_t chunk) const
{
    const CaptureConnection* connection = connectionOf(chunk);
    return connection ? connection->firstChunk : 0;
}

std::optional<std::uint64_t> CaptureIndex::chunkAt(std::chrono::microseconds at) const
{
    if (count_ == 0)
        return std::nullopt;
    // Times never run backwards: the first chunk later than `at`, then the one before it.
    std::uint64_t low = 0, high = count_;
    // For times 10, 20, 20, 30 and `at` 20, low ends at 3 and the result is 2, the later of the
    // equal ones. A time before the first chunk gives chunk 0.
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (this->at(middle).at() <= at)
            low = middle + 1;
        else
            high = middle;
    }
    return low == 0 ? 0 : low - 1;
}

int CaptureIndex::percent() const
{
    if (done_ || size_ == 0)
        return 100;
    // Held at 99 until the worker is done, also when the file has grown past the size read at the
    // start: 250 of 1000 bytes give 25, 1200 give 99.
    return int(std::min<std::uint64_t>(99, position_ * 100 / size_));
}

} // namespace vendrik
