// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "robot/canvas.h"
#include "robot/view.h"

namespace vendrik {

// What the window draws besides the robots, each only when asked: the ring around the selected
// robot, a scale bar, a grid, and what a measured line reads.

// A ring kSelectionGap pixels outside the robot's drawn circle, two pixels wide, in dashes of
// black and white: one of the two stands out from any robot colour and from the background.
void drawSelectionRing(Canvas& canvas, const View& view, float x, float y, float radius);
inline constexpr int kSelectionGap = 4;

// A length of 1, 2 or 5 times a power of ten in world units, as `digit` x 10^`exponent`.
struct RoundLength {
    int digit;
    int exponent;
    double value() const;
    // In plain decimals: "10", "0.5", "2000".
    std::string text() const;
};
// The shortest round length that is at least `minimum` (a positive finite number).
RoundLength roundLengthAtLeast(double minimum);

// A bar of a round length that `view` draws at least kScaleBarMinPixels long.
struct ScaleBar {
    RoundLength length;
    int pixels;
};
ScaleBar scaleBar(const View& view);
inline constexpr int kScaleBarMinPixels = 80;
// The bar and its number, on a white patch kScaleBarMargin pixels in from the bottom left corner
// of `area`.
void drawScaleBar(Canvas& canvas, const View& view, const PixelArea& area);
inline constexpr int kScaleBarMargin = 10;

// Grid lines at every multiple of a round length that `view` draws at least kGridMinPixels
// apart, across `area`, in light grey.
RoundLength gridSpacing(const View& view);
void drawGrid(Canvas& canvas, const View& view, const PixelArea& area);
inline constexpr int kGridMinPixels = 40;
inline constexpr Color kGridColor = 0xE0E0E0;

// A line measured between two surface points: its length in world units and its direction in
// degrees from growing x, clockwise on the screen like headings, 0 up to but not including 360.
struct Measurement {
    double length;
    double degrees;
};
Measurement measure(const View& view, double x1, double y1, double x2, double y2);
// "10 · 90°": the length to the nearest world distance a pixel of `view` can tell, the direction
// to the degree.
std::string measurementText(const Measurement& measurement, const View& view);

} // namespace vendrik
