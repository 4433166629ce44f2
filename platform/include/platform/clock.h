// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

namespace vendrik::platform {

// A monotonic time that is cheap to read, at the cost of a resolution of a few milliseconds.
std::chrono::nanoseconds coarseMonotonicNow() noexcept;

} // namespace vendrik::platform
