// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace vendrik {

// Runs the process's start-up and event loop. An exception that leaves them is shown to the user
// (on the standard error stream when there is no application object to show it), and the process
// still ends with 0.
int guardedStartup(const std::function<void()>& startUp) noexcept;

} // namespace vendrik
