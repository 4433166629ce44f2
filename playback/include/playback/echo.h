// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vendrik {

// How many values of a record the echo shows.
inline constexpr std::size_t kEchoedValueCount = 15;

// Appends `value` as the echo writes it: at most 15 significant digits, a half rounded away from
// zero on the exact value; fixed notation for decimal exponents -4 to 14, scientific otherwise
// ("E", "-" for a negative exponent, no "+", no leading zeros); trailing zeros and a bare
// separator dropped; "0" for either zero, "INF", "-INF", "NAN". `decimalSeparator` is the
// user's, in UTF-8.
void appendEchoNumber(std::string& out, float value, std::string_view decimalSeparator);

// Replaces `line` with the echo of one record: its first 15 values, single blanks between them.
void formatEchoLine(std::string& line, std::span<const float, kEchoedValueCount> values,
                    std::string_view decimalSeparator);

} // namespace vendrik
