// SPDX-License-Identifier: MIT
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "feed/records.h"
#include "robot/fp_error.h"
#include "support/expect_fp_error.h"

namespace vendrik {
namespace {

using namespace std::string_literals;

// Checks the steps that turn feed text into floats: cutting a record off at a delimiter, reading a
// number from the start of a text, and storing one float per semicolon. Each function is tested
// apart on text made by hand, mostly from tables of input and expected result. Literals with the s
// suffix keep their embedded zero bytes, which a plain literal would end at. One test compares
// random numbers with strtod instead.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A NaN never equals itself, so `expected` can only mark that one is due, and the flag carries the
// sign to check.
struct NumberCase {
    std::string text;
    double expected; // NaN: a not-a-number of the sign of `negativeNan`
    bool negativeNan = false;
};

TEST(ToNumber, ReadsTheValueGrammar)
{
    // The longest valid start of the text counts and the rest is ignored: "1e+" reads 1 because an
    // exponent without digits is dropped, and "0x1A" reads 0 because the number ends at the x. INF
    // and NAN need both a sign and capitals. A zero byte ends the number, and values out of range
    // become infinity or zero without an error.
    const NumberCase cases[] = {
        {"  12.5xyz", 12.5},
        {"\t\n\v\f\r 7", 7},
        {"", 0},
        {"abc", 0},
        {"-3e2", -300},
        {"1E3", 1000},
        {"1e-2", 0.01},
        {"1e", 1},
        {"1e+", 1},
        {"2e+x", 2},
        {".5", 0.5},
        {"-.5", -0.5},
        {"5.", 5},
        {".", 0},
        {"-", 0},
        {"+-1", 0},
        {"- 5", 0},
        {"1.5.3", 1.5},
        {"0x1A", 0},
        {"+INF", kInf},
        {"-INFINITY", -kInf},
        {"INF", 0},
        {"+inf", 0},
        {"+Inf", 0},
        {"+IN", 0},
        {"-NAN", NAN, true},
        {"+NAN", NAN},
        {"NAN", 0},
        {"-nan", 0},
        {"12\0 5"s, 12},
        {" \0 5"s, 0},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e99999999999999999999999999", kInf},
        {"1e-400", 0},
        {"0e99999999999", 0},
        {"4.9e-324", std::numeric_limits<double>::denorm_min()},
        {"0.1", 0.1},
        {"9007199254740993", 9007199254740992.0}, // halfway: ties to even
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.000001e6", 1},
        {"1000000000000000000000000e-24", 1},
        {"1.7976931348623157e308", DBL_MAX},
        {"1.7976931348623159e308", kInf},
    };
    for (const NumberCase& c : cases) {
        const double read = toNumber(c.text);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(read)) << '"' << c.text << '"';
            EXPECT_EQ(std::signbit(read), c.negativeNan) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(read, c.expected) << '"' << c.text << '"';
        }
    }
}

TEST(ToNumber, KeepsTheSignOfZero)
{
    // 0 and -0 compare equal, so the table above could not tell them apart; only signbit can. In
    // the second case the value underflows to zero and still keeps its minus.
    EXPECT_TRUE(std::signbit(toNumber("-0")));
    EXPECT_TRUE(std::signbit(toNumber("-1e-400")));
    EXPECT_FALSE(std::signbit(toNumber("-"))); // no number at all reads a plain 0
}

// glibc's strtod rounds correctly; under the C locale it is the reference for every shape of
// number, including those past the fast path (long mantissas, large exponents, denormals).
TEST(ToNumber, RoundsLikeACorrectlyRoundingStrtod)
{
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 random(20240615);
    const auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += char('0' + random() % 10);
        return text;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text = random() % 2 ? "-" : "";
        // Up to 12 digits before the point and 13 after it make 25, more than a double can hold,
        // so rounding matters. No digits after the point is also possible, as in "5.".
        text += digits(1 + int(random() % 12));
        if (random() % 2)
            text += "." + digits(int(random() % 14));
        // Exponents run from -340 to 319, past both ends of the range of double, so infinities,
        // denormals and zeros occur too.
        if (random() % 3 == 0)
            text += "e" + std::to_string(int(random() % 660) - 340);
        ASSERT_EQ(toNumber(text), std::strtod(text.c_str(), nullptr)) << text;
    }
}

