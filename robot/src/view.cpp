// SPDX-License-Identifier: MIT
#include "robot/view.h"

#include <algorithm>
#include <cmath>

namespace vendrik {

namespace {

// Within the zoom bounds, and the exact view itself when only rounding sets it apart, so that
// "+" then "-", or the exact scale asked for with the exact centre, draws exactly again.
View settled(View view)
{
    view.scale = std::clamp(view.scale, View::kMinZoom * kDrawScale, View::kMaxZoom * kDrawScale);
    const View exact;
    if (std::fabs(view.scale - exact.scale) <= 1e-12 * exact.scale &&
        std::fabs(view.originX - exact.originX) <= 1e-9 &&
        std::fabs(view.originY - exact.originY) <= 1e-9)
        return exact;
    return view;
}

} // namespace

int View::toPixel(double pixel) const
{
    if (exact() || !std::isfinite(pixel))
        return truncateToInt(pixel);
    return truncateToInt(std::clamp(pixel, -kFarPixel, kFarPixel));
}

double View::pixelRadius(double radius) const
{
    const double drawn = std::fabs(radius) * scale;
    return exact() ? drawn : std::max(drawn, kDotPixels / 2.0);
}

View zoomedAbout(const View& view, double factor, double x, double y)
{
    View zoomed = view;
    zoomed.scale = view.scale * factor;
    zoomed = settled(zoomed);
    // The bounds may have cut the factor short.
    const double applied = zoomed.scale / view.scale;
    zoomed.originX = x - (x - view.originX) * applied;
    zoomed.originY = y - (y - view.originY) * applied;
    return settled(zoomed);
}

View panned(const View& view, double dx, double dy)
{
    return settled({view.scale, view.originX + dx, view.originY + dy});
}

View following(const View& view, double worldX, double worldY, double x, double y)
{
    const View moved{view.scale, x - worldX * view.scale, y - worldY * view.scale};
    // A place no view can hold leaves the view as it was.
    if (!std::isfinite(moved.originX) || !std::isfinite(moved.originY))
        return view;
    return settled(moved);
}

View centredOn(double zoom, double worldX, double worldY, double x, double y)
{
    View view = settled({zoom * kDrawScale, 0, 0});
    return settled({view.scale, x - worldX * view.scale, y - worldY * view.scale});
}

View fitted(const WorldBox& box, const PixelArea& area)
{
    const double width = std::max(1, area.width - 2 * kFitMarginPixels);
    const double height = std::max(1, area.height - 2 * kFitMarginPixels);
    // A box without extent (one robot of radius 0) takes the largest zoom.
    const View view =
        settled({std::min(width / (box.right - box.left), height / (box.bottom - box.top)), 0, 0});
    const double centreX = area.left + area.width / 2.0;
    const double centreY = area.top + area.height / 2.0;
    return settled({view.scale, centreX - (box.left + box.right) / 2 * view.scale,
                    centreY - (box.top + box.bottom) / 2 * view.scale});
}

} // namespace vendrik
