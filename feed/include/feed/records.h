// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vendrik {

// Cuts `source` from `from` on at the first `delimiter` (zero bytes are ordinary bytes): `record`
// receives the text before it, and the position after it is returned, where the rest begins.
// Without a delimiter `record` becomes empty and `from` is returned. `source` itself is left as
// it is, so a loop cuts many records without moving the rest each time; `record` keeps its
// capacity, so such a loop does not allocate.
std::size_t splitAtDelimiter(std::string_view source, std::size_t from, char delimiter,
                             std::string& record);

// Stores one single-precision number per ";"-terminated value of `record` into `values`, from
// position 0 on; positions after the record's last value keep what they held, values past the
// end of `values` are dropped, and text after the last ";" is ignored.
// Throws FloatingPointError(Overflow) for a finite value beyond the single-precision range.
void parseValues(std::span<float> values, std::string_view record);

// Reads the longest leading decimal number of `text`, correctly rounded, the same under every
// locale: leading white space, an optional sign, digits with at most one ".", an optional
// exponent. "INF" and "NAN" (capitals only) count right after an explicit sign. Text without
// digits reads 0; beyond the double range gives an infinity, below it 0. A zero byte ends the
// text.
double toNumber(std::string_view text);

} // namespace vendrik
