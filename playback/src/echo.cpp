// SPDX-License-Identifier: MIT
#include "playback/echo.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace vendrik {

namespace {

__extension__ typedef unsigned __int128 u128; // a GCC and Clang extension

constexpr int kSignificantDigits = 15;

constexpr auto kPowersOf10 = [] {
    std::array<u128, 39> table{};
    table[0] = 1;
    for (std::size_t i = 1; i < table.size(); ++i)
        table[i] = table[i - 1] * 10;
    return table;
}();

// A float's exact value is m * 2^-k = m * 5^k * 10^-k; with k up to this bound m * 5^k
// fits 128 bits (m below 2^24, 5^44 below 2^103).
constexpr int kMaxExactFractionBits = 44;

constexpr auto kPowersOf5 = [] {
    std::array<u128, kMaxExactFractionBits + 1> table{};
    table[0] = 1;
    for (std::size_t i = 1; i < table.size(); ++i)
        table[i] = table[i - 1] * 5;
    return table;
}();

int digitCount(u128 value)
{
    const int bits = 128 - (static_cast<std::uint64_t>(value >> 64) != 0
                                ? std::countl_zero(static_cast<std::uint64_t>(value >> 64))
                                : 64 + std::countl_zero(static_cast<std::uint64_t>(value)));
    // bits * log10(2), then one correction step.
    int digits = (bits * 1233) >> 12;
    if (value >= kPowersOf10[static_cast<std::size_t>(digits)])
        ++digits;
    return digits;
}

std::uint64_t withoutTrailingZeros(std::uint64_t digits)
{
    while (digits % 10 == 0)
        digits /= 10;
    return digits;
}

// A positive finite value rounded to 15 significant digits, halves away from zero:
// digits (no trailing zeros) times a power of ten, the leading digit's exponent given.
struct Rounded {
    std::uint64_t digits;
    int exponent;
};

Rounded roundSignificant(float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto biased = static_cast<int>(bits >> 23 & 0xFF);
    std::uint32_t mantissa = bits & 0x7FFFFF;
    int binaryExponent = -149;
    if (biased != 0) {
        mantissa |= 0x800000;
        binaryExponent = biased - 150;
    }
    const int trailingZeros = std::countr_zero(mantissa);
    mantissa >>= trailingZeros;
    binaryExponent += trailingZeros;

    if (binaryExponent >= 0) {
        const u128 exact = static_cast<u128>(mantissa) << binaryExponent;
        const int count = digitCount(exact);
        if (count <= kSignificantDigits)
            return {withoutTrailingZeros(static_cast<std::uint64_t>(exact)), count - 1};
        // At least 1e15: rare enough for a true division.
        const u128 divisor = kPowersOf10[static_cast<std::size_t>(count - kSignificantDigits)];
        u128 digits = exact / divisor;
        const u128 rest = exact - digits * divisor;
        if (rest >= divisor - rest)
            ++digits;
        int exponent = count - 1;
        if (digits == kPowersOf10[kSignificantDigits]) {
            digits = 1;
            ++exponent;
        }
        return {withoutTrailingZeros(static_cast<std::uint64_t>(digits)), exponent};
    }

    const int fractionBits = -binaryExponent;
    if (fractionBits > kMaxExactFractionBits) {
        // Below about 1e-6 with a long mantissa: the exact expansion has more than 16
        // significant digits, so there is no half to break and the library's rounding is exact.
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                       std::chars_format::scientific, kSignificantDigits - 1)
                             .ptr;
        std::uint64_t digits = static_cast<std::uint64_t>(text[0] - '0');
        for (int i = 2; i < kSignificantDigits + 1; ++i)
            digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
        int exponent = 0;
        std::from_chars(text + kSignificantDigits + 2, end, exponent); // after "d.ddd...e"
        return {withoutTrailingZeros(digits), exponent};
    }

    // value = mantissa * 5^k / 10^k for k fraction bits: its exact decimal digits.
    const u128 exact =
        static_cast<u128>(mantissa) * kPowersOf5[static_cast<std::size_t>(fractionBits)];
    const int count = digitCount(exact);
    int exponent = count - 1 - fractionBits;
    if (count <= kSignificantDigits)
        return {withoutTrailingZeros(static_cast<std::uint64_t>(exact)), exponent};
    // Dropping d digits divides by 10^d = 2^d * 5^d, and d stays below k, so the 5^d comes off
    // the power of five and the 2^d is a shift: no division, and the remainder is exact.
    const int dropped = count - kSignificantDigits;
    const u128 scaled =
        static_cast<u128>(mantissa) * kPowersOf5[static_cast<std::size_t>(fractionBits - dropped)];
    std::uint64_t digits = static_cast<std::uint64_t>(scaled >> dropped);
    const u128 rest = scaled & ((static_cast<u128>(1) << dropped) - 1);
    if (rest >= static_cast<u128>(1) << (dropped - 1))
        ++digits;
    if (digits == static_cast<std::uint64_t>(kPowersOf10[kSignificantDigits])) {
        digits = 1;
        ++exponent;
    }
    return {withoutTrailingZeros(digits), exponent};
}

} // namespace

void appendEchoNumber(std::string& out, float value, std::string_view decimalSeparator)
{
    if (std::isnan(value)) {
        out += "NAN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-INF" : "INF";
        return;
    }
    if (value == 0) {
        out += '0';
        return;
    }
    if (value < 0)
        out += '-';

    const auto [digits, exponent] = roundSignificant(std::fabs(value));
    char text[kSignificantDigits];
    const auto count = static_cast<int>(std::to_chars(text, text + sizeof text, digits).ptr - text);

    if (exponent < -4 || exponent >= kSignificantDigits) {
        out += text[0];
        if (count > 1) {
            out += decimalSeparator;
            out.append(text + 1, static_cast<std::size_t>(count - 1));
        }
        out += 'E';
        if (exponent < 0)
            out += '-';
        char power[4];
        out.append(power, std::to_chars(power, power + sizeof power, std::abs(exponent)).ptr);
    } else if (exponent >= 0) {
        const int integerDigits = exponent + 1;
        if (count <= integerDigits) {
            out.append(text, static_cast<std::size_t>(count));
            out.append(static_cast<std::size_t>(integerDigits - count), '0');
        } else {
            out.append(text, static_cast<std::size_t>(integerDigits));
            out += decimalSeparator;
            out.append(text + integerDigits, static_cast<std::size_t>(count - integerDigits));
        }
    } else {
        out += '0';
        out += decimalSeparator;
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(text, static_cast<std::size_t>(count));
    }
}

void formatEchoLine(std::string& line, std::span<const float, kEchoedValueCount> values,
                    std::string_view decimalSeparator)
{
    line.clear();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0)
            line += ' ';
        appendEchoNumber(line, values[i], decimalSeparator);
    }
}

} // namespace vendrik
