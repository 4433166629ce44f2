// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cmath>

#include "common/log_colour.h"
#include "playback/playback.h"
#include "robot/robot.h"

namespace vendrik {

// Log positions: 1 tag, 2 x, 3 y, 4 heading, 5 and 6 how much red and green fall short of
// kLogColourBase.
// Sets every field a log gives; the others keep their starting values, so one record serves a
// whole tick without an allocation per record.
inline void fillRobotFromLogValues(robotProperties& robot,
                                   const std::array<float, kPlaybackRecordSize>& values)
{
    robot.radius = 1;
    robot.tag = truncateToInt(values[1]);
    robot.x = values[2];
    robot.y = values[3];
    robot.heading = values[4];
    robot.colorRed = truncateToInt(kLogColourBase - static_cast<double>(values[5]));
    robot.colorGreen = truncateToInt(kLogColourBase - static_cast<double>(values[6]));
    robot.colorBlue = kLogBlue;
}

// The frame rule: a record ends its tick when its frame number is exactly the previous record's
// + 1. previous + 1 is formed in double precision and compared exactly: 0.1 then 1.1 do not step.
inline bool stepsToNextFrame(float previous, float current)
{
    const double expected = static_cast<double>(previous) + 1.0;
    if (std::isnan(expected) || std::isnan(current))
        throw FloatingPointError(FloatingPointError::Kind::InvalidOperation);
    return expected == static_cast<double>(current);
}

} // namespace vendrik