// `rest` is the source from the returned position on, which checks the position without spelling
// it out.
struct SplitCase {
    std::string source;
    std::size_t from;
    std::string record;
    std::string rest;
};

TEST(SplitAtDelimiter, CutsAtTheFirstDelimiterFromWhereItIsAsked)
{
    // For "a;1$b$" the cut is at index 3 and the result is 4, leaving "b$". Without a delimiter
    // the record is empty and the position stays at `from`, so "a$b" from 2 leaves "b". Starting
    // right at the end of the text is allowed.
    const SplitCase cases[] = {
        {"a;1$b$", 0, "a;1", "b$"}, {"a$", 0, "a", ""},  {"$$x$", 0, "", "$x$"},
        {"abc", 0, "", "abc"},      {"", 0, "", ""},     {"a\0b$c\0"s, 0, "a\0b"s, "c\0"s},
        {"a$b$c", 2, "b", "c"},     {"a$b", 2, "", "b"}, {"a$", 2, "", ""},
    };
    for (const SplitCase& c : cases) {
        // Filled beforehand so that a call which finds no delimiter must empty it.
        std::string record = "left over";
        const std::size_t rest = splitAtDelimiter(c.source, c.from, '$', record);
        EXPECT_EQ(record, c.record) << c.source << " from " << c.from;
        // substr throws for a position past the end, so the result may be at most the length of
        // the source.
        EXPECT_EQ(c.source.substr(rest), c.rest) << c.source << " from " << c.from;
    }
}

struct ParseCase {
    std::string record;
    std::vector<float> expected; // the first positions; the rest keep their 7
};

TEST(ParseValues, WritesOneValuePerSemicolonFromTheStart)
{
    // A value counts only once its semicolon has come, so "4tail" is dropped, while an empty or
    // unreadable field still takes a place and stores 0.
    const ParseCase cases[] = {
        {"1;2;3;", {1, 2, 3}},
        {"1;2;3;4tail", {1, 2, 3}},
        {"", {}},
        {"no semicolon", {}},
        {";;", {0, 0}},
        {" -3e2 ;x5;0.1;", {-300, 0, 0.1f}},
        {"1\0 9;2;"s, {1, 2}},
        {"3.4028235e38;+INF;-NAN;1e-50;", {FLT_MAX, INFINITY, -NAN, 0}},
    };
    for (const ParseCase& c : cases) {
        std::array<float, 32> values;
        // 7 marks the places that must stay untouched and differs from every value expected in the
        // table.
        values.fill(7);
        parseValues(values, c.record);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float expected = i < c.expected.size() ? c.expected[i] : 7.0f;
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(values[i])) << c.record << " at " << i;
            else
                EXPECT_EQ(values[i], expected) << c.record << " at " << i;
        }
    }
}

TEST(ParseValues, DropsValuesPastTheEndOfTheArray)
{
    // The span covers elements 1 to 32, leaving one guard at each end. Of the 40 values, 32 to 39
    // have no place and must not reach the last guard.
    std::array<float, 34> guarded;
    guarded.fill(-1);
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += std::to_string(i) + ";";
    parseValues(std::span<float>(guarded).subspan(1, 32), text);
    EXPECT_EQ(guarded.front(), -1);
    EXPECT_EQ(guarded.back(), -1);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(guarded[std::size_t(i) + 1], float(i));
}

TEST(ParseValues, RaisesOverflowForFiniteValuesBeyondSinglePrecision)
{
    // 3.4028236e38 lies just past the midpoint between FLT_MAX and 2^128, so it no longer rounds
    // down to FLT_MAX as 3.4028235e38 does. A written "+INF" is stored without an error; only
    // finite values raise one.
    for (const char* text : {"1e39;", "-1e39;", "0;3.4028236e38;", "1e308;"}) {
        SCOPED_TRACE(text);
        std::array<float, 32> values{};
        test::expectFloatingPointError(FloatingPointError::Kind::Overflow,
                                       [&] { parseValues(values, text); });
    }
}

} // namespace
} // namespace vendrik
