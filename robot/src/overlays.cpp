// SPDX-License-Identifier: MIT
#include "robot/overlays.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "number_text.h"

namespace vendrik {

namespace {

// Surface points far off it stay far off, within what the rasterizer draws.
int toPixel(double pixel) { return int(std::floor(std::clamp(pixel, -0x1p26, 0x1p26) + 0.5)); }

// Digits and the point, 3 x 5 cells of which each row is 3 bits, the left one highest.
constexpr int kGlyphColumns = 3;
constexpr int kGlyphRows = 5;
constexpr int kCellPixels = 2;
// One blank cell column follows each glyph, so characters sit (3 + 1) x 2 = 8 pixels apart.
constexpr int kGlyphAdvance = (kGlyphColumns + 1) * kCellPixels;
constexpr int kGlyphHeight = kGlyphRows * kCellPixels;

// Looks up the cell rows of a digit or the point, in static storage. Any other character yields
// null, which drawText shows as a gap.
const std::array<std::uint8_t, kGlyphRows>* glyph(char c)
{
    static constexpr std::array<std::array<std::uint8_t, kGlyphRows>, 11> glyphs{{
        {7, 5, 5, 5, 7}, // 0
        {2, 6, 2, 2, 7}, // 1
        {7, 1, 7, 4, 7}, // 2
        {7, 1, 7, 1, 7}, // 3
        {5, 5, 7, 1, 1}, // 4
        {7, 4, 7, 1, 7}, // 5
        {7, 4, 7, 5, 7}, // 6
        {7, 1, 1, 1, 1}, // 7
        {7, 5, 7, 5, 7}, // 8
        {7, 5, 7, 1, 7}, // 9
        {0, 0, 0, 0, 2}, // .
    }};
    if (c >= '0' && c <= '9')
        return &glyphs[std::size_t(c - '0')];
    return c == '.' ? &glyphs[10] : nullptr;
}

// `text` in black with its top left corner at (x, y).
void drawText(Canvas& canvas, const std::string& text, int x, int y)
{
    canvas.setBrushColor(kBlack);
    canvas.setPenColor(kBlack);
    for (const char c : text) {
        if (const auto* rows = glyph(c))
            for (int row = 0; row < kGlyphRows; ++row)
                for (int column = 0; column < kGlyphColumns; ++column)
                    if ((*rows)[std::size_t(row)] >> (kGlyphColumns - 1 - column) & 1) {
                        const int left = x + column * kCellPixels;
                        const int top = y + row * kCellPixels;
                        // The right and bottom edges are exclusive, so a cell is exactly 2 x 2
                        // pixels, all of it outline: the pen must be black as well as the brush.
                        canvas.rectangle(left, top, left + kCellPixels, top + kCellPixels);
                    }
        // Advances even without a glyph, so a text's width stays its length times kGlyphAdvance,
        // as drawScaleBar reckons it.
        x += kGlyphAdvance;
    }
}

} // namespace

// Rings a robot with a dashed black and white band 2 pixels thick, kSelectionGap outside its drawn
// half width, by testing pixel centres against two circles. It uses untruncated pixel positions.
void drawSelectionRing(Canvas& canvas, const View& view, float x, float y, float radius)
{
    const double cx = view.pixelX(x), cy = view.pixelY(y);
    const double inner = view.pixelRadius(radius) + kSelectionGap, outer = inner + 2;
    // Dashes about 3 pixels long, an even number of them so that the colours alternate all round.
    const int dashes = int(std::clamp(2 * std::ceil(std::numbers::pi * inner / 3), 8.0, 1e6));
    // The pixels whose centres lie in the band, row by row, only those on the surface: a ring
    // can be far larger than the surface when zoomed in.
    const double height = canvas.height();
    // Clamped as doubles, because converting an out-of-range value to int is undefined. A ring
    // wholly above the surface gives rows 0 to -1, one wholly below gives height to height - 1: no
    // rows either way.
    const int firstRow = int(std::clamp(std::floor(cy - outer), 0.0, height));
    const int lastRow = int(std::clamp(std::ceil(cy + outer), -1.0, height - 1));
    for (int row = firstRow; row <= lastRow; ++row) {
        const double dy = row + 0.5 - cy;
        if (std::fabs(dy) >= outer)
            continue;
        // Half chords of the outer and inner circle on this row. With inner 10, outer 12 and dy 6,
        // reach is about 10.4 and hole is 8. Where the row misses the inner circle, hole is 0 and
        // the two spans meet at cx.
        const double reach = std::sqrt(outer * outer - dy * dy);
        const double hole = std::fabs(dy) < inner ? std::sqrt(inner * inner - dy * dy) : 0;
        auto span = [&](double from, double to) { // centres in [from, to)
            const double width = canvas.width();
            // Column c has its centre at c + 0.5, so from 2.5 to 5.5 covers columns 2, 3 and 4.
            // The half-open range keeps a centre at cx out of the left span when both meet there.
            const int first = int(std::clamp(std::ceil(from - 0.5), 0.0, width));
            const int last = int(std::clamp(std::ceil(to - 0.5) - 1, -1.0, width - 1));
            for (int column = first; column <= last; ++column) {
                // Brings atan2's range of -pi to pi to a full turn from 0, so that the dash index
                // below is not negative.
                double angle = std::atan2(dy, column + 0.5 - cx);
                if (angle < 0)
                    angle += 2 * std::numbers::pi;
                const Color color =
                    int(angle / (2 * std::numbers::pi) * dashes) % 2 ? kWhite : kBlack;
                canvas.setBrushColor(color);
                canvas.setPenColor(color);
                canvas.rectangle(column, row, column + 1, row + 1);
            }
        };
        span(cx - reach, cx - hole);
        span(cx + hole, cx + reach);
    }
}

double RoundLength::value() const { return digit * std::pow(10.0, exponent); }

std::string RoundLength::text() const
{
    // Builds the digits without floating point: 5 with exponent 2 gives "500", 2 with exponent -3
    // gives "0.002".
    if (exponent >= 0)
        return std::to_string(digit) + std::string(std::size_t(exponent), '0');
    return "0." + std::string(std::size_t(-exponent - 1), '0') + std::to_string(digit);
}

// Rounds up to the next 1, 2 or 5 times a power of ten; `minimum` must be positive for the
// logarithm. 3.2 gives 5; 0.07 has mantissa 7, above 5, so it moves on to 1 with exponent -1,
// which is 0.1.
RoundLength roundLengthAtLeast(double minimum)
{
    int exponent = int(std::floor(std::log10(minimum)));
    // Within rounding of a round length, that length.
    const double mantissa = minimum / std::pow(10.0, exponent) * (1 - 1e-12);
    for (const int digit : {1, 2, 5})
        if (mantissa <= digit)
            return {digit, exponent};
    return {1, exponent + 1};
}

ScaleBar scaleBar(const View& view)
{
    // Dividing by the scale turns the least pixel width into world units. Rounding up from there
    // stretches the bar to at most about 2.5 times that width, the step from 2 to 5.
    const RoundLength length = roundLengthAtLeast(kScaleBarMinPixels / view.scale);
    return {length, int(std::lround(length.value() * view.scale))};
}

void drawScaleBar(Canvas& canvas, const View& view, const PixelArea& area)
{
    const ScaleBar bar = scaleBar(view);
    const std::string label = bar.length.text();
    const int left = area.left + kScaleBarMargin;
    const int bottom = area.top + area.height - kScaleBarMargin; // the bar's row
    const int tick = 4;
    const int labelTop = bottom - tick - 3 - kGlyphHeight;
    // The bar covers both its end columns, hence the + 1; a long label may be wider than the bar.
    const int width = std::max(bar.pixels + 1, int(label.size()) * kGlyphAdvance);
    canvas.setBrushColor(kWhite);
    canvas.setPenColor(kWhite);
    // A white backing with 3 pixels to spare on each side keeps bar and label legible over
    // drawings.
    canvas.rectangle(left - 3, labelTop - 3, left + width + 3, bottom + 4);
    canvas.setPenColor(kBlack);
    canvas.moveTo(left, bottom - tick);
    canvas.lineTo(left, bottom);
    canvas.lineTo(left + bar.pixels, bottom);
    // lineTo leaves out its end point, so this goes one row further for the right tick to be as
    // tall as the left one.
    canvas.lineTo(left + bar.pixels, bottom - tick - 1);
    drawText(canvas, label, left + 2, labelTop);
}

RoundLength gridSpacing(const View& view)
{
    return roundLengthAtLeast(kGridMinPixels / view.scale);
}

void drawGrid(Canvas& canvas, const View& view, const PixelArea& area)
{
    if (area.empty())
        return;
    const double spacing = gridSpacing(view).value();
    canvas.setPenColor(kGridColor);
    const int right = area.left + area.width, bottom = area.top + area.height;
    // The multiples of the spacing whose lines fall in the area.
    auto lines = [&](double from, double to, double origin, auto draw) {
        // Inverts pixel = world x scale + origin. At scale 10, origin 400 and spacing 5, pixels 0
        // to 799 give n from -8 to 7, drawn at 0 to 750.
        const double first = std::ceil((from - origin) / view.scale / spacing);
        const double last = std::floor((to - origin) / view.scale / spacing);
        // The count stays a double, as multiples far from the world's origin can exceed an int.
        for (double n = first; n <= last; ++n)
            draw(toPixel(n * spacing * view.scale + origin));
    };
    // The last column is right - 1, while the lines run to `bottom` itself because lineTo excludes
    // its end.
    lines(area.left, right - 1, view.originX, [&](int x) {
        canvas.moveTo(x, area.top);
        canvas.lineTo(x, bottom);
    });
    lines(area.top, bottom - 1, view.originY, [&](int y) {
        canvas.moveTo(area.left, y);
        canvas.lineTo(right, y);
    });
}

// Takes surface points and gives the length in world units, the direction in degrees from 0,
// growing clockwise as y points down. Two equal points give 0 for both.
Measurement measure(const View& view, double x1, double y1, double x2, double y2)
{
    const double dx = x2 - x1, dy = y2 - y1;
    double degrees = std::atan2(dy, dx) * 180 / std::numbers::pi;
    if (degrees < 0)
        degrees += 360;
    return {std::hypot(dx, dy) / view.scale, degrees};
}

std::string measurementText(const Measurement& measurement, const View& view)
{
    // A pixel tells 1 / scale world units apart: as many decimals as that needs.
    const int decimals = std::clamp(int(std::ceil(std::log10(view.scale))), 0, 17);
    std::string length = fixedText(measurement.length, decimals);
    // Trailing zeros go only after a point: "12.50" becomes "12.5" and "3.00" becomes "3", but
    // "120" must keep its zero.
    if (length.find('.') != std::string::npos) {
        length.erase(length.find_last_not_of('0') + 1);
        if (length.back() == '.')
            length.pop_back();
    }
    // The remainder follows the rounding, so 359.7 reads as 0 and not 360.
    const long degrees = std::lround(measurement.degrees) % 360;
    return "length " + length + " · direction " + std::to_string(degrees) + "°";
}

} // namespace vendrik
