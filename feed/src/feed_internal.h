#pragma once

#include <cstdio>

#include "feed/live_feed.h"

namespace vendrik {

// The feed's messages go to stderr exactly as given (the caller adds any line end), and are
// flushed at once so they keep their order with other output.
inline void reportToStderr(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Lets the window serve its events until `fd` is ready for `what`. False when the stop flag
// ends the wait, also when it was set while the socket became ready.
inline bool awaitSocket(FeedWindow& window, int fd, SocketWait what, const bool& stopRequested)
{
    while (!stopRequested) {
        if (window.waitForSocket(fd, what))
            return !stopRequested;
    }
    return false;
}

} // namespace vendrik
