// SPDX-License-Identifier: MIT
#include "robot/pixel_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace vendrik {

namespace {

std::uint32_t toWord(Color color)
{
    const std::uint32_t red = color & 0xFF;
    const std::uint32_t green = (color >> 8) & 0xFF;
    const std::uint32_t blue = (color >> 16) & 0xFF;
    return 0xFF000000u | red << 16 | green << 8 | blue;
}

// A shape with a coordinate beyond 27 bits, GDI's own limit, is not drawn. Such coordinates
// only come from conversions that wrapped past 2^31, and the box they span (one corner wrapped
// to the other end of the range) would paint a band across the whole surface.
bool drawable(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d)
{
    constexpr std::int64_t kLimit = std::int64_t(1) << 27;
    for (std::int64_t v : {a, b, c, d})
        if (v <= -kLimit || v >= kLimit)
            return false;
    return true;
}

// The rows of the ellipse inscribed in a w x h box. The pixels whose centres lie inside it are
// covered, and so are the middle row(s) and column(s), so that an ellipse too thin for any pixel
// centre near its ends still reaches all four sides of its box.
class EllipseRows {
public:
    EllipseRows(std::int64_t w, std::int64_t h) : w_(w), h_(h), ratio_(double(w) / double(2 * h)) {}

    // Columns left out at each end of row j (0 <= j < h); both ends leave out the same number,
    // which keeps the shape symmetric.
    std::int64_t inset(std::int64_t j) const
    {
        const std::int64_t t = 2 * j + 1 - h_; // twice the row centre's distance from the middle
        if (t >= -1 && t <= 1)
            return 0;
        const double half = ratio_ * std::sqrt(double(h_ * h_ - t * t));
        const double outside = double(w_ - 1) / 2 - half;
        std::int64_t columns = std::int64_t(outside); // rounded up below, without a libm call
        if (double(columns) < outside)
            ++columns;
        return std::min(columns, (w_ - 1) / 2);
    }

private:
    std::int64_t w_;
    std::int64_t h_;
    double ratio_;
};

// Widens `box` to take in `by`; either may be empty.
template <typename Box>
void widen(Box& box, const Box& by)
{
    if (by.left > by.right)
        return;
    if (box.left > box.right) {
        box = by;
        return;
    }
    box = {std::min(box.left, by.left), std::min(box.top, by.top), std::max(box.right, by.right),
           std::max(box.bottom, by.bottom)};
}

} // namespace

PixelCanvas::PixelCanvas(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(std::size_t(width_) * std::size_t(height_), 0xFFFFFFFFu)
{}

void PixelCanvas::resize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_)
        return;
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height), 0xFFFFFFFFu);
    const std::size_t kept = std::size_t(std::min(width, width_));
    for (int y = 0; y < std::min(height, height_); ++y)
        std::copy_n(pixels_.data() + std::size_t(y) * std::size_t(width_), kept,
                    pixels.data() + std::size_t(y) * std::size_t(width));
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
    // The last cover no longer covers the new room: the next wipe writes all of the surface.
    lastCover_.reset();
    drawnSinceCover_ = {0, 0, -1, -1};
    if (changed_.left <= changed_.right)
        changed_ = {changed_.left, changed_.top, std::min<std::int64_t>(changed_.right, width_ - 1),
                    std::min<std::int64_t>(changed_.bottom, height_ - 1)};
    if (changed_.left > changed_.right || changed_.top > changed_.bottom)
        changed_ = {0, 0, -1, -1};
}

void PixelCanvas::setBrushColor(Color color) { brush_ = toWord(color); }

void PixelCanvas::setPenColor(Color color) { pen_ = toWord(color); }

Color PixelCanvas::pixel(int x, int y) const
{
    const std::uint32_t word = pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)];
    return ((word >> 16) & 0xFF) | (word & 0xFF00) | (word & 0xFF) << 16;
}

void PixelCanvas::touch()
{
    if (!dirty_) {
        dirty_ = true;
        if (dirtyListener_)
            dirtyListener_();
    }
}

