// SPDX-License-Identifier: MIT
#pragma once

namespace vendrik {

// The colour rule of a playback log, shared by the viewer that plays logs and the simulator that
// writes them: values 5 and 6 of a record are how much red and green fall short of
// kLogColourBase; blue is always kLogBlue.
inline constexpr double kLogColourBase = 192;
inline constexpr int kLogBlue = 255;

} // namespace vendrik
