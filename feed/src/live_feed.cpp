// SPDX-License-Identifier: MIT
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

#include "common/count_text.h"
#include "common/error_text.h"
#include "common/scoped_flag.h"
#include "common/unique_fd.h"
#include "feed/capture.h"
#include "feed/connection.h"
#include "feed/live_record_stream.h"
#include "feed/recording_file.h"
#include "feed_internal.h"

namespace vendrik {

LiveFeedState liveFeed;

namespace {

constexpr std::string_view kCannotCreate = "Nelze vytvořit soubor data.txt, záznam se neukládá\n";
constexpr std::string_view kCannotWrite =
    "Nelze zapisovat do souboru data.txt, záznam se neukládá\n";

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

// The capture of the process's live runs, from the first run that opens it. It is kept as
// "data.txt" is (see RecordingFile), with messages and a problem of its own.
class CaptureFile {
public:
    CaptureFile(const std::string& path, FeedClock::time_point start, const SpaceSource& space)
        : cannotCreate_("vendrik: the capture " + path + " cannot be created; nothing is captured\n"),
          cannotWrite_("vendrik: the capture " + path + " cannot be written; capturing stops\n"),
          start_(start), file_(path, {cannotCreate_, cannotWrite_}, problem_, space)
    {
        if (file_.file() && !writeCaptureHeader(file_.file()))
            file_.stop(errno);
    }

    void add(CaptureEntryKind kind, FeedClock::time_point at, std::string_view bytes)
    {
        if (file_.file() && !writeCaptureEntry(file_.file(), kind,
                                               std::chrono::duration_cast<std::chrono::microseconds>(
                                                   at - start_),
                                               bytes))
            file_.stop(errno);
    }

    RecordingFile& file() { return file_; }
    // Why the capture is not (or no longer) written; empty while it is.
    const std::string& problem() const { return problem_; }

private:
    std::string cannotCreate_, cannotWrite_, problem_; // before the file that refers to them
    FeedClock::time_point start_;
    RecordingFile file_;
};

namespace {

// What the connections of one run write.
struct RunFiles {
    std::optional<RecordingFile> recording; // "data.txt", opened after the first attempt
    CaptureFile* capture = nullptr;

    // Written out whenever the feed waits, so that the files are current while it is slow.
    void flush()
    {
        if (recording)
            recording->flush();
        if (capture)
            capture->file().flush();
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
        files.recording.emplace(kRecordingName, RecordingMessages{kCannotCreate, kCannotWrite},
                                state.recordingProblem, state.recordingSpace);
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
        files.capture->add(CaptureEntryKind::Connection, state.clock(), state.endpoint);

    LiveRecordStream stream;
    std::uint64_t drawn = 0;
    const std::function<void()> flushWhileWaiting = [&] {
        if (state.flushWhileWaiting)
            files.flush();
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
        const FeedClock::time_point now = state.clock();
        if (files.capture) {
            files.capture->add(CaptureEntryKind::Chunk, now,
                               std::string_view(buffer).substr(before));
            files.capture->file().checkSpace(now);
        }
        const std::uint64_t records = stream.handleReceived(window, &*files.recording);
        drawn += records;
        state.records += records;
        files.recording->checkSpace(now);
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
        text = "listening to " + state.endpoint + " · " + countText(state.records, "record") +
               " · " + std::to_string(std::llround(std::max(recordsPerSecond, 0.0))) + "/s";
        break;
    case FeedPhase::Waiting:
        text = "reconnecting to " + state.endpoint + " in " +
               secondsText(state.retryAt - state.clock()) + " s (attempt " +
               std::to_string(state.attempt) + ")";
        break;
    case FeedPhase::Ended: text = state.endReason; break;
    }
    const auto add = [&text](const char* what, const std::string& problem) {
        if (!problem.empty())
            text += (text.empty() ? "" : " · ") + (what + problem);
    };
    add("recording off: ", state.recordingProblem);
    if (state.capture)
        add("capture off: ", state.capture->problem());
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
    state.endpoint = endpointText(host, port);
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
            std::make_shared<CaptureFile>(state.capturePath, state.clock(), state.recordingSpace);
    RunFiles files{std::nullopt, state.capture.get()};
    try {
        for (;;) {
            if (runConnection(window, host, port, files) > 0)
                state.attempt = 0;
            // Written out here, not by the closing, so that a failure is still told.
            files.flush();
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
        files.flush();
        throw;
    }
}

} // namespace vendrik
