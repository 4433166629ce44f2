#pragma once

#include <cstdint>
#include <string>

#include "robot/viewer.h"

namespace vendrik {

enum class SocketWait { Readable, Writable };

// What the live feed needs of the window beyond drawing.
class FeedWindow : public ViewerWindow {
public:
    // Serves window events (blocking, no spinning) until `fd` is ready for `what` or at least
    // one window event has been handled, whichever comes first. Returns true when `fd` is ready.
    // The caller re-checks its stop flag after every return.
    virtual bool waitForSocket(int fd, SocketWait what) = 0;

protected:
    ~FeedWindow() = default;
};

// One run of "Start listening": connects to host:port, draws records until the server closes,
// a receive fails, a record raises FloatingPointError (rethrown after "data.txt" is closed and
// the socket closed), or `stopRequested` becomes true. A call made while a run is active
// returns at once. "data.txt" is written in the current working directory.
//
// Each receive is one pass: every complete ("$"-terminated) record of the buffer is drawn,
// the surface is wiped before the 1st, 101st, 201st ... record of the pass unless the window's
// memory is on, and after each cut the rest of the buffer becomes one line of "data.txt".
// More than 64 KiB of text left waiting after a pass is dropped (an unfinished record up to
// its "$"); the first drop of a run writes a message on stderr.
void runLiveFeed(FeedWindow& window, const std::string& host, std::int32_t port,
                 const bool& stopRequested);

} // namespace vendrik
