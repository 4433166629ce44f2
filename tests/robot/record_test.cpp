// SPDX-License-Identifier: MIT
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "robot/robot.h"

#include "support/expect_fp_error.h"

namespace vendrik {
namespace {

// Pins down how a row of 25 floats becomes a robot record, and the number conversion beneath it.
// truncateToInt is tested first, on its own, because the integer fields follow its rule; the tests
// of fillRobotFromValues then check which position feeds which field, what is left untouched, and
// which bad values fail. Failures are expected as floating-point errors of the invalid-operation
// kind. The last two tests put one bad value at each position in turn, with zeros elsewhere, so a
// failure can come only from that position.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TruncateToInt, TruncatesTowardZeroAndKeepsTheLow32Bits)
{
    // The value is cut to a 64-bit integer first and only then to its low 32 bits, read as signed.
    // So 2^31 + 2^30 is 0xC0000000, which reads as -0x40000000, and 2^63 - 1024 ends in
    // 0xFFFFFC00, which reads as -1024.
    const struct {
        double value;
        std::int32_t expected;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {-0.0, 0},
        {0x1p31, INT32_MIN},
        {0x1p31 + 0x1p30, -0x40000000},
        {0x1p32 + 512, 512},
        {-0x1p31 - 1, INT32_MAX},
        {-0x1p63, 0},               // lowest 64-bit value still fits
        {0x1p63 - 1024, -1024},     // highest double below 2^63
        {-0x1p31 - 0.5, INT32_MIN}, // truncated toward zero, so it does not wrap
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncateToInt(c.value), c.expected) << c.value;
}

TEST(TruncateToInt, FailsForNotANumberAndBeyondThe64BitRange)
{
    // The last two are the nearest doubles outside the range: 2^63 itself, and the first one below
    // -2^63, as doubles there lie 2048 apart.
    for (double value : {kNaN, kInf, -kInf, 1e19, -1e19, 0x1p63, -0x1p63 - 2048})
        test::expectFloatingPointError(FloatingPointError::Kind::InvalidOperation,
                                       [&] { truncateToInt(value); });
}

std::array<float, 25> distinctValues()
{
    std::array<float, 25> values{};
    // Position i holds 100 (i + 1) + 0.75, so an expected value names its position: 800 came from
    // position 7. The fraction, exact in a float, shows which fields truncate and which keep the
    // float.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = float(100 * (i + 1)) + 0.75f;
    values[23] = 0.0f; // one flag false, the other true, so the two cannot be swapped unseen
    return values;
}

TEST(FillRobotFromValues, MapsEveryPositionToItsField)
{
    robotProperties robot;
    fillRobotFromValues(robot, distinctValues());

    EXPECT_EQ(robot.tag, 100);
    EXPECT_EQ(robot.colorRed, 200);
    EXPECT_EQ(robot.colorGreen, 300);
    EXPECT_EQ(robot.colorBlue, 400);
    EXPECT_EQ(robot.x, 500.75f);
    EXPECT_EQ(robot.y, 600.75f);
    EXPECT_EQ(robot.heading, 700.75f);
    // The aux fields are not filled in the order of their numbers: positions 7 and 8 go to aux3
    // and aux4, and only then 9 and 10 to aux1 and aux2.
    EXPECT_EQ(robot.aux3, 800);
    EXPECT_EQ(robot.aux4, 900);
    EXPECT_EQ(robot.aux1, 1000);
    EXPECT_EQ(robot.aux2, 1100);
    EXPECT_EQ(robot.aux5, 1200);
    EXPECT_EQ(robot.aux6, 1300);
    EXPECT_EQ(robot.aux7, 1400);
    EXPECT_EQ(robot.aux8, 1500);
    EXPECT_EQ(robot.auxArray,
              (std::array<std::int32_t, 8>{1600, 1700, 1800, 1900, 2000, 2100, 2200, 2300}));
    EXPECT_FALSE(robot.auxFlag1);
    EXPECT_TRUE(robot.auxFlag2);
    // No position feeds the radius; the fill sets it to 1 itself.
    EXPECT_EQ(robot.radius, 1);
    EXPECT_TRUE(robot.text.empty());
    EXPECT_TRUE(robot.charQueue.empty());
}

TEST(FillRobotFromValues, SetsRadiusToOneAndLeavesTheUnfilledFieldsAlone)
{
    robotProperties robot;
    robot.radius = 7;
    robot.text = "kept";
    robot.charQueue.push('q');
    robot.reserved1 = 1;
    robot.reserved2 = 2;
    robot.reserved3 = 3;
    fillRobotFromValues(robot, distinctValues());

    EXPECT_EQ(robot.radius, 1);
    EXPECT_EQ(robot.text, "kept");
    // This must stop the test on a wrong size, since front() on an empty queue is undefined.
    ASSERT_EQ(robot.charQueue.size(), 1u);
    EXPECT_EQ(robot.charQueue.front(), 'q');
    EXPECT_EQ(std::tie(robot.reserved1, robot.reserved2, robot.reserved3),
              std::make_tuple(1, 2, 3));
}

TEST(FillRobotFromValues, ConvertsByTheTruncationRuleAndTestsFlagsForNonZero)
{
    std::array<float, 25> values{};
    values[0] = 0x1p31f;
    values[1] = 255.9f;
    values[2] = 256.0f;
    values[3] = -1.0f;
    values[7] = 5.0f;
    values[9] = 7.0f;
    // Negative zero equals zero, so this flag is false. The 0.001 of the next one would truncate
    // to 0 yet must give true: flags are tested as floats, not converted first.
    values[23] = -0.0f;
    values[24] = 0.001f;
    robotProperties robot;
    fillRobotFromValues(robot, values);

    EXPECT_EQ(robot.tag, INT32_MIN);
    // Colours are stored as converted, with no clamping to 0 to 255.
    EXPECT_EQ(std::tie(robot.colorRed, robot.colorGreen, robot.colorBlue),
              std::make_tuple(255, 256, -1));
    EXPECT_EQ(robot.aux3, 5);
    EXPECT_EQ(robot.aux1, 7);
    EXPECT_FALSE(robot.auxFlag1);
    EXPECT_TRUE(robot.auxFlag2);
}

TEST(FillRobotFromValues, FailsOnNotANumberAnywhereButPositionAndHeading)
{
    for (std::size_t position = 0; position < 25; ++position) {
        SCOPED_TRACE(position);
        std::array<float, 25> values{};
        values[position] = std::numeric_limits<float>::quiet_NaN();
        robotProperties robot;
        // Positions 4 to 6 are copied as floats, so a NaN passes through. The two flags at 23 and
        // 24 do fail on it, although they are not converted to integers.
        if (position >= 4 && position <= 6) {
            fillRobotFromValues(robot, values);
            EXPECT_TRUE(std::isnan(position == 4   ? robot.x
                                   : position == 5 ? robot.y
                                                   : robot.heading));
        } else {
            test::expectFloatingPointError(FloatingPointError::Kind::InvalidOperation,
                                           [&] { fillRobotFromValues(robot, values); });
        }
    }
}

TEST(FillRobotFromValues, FailsOnValuesBeyond64BitsAtIntegerPositionsOnly)
{
    for (std::size_t position = 0; position < 25; ++position) {
        SCOPED_TRACE(position);
        std::array<float, 25> values{};
        values[position] = 1e19f;
        robotProperties robot;
        // 1e19 is beyond 2^63, about 9.22e18, so any conversion to an integer fails. The floats at
        // 4 to 6 take it as it is, and the flags at 23 and 24 only find it non-zero.
        const bool integerPosition = position < 4 || (position > 6 && position < 23);
        if (integerPosition)
            test::expectFloatingPointError(FloatingPointError::Kind::InvalidOperation,
                                           [&] { fillRobotFromValues(robot, values); });
        else
            EXPECT_NO_THROW(fillRobotFromValues(robot, values));
    }
}

} // namespace
} // namespace vendrik
