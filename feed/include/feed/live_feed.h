// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "feed/host_lookup.h"
#include "feed/recording_file.h"
#include "robot/viewer.h"

namespace vendrik {

enum class SocketWait { Readable, Writable };

// Where the last run of "Start listening" stands. A run that reconnects waits between its
// connections.
enum class FeedPhase { Idle, Connecting, Listening, Waiting, Ended };

// The clock of the waits between connections and of the capture's times.
using FeedClock = std::chrono::steady_clock;

// How long a run that reconnects waits before its attempt number `attempt` (from 1): 0.5, 1, 2
// and 4 s, then 5 s for every attempt after.
FeedClock::duration reconnectDelay(int attempt);

class CaptureFile;

// The file every run records its lines into, in the working directory.
inline constexpr const char* kRecordingName = "data.txt";

// What the live feed keeps from one run to the next, and what it tells of the last run. The
// window reads it a few times a second for its title. `liveFeed` is the process's one instance;
// tests make their own.
struct LiveFeedState {
    bool runActive = false; // nested event dispatch must not start a run inside a run
    bool stopRun = false;   // the user asked the run under way to end (see stopLiveFeed)
    FeedPhase phase = FeedPhase::Idle;
    std::string endpoint;          // "HOST:PORT" of the last run, as typed
    std::uint64_t records = 0;     // drawn by the last run
    std::string endReason;         // why the last run ended, in English; empty while it runs
    std::string recordingProblem;  // why "data.txt" is not (or no longer) written; empty if it is
    bool flushWhileWaiting = true; // off only to measure what the flushes cost
    // Stand-ins for a name server and for the room on the file system of "data.txt" (and of the
    // capture), for tests; empty: the system's own.
    Resolver resolver;
    SpaceSource recordingSpace;

    // Try again when a connection fails or ends (see runLiveFeed); the user turns it on and off.
    bool reconnect = false;
    int attempt = 0;                 // the attempt waited for, from 1 after each delivering one
    FeedClock::time_point retryAt{}; // when it is made
    // The earlier attempts of this run failed in a row: a failure's messages on stderr are
    // written for the first of them only.
    bool failingInARow = false;
    std::function<FeedClock::time_point()> clock = FeedClock::now; // tests give their own

    // Where every received chunk is captured, from the first run on; empty: nowhere.
    std::string capturePath;
    std::shared_ptr<CaptureFile> capture; // opened by the first run, kept as "data.txt" is
};
extern LiveFeedState liveFeed;

// Ends the run under way as a server's close would: the socket closed, "data.txt" written out
// and closed, the run's end told as "feed stopped". Nothing happens when no run is active.
void stopLiveFeed(LiveFeedState& state);

// The live part of the window title: "connecting to HOST:PORT", "listening to HOST:PORT · N
// records · R/s", "reconnecting to HOST:PORT in N s (attempt K)" or why the last run ended, and
// what went wrong with "data.txt" and the capture; empty before the first run.
std::string feedStatusText(const LiveFeedState& state, double recordsPerSecond);

// What the live feed needs of the window beyond drawing.
class FeedWindow : public ViewerWindow {
public:
    // Serves window events (blocking, no spinning) until `fd` is ready for `what` or at least
    // one window event has been handled, whichever comes first. Returns true when `fd` is ready.
    // When `fd` is not ready, `beforeBlocking` (if any) runs before the wait blocks.
    // The caller re-checks stopRequested() after every return.
    virtual bool waitForSocket(int fd, SocketWait what,
                               const std::function<void()>& beforeBlocking) = 0;
    // Serves window events (blocking, no spinning) until `delay` has passed or at least one
    // window event has been handled, whichever comes first. The caller re-checks
    // stopRequested() and its clock after every return. A window without events of its own
    // just sleeps.
    virtual void waitFor(FeedClock::duration delay) { std::this_thread::sleep_for(delay); }
    // The state the runs share: the process's `liveFeed` in the application.
    virtual LiveFeedState& feedState() = 0;

protected:
    ~FeedWindow() = default;
};

// One run of "Start listening": connects to host:port, draws records until the server closes,
// a receive fails, a record raises FloatingPointError (rethrown after "data.txt" is closed and
// the socket closed), or the window's stopRequested() becomes true. A call made while a run is
// active returns at once. "data.txt" is written in the current working directory. What one
// receive brings is handled by LiveRecordStream::handleReceived.
// While the state's `reconnect` is on, a connection that fails or ends (closed, refused, host
// not found, receive failed) is tried again after reconnectDelay(), the attempts counted from 1
// again after a connection that delivered records; the user's stop or the window's close ends
// the waiting. "data.txt" goes on across the connections of a run. The messages of failed
// connections on stderr are written once for each stretch of failures in a row.
// With a capture path, every received chunk is captured (see feed/capture.h) with the start of
// its connection.
void runLiveFeed(FeedWindow& window, const std::string& host, std::int32_t port);

} // namespace vendrik
