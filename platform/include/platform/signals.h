// SPDX-License-Identifier: MIT
#pragma once

namespace vendrik::platform {

// Calls `handler` when the user or the system asks the process to stop: SIGINT, SIGTERM and
// SIGHUP on POSIX; Ctrl+C, Ctrl+Break and the console closing on Windows. The handler runs
// where the signal arrives and may do only what a signal handler may; it stays until
// ignoreStopSignals().
void onStopSignals(void (*handler)());
// From now on the stop signals are ignored.
void ignoreStopSignals();
// Writing to a pipe or socket whose reader has gone fails instead of ending the process (as it
// always does on Windows).
void ignoreBrokenPipes();

} // namespace vendrik::platform
