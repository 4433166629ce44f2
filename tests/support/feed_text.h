// SPDX-License-Identifier: MIT
#pragma once

#include <initializer_list>
#include <string>

namespace vendrik::test {

// A record of the live feed: every value followed by ";", the record ended by "$".
std::string record(std::initializer_list<double> values);
// A robot at (x, y) in red `red`, as a full 25-value record.
std::string robotRecord(int red, double x = 0, double y = 0);

} // namespace vendrik::test
