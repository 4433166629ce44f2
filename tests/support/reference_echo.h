// SPDX-License-Identifier: MIT
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

namespace vendrik::test {

// The echo of one value done the slow and obvious way, from the exact decimal expansion:
// 15 significant digits with a half rounded away from zero, trailing zeros dropped, fixed
// notation for decimal exponents -4 to 14, scientific otherwise. Shared by the echo's tests and
// its fuzz target; it needs neither GoogleTest nor the viewer's libraries.
inline std::string referenceEcho(float value, std::string_view separator = ".")
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";
    // A float has at most 112 significant decimal digits, so 121 show it exactly.
    char exact[160];
    const char* const end =
        std::to_chars(exact, exact + sizeof exact, std::fabs(static_cast<double>(value)),
                      std::chars_format::scientific, 120)
            .ptr;
    const std::string_view text(exact, static_cast<std::size_t>(end - exact));
    const std::size_t ePos = text.find('e');
    int exponent = std::stoi(std::string(text.substr(ePos + 1)));
    const std::string expansion =
        std::string(text.substr(0, 1)) + std::string(text.substr(2, ePos - 2));

    std::string digits = expansion.substr(0, 15);
    if (expansion[15] >= '5') {
        int i = 14;
        while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9')
            digits[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent;
        } else {
            ++digits[static_cast<std::size_t>(i)];
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string echo = value < 0 ? "-" : "";
    if (exponent < -4 || exponent > 14) {
        echo += digits[0];
        if (digits.size() > 1)
            echo.append(separator).append(digits, 1);
        echo += 'E' + std::to_string(exponent);
    } else if (exponent >= 0) {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits)
            echo += digits + std::string(integerDigits - digits.size(), '0');
        else
            echo.append(digits, 0, integerDigits).append(separator).append(digits, integerDigits);
    } else {
        echo.append("0").append(separator).append(static_cast<std::size_t>(-exponent - 1), '0');
        echo += digits;
    }
    return echo;
}

} // namespace vendrik::test
