#include "feed/live_feed.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <stdio_ext.h>

#include "common/error_text.h"
#include "common/scoped_flag.h"
#include "common/unique_fd.h"
#include "feed/capture.h"
#include "feed/connection.h"
#include "feed/live_record_stream.h"
#include "feed_internal.h"

namespace vendrik {

LiveFeedState liveFeed;

namespace {

// Fewer write calls for the long lines of "data.txt" and for the chunks of a capture.
constexpr std::size_t kKeptFileBuffer = 64 * 1024;
constexpr std::string_view kCannotCreate = "Nelze vytvořit soubor data.txt, záznam se neukládá\n";
constexpr std::string_view kCannotWrite =
    "Nelze zapisovat do souboru data.txt, záznam se neukládá\n";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A file the live feed writes for the user: "data.txt" and the capture. It has a large buffer
// of its own (given no buffer, glibc ignores the size asked of setvbuf and keeps one of 4 KiB,
// a write call for every two lines or so), and is written out whenever the feed waits for data,
// so the file is current while the feed is slow. The first failure is told once, on stderr and
// in `problem` for the title; nothing more is written to the file.
class KeptFile {
public:
    struct Texts {
        std::string name; // in the title: "NAME cannot be written (REASON)"
        std::function<std::string(int error)> cannotCreate, cannotWrite; // on stderr
    };

    KeptFile(const std::string& path, Texts texts, std::string& problem)
        : texts_(std::move(texts))
    {
        file_.reset(std::fopen(path.c_str(), "w"));
        if (!file_) {
            const int error = errno;
            reportToStderr(texts_.cannotCreate(error));
            problem = texts_.name + " cannot be created (" + errorText(error) + ")";
            return;
        }
        buffer_ = std::make_unique_for_overwrite<char[]>(kKeptFileBuffer);
        std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kKeptFileBuffer);
    }

    // Where the writes go; null when nothing is written.
    std::FILE* file() const { return file_.get(); }

    void flush(std::string& problem)
    {
        if (file_ && std::fflush(file_.get()) != 0)
            stop(errno, problem);
    }

    // A write failed with `error`: told once, and nothing more is written.
    void stop(int error, std::string& problem)
    {
        if (!file_)
            return;
        reportToStderr(texts_.cannotWrite(error));
        problem = texts_.name + " cannot be written (" + errorText(error) + ")";
        // What the buffer still holds would only fail again when the file is closed.
        __fpurge(file_.get());
        file_.reset();
    }

private:
    Texts texts_;
    std::unique_ptr<char[]> buffer_; // declared before the file, so it outlives its closing
    File file_;
};

// "data.txt" of one run, emptied when the run opens it.
KeptFile openRecording(std::string& problem)
{
    return KeptFile("data.txt",
                    {"data.txt", [](int) { return std::string(kCannotCreate); },
                     [](int) { return std::string(kCannotWrite); }},
                    problem);
}

// Seconds left as the title shows them: whole ones, rounded up, and tenths below one.
std::string secondsText(FeedClock::duration left)
{
    const double seconds = std::chrono::duration<double>(left).count();
    if (seconds > 1)
        return std::to_string(static_cast<long long>(std::ceil(seconds)));
    const int tenths = static_cast<int>(std::ceil(std::max(seconds, 0.0) * 10 - 1e-9));
    return tenths == 10 ? "1" : tenths == 0 ? "0" : "0." + std::to_string(tenths);
}

} // namespace

// The capture of the process's live runs, from the first run that opens it.
class CaptureFile {
public:
    CaptureFile(const std::string& path, FeedClock::time_point start, std::string& problem)
        : start_(start),
          file_(path,
                {path,
                 [path](int error) {
                     return "vendrik: cannot create the capture " + path + ": " +
                            errorText(error) + "; nothing is captured\n";
                 },
                 [path](int error) {
                     return "vendrik: cannot write the capture " + path + ": " +
                            errorText(error) + "; capturing stops\n";
                 }},
                problem)
    {
        if (file_.file() && !writeCaptureHeader(file_.file()))
            file_.stop(errno, problem);
    }

    void add(CaptureEntryKind kind, FeedClock::time_point at, std::string_view bytes,
             std::string& problem)
    {
        if (file_.file() && !writeCaptureEntry(file_.file(), kind,
                                               std::chrono::duration_cast<std::chrono::microseconds>(
                                                   at - start_),
                                               bytes))
            file_.stop(errno, problem);
    }

    void flush(std::string& problem) { file_.flush(problem); }

private:
    FeedClock::time_point start_;
    KeptFile file_;
};

namespace {

// What the connections of one run share.
struct RunFiles {
    std::optional<KeptFile> recording; // opened after the first connection attempt
    CaptureFile* capture = nullptr;

