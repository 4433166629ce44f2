// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "robot/canvas.h"
#include "robot/robot.h"

namespace vendrik {

// A rectangle of the world, edges included.
struct WorldBox {
    double left, top, right, bottom;
};

// Where the world lies on the surface: pixel = world × scale + origin, with one scale for both
// axes. The default is the exact view, the fixed mapping of kDrawScale and kDrawOrigin; in it a
// pixel is truncateToInt of that value, wrapping and failures included, so that every pixel is
// where that rule puts it. Other views hold coordinates far off the surface at ±kFarPixel
// instead, so that no zoom or pan makes a record wrap onto the surface or fail that the exact
// view draws.
struct View {
    double scale = kDrawScale; // pixels per world unit
    double originX = kDrawOrigin;
    double originY = kDrawOrigin;

    // How far a view zooms against the exact one.
    static constexpr double kMinZoom = 1e-12;
    static constexpr double kMaxZoom = 1e5;
    // Outside the exact view a robot is never drawn smaller than a dot this many pixels wide: a
    // black ring around its colour.
    static constexpr int kDotPixels = 5;
    static constexpr double kFarPixel = 0x1p27;

    bool operator==(const View&) const = default;
    bool exact() const { return *this == View{}; }
    // The zoom against the exact view, in per cent.
    double zoomPercent() const { return scale / kDrawScale * 100; }

    // Where a world coordinate falls, before truncation.
    double pixelX(double worldX) const { return worldX * scale + originX; }
    double pixelY(double worldY) const { return worldY * scale + originY; }
    // The pixel a drawing uses. Throws FloatingPointError as the exact mapping does; in other
    // views only for a coordinate that is not a finite number.
    int toPixelX(double worldX) const { return toPixel(pixelX(worldX)); }
    int toPixelY(double worldY) const { return toPixel(pixelY(worldY)); }
    // Half the width of a robot of `radius` as drawn, in pixels (the dot's in other views).
    double pixelRadius(double radius) const;

private:
    int toPixel(double pixel) const;
};

// `view` zoomed by `factor` (within the zoom bounds) about the surface point (x, y), which stays
// where it is.
View zoomedAbout(const View& view, double factor, double x, double y);
// `view` moved by (dx, dy) pixels.
View panned(const View& view, double dx, double dy);
// `view` moved, at its scale, so that the world point (worldX, worldY) lies at the surface point
// (x, y): how a view follows a robot.
View following(const View& view, double worldX, double worldY, double x, double y);
// The view of `zoom` (1 is the exact scale) with the world point (worldX, worldY) at the surface
// point (x, y).
View centredOn(double zoom, double worldX, double worldY, double x, double y);
// The view that shows all of `box` inside `area`, kFitMarginPixels in from its edges (or as much
// as the zoom bounds allow), centred.
View fitted(const WorldBox& box, const PixelArea& area);
inline constexpr int kFitMarginPixels = 24;

} // namespace vendrik
