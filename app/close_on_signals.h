#pragma once

#include <QSocketNotifier>

#include <memory>

#include "common/unique_fd.h"

namespace vendrik {

// SIGINT, SIGTERM and SIGHUP close every window as their close boxes do, so a live run ends the
// way it ends on a close: the socket closed and "data.txt" complete. The handler only writes a
// byte into a pipe (all that is safe in a handler); the event loop reads it, also while a run
// serves its events. A second such signal ends the process at once, as it would have without us.
class CloseOnSignals {
public:
    CloseOnSignals();
    ~CloseOnSignals();
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

private:
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vendrik
