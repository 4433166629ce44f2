#pragma once

#include <cstdint>
#include <string>

#include "robot/viewer.h"

namespace vendrik {

enum class SocketWait { Readable, Writable };

// What the live feed keeps from one run to the next. `liveFeed` is the process's one instance;
// tests make their own.
struct LiveFeedState {
    bool runActive = false; // nested event dispatch must not start a run inside a run
};
extern LiveFeedState liveFeed;

// What the live feed needs of the window beyond drawing.
class FeedWindow : public ViewerWindow {
public:
    // Serves window events (blocking, no spinning) until `fd` is ready for `what` or at least
    // one window event has been handled, whichever comes first. Returns true when `fd` is ready.
    // The caller re-checks stopRequested() after every return.
    virtual bool waitForSocket(int fd, SocketWait what) = 0;
    // The window has been closed: a run under way ends at the next check.
    virtual bool stopRequested() const = 0;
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
void runLiveFeed(FeedWindow& window, const std::string& host, std::int32_t port);

} // namespace vendrik
