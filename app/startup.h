// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QWidget;

namespace vendrik {

class ErrorReporter;

// Runs the process's start-up and event loop. An exception that leaves them is shown to the user
// through `reporter` (on the standard error stream when there is no application object to show
// it), and the process still ends with 0.
int guardedStartup(ErrorReporter& reporter, const std::function<void()>& startUp) noexcept;

// Runs `action` from the event loop once `window` has been painted for the first time. A window
// that starts listening then receives its first chunks at once, instead of after the work of
// its first showing (which merges the first chunks of a quick feed into one receive).
void afterFirstPaint(QWidget& window, std::function<void()> action);

} // namespace vendrik
