// SPDX-License-Identifier: MIT
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "playback/echo.h"
#include "support/reference_echo.h"

namespace vendrik {
namespace {

using test::referenceEcho;

// Starts from an empty string, so the result holds just what appendEchoNumber adds.
std::string echo(float value, std::string_view separator = ".")
{
    std::string out;
    appendEchoNumber(out, value, separator);
    return out;
}

TEST(EchoNumber, WritesEveryFormOfTheEchoFormat)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // The expected digits come from the float's stored value, cut to 15 significant digits, not
    // from the literal: 0.1f is stored as 0.100000001490116119..., so the digits from the
    // sixteenth on are rounded off. Trailing zeros go, and both zeros give "0".
    const struct {
        float value;
        const char* separator;
        const char* expected;
    } cases[] = {
        {12.5f, ".", "12.5"},
        {3.0f, ".", "3"},
        {-0.5f, ".", "-0.5"},
        {0.1f, ".", "0.100000001490116"},
        {0.7f, ".", "0.699999988079071"},
        {0.0001f, ".", "9.99999974737875E-5"},
        {1.5e20f, ".", "1.50000003006132E20"},
        {12.5f, ",", "12,5"},
        {12.5f, "\xD9\xAB",
         "12\xD9\xAB"
         "5"},                                  // a separator of more than one byte
        {0x1p-22f, ".", "2.38418579101563E-7"}, // an exact half, rounded away from zero
        {-0x1p-22f, ".", "-2.38418579101563E-7"},
        {0.0f, ".", "0"},
        {-0.0f, ".", "0"},
        {inf, ".", "INF"},
        {-inf, ".", "-INF"},
        {nan, ".", "NAN"},
        {-nan, ".", "NAN"},
        {1e14f, ".", "100000000376832"},     // exponent 14: still fixed
        {1e15f, ".", "999999986991104"},     // rounds below 1e15
        {1e16f, ".", "1.00000002725642E16"}, // exponent 16: scientific
        {1e10f, ".", "10000000000"},
        {100.0f, ",", "100"},
        {0.001f, ".", "0.00100000004749745"},          // exponent -3: fixed
        {0.00012345678f, ".", "0.000123456775327213"}, // exponent -4: fixed
        {-1.5e-5f, ".", "-1.49999996210681E-5"},
        {1e-6f, ".", "9.99999997475243E-7"},
        {1e-20f, ".", "9.99999968265523E-21"},
        {0x1p-149f, ".", "1.40129846432482E-45"},
        {std::numeric_limits<float>::max(), ",", "3,40282346638529E38"},
        {123456.789f, ".", "123456.7890625"},
        {-16777217.0f, ".", "-16777216"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(echo(c.value, c.separator), c.expected) << "value " << c.value;
}

TEST(EchoNumber, MatchesTheExactExpansionForFloatsOfEveryMagnitude)
{
    // A fixed seed gives the same sequence on each run, so a mismatch can be reproduced.
    std::mt19937 random(20240611);
    for (int i = 0; i < 300000; ++i) {
        // Random bits rather than random reals: each exponent is equally likely, so tiny and huge
        // floats, denormals included, turn up as often as those near 1. The cast matters because
        // bit_cast needs equal sizes and the generator's result type may be wider than 32 bits.
        const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (!std::isfinite(value))
            continue;
        ASSERT_EQ(echo(value), referenceEcho(value))
            << "bits " << std::bit_cast<std::uint32_t>(value);
    }
}

TEST(EchoNumber, RoundsEveryExactHalfAwayFromZero)
{
    // m * 2^-k with m odd is a half at the 16th digit exactly when m * 5^k has 16 digits.
    std::mt19937 random(7);
    int halves = 0;
    // Outside this range no m below 2^24 fits: at k = 11 the product stays under 8.2e14, and at k
    // = 23 even m = 1 gives 1.19e16, which has 17 digits.
    for (int k = 12; k <= 22; ++k) {
        for (int i = 0; i < 20000; ++i) {
            // Odd and below 2^24, so it converts to float exactly.
            const std::uint64_t m = (random() % (1u << 23)) * 2 + 1;
            std::uint64_t product = m;
            // Stopping at 1e17 keeps the next factor of 5 within 64 bits; a product that large is
            // rejected below anyway.
            for (int j = 0; j < k && product < 100'000'000'000'000'000ull; ++j)
                product *= 5;
            // With m = 1 and k = 22 the product is 2384185791015625: 16 digits ending in 5, the
            // half that the table above lists as 0x1p-22f.
            if (product < 1'000'000'000'000'000ull || product >= 10'000'000'000'000'000ull)
                continue;
            const float value = std::ldexp(static_cast<float>(m), -k);
            ++halves;
            ASSERT_EQ(echo(value), referenceEcho(value)) << m << " * 2^-" << k;
            ASSERT_EQ(echo(-value), referenceEcho(-value)) << "-" << m << " * 2^-" << k;
        }
    }
    // Guards against a filter that lets nothing through, which would make the loop pass without
    // comparing anything.
    EXPECT_GT(halves, 0);
}

TEST(EchoLine, JoinsTheFirstFifteenValuesWithSingleBlanks)
{
    std::array<float, kEchoedValueCount> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) + 0.5f;
    values[3] = -0.0f;
    // Old content, to show that formatEchoLine replaces the line instead of appending to it.
    std::string line = "left over";
    formatEchoLine(line, values, ",");
    EXPECT_EQ(line, "0,5 1,5 2,5 0 4,5 5,5 6,5 7,5 8,5 9,5 10,5 11,5 12,5 13,5 14,5");
}

} // namespace
} // namespace vendrik
