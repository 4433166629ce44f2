// SPDX-License-Identifier: MIT
#pragma once

#include <charconv>
#include <iterator>
#include <string>

namespace vendrik {

// The shortest decimal form that reads back as the same float, free of the C locale.
inline std::string shortestText(float value)
{
    char text[32];
    return {text, std::to_chars(std::begin(text), std::end(text), value).ptr};
}

// `value` with `decimals` digits after the point, free of the C locale.
inline std::string fixedText(double value, int decimals)
{
    char text[64];
    return {text, std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed,
                                decimals)
                      .ptr};
}

} // namespace vendrik
