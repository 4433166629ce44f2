// SPDX-License-Identifier: MIT
#include "support/feed_text.h"

#include <charconv>

namespace vendrik::test {

// Builds feed text for tests through one writer, so record({0, 1.5}) gives "0;1.5;$" and an empty
// list gives just "$".
std::string record(std::initializer_list<double> values)
{
    std::string text;
    for (const double value : values) {
        // The shortest form of a double takes at most 24 characters, so it fits.
        char digits[32];
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        text.append(digits, written.ptr);
        text += ';';
    }
    return text + '$';
}

std::string robotRecord(int red, double x, double y)
{
    return record(
        {0, double(red), 0, 0, x, y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

} // namespace vendrik::test
