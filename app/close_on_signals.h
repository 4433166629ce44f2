// SPDX-License-Identifier: MIT
#pragma once

#include <QSocketNotifier>

#include <memory>

#include "platform/socket.h"

namespace vendrik {

// SIGINT, SIGTERM and SIGHUP close every window as their close boxes do, so a live run ends the
// way it ends on a close: the socket closed and "data.txt" complete. The handler only signals a
// wake-up (all that is safe in a handler); the event loop takes it, also while a run serves its
// events. Any number of them lead to the one close; SIGKILL ends a hung process.
class CloseOnSignals {
public:
    CloseOnSignals();
    ~CloseOnSignals();
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

private:
    platform::WakeUp wakeUp_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vendrik