    void flush(LiveFeedState& state)
    {
        if (recording)
            recording->flush(state.recordingProblem);
        if (capture)
            capture->flush(state.captureProblem);
    }
};

// One connection of a run: connects, then draws what comes until it ends. Returns the records
// drawn; the state's endReason says why it ended.
std::uint64_t runConnection(FeedWindow& window, const std::string& host, std::int32_t port,
                            RunFiles& files)
{
    LiveFeedState& state = window.feedState();
    state.phase = FeedPhase::Connecting;
    std::string failure;
    const UniqueFd socket = connectToServer(host, port, window, failure);
    if (!socket && !window.stopRequested())
        reportFailure(window, "Invalid socket...");
    // "data.txt" is made afresh even when there is nothing to record.
    if (!files.recording)
        files.recording.emplace(openRecording(state.recordingProblem));
    if (!socket) {
        state.endReason = failure;
        // Without a connection there is nothing to receive; unless the window was closed,
        // that is told as a failed receive.
        if (!window.stopRequested())
            reportFailure(window, "Nelze přijmout data\n");
        state.failingInARow = true;
        return 0;
    }
    state.failingInARow = false;
    state.phase = FeedPhase::Listening;
    state.endReason.clear();
    if (files.capture)
        files.capture->add(CaptureEntryKind::Connection, state.clock(), state.endpoint,
                           state.captureProblem);

    LiveRecordStream stream;
    std::uint64_t drawn = 0;
    const std::function<void()> flushWhileWaiting = [&] {
        if (state.flushWhileWaiting)
            files.flush(state);
    };
    while (!runMustEnd(window)) {
        if (!awaitSocket(window, socket.get(), SocketWait::Readable, flushWhileWaiting))
            break;
        std::string& buffer = stream.buffer();
        const std::size_t before = buffer.size();
        const ReceiveStatus status = receiveChunk(socket.get(), buffer);
        if (status == ReceiveStatus::NotReady)
            continue;
        if (status == ReceiveStatus::Closed) {
            state.endReason = "feed ended: the server closed the connection";
            break;
        }
        if (status == ReceiveStatus::Failed) {
            state.endReason = "receive failed: " + errorText(errno);
            break;
        }
        if (files.capture)
            files.capture->add(CaptureEntryKind::Chunk, state.clock(),
                               std::string_view(buffer).substr(before), state.captureProblem);
        const std::uint64_t records = stream.handleReceived(window, files.recording->file());
        drawn += records;
        state.records += records;
        if (stream.recordingError() != 0)
            files.recording->stop(stream.recordingError(), state.recordingProblem);
    }
    return drawn;
}

// Waits for the next attempt; false when the user stopped the run, closed the window or turned
// reconnecting off first.
bool waitToReconnect(FeedWindow& window, LiveFeedState& state)
{
    state.retryAt = state.clock() + reconnectDelay(state.attempt);
    state.phase = FeedPhase::Waiting;
    for (;;) {
        if (runMustEnd(window) || !state.reconnect)
            return false;
        const FeedClock::time_point now = state.clock();
        if (now >= state.retryAt)
            return true;
        window.waitFor(state.retryAt - now);
    }
}

} // namespace

FeedClock::duration reconnectDelay(int attempt)
{
    using std::chrono::milliseconds;
    constexpr std::array<milliseconds, 4> kFirst = {milliseconds(500), milliseconds(1000),
                                                    milliseconds(2000), milliseconds(4000)};
    constexpr milliseconds kLater(5000);
    return attempt >= 1 && attempt <= int(kFirst.size()) ? kFirst[std::size_t(attempt - 1)]
                                                         : kLater;
}

void stopLiveFeed(LiveFeedState& state)
{
    if (state.runActive)
        state.stopRun = true;
}

std::string feedStatusText(const LiveFeedState& state, double recordsPerSecond)
{
    std::string text;
    switch (state.phase) {
    case FeedPhase::Idle: break;
    case FeedPhase::Connecting: text = "connecting to " + state.endpoint; break;
    case FeedPhase::Listening:
        text = "listening to " + state.endpoint + " · " + std::to_string(state.records) +
               " records · " + std::to_string(std::llround(std::max(recordsPerSecond, 0.0))) + "/s";
        break;
    case FeedPhase::Waiting:
        text = "reconnecting to " + state.endpoint + " in " +
               secondsText(state.retryAt - state.clock()) + " s (attempt " +
               std::to_string(state.attempt) + ")";
        break;
    case FeedPhase::Ended: text = state.endReason; break;
    }
    for (const std::string* problem : {&state.recordingProblem, &state.captureProblem}) {
        if (problem->empty())
            continue;
        const std::string what = problem == &state.captureProblem ? "capture off: "
                                                                   : "recording off: ";
        text += (text.empty() ? "" : " · ") + what + *problem;
    }
    return text;
}

void runLiveFeed(FeedWindow& window, const std::string& host, std::int32_t port)
{
    LiveFeedState& state = window.feedState();
    if (state.runActive)
        return;
    const ScopedFlag activeRun(state.runActive);
    state.stopRun = false;
    state.phase = FeedPhase::Connecting;
    state.endpoint = host + ":" + std::to_string(port);
    state.records = 0;
    state.attempt = 0;
    state.failingInARow = false;
    state.endReason.clear();
    state.recordingProblem.clear();
    // However the run ends, the title tells why; an exception from a record tells its own.
    struct EndOfRun {
        LiveFeedState& state;
        ~EndOfRun()
        {
            if (state.endReason.empty())
                state.endReason = "feed stopped";
            state.phase = FeedPhase::Ended;
        }
    } endOfRun{state};

    if (!state.capturePath.empty() && !state.capture)
        state.capture =
            std::make_shared<CaptureFile>(state.capturePath, state.clock(), state.captureProblem);
    RunFiles files{std::nullopt, state.capture.get()};
    try {
        for (;;) {
            if (runConnection(window, host, port, files) > 0)
                state.attempt = 0;
            // Written out here, not by the closing, so that a failure is still told.
            files.flush(state);
            if (runMustEnd(window) || !state.reconnect)
                break;
            ++state.attempt;
            if (!waitToReconnect(window, state)) {
                if (runMustEnd(window))
                    state.endReason = "feed stopped";
                break;
            }
        }
    } catch (const std::exception& error) {
        state.endReason = std::string("feed ended: ") + error.what();
        files.flush(state);
        throw;
    }
}

} // namespace vendrik
