#pragma once

#include <cstdio>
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

// Lets the window serve its events until `fd` is ready for `what`. False when the window's stop
// request ends the wait, also when it came while the socket became ready.
inline bool awaitSocket(FeedWindow& window, int fd, SocketWait what)
{
    while (!window.stopRequested()) {
        if (window.waitForSocket(fd, what))
            return !window.stopRequested();
    }
    return false;
}

} // namespace vendrik