PixelArea PixelCanvas::takeChanged()
{
    dirty_ = false;
    const Box changed = changed_;
    changed_ = {0, 0, -1, -1};
    if (changed.left > changed.right)
        return {};
    return {int(changed.left), int(changed.top), int(changed.right - changed.left + 1),
            int(changed.bottom - changed.top + 1)};
}

void PixelCanvas::markDrawn(std::int64_t left, std::int64_t top, std::int64_t right,
                            std::int64_t bottom)
{
    const Box drawn{std::max<std::int64_t>(left, 0), std::max<std::int64_t>(top, 0),
                    std::min<std::int64_t>(right, width_ - 1),
                    std::min<std::int64_t>(bottom, height_ - 1)};
    if (drawn.left > drawn.right || drawn.top > drawn.bottom)
        return;
    widen(drawnSinceCover_, drawn);
    widen(changed_, drawn);
}

void PixelCanvas::fillSpan(std::int64_t y, std::int64_t left, std::int64_t right,
                           std::uint32_t word)
{
    if (y < 0 || y >= height_)
        return;
    left = std::max<std::int64_t>(left, 0);
    right = std::min<std::int64_t>(right, width_ - 1);
    if (left > right)
        return;
    std::uint32_t* row = pixels_.data() + std::size_t(y) * std::size_t(width_);
    // White, the bulk of every wipe, is four equal bytes: memset is several times faster.
    if (word == (word & 0xFF) * 0x01010101u)
        std::memset(row + left, int(word & 0xFF), std::size_t(right - left + 1) * sizeof word);
    else
        std::fill(row + left, row + right + 1, word);
}

void PixelCanvas::ellipse(int x1, int y1, int x2, int y2)
{
    touch();
    const std::int64_t left = std::min(x1, x2), top = std::min(y1, y2);
    const std::int64_t w = std::max(x1, x2) - left, h = std::max(y1, y2) - top;
    if (w == 0 || h == 0 || !drawable(x1, y1, x2, y2))
        return;
    // Only visible rows are walked: boxes can be far taller than the surface.
    const std::int64_t first = std::max<std::int64_t>(top, 0);
    const std::int64_t last = std::min<std::int64_t>(top + h, height_) - 1;
    if (first > last)
        return;
    markDrawn(left, top, left + w - 1, top + h - 1);
    // Rows outside the box leave out all w columns.
    const EllipseRows rows(w, h);
    auto inset = [&](std::int64_t y) { return y < top || y >= top + h ? w : rows.inset(y - top); };
    std::int64_t above = inset(first - 1);
    std::int64_t row = inset(first);
    for (std::int64_t y = first; y <= last; ++y) {
        const std::int64_t below = inset(y + 1);
        // A pixel is on the outline when a four-neighbour lies outside the ellipse: at the ends
        // of its row, or beyond the ends of the row above or below.
        const std::int64_t inner = std::max({row + 1, above, below});
        if (2 * inner > w - 1) { // nothing inside: the whole row is outline
            fillSpan(y, left + row, left + w - 1 - row, pen_);
        } else {
            fillSpan(y, left + row, left + inner - 1, pen_);
            fillSpan(y, left + inner, left + w - 1 - inner, brush_);
            fillSpan(y, left + w - inner, left + w - 1 - row, pen_);
        }
        above = row;
        row = below;
    }
}

void PixelCanvas::moveTo(int x, int y)
{
    penX_ = x;
    penY_ = y;
}

