#include "robot/pixel_canvas.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace vendrik {

namespace {

std::uint32_t toWord(Color color)
{
    const std::uint32_t red = color & 0xFF;
    const std::uint32_t green = (color >> 8) & 0xFF;
    const std::uint32_t blue = (color >> 16) & 0xFF;
    return 0xFF000000u | red << 16 | green << 8 | blue;
}

// Rounds n / d to the nearest integer, halves upwards; d > 0.
std::int64_t roundedQuotient(__int128 n, __int128 d)
{
    __int128 q = (2 * n + d) / (2 * d);
    if ((2 * n + d) % (2 * d) != 0 && (2 * n + d) < 0)
        --q; // floor, not truncation, for negative numerators
    return static_cast<std::int64_t>(q);
}

// GDI draws nothing when a coordinate lies beyond 27 bits. Such coordinates only come from
// conversions that wrapped past 2^31, and the box they span (one corner wrapped to the other
// end of the range) would paint a band across the whole surface.
bool drawable(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d)
{
    constexpr std::int64_t limit = std::int64_t(1) << 27;
    for (std::int64_t v : {a, b, c, d})
        if (v <= -limit || v >= limit)
            return false;
    return true;
}

struct Span {
    std::int64_t left;
    std::int64_t right; // inclusive; left > right means an empty row
};

// Columns of row y covered by the ellipse inscribed in [x1, x2) x [y1, y2): the pixels whose
// centres lie inside it, plus the middle row(s) and column(s), so that an ellipse too thin for
// any pixel centre near its ends still reaches all four sides of its box.
Span ellipseSpan(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, std::int64_t y)
{
    if (y < y1 || y >= y2)
        return {1, 0};
    const std::int64_t w = x2 - x1, h = y2 - y1;
    if (std::abs(2 * (y - y1) + 1 - h) <= 1)
        return {x1, x2 - 1};
    const double a = double(w) / 2;
    const double b = double(h) / 2;
    const double cx = double(x1) + a;
    const double dy = (double(y - y1) + 0.5 - b) / b;
    const double half = a * std::sqrt(std::max(1 - dy * dy, 0.0));
    return {std::min(std::int64_t(std::ceil(cx - half - 0.5)), x1 + (w - 1) / 2),
            std::max(std::int64_t(std::floor(cx + half - 0.5)), x1 + w / 2)};
}

} // namespace

PixelCanvas::PixelCanvas(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(std::size_t(width_) * std::size_t(height_), 0xFFFFFFFFu)
{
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

void PixelCanvas::fillSpan(std::int64_t y, std::int64_t left, std::int64_t right, std::uint32_t word)
{
    if (y < 0 || y >= height_)
        return;
    left = std::max<std::int64_t>(left, 0);
    right = std::min<std::int64_t>(right, width_ - 1);
    if (left > right)
        return;
    std::uint32_t* row = pixels_.data() + std::size_t(y) * std::size_t(width_);
    std::fill(row + left, row + right + 1, word);
}

void PixelCanvas::ellipse(int x1, int y1, int x2, int y2)
{
    touch();
    std::int64_t left = std::min(x1, x2), right = std::max(x1, x2);
    std::int64_t top = std::min(y1, y2), bottom = std::max(y1, y2);
    if (left == right || top == bottom || !drawable(x1, y1, x2, y2))
        return;
    // Only visible rows are walked: boxes can be far taller than the surface.
    const std::int64_t first = std::max<std::int64_t>(top, 0);
    const std::int64_t last = std::min<std::int64_t>(bottom, height_) - 1;
    if (first > last)
        return;
    Span above = ellipseSpan(left, top, right, bottom, first - 1);
    Span row = ellipseSpan(left, top, right, bottom, first);
    for (std::int64_t y = first; y <= last; ++y) {
        const Span below = ellipseSpan(left, top, right, bottom, y + 1);
        if (row.left <= row.right) {
            // A pixel is on the outline when a four-neighbour lies outside the ellipse.
            const std::int64_t innerLeft = std::max({row.left + 1, above.left, below.left});
            const std::int64_t innerRight = std::min({row.right - 1, above.right, below.right});
            if (innerLeft > innerRight || above.left > above.right || below.left > below.right) {
                fillSpan(y, row.left, row.right, pen_);
            } else {
                fillSpan(y, row.left, innerLeft - 1, pen_);
                fillSpan(y, innerLeft, innerRight, brush_);
                fillSpan(y, innerRight + 1, row.right, pen_);
            }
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
    for (std::int64_t i = iFirst; i <= iLast; ++i) {
        const std::int64_t major = major0 + majorSign * i;
        const std::int64_t minor = minor0 + roundedQuotient(__int128(i) * minorDelta, steps);
        if (minor < 0 || minor >= minorLimit)
            continue;
        const std::int64_t px = xMajor ? major : minor;
        const std::int64_t py = xMajor ? minor : major;
        pixels_[std::size_t(py) * std::size_t(width_) + std::size_t(px)] = pen_;
    }
}

void PixelCanvas::rectangle(int x1, int y1, int x2, int y2)
{
    touch();
    std::int64_t left = std::min(x1, x2), right = std::int64_t(std::max(x1, x2)) - 1;
    std::int64_t top = std::min(y1, y2), bottom = std::int64_t(std::max(y1, y2)) - 1;
    if (left > right || top > bottom || !drawable(x1, y1, x2, y2))
        return;
    const std::int64_t first = std::max<std::int64_t>(top, 0);
    const std::int64_t last = std::min<std::int64_t>(bottom, height_ - 1);
    for (std::int64_t y = first; y <= last; ++y) {
        if (y == top || y == bottom) {
            fillSpan(y, left, right, pen_);
        } else {
            fillSpan(y, left, left, pen_);
            fillSpan(y, left + 1, right - 1, brush_);
            fillSpan(y, right, right, pen_);
        }
    }
}

} // namespace vendrik
