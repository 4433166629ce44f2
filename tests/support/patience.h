// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

namespace vendrik::test {

// Every wait for another thread or for the window is bounded by this, so a fault fails a test
// instead of hanging it.
inline constexpr std::chrono::seconds kPatience{5};

} // namespace vendrik::test
