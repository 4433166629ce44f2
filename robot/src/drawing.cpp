// SPDX-License-Identifier: MIT
#include <cmath>

#include "robot/robot.h"
#include "robot/view.h"

namespace vendrik {

bool drawRobot(float x, float y, float heading, std::uint8_t red, std::uint8_t green,
               std::uint8_t blue, Canvas& canvas, float radius)
{
    return drawRobot(x, y, heading, red, green, blue, canvas, radius, View{});
}

bool drawRobot(float x, float y, float heading, std::uint8_t red, std::uint8_t green,
               std::uint8_t blue, Canvas& canvas, float radius, const View& view)
{
    canvas.setBrushColor(Color(red) | Color(green) << 8 | Color(blue) << 16);
    canvas.setPenColor(kBlack);

    // Pixels are computed in double precision, so that single-precision inputs keep their exact
    // value until the final truncation.
    const double cx = x;
    const double cy = y;
    const double r = radius;
    // All four corners are converted before anything is drawn.
    int x1 = view.toPixelX(cx - r);
    int y1 = view.toPixelY(cy - r);
    int x2 = view.toPixelX(cx + r);
    int y2 = view.toPixelY(cy + r);
    if (!view.exact() && (x2 - x1 < View::kDotPixels || y2 - y1 < View::kDotPixels)) {
        x1 = view.toPixelX(cx) - View::kDotPixels / 2;
        y1 = view.toPixelY(cy) - View::kDotPixels / 2;
        x2 = x1 + View::kDotPixels;
        y2 = y1 + View::kDotPixels;
    }
    canvas.ellipse(x1, y1, x2, y2);

    canvas.moveTo(view.toPixelX(cx), view.toPixelY(cy));
    // Sine and cosine of a non-finite or huge (2^53 or more) heading are taken as not-a-number,
    // so the end point fails to convert after the circle is drawn.
    const double h = heading;
    const bool usable = std::isfinite(h) && std::fabs(h) < 0x1p53;
    const double dx = usable ? std::cos(h) : NAN;
    const double dy = usable ? std::sin(h) : NAN;
    canvas.lineTo(view.toPixelX(cx + dx), view.toPixelY(cy + dy));
    return true;
}

bool drawRobot(const robotProperties& robot, Canvas& canvas)
{
    return drawRobot(robot, canvas, View{});
}

bool drawRobot(const robotProperties& robot, Canvas& canvas, const View& view)
{
    return drawRobot(robot.x, robot.y, robot.heading, static_cast<std::uint8_t>(robot.colorRed),
                     static_cast<std::uint8_t>(robot.colorGreen),
                     static_cast<std::uint8_t>(robot.colorBlue), canvas,
                     static_cast<float>(robot.radius), view);
}

void clearSurface(Canvas& canvas)
{
    canvas.setBrushColor(kWhite);
    canvas.setPenColor(kBlack);
    canvas.rectangle(0, 0, canvas.width(), canvas.height());
}

} // namespace vendrik
