#include "feed/live_feed.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

#include "common/count_text.h"
#include "common/error_text.h"
#include "common/scoped_flag.h"
#include "common/unique_fd.h"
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

} // namespace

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
    case FeedPhase::Ended: text = state.endReason; break;
    }
    if (!state.recordingProblem.empty())
        text += (text.empty() ? "" : " · ") + ("recording off: " + state.recordingProblem);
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

    std::string failure;
    const UniqueFd socket = connectToServer(host, port, window, failure);
    if (!socket && !window.stopRequested())
        reportToStderr("Invalid socket...");
    // "data.txt" is made afresh even when there is nothing to record. It is written out whenever
    // the feed waits for data, so the file is current while the feed is slow.
    RecordingFile recording("data.txt", {kCannotCreate, kCannotWrite}, state.recordingProblem,
                            state.recordingSpace);
    if (!socket) {
        state.endReason = failure;
        // Without a connection there is nothing to receive; unless the window was closed,
        // that is told as a failed receive.
        if (!window.stopRequested())
            reportToStderr("Nelze přijmout data\n");
        return;
    }
    state.phase = FeedPhase::Listening;

    LiveRecordStream stream;
    const std::function<void()> flushRecording = [&] {
        if (state.flushWhileWaiting)
            recording.flush();
    };
    try {
        while (!runMustEnd(window)) {
            if (!awaitSocket(window, socket.get(), SocketWait::Readable, flushRecording))
                break;
            const ReceiveStatus status = receiveChunk(socket.get(), stream.buffer());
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
            state.records += stream.handleReceived(window, recording.file());
            if (stream.recordingError() != 0)
                recording.stop(stream.recordingError());
            recording.checkSpace(DiskGuard::Clock::now());
        }
        // Written out here, not by the closing, so that a failure is still told.
        recording.flush();
    } catch (const std::exception& error) {
        state.endReason = std::string("feed ended: ") + error.what();
        throw;
    }
}

} // namespace vendrik
