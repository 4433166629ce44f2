// SPDX-License-Identifier: MIT
#include "robot/robot.h"

#include <cassert>
#include <cmath>

namespace vendrik {

namespace {

// Fills a robotProperties from a run of floats, turning some into integers or flags and throwing
// FloatingPointError for those that cannot be converted. The fields are assigned one after
// another, so a throw midway leaves the earlier ones already changed.
const char* messageFor(FloatingPointError::Kind kind)
{
    switch (kind) {
    case FloatingPointError::Kind::Overflow: return "Floating point overflow";
    case FloatingPointError::Kind::InvalidOperation: break;
    }
    return "Invalid floating point operation";
}

bool nonZero(float value)
{
    // NaN compares unequal to zero, so without this test it would count as true.
    if (std::isnan(value))
        throw FloatingPointError(FloatingPointError::Kind::InvalidOperation);
    return value != 0.0f;
}

} // namespace

FloatingPointError::FloatingPointError(Kind kind)
    : std::runtime_error(messageFor(kind)), kind_(kind)
{}

std::int32_t truncateToInt(double value)
{
    const double truncated = std::trunc(value);
    // [-2^63, 2^63) is exactly the 64-bit range; NaN fails both comparisons.
    if (!(truncated >= -0x1p63 && truncated < 0x1p63))
        throw FloatingPointError(FloatingPointError::Kind::InvalidOperation);
    // Only the low 32 bits are kept, so a value beyond the 32-bit range wraps instead of throwing:
    // 4294967297.0 gives 1.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::int64_t>(truncated)));
}

void fillRobotFromValues(robotProperties& robot, std::span<const float> values)
{
    // The highest fixed index read below is 24.
    assert(values.size() >= 25);
    robot.tag = truncateToInt(values[0]);
    robot.colorRed = truncateToInt(values[1]);
    robot.colorGreen = truncateToInt(values[2]);
    robot.colorBlue = truncateToInt(values[3]);
    // Place and heading are copied unchecked, so NaN or infinity here does not throw.
    robot.x = values[4];
    robot.y = values[5];
    robot.heading = values[6];
    // The wire order and the field order differ: 7 and 8 are aux3/aux4, 9 and 10 aux1/aux2.
    robot.aux3 = truncateToInt(values[7]);
    robot.aux4 = truncateToInt(values[8]);
    robot.aux1 = truncateToInt(values[9]);
    robot.aux2 = truncateToInt(values[10]);
    robot.aux5 = truncateToInt(values[11]);
    robot.aux6 = truncateToInt(values[12]);
    robot.aux7 = truncateToInt(values[13]);
    robot.aux8 = truncateToInt(values[14]);
    for (std::size_t i = 0; i < robot.auxArray.size(); ++i)
        robot.auxArray[i] = truncateToInt(values[15 + i]);
    robot.auxFlag1 = nonZero(values[23]);
    robot.auxFlag2 = nonZero(values[24]);
    robot.radius = 1;
}

} // namespace vendrik
