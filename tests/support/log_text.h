// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace vendrik::test {

// One record of a playback log: the given leading numbers, then zeros up to 25 numbers, blanks
// between them, on a line of its own.
std::string logRecord(const std::vector<std::string>& leading);

} // namespace vendrik::test
