// SPDX-License-Identifier: MIT
#pragma once

#include "platform/socket.h"

namespace vendrik::platform {

// Signals `wakeUp` when the user or the system asks the process to stop: SIGINT, SIGTERM and
// SIGHUP on POSIX; Ctrl+C, Ctrl+Break and the console closing on Windows. It stays until
// ignoreStopSignals(); `wakeUp` must live until then. A handler reaches nothing but globals, so
// where it is kept is the process's one piece of mutable global state.
void onStopSignals(const WakeUp& wakeUp);
// From now on the stop signals are ignored.
void ignoreStopSignals();
// Writing to a pipe or socket whose reader has gone fails instead of ending the process (as it
// always does on Windows).
void ignoreBrokenPipes();

} // namespace vendrik::platform
