// SPDX-License-Identifier: MIT
#include <cmath>

#include "robot/robot.h"

namespace vendrik {

namespace {

// World coordinate to pixel, in double precision so that single-precision inputs
// keep their exact value until the final truncation.
int toPixel(double world) { return truncateToInt(world * kDrawScale + kDrawOrigin); }

} // namespace

bool drawRobot(float x, float y, float heading, std::uint8_t red, std::uint8_t green,
               std::uint8_t blue, Canvas& canvas, float radius)
{
    canvas.setBrushColor(Color(red) | Color(green) << 8 | Color(blue) << 16);
    canvas.setPenColor(kBlack);

    const double cx = x;
    const double cy = y;
    const double r = radius;
    // All four corners are converted before anything is drawn.
    const int x1 = toPixel(cx - r);
    const int y1 = toPixel(cy - r);
    const int x2 = toPixel(cx + r);
    const int y2 = toPixel(cy + r);
    canvas.ellipse(x1, y1, x2, y2);

    canvas.moveTo(toPixel(cx), toPixel(cy));
    // Sine and cosine of a non-finite or huge (2^53 or more) heading are taken as not-a-number,
    // so the end point fails to convert after the circle is drawn.
    const double h = heading;
    const bool usable = std::isfinite(h) && std::fabs(h) < 0x1p53;
    const double dx = usable ? std::cos(h) : NAN;
    const double dy = usable ? std::sin(h) : NAN;
    canvas.lineTo(toPixel(cx + dx), toPixel(cy + dy));
    return true;
}

bool drawRobot(const robotProperties& robot, Canvas& canvas)
{
    return drawRobot(robot.x, robot.y, robot.heading, static_cast<std::uint8_t>(robot.colorRed),
                     static_cast<std::uint8_t>(robot.colorGreen),
                     static_cast<std::uint8_t>(robot.colorBlue), canvas,
                     static_cast<float>(robot.radius));
}

void clearSurface(Canvas& canvas)
{
    canvas.setBrushColor(kWhite);
    canvas.setPenColor(kBlack);
    canvas.rectangle(0, 0, canvas.width(), canvas.height());
}

} // namespace vendrik
