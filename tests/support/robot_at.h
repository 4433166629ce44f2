// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "robot/robot.h"

namespace vendrik::test {

// A robot of radius 1 with this tag, place and colour, the rest zero.
inline robotProperties robotAt(std::int32_t tag, float x, float y, std::int32_t red,
                               std::int32_t green, std::int32_t blue)
{
    robotProperties robot;
    robot.radius = 1;
    robot.tag = tag;
    robot.x = x;
    robot.y = y;
    robot.colorRed = red;
    robot.colorGreen = green;
    robot.colorBlue = blue;
    return robot;
}

} // namespace vendrik::test
