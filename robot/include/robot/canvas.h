// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace vendrik {

// 24-bit RGB with red in the low byte: red + green * 256 + blue * 65536.
using Color = std::uint32_t;

inline constexpr Color kWhite = 0xFFFFFF;
inline constexpr Color kBlack = 0x000000;

// Columns left..left + width - 1 and rows top..top + height - 1 of a surface.
struct PixelArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelArea&) const = default;
};

// The drawing operations a robot needs, with GDI pixel rules: a box from (x1, y1) to (x2, y2)
// covers columns x1..x2-1 and rows y1..y2-1, and a line leaves out its end point.
// Pen width is always 1 pixel; anything outside the surface is clipped silently.
class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void setBrushColor(Color color) = 0;
    virtual void setPenColor(Color color) = 0;
    // Filled with the brush, outlined with the pen.
    virtual void ellipse(int x1, int y1, int x2, int y2) = 0;
    virtual void moveTo(int x, int y) = 0;
    // From the pen position to (x, y), which then becomes the pen position.
    virtual void lineTo(int x, int y) = 0;
    // Filled with the brush, outlined with the pen.
    virtual void rectangle(int x1, int y1, int x2, int y2) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

} // namespace vendrik
