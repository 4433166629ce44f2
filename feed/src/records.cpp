// SPDX-License-Identifier: MIT
#include "feed/records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/c_locale.h"
#include "robot/fp_error.h"

namespace vendrik {

namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::int64_t kMaxExactPower = 22;
constexpr int kMantissaDigits = 19; // every 19-digit number fits 64 bits
constexpr std::uint64_t kExactMantissa = std::uint64_t(1) << 53;
// Far beyond any exponent that still makes a difference, small enough to never overflow.
constexpr std::int64_t kExponentCap = std::int64_t(1) << 40;

// The least magnitude that rounds to infinity in single precision: halfway between the
// largest float and 2^128, where rounding to even goes up.
constexpr double kSingleOverflow = 0x1p128 - 0x1p103;

float toSingle(double value)
{
    if (std::isfinite(value) && std::fabs(value) >= kSingleOverflow)
        throw FloatingPointError(FloatingPointError::Kind::Overflow);
    return static_cast<float>(value);
}

} // namespace

std::size_t splitAtDelimiter(std::string_view source, std::size_t from, char delimiter,
                             std::string& record)
{
    const std::size_t at = source.find(delimiter, from);
    if (at == std::string_view::npos) {
        record.clear();
        return from;
    }
    record.assign(source.substr(from, at - from));
    return at + 1;
}

void parseValues(std::span<float> values, std::string_view record)
{
    const char* begin = record.data();
    const char* const end = begin + record.size();
    for (std::size_t position = 0; position < values.size(); ++position) {
        // Value texts are short: a plain scan beats a library call per value.
        const char* semicolon = begin;
        while (semicolon != end && *semicolon != ';')
            ++semicolon;
        if (semicolon == end)
            return;
        values[position] = toSingle(toNumber({begin, static_cast<std::size_t>(semicolon - begin)}));
        begin = semicolon + 1;
    }
}

double toNumber(std::string_view text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && isCSpace(*p))
        ++p;

    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
        const std::string_view word(p, static_cast<std::size_t>(end - p));
        if (word.starts_with("INF"))
            return negative ? -HUGE_VAL : HUGE_VAL;
        if (word.starts_with("NAN"))
            return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    }

    // The value is mantissa * 10^(exponent - fractionDigits), the mantissa being the
    // significant digits read as one integer.
    const char* const number = p;
    std::uint64_t mantissa = 0;
    std::int64_t significantDigits = 0;
    std::int64_t fractionDigits = 0;
    bool anyDigit = false;
    const auto takeDigit = [&](char digit) {
        anyDigit = true;
        if (significantDigits == 0 && digit == '0')
            return;
        if (significantDigits < kMantissaDigits)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(digit - '0');
        ++significantDigits;
    };
    for (; p != end && isCDigit(*p); ++p)
        takeDigit(*p);
    if (p != end && *p == '.') {
        for (++p; p != end && isCDigit(*p); ++p) {
            takeDigit(*p);
            ++fractionDigits;
        }
    }
    if (!anyDigit)
        return 0.0;

    std::int64_t exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool exponentNegative = q != end && *q == '-';
        if (q != end && (*q == '+' || *q == '-'))
            ++q;
        if (q != end && isCDigit(*q)) {
            for (; q != end && isCDigit(*q); ++q)
                exponent = std::min(exponent * 10 + (*q - '0'), kExponentCap);
            if (exponentNegative)
                exponent = -exponent;
            p = q;
        }
    }

    double value = 0.0;
    const std::int64_t scale = exponent - fractionDigits;
    if (significantDigits == 0) {
        // Zero, whatever the exponent.
    } else if (significantDigits <= kMantissaDigits && mantissa <= kExactMantissa &&
               scale >= -kMaxExactPower && scale <= kMaxExactPower) {
        // Both operands are exact, so the one rounding of the product or quotient is the
        // correct rounding of the decimal number.
        const double exact = static_cast<double>(mantissa);
        value = scale >= 0 ? exact * kExactPowersOfTen[scale] : exact / kExactPowersOfTen[-scale];
    } else if (std::from_chars(number, p, value).ec == std::errc::result_out_of_range) {
        // Out of range either way: numbers of 1 or more overflow, smaller ones underflow.
        const std::int64_t leadingPower = significantDigits - 1 + scale;
        value = leadingPower >= 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}

} // namespace vendrik
