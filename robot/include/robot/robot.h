// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <queue>
#include <span>
#include <string>

#include "robot/canvas.h"
#include "robot/fp_error.h"

namespace vendrik {

struct View;

// One robot at one moment, on its way from a source of records to the drawing.
// Only radius, the three colours, x, y and heading are drawn; the rest is carried.
struct robotProperties {
    std::int32_t radius = 0;
    std::int32_t tag = 0;
    std::string text;
    std::uint8_t reserved1 = 0;
    std::int32_t colorRed = 0;
    std::int32_t colorGreen = 0;
    std::int32_t colorBlue = 0;
    float x = 0;
    float y = 0;
    float heading = 0; // radians, growing clockwise on screen
    std::int32_t aux1 = 0;
    std::int32_t aux2 = 0;
    std::int32_t aux3 = 0;
    std::int32_t aux4 = 0;
    bool auxFlag1 = false;
    bool auxFlag2 = false;
    std::int32_t aux5 = 0;
    std::int32_t aux6 = 0;
    std::int32_t aux7 = 0;
    std::int32_t aux8 = 0;
    std::uint8_t reserved2 = 0;
    std::uint8_t reserved3 = 0;
    std::array<std::int32_t, 8> auxArray{};
    std::queue<char> charQueue;
};

// Truncates toward zero and keeps the low 32 bits of the 64-bit result (2^31 wraps to -2^31).
// Throws FloatingPointError(InvalidOperation) for not-a-number, infinities and values whose
// truncation does not fit 64 bits.
std::int32_t truncateToInt(double value);

// Fills `robot` from values 0..24 of one live record (`values` holds at least 25).
// Leaves text, charQueue and the reserved bytes untouched. Throws FloatingPointError.
void fillRobotFromValues(robotProperties& robot, std::span<const float> values);

// World (0, 0) is pixel (kDrawOrigin, kDrawOrigin); one world unit is kDrawScale pixels.
inline constexpr int kDrawOrigin = 400;
inline constexpr float kDrawScale = 10.0f;

// Draws a circle in the robot's colour, outlined in black, with a black heading line one
// world unit long.
// Throws FloatingPointError when a coordinate cannot become a pixel. Returns true.
bool drawRobot(float x, float y, float heading, std::uint8_t red, std::uint8_t green,
               std::uint8_t blue, Canvas& canvas, float radius);
bool drawRobot(const robotProperties& robot, Canvas& canvas);
// The same in `view` (see View): in the exact view exactly the above; in other views circle and
// line scale with the view, the circle never smaller than a dot.
bool drawRobot(float x, float y, float heading, std::uint8_t red, std::uint8_t green,
               std::uint8_t blue, Canvas& canvas, float radius, const View& view);
bool drawRobot(const robotProperties& robot, Canvas& canvas, const View& view);

// White inside a one-pixel black frame.
void clearSurface(Canvas& canvas);

} // namespace vendrik
