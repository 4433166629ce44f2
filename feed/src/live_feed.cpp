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

#include "feed/capture.h"
#include "feed/connection.h"
#include "feed/live_record_stream.h"
#include "feed/recording_file.h"
#include "feed_internal.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "platform/socket.h"

namespace vendrik {

namespace {

// Seconds left as the status shows them: whole ones, rounded up, and tenths below one.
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
        : cannotCreate_("vendrik: the capture " + path +
                        " cannot be created; nothing is captured\n"),
          cannotWrite_("vendrik: the capture " + path + " cannot be written; capturing stops\n"),
          start_(start), file_(path, {cannotCreate_, cannotWrite_}, problem_, space, start)
    {
        file_.write(captureHeader());
    }

    void add(CaptureEntryKind kind, FeedClock::time_point at, std::string_view bytes)
    {
        if (!file_.recording())
            return;
        file_.write(captureEntryStart(
            kind, std::chrono::duration_cast<std::chrono::microseconds>(at - start_),
            bytes.size()));
        file_.write(bytes);
        file_.write("\n");
    }

    RecordingFile& file() { return file_; }
    // Why the capture is not (or no longer) written; empty while it is.
    const std::string& problem() const { return problem_; }

private:
    std::string cannotCreate_, cannotWrite_, problem_; // before the file that refers to them
    FeedClock::time_point start_;
    RecordingFile file_;
};

// What the connections of one run write.
struct LiveFeed::RunFiles {
    std::optional<RecordingFile> recording;
    // "data.txt" could not be created; that is told after the first connection's messages.
    bool cannotCreateUntold = false;
};

// One connection of a run: its socket and what it received.
struct LiveFeed::Connection {
    platform::Socket socket;
    LiveRecordStream stream;
};

namespace {

// One onEvent() under a flood does no more than this, so that the window is served between.
constexpr auto kSlice = std::chrono::milliseconds(2);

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

LiveFeed::LiveFeed(FeedEnvironment environment, ViewerWindow& viewer, LiveFeedObserver& observer)
    : environment_(std::move(environment)), lookups_(environment_.resolver), viewer_(viewer),
      observer_(observer)
{}

// Members go in reverse order: the socket closes before "data.txt".
LiveFeed::~LiveFeed() = default;

bool LiveFeed::runActive() const
{
    return status_.phase == FeedPhase::Connecting || status_.phase == FeedPhase::Listening ||
           status_.phase == FeedPhase::Waiting;
}

FeedStatus LiveFeed::status() const
{
    FeedStatus status = status_;
    if (capture_)
        status.captureProblem = capture_->problem();
    if (status.phase == FeedPhase::Waiting)
        status.retryIn = status.retryAt - environment_.clock();
    return status;
}

FeedWait LiveFeed::wait() const
{
    switch (status_.phase) {
    case FeedPhase::Connecting: return {connector_->fd(), connector_->what(), std::nullopt};
    case FeedPhase::Listening:
        return {connection_->socket.get(), SocketWait::Readable, std::nullopt};
    case FeedPhase::Waiting:
        return {-1, SocketWait::Readable,
                std::max(status_.retryAt - environment_.clock(), FeedClock::duration::zero())};
    case FeedPhase::Idle:
    case FeedPhase::Ended: break;
    }
    return {};
}

// No exception crosses the caller's event loop: a record that cannot be handled ends the run,
// and the observer tells the user.
template <typename Work>
void LiveFeed::guarded(Work&& work)
{
    try {
        std::forward<Work>(work)();
    } catch (const std::exception& error) {
        connection_.reset();
        connector_.reset();
        status_.endReason = std::string("feed ended: ") + error.what();
        endRun();
        observer_.feedFailed(error.what());
    }
}

void LiveFeed::start(const std::string& host, std::int32_t port)
{
    if (closed_ || runActive())
        return;
    host_ = host;
    port_ = port;
    status_.endpoint = endpointText(host, port);
    status_.records = 0;
    status_.attempt = 0;
    status_.endReason.clear();
    status_.recordingProblem.clear();
    failingInARow_ = false;
    guarded([&] {
        if (!capturePath_.empty() && !capture_)
            capture_ = std::make_unique<CaptureFile>(capturePath_, environment_.clock(),
                                                     environment_.recordingSpace);
        // Opened before connecting, so that the first receive follows the connection at once:
        // emptying a large "data.txt" takes a while.
        files_ = std::make_unique<RunFiles>();
        files_->recording.emplace(kRecordingName, RecordingMessages{{}, kRecordingCannotWrite},
                                  status_.recordingProblem, environment_.recordingSpace,
                                  environment_.clock());
        files_->cannotCreateUntold =
            !files_->recording->recording() && !status_.recordingProblem.empty();
        beginAttempt();
    });
}

void LiveFeed::beginAttempt()
{
    status_.phase = FeedPhase::Connecting;
    drawnThisConnection_ = 0;
    // Told before connecting: telling can wait on the display, and the server may send at once.
    observer_.feedStatusChanged();
    connector_ = std::make_unique<ServerConnector>(host_, port_, lookups_, !failingInARow_);
    if (connector_->done())
        connectorDone();
}

void LiveFeed::connectorDone()
{
    platform::Socket socket = connector_->take();
    if (!socket) {
        status_.endReason = connector_->failure();
        connector_.reset();
        attemptFailed(true);
        afterConnection();
        return;
    }
    connector_.reset();
    tellCannotCreate();
    failingInARow_ = false;
    status_.phase = FeedPhase::Listening;
    status_.endReason.clear();
    connection_ = std::make_unique<Connection>(Connection{std::move(socket), {}});
    if (capture_)
        capture_->add(CaptureEntryKind::Connection, environment_.clock(), status_.endpoint);
    // Whatever has come already is read at once, before the news is told (which can wait on the
    // display): a later first read would take the first chunks as one.
    receiveSlice();
    observer_.feedStatusChanged();
}

void LiveFeed::attemptFailed(bool tell)
{
    // Without a connection there is nothing to receive; that is told as a failed receive.
    if (tell)
        reportFailure("Invalid socket...");
    tellCannotCreate();
    if (tell)
        reportFailure("Nelze přijmout data\n");
    failingInARow_ = true;
}

void LiveFeed::receiveSlice()
{
    const FeedClock::time_point sliceEnd = FeedClock::now() + kSlice;
    // Written out whenever the feed is about to wait, so that the files are current while it
    // is slow; under a flood the socket is nearly always ready and the batches fill.
    const auto writeOut = [this] {
        files_->recording->flush();
        if (capture_)
            capture_->file().flush();
    };
    for (;;) {
        std::string& buffer = connection_->stream.buffer();
        const std::size_t before = buffer.size();
        const ReceiveStatus got = receiveChunk(connection_->socket.get(), buffer);
        if (got == ReceiveStatus::NotReady)
            return writeOut();
        if (got == ReceiveStatus::Closed)
            return connectionEnded("feed ended: the server closed the connection");
        if (got == ReceiveStatus::Failed)
            return connectionEnded("receive failed: " + errorText(errno));
        const FeedClock::time_point now = environment_.clock();
        if (capture_) {
            capture_->add(CaptureEntryKind::Chunk, now, std::string_view(buffer).substr(before));
            capture_->file().checkSpace(now);
        }
        LiveRecordStream& stream = connection_->stream;
        const std::uint64_t drawn = stream.handleReceived(viewer_, &*files_->recording);
        drawnThisConnection_ += drawn;
        status_.records += drawn;
        files_->recording->checkSpace(now);
        if (FeedClock::now() >= sliceEnd) {
            // A slice that ends with the socket empty waits next as well.
            platform::SocketToWaitFor readable{connection_->socket.get()};
            if (platform::waitForSockets(&readable, 1, std::chrono::milliseconds(0)) == 0)
                writeOut();
            return;
        }
    }
}

void LiveFeed::connectionEnded(std::string reason)
{
    connection_.reset();
    status_.endReason = std::move(reason);
    afterConnection();
}

void LiveFeed::afterConnection()
{
    if (drawnThisConnection_ > 0)
        status_.attempt = 0;
    // Written out here, not by the closing, so that a failure is still told.
    files_->recording->flush();
    if (capture_)
        capture_->file().flush();
    if (!status_.reconnect)
        return endRun();
    ++status_.attempt;
    status_.retryAt = environment_.clock() + reconnectDelay(status_.attempt);
    status_.phase = FeedPhase::Waiting;
    observer_.feedStatusChanged();
}

void LiveFeed::stop()
{
    if (runActive())
        finish(true);
}

void LiveFeed::close()
{
    closed_ = true;
    if (runActive())
        finish(false);
}

void LiveFeed::finish(bool tell)
{
    if (connector_) {
        connector_.reset();
        attemptFailed(tell);
    }
    connection_.reset();
    status_.endReason = "feed stopped";
    endRun();
}

void LiveFeed::endRun()
{
    // "data.txt" is written out, so that a failure is still told, and closed; the capture is
    // written out and kept for the next run.
    if (files_)
        files_->recording->flush();
    if (capture_)
        capture_->file().flush();
    files_.reset();
    if (status_.endReason.empty())
        status_.endReason = "feed stopped";
    status_.phase = FeedPhase::Ended;
    observer_.feedStatusChanged();
}

void LiveFeed::setReconnect(bool on)
{
    status_.reconnect = on;
    if (!on && status_.phase == FeedPhase::Waiting)
        return endRun();
    if (on && status_.phase == FeedPhase::Ended && !closed_)
        return start(host_, port_);
    observer_.feedStatusChanged();
}

void LiveFeed::setCapturePath(std::string path) { capturePath_ = std::move(path); }

void LiveFeed::onEvent()
{
    guarded([&] {
        switch (status_.phase) {
        case FeedPhase::Connecting:
            if (connector_->advance())
                connectorDone();
            break;
        case FeedPhase::Listening: receiveSlice(); break;
        case FeedPhase::Waiting:
            if (environment_.clock() >= status_.retryAt)
                beginAttempt();
            break;
        case FeedPhase::Idle:
        case FeedPhase::Ended: break;
        }
    });
}

void LiveFeed::reportFailure(std::string_view text) const
{
    if (!failingInARow_)
        reportToStderr(text);
}

void LiveFeed::tellCannotCreate()
{
    if (files_ && files_->cannotCreateUntold)
        reportToStderr(kRecordingCannotCreate);
    if (files_)
        files_->cannotCreateUntold = false;
}

std::string feedStatusText(const FeedStatus& status)
{
    std::string text;
    switch (status.phase) {
    case FeedPhase::Idle: break;
    case FeedPhase::Connecting: text = "connecting to " + status.endpoint; break;
    case FeedPhase::Listening: text = "listening to " + status.endpoint; break;
    case FeedPhase::Waiting:
        text = "reconnecting to " + status.endpoint + " in " + secondsText(status.retryIn) +
               " s (attempt " + std::to_string(status.attempt) + ")";
        break;
    case FeedPhase::Ended: text = status.endReason; break;
    }
    const auto add = [&text](const char* what, const std::string& problem) {
        if (!problem.empty())
            text += (text.empty() ? "" : " · ") + (what + problem);
    };
    add("recording off: ", status.recordingProblem);
    add("capture off: ", status.captureProblem);
    return text;
}

std::string reconnectText(const FeedStatus& status)
{
    if (status.phase != FeedPhase::Waiting)
        return {};
    return (status.endReason.empty() ? std::string() : status.endReason + " · ") + "again in " +
           secondsText(status.retryIn) + " s, attempt " + std::to_string(status.attempt);
}

} // namespace vendrik
