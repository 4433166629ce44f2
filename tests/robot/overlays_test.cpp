// SPDX-License-Identifier: MIT
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robot/overlays.h"
#include "robot/pixel_canvas.h"
#include "robot/robot.h"

namespace vendrik {
namespace {

// Checks what is laid over the robots: the scale bar, the grid, the measuring text and the
// selection ring. The numeric tests compare round lengths and readings at several zooms, which all
// come from a View that maps world units to pixels. The drawing tests paint on a PixelCanvas and
// read single pixels back. Those for the bar and the ring first fill it with this grey, because
// black and white both occur in what they look for.
constexpr Color kGrey = 0x808080;

// The zoom multiplies kDrawScale, which the cases below show to be 10 pixels per world unit. World
// (0, 0) falls on pixel (400, 400).
View zoomedView(double zoom) { return {zoom * kDrawScale, 400, 400}; }

TEST(RoundLength, IsTheShortestOneTwoOrFiveTimesAPowerOfTenNotBelowTheMinimum)
{
    // A length is digit * 10^exponent. A minimum that is itself round must come back unchanged, as
    // 10 and 0.1 do, while a hair more, 10.000001, moves on to 20. Past 5 the digit returns to 1
    // at the next power, so 6e6 gives 1e7.
    const struct {
        double minimum;
        int digit, exponent;
        const char* text;
    } cases[] = {
        {8, 1, 1, "10"},          {10, 1, 1, "10"},        {10.000001, 2, 1, "20"},
        {1.5, 2, 0, "2"},         {4, 5, 0, "5"},          {0.3, 5, -1, "0.5"},
        {0.0008, 1, -3, "0.001"}, {6e6, 1, 7, "10000000"}, {0.1, 1, -1, "0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minimum);
        const RoundLength length = roundLengthAtLeast(c.minimum);
        EXPECT_EQ(length.digit, c.digit);
        EXPECT_EQ(length.exponent, c.exponent);
        EXPECT_EQ(length.text(), c.text);
    }
}

TEST(ScaleBar, FollowsTheZoom)
{
    // At zoom 3 a unit is 30 pixels: a length of 2 would make a bar of only 60, so the bar takes 5
    // and is 150 pixels long. The grid accepts closer steps, here 2 units or 60 pixels.
    const struct {
        double zoom;
        const char* label;
        int pixels;
        const char* grid;
    } cases[] = {
        {1, "10", 100, "5"},    {2, "5", 100, "2"},        {0.5, "20", 100, "10"},
        {3, "5", 150, "2"},     {100, "0.1", 100, "0.05"}, {1e-3, "10000", 100, "5000"},
        {1.25, "10", 125, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        const ScaleBar bar = scaleBar(zoomedView(c.zoom));
        EXPECT_EQ(bar.length.text(), c.label);
        EXPECT_EQ(bar.pixels, c.pixels);
        EXPECT_EQ(gridSpacing(zoomedView(c.zoom)).text(), c.grid);
    }
}

// The pixels of a rectangle of the canvas, '#' for black, '.' for white, '?' otherwise.
std::vector<std::string> picture(const PixelCanvas& canvas, int left, int top, int width,
                                 int height)
{
    std::vector<std::string> rows;
    for (int y = top; y < top + height; ++y) {
        std::string row;
        for (int x = left; x < left + width; ++x) {
            const Color c = canvas.pixel(x, y);
            row += c == kBlack ? '#' : c == kWhite ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ScaleBar, DrawsTheBarAndItsNumberOnAPatchInTheBottomLeftCorner)
{
    PixelCanvas canvas(300, 200);
    // Brush and pen are both grey so that the rectangle has no frame of another colour, and the
    // white patch stands out against it.
    canvas.setBrushColor(kGrey);
    canvas.setPenColor(kGrey);
    canvas.rectangle(0, 0, 300, 200);
    // The area spans columns 20 to 269 and rows 10 to 189, which puts the bar 10 pixels in from
    // its left and bottom edges. At zoom 100 a unit is 1000 pixels, so the length 0.1 is 100
    // pixels.
    drawScaleBar(canvas, zoomedView(100), {20, 10, 250, 180});
    // Bar row 180, from column 30 to 130; the label "0.1" above, its cells 2 pixels square.
    const int left = 30, row = 180;
    EXPECT_EQ(canvas.pixel(left, row), kBlack);
    EXPECT_EQ(canvas.pixel(left + 100, row), kBlack);
    EXPECT_EQ(canvas.pixel(left + 50, row), kBlack);
    EXPECT_EQ(canvas.pixel(left + 101, row), kWhite);
    EXPECT_EQ(canvas.pixel(left, row - 4), kBlack) << "the ends are marked";
    EXPECT_EQ(canvas.pixel(left + 100, row - 4), kBlack);
    EXPECT_EQ(canvas.pixel(left - 4, row), kGrey) << "the patch ends near the bar";
    EXPECT_EQ(canvas.pixel(left + 104, row), kGrey);
    // "0", "." and "1", cells 2 pixels square, 2 pixels apart, 3 above the bar's end marks.
    const std::vector<std::string> label{
        "######............##....", "######............##....", //
        "##..##..........####....", "##..##..........####....", //
        "##..##............##....", "##..##............##....", //
        "##..##............##....", "##..##............##....", //
        "######....##....######..", "######....##....######..",
    };
    // This reads rows 163 to 172, above the end marks that rise to row 176. The 24 columns are
    // three characters of 6 pixels, each followed by 2 clear ones.
    EXPECT_EQ(picture(canvas, left + 2, row - 4 - 3 - 10, 24, 10), label);
}

TEST(Grid, DrawsLinesAtRoundSpacingsAcrossTheArea)
{
    const struct {
        double zoom;
        std::vector<int> columns; // lines at or right of 400, within 400..519
    } cases[] = {
        {1, {400, 450, 500}}, // every 5 units, 50 pixels
        {4, {400, 440, 480}}, // every unit, 40 pixels
        {0.3, {400, 460}},    // every 20 units, 60 pixels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        PixelCanvas canvas(520, 520);
        drawGrid(canvas, zoomedView(c.zoom), {0, 0, 520, 520});
        std::vector<int> columns;
        // Row 7 lies on no horizontal grid line at these zooms, so a coloured pixel there must
        // belong to a column. Pixel (7, 400) below tests the rows in the same way.
        for (int x = 400; x < 520; ++x)
            if (canvas.pixel(x, 7) == kGridColor)
                columns.push_back(x);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(canvas.pixel(400, 400), kGridColor);
        EXPECT_EQ(canvas.pixel(7, 400), kGridColor) << "rows as well";
        EXPECT_EQ(canvas.pixel(401, 401), kWhite);
    }
    // Only inside the area.
    PixelCanvas canvas(520, 520);
    // Column 400 and row 100 are both grid lines, but the area begins at column 420 and ends above
    // row 300, so neither may show at (400, 100), nor column 450 at row 350.
    drawGrid(canvas, View{}, {420, 0, 100, 300});
    EXPECT_EQ(canvas.pixel(400, 100), kWhite);
    EXPECT_EQ(canvas.pixel(450, 100), kGridColor);
    EXPECT_EQ(canvas.pixel(450, 350), kWhite);
}

TEST(Measure, ReadsLengthInWorldUnitsAndDirectionClockwise)
{
    // At zoom 2 a unit is 20 pixels: (30, 40) is 50 pixels long, so 2.5 units, and atan2(40, 30)
    // is 53 degrees. The start at (123, 45) must not matter, only the difference.
    const struct {
        double zoom;
        double dx, dy;
        const char* text;
    } cases[] = {
        {1, 100, 0, "length 10 · direction 0°"},
        {1, 0, 100, "length 10 · direction 90°"}, // down the screen, as headings turn
        {1, -100, 0, "length 10 · direction 180°"},
        {1, 0, -100, "length 10 · direction 270°"},
        {1, 99, 0, "length 9.9 · direction 0°"},
        {2, 30, 40, "length 2.5 · direction 53°"},
        {0.01, 100, 0, "length 1000 · direction 0°"},
        {1, 100, -0.5, "length 10 · direction 0°"}, // 359.7 rounds to a whole turn
        {1, 0, 0, "length 0 · direction 0°"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const View view = zoomedView(c.zoom);
        const Measurement m = measure(view, 123, 45, 123 + c.dx, 45 + c.dy);
        EXPECT_EQ(measurementText(m, view), c.text);
        EXPECT_GE(m.degrees, 0);
        EXPECT_LT(m.degrees, 360);
    }
}

TEST(SelectionRing, ClosesAroundTheRobotInDashesOfBlackAndWhite)
{
    for (const View& view : {View{}, zoomedView(3), zoomedView(0.01)}) {
        SCOPED_TRACE(view.scale);
        PixelCanvas canvas(800, 800);
        // Neither black nor white, so that both kinds of dash show.
        canvas.setBrushColor(kGrey);
        canvas.setPenColor(kGrey);
        canvas.rectangle(0, 0, 800, 800);
        drawRobot(0, 0, 0, 255, 0, 0, canvas, 1, view);
        // Copied before the ring is drawn, so a pixel that differs from it belongs to the ring.
        const PixelCanvas robotOnly = canvas;
        drawSelectionRing(canvas, view, 0, 0, 1);
        const double cx = view.pixelX(0), cy = view.pixelY(0);
        const double ring = view.pixelRadius(1) + kSelectionGap;
        int black = 0, white = 0;
        for (int x = 0; x < 800; ++x)
            for (int y = 0; y < 800; ++y) {
                const Color c = canvas.pixel(x, y);
                if (c == robotOnly.pixel(x, y))
                    continue;
                ASSERT_EQ(robotOnly.pixel(x, y), kGrey) << "the robot stays as drawn";
                const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                ASSERT_GE(r, ring - 1.5);
                ASSERT_LE(r, ring + 2.5);
                black += c == kBlack;
                white += c == kWhite;
            }
        // Both colours, in about equal parts: whatever the robot's colour, half the ring or more
        // stands out from it.
        EXPECT_GT(black, 20);
        EXPECT_GT(white, 20);
        // The counts must differ by less than a quarter of their sum: of 100 marked pixels, either
        // colour needs at least 38.
        EXPECT_LT(std::abs(black - white), (black + white) / 4);
        // Closed all round: every ray from the centre crosses a dash.
        for (int degree = 0; degree < 360; degree += 3) {
            const double a = degree * std::numbers::pi / 180;
            int marked = 0;
            // Quarter-pixel steps across the 4-pixel band allowed for the ring give 17 samples, so
            // four hits amount to about one pixel's width.
            for (double r = ring - 1.5; r <= ring + 2.5; r += 0.25) {
                const Color c = canvas.pixel(int(std::floor(cx + r * std::cos(a))),
                                             int(std::floor(cy + r * std::sin(a))));
                marked += c == kBlack || c == kWhite;
            }
            EXPECT_GE(marked, 4) << degree; // a pixel or more
        }
    }

    // A ring far larger than the surface: only its part on the surface is drawn.
    PixelCanvas canvas(100, 100);
    canvas.setBrushColor(kGrey);
    canvas.setPenColor(kGrey);
    canvas.rectangle(0, 0, 100, 100);
    // The centre is at column -999955 and the radius is 1e6 pixels, so the rim is at column 45 and
    // the ring kSelectionGap to the right of it.
    const View zoomedIn{1e6, 50 - 1e6 - 5, 50}; // the robot's rim 5 pixels left of (50, 50)
    drawSelectionRing(canvas, zoomedIn, 0, 0, 1);
    // With a radius near the top of the float range, the ring passes nowhere near the surface, and
    // the pixels checked next must still show only the first ring.
    drawSelectionRing(canvas, View{}, 0, 0, 3e38f);
    EXPECT_EQ(canvas.pixel(47, 50), kGrey);
    EXPECT_NE(canvas.pixel(49, 50), kGrey);
    EXPECT_NE(canvas.pixel(50, 50), kGrey);
    EXPECT_EQ(canvas.pixel(52, 50), kGrey);
}

} // namespace
} // namespace vendrik
