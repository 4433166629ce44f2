// SPDX-License-Identifier: MIT
#include "feed/capture_playback.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "capture_index.h"
#include "feed/capture.h"
#include "platform/error.h"
#include "robot/fp_error.h"

namespace vendrik {

namespace {

// One onEvent() works no longer than this, so that the window is served in between.
constexpr auto kSlice = std::chrono::milliseconds(4);
// How often a playback looks at what the index has found while it grows.
constexpr auto kIndexPoll = std::chrono::milliseconds(50);
// The longest wait for a chunk: far beyond any capture, short enough for any clock.
constexpr auto kLongestWait = std::chrono::hours(24 * 365 * 100);
// Enough of the file's start to hold its first line.
constexpr std::size_t kFirstBytes = 4096;

// The file's system calls, in one place.
struct CaptureFileAccess {
    // Opens `path` for reading without waiting for a pipe's writer; the descriptor and the
    // error (0 when it opened).
    static platform::File open(const std::string& path, int& error)
    {
        // errno is read straight after the open, before another call can change it.
        platform::File fd = platform::openForReading(path);
        error = fd ? 0 : errno;
        return fd;
    }
    static bool regular(const platform::File& fd)
    {
        const std::optional<platform::FileStatus> status = platform::fileStatus(fd);
        return status && status->kind == platform::FileKind::Regular;
    }
    // Reads up to `size` bytes at `offset`; how many, or -1 with errno.
    static std::ptrdiff_t readAt(const platform::File& fd, char* into, std::size_t size,
                                 std::uint64_t offset)
    {
        // A short read is not the end: the loop asks again for the rest, so fewer than `size`
        // bytes come back only when the file ends there. An interrupted read is retried, and any
        // other error drops what was read so far and returns -1.
        std::size_t got = 0;
        while (got < size) {
            const std::ptrdiff_t n = platform::readFileAt(fd, into + got, size - got, offset + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += std::size_t(n);
        }
        return std::ptrdiff_t(got);
    }
};

} // namespace

bool isCapture(const std::string& path)
{
    // A file that cannot be opened or read, or is not a regular one, counts as no capture. A file
    // shorter than the name fails the length test, so bytes that were never read are not compared.
    int error = 0;
    const platform::File fd = CaptureFileAccess::open(path, error);
    if (!fd || !CaptureFileAccess::regular(fd))
        return false;
    char first[kCaptureName.size()];
    return CaptureFileAccess::readAt(fd, first, sizeof first, 0) == std::ptrdiff_t(sizeof first) &&
           std::string_view(first, sizeof first) == kCaptureName;
}

// A move under way: the chunks before `seenFrom` are handled unseen, then the surface is wiped
// (unless "Memory on", or the chunk that draws was passed before the move) and the chunks from
// there to `target` are handled in the window.
struct CapturePlayback::Move {
    // Inclusive: the move is over once `next_` is target + 1.
    std::uint64_t target;
    // Exclusive end of the unseen part. startMove() keeps it from lying before `next_`, so no
    // chunk is handled twice.
    std::uint64_t seenFrom;
    bool wipe;
    bool playAfter; // "play" came while it was under way
};

CapturePlayback::CapturePlayback(std::string path, FeedEnvironment environment,
                                 ViewerWindow& window, CapturePlaybackObserver& observer,
                                 bool recordData)
    : path_(std::move(path)), environment_(std::move(environment)), window_(window),
      observer_(observer), recordData_(recordData)
{
    // The clock must be set before anything below, since openRecording() already calls it. A
    // refused capture opens no recording, so an existing one is left as it was.
    if (!environment_.clock)
        environment_.clock = Clock::now;
    open();
    if (state_ != CapturePlaybackState::Refused && recordData_)
        openRecording();
}

void CapturePlayback::open()
{
    // Everything that can refuse the capture at once is tried here, before a worker thread exists.
    // Only the header is parsed; damage further on is found by the index and reaches the user
    // through problem().
    int error = 0;
    fd_ = CaptureFileAccess::open(path_, error);
    if (!fd_)
        return refuse("cannot open " + path_ + " (" + errorText(error) + ")");
    if (!CaptureFileAccess::regular(fd_))
        return refuse("cannot open " + path_ + " (not a regular file)");
    std::string first(kFirstBytes, '\0');
    const std::ptrdiff_t got = CaptureFileAccess::readAt(fd_, first.data(), first.size(), 0);
    if (got < 0)
        return refuse("cannot read " + path_ + " (" + errorText(errno) + ")");
    CaptureReader reader;
    reader.append(std::string_view(first).substr(0, std::size_t(got)));
    try {
        if (!reader.readHeader()) {
            CaptureEntry entry;
            reader.next(entry, true); // the first line is cut short: says so
        }
    } catch (const CaptureError& why) {
        return refuse(why.what());
    }
    // The index gets the size of the real canvas, because whether a chunk draws is judged against
    // a surface of that size. The worker and handle() share `fd_`, which works because both read
    // at explicit offsets.
    index_ =
        std::make_unique<CaptureIndex>(fd_, window_.canvas().width(), window_.canvas().height());
}

// The worker goes before the file it reads.
CapturePlayback::~CapturePlayback()
{
    index_.reset();
    flushRecording();
}

const std::string& CapturePlayback::problem() const
{
    // A problem met by the playback itself goes before one the index found.
    return problem_.empty() && index_ ? index_->problem() : problem_;
}

void CapturePlayback::refuse(std::string why)
{
    // Refused is final: play, steps, seeks and onEvent() all return at once in it. That also
    // guards `index_`, which is null when open() refused. The observer is not told here, so
    // onEvent() does that itself.
    problem_ = std::move(why);
    move_.reset();
    state_ = CapturePlaybackState::Refused;
}

void CapturePlayback::openRecording()
{
    // The old recording is destroyed before its problem text is cleared and handed to the new one.
    recording_.reset();
    recordingProblem_.clear();
    recording_.emplace(kRecordingName,
                       RecordingMessages{kRecordingCannotCreate, kRecordingCannotWrite},
                       recordingProblem_, environment_.recordingSpace, environment_.clock());
}

void CapturePlayback::flushRecording()
{
    if (recording_)
        recording_->flush();
}

// Back to before the first chunk, as the live session was when it began.
void CapturePlayback::rewind()
{
    // The anchor is left alone: play() sets it afterwards, and a looping pass relies on the one
    // reachedEnd() made. With `recordData_` the recording begins anew, so it holds a single pass.
    wrapping_ = false;
    stream_ = LiveRecordStream();
    connectionEnded_ = false;
    next_ = 0;
    position_.reset();
    pausedAt_ = std::chrono::microseconds(0);
    if (recordData_)
        openRecording();
}

bool CapturePlayback::handle(std::uint64_t chunk, ViewerWindow& window, bool seen)
{
    // Chunks must be fed in order, since the stream carries unfinished data from one to the next.
    // False means that the file could not be read; `move_` is then gone, so callers must return
    // without touching it.
    const CaptureChunk& entry = index_->at(chunk);
    if (entry.newConnection()) {
        stream_ = LiveRecordStream();
        connectionEnded_ = false;
    }
    // The chunk counts as handled even when its record fails below; only a failed read takes this
    // back.
    next_ = chunk + 1;
    if (connectionEnded_)
        return true; // the live run received nothing more on it
    // The bytes go behind whatever earlier chunks left in the buffer, as a record may be spread
    // over several chunks.
    std::string& buffer = stream_.buffer();
    const std::size_t before = buffer.size();
    buffer.resize(before + entry.length());
    const std::ptrdiff_t got =
        CaptureFileAccess::readAt(fd_, buffer.data() + before, entry.length(), entry.offset());
    // The buffer is cut back to its old length, so no zero bytes from the resize are taken for
    // received data.
    if (got != std::ptrdiff_t(entry.length())) {
        buffer.resize(before);
        next_ = chunk;
        problem_ = "cannot read the capture " + path_ + " (" +
                   (got < 0 ? errorText(errno) : std::string("it has been cut short")) + ")";
        move_.reset();
        setState(CapturePlaybackState::Finished);
        return false;
    }
    try {
        const std::uint64_t drawn =
            stream_.handleReceived(window, recording_ ? &*recording_ : nullptr);
        if (seen)
            records_ += drawn;
    } catch (const FloatingPointError& error) {
        // Later chunks of this connection are passed over until one with newConnection() clears
        // the flag. Playback itself goes on, hence the true at the end. Unseen failures are not
        // reported, but they set the flag all the same.
        connectionEnded_ = true;
        if (seen)
            observer_.captureRecordFailed(error.what());
    }
    if (recording_)
        recording_->checkSpace(environment_.clock());
    return true;
}

std::chrono::microseconds CapturePlayback::positionTime() const
{
    return position_ ? index_->at(*position_).at() : std::chrono::microseconds(0);
}

std::chrono::microseconds CapturePlayback::chunkTime(std::uint64_t chunk) const
{
    return index_->at(chunk).at();
}

std::uint64_t CapturePlayback::chunkCount() const { return index_ ? index_->size() : 0; }

std::chrono::microseconds CapturePlayback::duration() const
{
    // While the index is still growing this is the time of the last chunk found so far, so it can
    // rise between calls.
    return chunkCount() > 0 ? index_->at(chunkCount() - 1).at() : std::chrono::microseconds(0);
}

bool CapturePlayback::indexed() const { return !index_ || index_->indexed(); }

int CapturePlayback::indexedPercent() const { return index_ ? index_->percent() : 100; }

std::string CapturePlayback::endpoint() const
{
    // A position exists only after a chunk was handled, so `index_` is there below.
    if (!position_)
        return {};
    const CaptureConnection* connection = index_->connectionOf(*position_);
    return connection ? connection->endpoint : std::string();
}

bool CapturePlayback::waitUntilIndexed(std::chrono::milliseconds limit)
{
    return index_ && index_->waitUntilIndexed(limit);
}

void CapturePlayback::setState(CapturePlaybackState state)
{
    // The state is stored first, so that an observer asking for it sees the new one.
    state_ = state;
    observer_.capturePlaybackChanged();
}

void CapturePlayback::anchor(std::chrono::microseconds at)
{
    // The pair says that capture time `at` is reached at this moment of the clock; dueOf() and
    // playhead() both reckon from it.
    anchorWall_ = environment_.clock();
    anchorAt_ = at;
}

CapturePlayback::Clock::time_point CapturePlayback::dueOf(std::uint64_t chunk) const
{
    // Speed 0 means no waiting at all, and this test also keeps it out of the division below.
    if (!(speed_ > 0))
        return anchorWall_;
    // Anchored at 4 s with speed 2, a chunk at 10 s is due 3 s after the anchor. A chunk from
    // before the anchor is due at once, and the upper bound keeps a tiny speed from overflowing
    // the clock's duration.
    const double wait = std::clamp(double((index_->at(chunk).at() - anchorAt_).count()) / speed_,
                                   0.0, double(std::chrono::microseconds(kLongestWait).count()));
    return anchorWall_ + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double, std::micro>(wait));
}

std::chrono::microseconds CapturePlayback::playhead() const
{
    // Only playing at a real speed moves the playhead between chunks. At speed 0 it sits on the
    // last chunk handled, and otherwise it is where playback was paused.
    if (state_ != CapturePlaybackState::Playing || !(speed_ > 0))
        return state_ == CapturePlaybackState::Playing ? positionTime() : pausedAt_;
    const double played =
        std::chrono::duration<double, std::micro>(environment_.clock() - anchorWall_).count() *
        speed_;
    // The cap of 1e18 microseconds keeps the rounded value, and the sum with the anchor, within 64
    // bits.
    auto at = anchorAt_ + std::chrono::microseconds(std::llround(std::min(played, 1e18)));
    // When handling runs late, the playhead waits at the next chunk's time instead of passing a
    // chunk that has not been shown.
    if (next_ < index_->size())
        at = std::min(at, index_->at(next_).at());
    return std::max(at, positionTime());
}

void CapturePlayback::play()
{
    if (state_ == CapturePlaybackState::Refused || state_ == CapturePlaybackState::Playing)
        return;
    // A move cannot be played over; advanceMove() starts playing when it arrives.
    if (move_) {
        move_->playAfter = true;
        return;
    }
    // Running out of chunks means the end only once the index is complete. Before that, playing
    // goes on and waits for more.
    if (state_ == CapturePlaybackState::Finished || (next_ >= index_->size() && index_->indexed()))
        rewind();
    anchor(pausedAt_);
    setState(CapturePlaybackState::Playing);
}

void CapturePlayback::pause()
{
    // The move itself goes on; only the play that was to follow it is dropped.
    if (move_)
        move_->playAfter = false;
    if (state_ != CapturePlaybackState::Playing)
        return;
    // This must come before the state changes, because playhead() merely returns `pausedAt_` when
    // not playing.
    pausedAt_ = playhead();
    wrapping_ = false;
    flushRecording();
    setState(CapturePlaybackState::Paused);
}

void CapturePlayback::setSpeed(double multiple)
{
    // Written this way round so that NaN becomes 1 as well as negative values; 0 stays and means
    // no waiting.
    if (!(multiple >= 0))
        multiple = 1;
    // Time already played is settled at the old speed before the new one applies. After 10 s at
    // speed 1, a change to 2 goes on from 10 s; with the old anchor it would jump to 20 s. Between
    // two passes of a loop the anchor is kept.
    if (state_ == CapturePlaybackState::Playing && !wrapping_) {
        pausedAt_ = playhead();
        speed_ = multiple;
        anchor(pausedAt_);
    }
    speed_ = multiple;
}

bool CapturePlayback::stepForward()
{
    if (state_ == CapturePlaybackState::Refused)
        return false;
    // During a move the step counts from where the move is going, so quick repeated steps add up.
    if (move_)
        return seekToChunk(move_->target + 1);
    if (next_ >= index_->size())
        return false;
    if (!handle(next_, window_, true))
        return false;
    position_ = next_ - 1;
    pausedAt_ = positionTime();
    flushRecording();
    setState(CapturePlaybackState::Paused);
    return true;
}

bool CapturePlayback::stepBack()
{
    // With a move to chunk 8 under way, two calls lead to 7 and then 6. At chunk 0, or before any
    // chunk was handled, nothing happens.
    const std::optional<std::uint64_t> at = move_ ? std::optional(move_->target) : position_;
    return at && *at > 0 && seekToChunk(*at - 1);
}

bool CapturePlayback::seekToChunk(std::uint64_t chunk)
{
    // Only chunks already indexed can be reached. True means that the move has begun, not that it
    // has arrived.
    if (state_ == CapturePlaybackState::Refused || chunk >= index_->size())
        return false;
    startMove(chunk);
    return true;
}

bool CapturePlayback::seekToTime(std::chrono::microseconds at)
{
    if (state_ == CapturePlaybackState::Refused)
        return false;
    const std::optional<std::uint64_t> chunk = index_->chunkAt(at);
    return chunk && seekToChunk(*chunk);
}

void CapturePlayback::startMove(std::uint64_t target)
{
    // A "play" noted by the move being replaced is carried over. Playback that was running is not:
    // it stops here and the new move ends paused.
    const bool playAfter = move_ && move_->playAfter;
    if (state_ == CapturePlaybackState::Playing)
        pausedAt_ = playhead();
    state_ = CapturePlaybackState::Paused;
    wrapping_ = false;
    const std::uint64_t seenFrom = index_->lastDrawingUpTo(target).value_or(target);
    if (recordData_) {
        // "data.txt" takes every chunk once, in order: on from where the stream is, or anew.
        if (target < next_)
            rewind();
    } else {
        // The stream can start from the checkpoint or from the connection's first chunk, whichever
        // lies nearer before `seenFrom`.
        const CaptureCheckpoint* checkpoint = index_->checkpointUpTo(seenFrom);
        const std::uint64_t start =
            checkpoint ? checkpoint->chunk : index_->connectionStart(seenFrom);
        // With a start of 100 and `seenFrom` 140, a stream at 120 simply runs on. One at 150 is
        // too far and one at 90 has more to do, so both go to 100.
        if (next_ > seenFrom || next_ < start) {
            if (checkpoint) {
                stream_.restore(checkpoint->state);
                connectionEnded_ = checkpoint->connectionEnded;
            } else {
                stream_.restore({});
                connectionEnded_ = false;
            }
            next_ = start;
        }
    }
    // With `next_` 10, target 20 and the last drawing chunk 15, chunks 10 to 14 run unseen, then
    // comes the wipe, then 15 to 20 in the window. When recording, that drawing chunk may be 5,
    // already passed: nothing is wiped and 10 to 20 run in the window.
    move_ = std::make_unique<Move>(
        Move{target, std::max(seenFrom, next_), seenFrom >= next_, playAfter});
    // The first slice runs at once, so a short move is finished before the seek returns.
    advanceMove();
}

void CapturePlayback::advanceMove()
{
    const auto sliceEnd = std::chrono::steady_clock::now() + kSlice;
    const Canvas& canvas = window_.canvas();
    UnseenWindow unseen(window_.view(), window_.roster(), canvas.width(), canvas.height());
    while (next_ < move_->seenFrom) {
        if (!handle(next_, unseen, false))
            return;
        // The time is checked after a chunk, so each call makes progress. The next onEvent()
        // continues from `next_`.
        if (std::chrono::steady_clock::now() >= sliceEnd) {
            flushRecording();
            return;
        }
    }
    // From here to the target there is no break for the slice: a later call would come through
    // here again and wipe what had just been drawn.
    if (move_->wipe && !window_.memoryOn())
        wipeSurface(window_);
    while (next_ <= move_->target)
        if (!handle(next_, window_, true))
            return;
    position_ = move_->target;
    pausedAt_ = positionTime();
    const bool playAfter = move_->playAfter;
    move_.reset();
    flushRecording();
    if (playAfter) {
        // Play begins from the target's time, so the time the move took does not count as played.
        anchor(pausedAt_);
        state_ = CapturePlaybackState::Playing;
    }
    observer_.capturePlaybackChanged();
}

void CapturePlayback::playDue()
{
    const auto sliceEnd = std::chrono::steady_clock::now() + kSlice;
    for (;;) {
        // The rewind waits until the next pass's first chunk is due, so the last picture and
        // position stay up meanwhile.
        if (wrapping_) {
            if (speed_ > 0 && dueOf(0) > environment_.clock())
                return;
            rewind();
            wrapping_ = false;
        }
        if (next_ >= index_->size()) {
            if (index_->indexed())
                reachedEnd();
            // reachedEnd() either set `wrapping_`, and the loop goes on to the next pass, or
            // finished the playback. With the index still growing, due() asks for another look
            // soon.
            if (!wrapping_)
                return;
            continue;
        }
        if (speed_ > 0 && dueOf(next_) > environment_.clock())
            return;
        if (!handle(next_, window_, true))
            return;
        position_ = next_ - 1;
        if (std::chrono::steady_clock::now() >= sliceEnd)
            return;
    }
}

void CapturePlayback::reachedEnd()
{
    // An empty capture never loops, as there would be no chunk 0 to wait for. The new anchor is
    // the last chunk's due time, not the present, so lateness does not add up: with chunks at 2 s
    // and 10 s at speed 1, the next pass starts 12 s after this one's anchor.
    if (loop_ && index_->size() > 0) {
        // The next pass begins where this one ended, as the first began: its first chunk as long
        // after as it came after the capture's start.
        anchorWall_ = speed_ > 0 ? dueOf(index_->size() - 1) : environment_.clock();
        // Only now, because dueOf() above still needs the old value.
        anchorAt_ = std::chrono::microseconds(0);
        wrapping_ = true;
        return;
    }
    pausedAt_ = positionTime();
    setState(CapturePlaybackState::Finished);
}

std::optional<CapturePlayback::Clock::time_point> CapturePlayback::due() const
{
    if (state_ == CapturePlaybackState::Refused)
        return std::nullopt;
    const Clock::time_point now = environment_.clock();
    // A move has work left whatever the clock says, so the next call is wanted at once.
    if (move_)
        return now;
    const std::optional<Clock::time_point> poll =
        index_->indexed() ? std::nullopt : std::optional(now + kIndexPoll);
    if (state_ != CapturePlaybackState::Playing)
        return poll;
    // Everything indexed is played: wait for the index to find more or, if it is complete, call at
    // once so that playDue() reaches the end.
    if (next_ >= index_->size() && !wrapping_)
        return poll ? poll : std::optional(now);
    const Clock::time_point chunk = std::max(dueOf(wrapping_ ? 0 : next_), now);
    // While the index grows, a chunk due in 2 s still gives a wait of 50 ms.
    return poll ? std::min(chunk, *poll) : chunk;
}

void CapturePlayback::onEvent()
{
    if (state_ == CapturePlaybackState::Refused)
        return;
    // First, so that everything below sees the newest chunks.
    index_->update();
    // Damage refuses the capture only when not one chunk came before it; otherwise the chunks up
    // to it can be played.
    if (index_->indexed() && index_->size() == 0 && !index_->problem().empty()) {
        refuse(index_->problem());
        observer_.capturePlaybackChanged();
        return;
    }
    // A move goes before playing, and startMove() has already taken the state out of Playing.
    if (move_)
        advanceMove();
    else if (state_ == CapturePlaybackState::Playing)
        playDue();
    flushRecording();
}

} // namespace vendrik
