// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feed/connection.h"
#include "feed/host_lookup.h"
#include "feed/recording_file.h"
#include "robot/viewer.h"

namespace vendrik {

// Where the last run of "Start listening" stands. A run that reconnects waits between its
// connections.
enum class FeedPhase { Idle, Connecting, Listening, Waiting, Ended };

// The clock of the waits between connections and of the capture's times.
using FeedClock = std::chrono::steady_clock;

// How long a run that reconnects waits before its attempt number `attempt` (from 1): 0.5, 1, 2
// and 4 s, then 5 s for every attempt after.
FeedClock::duration reconnectDelay(int attempt);

// The file every run records its lines into, in the working directory.
inline constexpr const char* kRecordingName = "data.txt";
// What stderr is told when it cannot be created or written.
inline constexpr std::string_view kRecordingCannotCreate =
    "Nelze vytvořit soubor data.txt, záznam se neukládá\n";
inline constexpr std::string_view kRecordingCannotWrite =
    "Nelze zapisovat do souboru data.txt, záznam se neukládá\n";

// What the feed takes from the system beyond its sockets and files; tests give stand-ins.
struct FeedEnvironment {
    // The waits between connections and the capture's times.
    std::function<FeedClock::time_point()> clock = FeedClock::now;
    // Looks names up; empty: the system's resolver.
    Resolver resolver;
    // The room on the file system of "data.txt" and of the capture; empty: their own.
    SpaceSource recordingSpace;
};

// What the feed tells of its last run; the window's title is made from it.
struct FeedStatus {
    FeedPhase phase = FeedPhase::Idle;
    std::string endpoint;            // "HOST:PORT" of the last run, as typed
    std::uint64_t records = 0;       // drawn by the last run
    std::string endReason;           // why the run, or while waiting the last connection, ended
    std::string recordingProblem;    // why "data.txt" is not (or no longer) written; empty if it is
    std::string captureProblem;      // the same for the capture
    bool reconnect = false;          // a connection that fails or ends is tried again
    int attempt = 0;                 // the attempt waited for, from 1 after each delivering one
    FeedClock::time_point retryAt{}; // when it is made
    FeedClock::duration retryIn{};   // how long until then, as the status was taken
};

// What the feed waits for before its next onEvent(): a descriptor that becomes readable or
// writable, a time, both or neither (no run under way).
struct FeedWait {
    platform::NativeSocket fd = -1;
    SocketWait what = SocketWait::Readable;
    std::optional<FeedClock::duration> timeout; // from now, by the environment's clock
};

// Told by the feed of what the user should learn. Records are not told one by one: the status
// counts them.
class LiveFeedObserver {
public:
    // The phase, the endpoint or a problem changed.
    virtual void feedStatusChanged() = 0;
    // A record could not be handled (FloatingPointError): the run has ended, "data.txt" and the
    // socket are closed, and `message` is for the user.
    virtual void feedFailed(const std::string& message) = 0;

protected:
    ~LiveFeedObserver() = default;
};

class CaptureFile;

// The live feed: one run of "Start listening" at a time, driven by the caller's event loop.
// wait() says what the feed waits for; when that is ready (or whenever, a spurious call does no
// harm) onEvent() does a bounded amount of work and returns, so that the window is served in
// between. A run connects to host:port (the name looked up on a thread of its own, the connect
// not blocking), draws records until the server closes, a receive fails, a record raises
// FloatingPointError, the user stops it or the window closes. What one receive brings is
// handled by LiveRecordStream::handleReceived, so "data.txt" (in the current working
// directory) holds the same lines however the receives are scheduled.
// While reconnecting is on, a connection that fails or ends is tried again after
// reconnectDelay(), the attempts counted from 1 again after a connection that delivered
// records. "data.txt" goes on across the connections of a run. The messages of failed
// connections on stderr are written once for each stretch of failures in a row.
// With a capture path, every received chunk is captured (see feed/capture.h) with the start of
// its connection; the capture is opened by the first run and kept for the feed's life.
class LiveFeed {
public:
    LiveFeed(FeedEnvironment environment, ViewerWindow& viewer, LiveFeedObserver& observer);
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // Starts a run; nothing happens while one is under way or after close().
    void start(const std::string& host, std::int32_t port);
    // Esc: ends the run under way as a server's close would, told as "feed stopped".
    void stop();
    // Ctrl+R. Turned off, a run waiting for its next attempt ends; turned on after a run has
    // ended, the last endpoint is connected to again at once.
    void setReconnect(bool on);
    // Where the chunks of every run are captured, from the next run that opens it on; empty:
    // nowhere.
    void setCapturePath(std::string path);
    const std::string& capturePath() const { return capturePath_; }
    // The window closes: a run under way ends without further messages, its socket closed and
    // "data.txt" written out and closed; no run starts after this.
    void close();

    bool runActive() const;
    FeedStatus status() const;
    // Read a few times a second by the title: a counter, not a call per record.
    std::uint64_t records() const { return status_.records; }

    FeedWait wait() const;
    void onEvent();
    // The time by the environment's clock: what a rate told beside the status is measured by.
    FeedClock::time_point now() const { return environment_.clock(); }

private:
    struct RunFiles;
    struct Connection;

    template <typename Work>
    void guarded(Work&& work);
    void beginAttempt();
    void connectorDone();
    void attemptFailed(bool tell);
    void receiveSlice();
    void connectionEnded(std::string reason);
    void afterConnection();
    void finish(bool tell);
    void endRun();
    void reportFailure(std::string_view text) const;
    void tellCannotCreate();

    FeedEnvironment environment_;
    // Every run's lookups: a name server that never answers holds one thread per name for the
    // feed's life, however often it is connected to.
    NameLookups lookups_;
    ViewerWindow& viewer_;
    LiveFeedObserver& observer_;
    FeedStatus status_;
    bool closed_ = false;
    std::string host_;
    std::int32_t port_ = 0;
    // The earlier attempts of this run failed in a row: a failure's messages on stderr are
    // written for the first of them only.
    bool failingInARow_ = false;
    std::uint64_t drawnThisConnection_ = 0;
    std::string capturePath_;
    std::unique_ptr<CaptureFile> capture_;
    std::unique_ptr<RunFiles> files_; // "data.txt" of the run under way
    std::unique_ptr<ServerConnector> connector_;
    std::unique_ptr<Connection> connection_; // last: its socket closes before "data.txt"
};

// How the live run stands, for the status line: "connecting to HOST:PORT", "listening to
// HOST:PORT", "reconnecting to HOST:PORT in N s (attempt K)" or why the last run ended, and what
// went wrong with "data.txt" and the capture; empty before the first run. The records and their
// rate are told beside it.
std::string feedStatusText(const FeedStatus& status);
// While waiting to connect again: why the last try failed and when the next comes,
// "connection refused · again in 4 s, attempt 5"; empty otherwise.
std::string reconnectText(const FeedStatus& status);

} // namespace vendrik
