// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "robot/canvas.h"

namespace vendrik {

// A canvas over its own pixel buffer, drawn by a small rasterizer that follows
// the GDI rules exactly. Pixels are 0xFFRRGGBB words, the layout of QImage::Format_RGB32,
// so a view can show the buffer without copying it. A new surface is white. As in GDI, a shape
// with a coordinate beyond +/-2^27 is not drawn at all.
class PixelCanvas final : public Canvas {
public:
    PixelCanvas(int width, int height);

    void setBrushColor(Color color) override;
    void setPenColor(Color color) override;
    void ellipse(int x1, int y1, int x2, int y2) override;
    void moveTo(int x, int y) override;
    void lineTo(int x, int y) override;
    void rectangle(int x1, int y1, int x2, int y2) override;
    int width() const override { return width_; }
    int height() const override { return height_; }

    // The surface takes the new size; what is drawn keeps its pixels where they are, as far as
    // they still lie on it, and new room is white.
    void resize(int width, int height);

    // The colour at (x, y) as red + green * 256 + blue * 65536; (x, y) must lie on the surface.
    Color pixel(int x, int y) const;
    // Read-only: the canvas keeps track of what it has drawn (see rectangle()).
    const std::uint32_t* bits() const { return pixels_.data(); }
    int bytesPerLine() const { return width_ * static_cast<int>(sizeof(std::uint32_t)); }

    // `listener` runs at the first drawing after construction or after takeChanged(), so a view
    // can schedule one repaint for a whole burst of drawing instead of one per call.
    void setDirtyListener(std::function<void()> listener) { dirtyListener_ = std::move(listener); }
    // The bounds of every pixel the drawing has changed since the last call (or construction),
    // so that a view repaints only those; the next drawing calls the listener again.
    PixelArea takeChanged();

private:
    // Inclusive pixel bounds; empty when left > right.
    struct Box {
        std::int64_t left, top, right, bottom;
        bool operator==(const Box&) const = default;
    };
    // A rectangle that covered the whole surface, with its colours.
    struct Cover {
        Box box;
        std::uint32_t brush, pen;
        bool operator==(const Cover&) const = default;
    };

    void touch();
    // Widens the boxes of what was drawn since the last cover and since the last
    // takeChanged() by the given bounds, clipped to the surface.
    void markDrawn(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom);
    void fillSpan(std::int64_t y, std::int64_t left, std::int64_t right, std::uint32_t word);

    int width_;
    int height_;
    std::vector<std::uint32_t> pixels_;
    std::uint32_t brush_ = 0xFFFFFFFFu;
    std::uint32_t pen_ = 0xFF000000u;
    int penX_ = 0;
    int penY_ = 0;
    bool dirty_ = false;
    // A wipe repeats the last cover; only what was drawn since then needs repainting, which
    // for a few robots is a small part of the surface (a whole 1008 x 720 wipe costs ~50 us).
    std::optional<Cover> lastCover_;
    Box drawnSinceCover_{0, 0, -1, -1};
    Box changed_{0, 0, -1, -1};
    std::function<void()> dirtyListener_;
};

} // namespace vendrik