void PixelCanvas::lineTo(int x, int y)
{
    touch();
    const std::int64_t x0 = penX_, y0 = penY_;
    penX_ = x;
    penY_ = y;
    const std::int64_t dx = std::int64_t(x) - x0;
    const std::int64_t dy = std::int64_t(y) - y0;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const std::int64_t steps = xMajor ? std::abs(dx) : std::abs(dy);
    if (steps == 0 || !drawable(x0, y0, x, y))
        return;
    // Step i along the major axis; the end point (i == steps) is left out. Only the steps whose
    // major coordinate lies on the surface are walked, so long lines cost little.
    const std::int64_t major0 = xMajor ? x0 : y0;
    const std::int64_t majorSign = (xMajor ? dx : dy) > 0 ? 1 : -1;
    const std::int64_t minor0 = xMajor ? y0 : x0;
    const std::int64_t minorDelta = xMajor ? dy : dx;
    const std::int64_t majorLimit = xMajor ? width_ : height_;
    const std::int64_t minorLimit = xMajor ? height_ : width_;
    std::int64_t iFirst = 0, iLast = steps - 1;
    if (majorSign > 0) {
        iFirst = std::max(iFirst, -major0);
        iLast = std::min(iLast, majorLimit - 1 - major0);
    } else {
        iFirst = std::max(iFirst, major0 - (majorLimit - 1));
        iLast = std::min(iLast, major0);
    }
    if (iFirst > iLast)
        return;
    markDrawn(std::min(x0, std::int64_t(x)), std::min(y0, std::int64_t(y)),
              std::max(x0, std::int64_t(x)), std::max(y0, std::int64_t(y)));
    // The minor coordinate of step i is minor0 + round(i * minorDelta / steps), halves rounded
    // up: the floor of (2 * i * minorDelta + steps) / (2 * steps). Divide once, then carry the
    // remainder from step to step; coordinates below 2^27 keep every product in 64 bits.
    const std::int64_t divisor = 2 * steps;
    const std::int64_t numerator = 2 * iFirst * minorDelta + steps;
    std::int64_t quotient = numerator / divisor;
    std::int64_t remainder = numerator % divisor;
    if (remainder < 0) {
        remainder += divisor;
        --quotient;
    }
    for (std::int64_t i = iFirst; i <= iLast; ++i) {
        const std::int64_t major = major0 + majorSign * i;
        const std::int64_t minor = minor0 + quotient;
        if (minor >= 0 && minor < minorLimit) {
            const std::int64_t px = xMajor ? major : minor;
            const std::int64_t py = xMajor ? minor : major;
            pixels_[std::size_t(py) * std::size_t(width_) + std::size_t(px)] = pen_;
        }
        // |minorDelta| <= steps, so one correction per step suffices.
        remainder += 2 * minorDelta;
        if (remainder >= divisor) {
            remainder -= divisor;
            ++quotient;
        } else if (remainder < 0) {
            remainder += divisor;
            --quotient;
        }
    }
}

void PixelCanvas::rectangle(int x1, int y1, int x2, int y2)
{
    touch();
    std::int64_t left = std::min(x1, x2), right = std::int64_t(std::max(x1, x2)) - 1;
    std::int64_t top = std::min(y1, y2), bottom = std::int64_t(std::max(y1, y2)) - 1;
    if (left > right || top > bottom || !drawable(x1, y1, x2, y2))
        return;
    Box clip{0, 0, width_ - 1, height_ - 1};
    if (left <= 0 && top <= 0 && right >= width_ - 1 && bottom >= height_ - 1) {
        // Every pixel now comes from this rectangle, so drawing it again only has to repaint
        // what was drawn in between.
        const Cover cover{{left, top, right, bottom}, brush_, pen_};
        if (lastCover_ == cover)
            clip = drawnSinceCover_;
        lastCover_ = cover;
        drawnSinceCover_ = {0, 0, -1, -1};
        // What the cover writes, below: all of the surface, or only what was drawn since.
        widen(changed_, clip);
    } else {
        markDrawn(left, top, right, bottom);
    }
    auto span = [&](std::int64_t y, std::int64_t from, std::int64_t to, std::uint32_t word) {
        fillSpan(y, std::max(from, clip.left), std::min(to, clip.right), word);
    };
    const std::int64_t first = std::max(top, clip.top);
    const std::int64_t last = std::min(bottom, clip.bottom);
    for (std::int64_t y = first; y <= last; ++y) {
        if (y == top || y == bottom) {
            span(y, left, right, pen_);
        } else {
            span(y, left, left, pen_);
            span(y, left + 1, right - 1, brush_);
            span(y, right, right, pen_);
        }
    }
}

} // namespace vendrik
