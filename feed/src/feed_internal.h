#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

#include "feed/live_feed.h"

namespace vendrik {

// The feed's messages go to stderr exactly as given (the caller adds any line end), and are
// flushed at once so they keep their order with other output.
inline void reportToStderr(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// A failed connection's message: a run that reconnects writes those of the first of its failures
// in a row only.
inline void reportFailure(FeedWindow& window, std::string_view text)
{
    if (!window.feedState().failingInARow)
        reportToStderr(text);
}

// The window has been closed, or the user has asked the run to stop.
inline bool runMustEnd(FeedWindow& window)
{
    return window.stopRequested() || window.feedState().stopRun;
}

// Lets the window serve its events until `fd` is ready for `what`; `beforeBlocking` runs each
// time the wait is about to block. False when runMustEnd() ends the wait, also when it came
// while the socket became ready.
inline bool awaitSocket(FeedWindow& window, int fd, SocketWait what,
                        const std::function<void()>& beforeBlocking = {})
{
    while (!runMustEnd(window)) {
        if (window.waitForSocket(fd, what, beforeBlocking))
            return !runMustEnd(window);
    }
    return false;
}

} // namespace vendrik
