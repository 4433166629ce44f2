// SPDX-License-Identifier: MIT
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robot/pixel_canvas.h"
#include "robot/robot.h"

namespace vendrik {
namespace {

// Checks PixelCanvas by drawing on it and reading its pixels back. The first tests fix the word
// format and the exact pixels of a rectangle, an ellipse and a line. Others compare two canvases
// that must agree: a small one with the window of a large one, or a much used one with a fresh
// one. The last tests follow the bookkeeping of changes, where drawing notifies a listener and
// takeChanged hands over the area touched. Colours keep red in the low byte, as here.
constexpr Color kRed = 0x0000FF;

// Compared by count, not by value: a failure then prints one number, not the whole surface.
int pixelsOtherThan(const PixelCanvas& canvas, Color color)
{
    int count = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            count += canvas.pixel(x, y) != color;
    return count;
}

TEST(PixelCanvas, StoresPixelsAsOpaqueRgb32Words)
{
    PixelCanvas canvas(8, 8);
    EXPECT_EQ(canvas.bytesPerLine(), 32);
    canvas.setBrushColor(0x0080FF); // red FF, green 80, blue 00
    canvas.setPenColor(0x123456);
    canvas.rectangle(2, 2, 6, 6);
    // The stored word is FF for opaque, then red, green and blue, the reverse of the order in
    // Color: 0x0080FF becomes FFFF8000. Pixel (3, 3) is inside the rectangle and takes the brush,
    // while (2, 2) is on its frame and takes the pen.
    EXPECT_EQ(canvas.bits()[3 * 8 + 3], 0xFFFF8000u);
    EXPECT_EQ(canvas.pixel(3, 3), 0x0080FFu);
    EXPECT_EQ(canvas.bits()[2 * 8 + 2], 0xFF563412u);
    EXPECT_EQ(canvas.pixel(2, 2), 0x123456u);
    EXPECT_EQ(canvas.pixel(0, 0), kWhite);
}

TEST(ClearSurface, LeavesWhiteInsideABlackOnePixelFrame)
{
    PixelCanvas canvas(1008, 720);
    canvas.setBrushColor(kRed);
    canvas.setPenColor(kRed);
    // The corners lie beyond the surface, so all of it turns red and the frame is out of sight. A
    // pixel that clearSurface missed would then show.
    canvas.rectangle(-5, -5, 2000, 2000);
    drawRobot(0, 0, 0, 0, 255, 0, canvas, 1);
    clearSurface(canvas);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1008; ++x) {
            const bool frame = x == 0 || x == 1007 || y == 0 || y == 719;
            ASSERT_EQ(canvas.pixel(x, y), frame ? kBlack : kWhite) << x << ", " << y;
        }
}

// Two opposite corners, in either order. On each axis the smaller coordinate is covered and the
// larger is not: {30, 31, 10, 12} fills columns 10 to 29 and rows 12 to 30.
struct Box {
    int x1, y1, x2, y2;
};

// Draws the ellipse red with a black pen on a 64 x 64 surface and returns what is wrong with it:
// the non-white pixels must fill the box exactly, black only on the rim (a four-neighbour is
// white), red only inside it, mirror-symmetric on both axes.
std::string ellipseFault(Box box)
{
    PixelCanvas canvas(64, 64);
    canvas.setBrushColor(kRed);
    canvas.setPenColor(kBlack);
    canvas.ellipse(box.x1, box.y1, box.x2, box.y2);
    const int left = std::min(box.x1, box.x2), right = std::max(box.x1, box.x2) - 1;
    const int top = std::min(box.y1, box.y2), bottom = std::max(box.y1, box.y2) - 1;

    // Off the surface counts as white, so a coloured pixel on the surface's edge is rim, and no
    // neighbour outside the canvas is read.
    auto white = [&](int x, int y) {
        return x < 0 || y < 0 || x >= 64 || y >= 64 || canvas.pixel(x, y) == kWhite;
    };
    // Reversed extremes let the first coloured pixel set all four bounds. A blank canvas leaves
    // them as they are and so fails the comparison with the box at the end.
    int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Color color = canvas.pixel(x, y);
            if (color == kWhite)
                continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
            const std::string at = " at " + std::to_string(x) + ", " + std::to_string(y);
            const bool rim =
                white(x - 1, y) || white(x + 1, y) || white(x, y - 1) || white(x, y + 1);
            if (color != (rim ? kBlack : kRed))
                return "wrong colour" + at;
            // Column x mirrors to left + right - x: for a box over columns 2 to 6, column 3 pairs
            // with column 5.
            if (color != canvas.pixel(left + right - x, y) ||
                color != canvas.pixel(x, top + bottom - y))
                return "asymmetric" + at;
        }
    if (minX != left || maxX != right || minY != top || maxY != bottom)
        return "covers columns " + std::to_string(minX) + ".." + std::to_string(maxX) + ", rows " +
               std::to_string(minY) + ".." + std::to_string(maxY);
    return "";
}

TEST(PixelCanvas, EllipseFillsItsBoxExactlyInsideAClosedOnePixelOutline)
{
    // The largest box covers columns and rows 2 to 61 of 64, so white is left on all sides and an
    // overrun by a pixel or two would be seen.
    for (int w = 1; w <= 60; ++w)
        for (int h = 1; h <= 60; ++h)
            ASSERT_EQ(ellipseFault({2, 2, 2 + w, 2 + h}), "") << w << " x " << h;
    EXPECT_EQ(ellipseFault({30, 31, 10, 12}), "") << "corners given the other way round";
}

TEST(PixelCanvas, EmptyEllipseBoxDrawsNothing)
{
    PixelCanvas canvas(16, 16);
    canvas.setBrushColor(kRed);
    // One box has no width and the other no height; not even an outline may appear.
    canvas.ellipse(4, 4, 4, 10);
    canvas.ellipse(4, 4, 10, 4);
    EXPECT_EQ(pixelsOtherThan(canvas, kWhite), 0);
}

TEST(PixelCanvas, LineCoversOnePixelPerStepFromItsStartAndLeavesOutItsEnd)
{
    const struct {
        int x, y;
    } ends[] = {{25, 20}, {20, 25}, {15, 20}, {20, 15}, {25, 25}, {15, 13},
                {27, 23}, {14, 26}, {21, 30}, {10, 19}, {20, 20}};
    for (const auto& end : ends) {
        SCOPED_TRACE(testing::Message() << "to " << end.x << ", " << end.y);
        PixelCanvas canvas(40, 40);
        canvas.setPenColor(kBlack);
        canvas.moveTo(20, 20);
        canvas.lineTo(end.x, end.y);
        const int dx = end.x - 20, dy = end.y - 20;
        const int steps = std::max(std::abs(dx), std::abs(dy));
        // The axis with the larger difference advances one pixel per step. A tie counts as x,
        // which makes no difference on a 45-degree line.
        const bool xMajor = std::abs(dx) >= std::abs(dy);
        int drawn = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                drawn += canvas.pixel(x, y) == kBlack;
        EXPECT_EQ(drawn, steps);
        // When the end is the start, nothing is drawn, so the start pixel checked next would
        // rightly be white.
        if (steps == 0)
            continue;
        EXPECT_EQ(canvas.pixel(20, 20), kBlack);
        EXPECT_EQ(canvas.pixel(end.x, end.y), kWhite);
        // One pixel on each step of the major axis, each within one of the exact line.
        for (int i = 0; i < steps; ++i) {
            const int major = 20 + (xMajor ? (dx > 0 ? i : -i) : (dy > 0 ? i : -i));
            int found = 0;
            for (int minor = 0; minor < 40; ++minor) {
                const int x = xMajor ? major : minor, y = xMajor ? minor : major;
                if (canvas.pixel(x, y) != kBlack)
                    continue;
                ++found;
                // On the way to (27, 23), step 3 is exactly at 20 + 3 * 3 / 7 = 21.29, so row 21
                // passes. At an exact half, either neighbour does.
                const double exact = 20 + double(xMajor ? dy : dx) * i / steps;
                EXPECT_LE(std::abs(minor - exact), 0.5) << x << ", " << y;
            }
            EXPECT_EQ(found, 1) << "step " << i;
        }
    }
}

TEST(PixelCanvas, LineStartsAtTheEndOfThePreviousLine)
{
    PixelCanvas canvas(16, 16);
    canvas.moveTo(2, 2);
    // The corner (6, 2) is this line's end and is left out. The next line draws it as its own
    // start, so the corner has no gap.
    canvas.lineTo(6, 2);
    canvas.lineTo(6, 6);
    for (int x = 2; x <= 6; ++x)
        EXPECT_EQ(canvas.pixel(x, 2), kBlack) << x;
    for (int y = 3; y <= 5; ++y)
        EXPECT_EQ(canvas.pixel(6, y), kBlack) << y;
    EXPECT_EQ(canvas.pixel(6, 6), kWhite);
}

// Drawing on a small surface must give exactly the window of the same drawing on a surface
// large enough to hold it whole.
TEST(PixelCanvas, ClipsShapesToTheWindowOfTheWholeDrawing)
{
    // Coordinates from -30 to 70 plus the margin become 70 to 170, well within the 240 by 230
    // surface, so nothing drawn on the large canvas is clipped.
    constexpr int w = 40, h = 30, margin = 100;
    // The fixed seed gives the same shapes on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> coordinate(-30, 70);
    for (int round = 0; round < 300; ++round) {
        int c[4];
        // The corners are drawn independently, so boxes may come out reversed or empty as well.
        for (int& v : c)
            v = coordinate(random);
        PixelCanvas small(w, h), whole(w + 2 * margin, h + 2 * margin);
        for (PixelCanvas* canvas : {&small, &whole}) {
            const int shift = canvas == &whole ? margin : 0;
            canvas->setBrushColor(kRed);
            switch (round % 3) {
            case 0: canvas->ellipse(c[0] + shift, c[1] + shift, c[2] + shift, c[3] + shift); break;
            case 1:
                canvas->rectangle(c[0] + shift, c[1] + shift, c[2] + shift, c[3] + shift);
                break;
            default:
                canvas->moveTo(c[0] + shift, c[1] + shift);
                canvas->lineTo(c[2] + shift, c[3] + shift);
            }
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(small.pixel(x, y), whole.pixel(x + margin, y + margin))
                    << "shape " << round % 3 << " (" << c[0] << ", " << c[1] << ", " << c[2] << ", "
                    << c[3] << ") at " << x << ", " << y;
    }
}

TEST(PixelCanvas, DrawingFarOffTheSurfaceChangesNothing)
{
    // The columns INT_MAX - 9 and INT_MIN + 10 are 20 apart only modulo 2^32; as plain numbers
    // they would span the whole width of the surface. A shape whose extent doesn't fit a 32-bit
    // int must draw nothing, even the diagonal from INT_MIN to INT_MAX, which would pass through
    // the surface.
    const std::function<void(Canvas&)> drawings[] = {
        [](Canvas& c) { c.ellipse(INT_MAX - 20, 390, INT_MAX, 410); },
        [](Canvas& c) { c.ellipse(INT_MIN, INT_MIN, INT_MIN + 20, INT_MIN + 20); },
        // Corners that wrapped past 2^31 to opposite ends of the range.
        [](Canvas& c) { c.ellipse(INT_MAX - 9, 390, INT_MIN + 10, 410); },
        [](Canvas& c) { c.ellipse(INT_MIN, INT_MIN, INT_MAX, INT_MAX); },
        [](Canvas& c) { c.rectangle(INT_MAX - 9, 390, INT_MIN + 10, 410); },
        [](Canvas& c) {
            c.moveTo(INT_MAX - 5, 400);
            c.lineTo(INT_MIN + 4, 400);
        },
        [](Canvas& c) {
            c.moveTo(INT_MIN, INT_MIN);
            c.lineTo(INT_MAX, INT_MAX);
        },
        // Robots whose box wraps: 214748320 * 10 + 400 is 48 below 2^31, ten units more is beyond.
        [](Canvas& c) { drawRobot(214748320.0f, 0, 0, 255, 0, 0, c, 10); },
        [](Canvas& c) { drawRobot(0, -214748400.0f, 0, 255, 0, 0, c, 10); },
    };
    for (std::size_t i = 0; i < std::size(drawings); ++i) {
        SCOPED_TRACE(i);
        PixelCanvas canvas(1008, 720);
        canvas.setBrushColor(kRed);
        drawings[i](canvas);
        EXPECT_EQ(pixelsOtherThan(canvas, kWhite), 0);
    }
}

TEST(PixelCanvas, ShapeLargerThanTheSurfaceCoversIt)
{
    PixelCanvas canvas(100, 80);
    canvas.setBrushColor(kRed);
    // The surface lies deep inside the ellipse, so not one black outline pixel may appear.
    canvas.ellipse(-100000, -100000, 100000, 100000);
    EXPECT_EQ(pixelsOtherThan(canvas, kRed), 0);
}

// A rectangle over the whole surface leaves nothing of what was drawn before it. Repeating
// the last one (the usual wipe) repaints only what was drawn since, and must still leave
// exactly the surface the same rectangle leaves on a fresh canvas.
TEST(PixelCanvas, RepeatedCoverLeavesWhatItLeavesOnAFreshSurface)
{
    using Drawing = std::function<void(Canvas&)>;
    const Drawing wipe = [](Canvas& c) { clearSurface(c); };
    // Each cover sets both colours itself, since the drawings in between change the brush.
    const auto cover = [](Color brush, Box box) {
        return Drawing([=](Canvas& c) {
            c.setBrushColor(brush);
            c.setPenColor(kBlack);
            c.rectangle(box.x1, box.y1, box.x2, box.y2);
        });
    };
    // World (-38, -38) is pixel (20, 20) on this 64 x 48 surface.
    const auto robot = [](float x, float y) {
        // The inner lambda copies its arguments, because it runs long after this helper has
        // returned.
        return Drawing([=](Canvas& c) { drawRobot(x, y, 0.7f, 255, 0, 0, c, 1); });
    };
    const auto shape = [](Box box, bool ellipse) {
        return Drawing([=](Canvas& c) {
            c.setBrushColor(kRed);
            if (ellipse)
                c.ellipse(box.x1, box.y1, box.x2, box.y2);
            else
                c.rectangle(box.x1, box.y1, box.x2, box.y2);
        });
    };
    const auto line = [](Box ends) {
        return Drawing([=](Canvas& c) {
            c.moveTo(ends.x1, ends.y1);
            c.lineTo(ends.x2, ends.y2);
        });
    };
    // The last step of each case is the cover under test. In the case with a larger cover, that
    // cover's frame lies off the surface and leaves plain white, so the final wipe must write its
    // whole black frame again, not just repaint where the last robot was.
    const struct {
        const char* name;
        std::vector<Drawing> steps;
    } cases[] = {
        {"nothing between", {wipe, wipe}},
        {"a robot between", {wipe, robot(-38, -38), wipe}},
        {"two rounds, elsewhere each time",
         {wipe, robot(-38, -38), wipe, robot(-36, -37.5f), wipe}},
        {"shapes over every edge",
         {wipe, shape({-5, -5, 10, 10}, true), shape({55, 40, 70, 60}, true),
          line({-10, 20, 80, 30}), line({63, 60, 62, -9}), shape({30, -3, 40, 2}, false), wipe}},
        {"a rectangle inside", {wipe, shape({5, 5, 20, 20}, false), wipe}},
        {"a cover in other colours between",
         {wipe, robot(-38, -38), cover(kRed, {0, 0, 64, 48}), wipe}},
        {"a larger cover in the same colours between",
         {wipe, robot(-38, -38), cover(kWhite, {-1, -1, 65, 49}), robot(-36, -37.5f), wipe}},
        {"another cover repeated",
         {cover(kRed, {-3, -3, 70, 50}), line({0, 0, 64, 48}), cover(kRed, {-3, -3, 70, 50})}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        PixelCanvas canvas(64, 48), fresh(64, 48);
        for (const Drawing& step : test.steps)
            step(canvas);
        // Only the last step runs on the fresh canvas, which shows what the cover leaves with no
        // history before it.
        test.steps.back()(fresh);
        int differing = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                differing += canvas.pixel(x, y) != fresh.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST(PixelCanvas, ResizeKeepsEveryPixelInPlaceWithWhiteNewRoomAndTheNextWipeCoversAll)
{
    PixelCanvas canvas(100, 80);
    clearSurface(canvas);
    canvas.setBrushColor(kRed);
    canvas.rectangle(90, 70, 100, 80); // the bottom right corner, over the frame
    // This copy, with the frame and the red corner, is the reference for the pixels that must
    // survive each resize.
    const PixelCanvas drawn = canvas;

    const struct {
        int width, height;
    } sizes[] = {{150, 120}, {60, 50}, {100, 80}};
    // A pixel once cut off is lost: after 60 x 50, the return to 100 x 80 keeps only 60 by 50 of
    // the old drawing and must show white beyond, even where the red corner was.
    int keptWidth = 100, keptHeight = 80; // what has stayed on the surface through every size
    for (const auto& size : sizes) {
        canvas.resize(size.width, size.height);
        keptWidth = std::min(keptWidth, size.width);
        keptHeight = std::min(keptHeight, size.height);
        ASSERT_EQ(canvas.width(), size.width);
        ASSERT_EQ(canvas.height(), size.height);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                ASSERT_EQ(canvas.pixel(x, y),
                          x < keptWidth && y < keptHeight ? drawn.pixel(x, y) : kWhite)
                    << size.width << "x" << size.height << " at " << x << ", " << y;
    }

    // The wipe is the one before the resizes, yet it must write the room they emptied.
    clearSurface(canvas);
    PixelCanvas fresh(100, 80);
    clearSurface(fresh);
    // Raw words are compared, so the opaque byte has to match as well as the colour.
    EXPECT_TRUE(std::equal(canvas.bits(), canvas.bits() + 100 * 80, fresh.bits()));
}

TEST(PixelCanvas, DirtyListenerFiresOncePerBurstUntilTheChangesAreTaken)
{
    PixelCanvas canvas(32, 32);
    int fired = 0;
    canvas.setDirtyListener([&] { ++fired; });
    canvas.setBrushColor(kRed);
    canvas.moveTo(3, 3);
    EXPECT_EQ(fired, 0) << "setting colours or the pen position draws nothing";
    // The robot's first change notifies. The wipe after it stays silent, because that change
    // hasn't been taken yet.
    drawRobot(0, 0, 0, 1, 2, 3, canvas, 1);
    clearSurface(canvas);
    EXPECT_EQ(fired, 1);
    // Taking the changes doesn't notify by itself but arms the listener again, so of the line and
    // the ellipse below only the first fires it.
    canvas.takeChanged();
    EXPECT_EQ(fired, 1);
    canvas.moveTo(1, 1);
    canvas.lineTo(5, 5);
    canvas.ellipse(1, 1, 9, 9);
    EXPECT_EQ(fired, 2);
}

TEST(PixelCanvas, TakeChangedBoundsEveryPixelDrawnSinceTheLastTake)
{
    constexpr int kWidth = 1008, kHeight = 720;
    const PixelArea whole{0, 0, kWidth, kHeight};
    // A robot at world (x, y) covers pixels x * 10 + 390 to x * 10 + 409, and its heading line
    // (to the right) ends at x * 10 + 410.
    auto robot = [](float x, float y) {
        return [x, y](PixelCanvas& canvas) { drawRobot(x, y, 0, 255, 0, 0, canvas, 1); };
    };
    auto both = [](auto first, auto second) {
        return [first, second](PixelCanvas& canvas) {
            first(canvas);
            second(canvas);
        };
    };
    const auto nothing = [](PixelCanvas&) {};
    // Each bound follows from the robots' boxes: two robots over columns 90 to 110 and 890 to 910
    // need 911 - 90 = 821 columns. At (61, 32.5) the box starts at (1000, 715), and only 8 columns
    // and 5 rows are still on the surface. A wipe like the last may report no more than the
    // robot's area, not the whole surface.
    const struct {
        const char* name;
        std::function<void(PixelCanvas&)> before, drawing;
        PixelArea bound; // the area taken lies within it
    } cases[] = {
        {"one robot", nothing, robot(0, 0), {390, 390, 21, 20}},
        {"two far apart", nothing, both(robot(-30, -30), robot(50, 25)), {90, 90, 821, 570}},
        {"a wipe", robot(0, 0), clearSurface, whole},
        {"a wipe like the last: what was drawn since",
         both(clearSurface, robot(0, 0)),
         clearSurface,
         {390, 390, 21, 20}},
        {"a robot across the left edge", nothing, robot(-40, 0), {0, 390, 11, 20}},
        {"a robot across the bottom right corner", nothing, robot(61, 32.5f), {1000, 715, 8, 5}},
        {"a robot off the surface", nothing, robot(-100, 0), {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        PixelCanvas canvas(kWidth, kHeight);
        test.before(canvas);
        // Discards what the preparation changed, so that the next take covers only the drawing
        // under test.
        canvas.takeChanged();
        // Copied, because the drawing overwrites the canvas's own words.
        const std::vector<std::uint32_t> before(canvas.bits(), canvas.bits() + kWidth * kHeight);
        test.drawing(canvas);
        const PixelArea taken = canvas.takeChanged();
        EXPECT_TRUE(canvas.takeChanged().empty()) << "taken once";

        // The bounds of the pixels that differ, inclusive.
        int left = kWidth, top = kHeight, right = -1, bottom = -1;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const std::size_t at = std::size_t(y) * kWidth + std::size_t(x);
                if (canvas.bits()[at] == before[at])
                    continue;
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
        // With right still at -1 no pixel changed, and the area taken must then be empty.
        if (right < 0) {
            EXPECT_TRUE(taken.empty());
            EXPECT_TRUE(test.bound.empty());
            continue;
        }
        // The area is held from both sides: it must contain every changed pixel, yet stay within
        // the bound. right and bottom are inclusive, while left + width is one past the last
        // column, hence the strict comparisons.
        EXPECT_LE(taken.left, left);
        EXPECT_LE(taken.top, top);
        EXPECT_GT(taken.left + taken.width, right);
        EXPECT_GT(taken.top + taken.height, bottom);
        EXPECT_GE(taken.left, test.bound.left);
        EXPECT_GE(taken.top, test.bound.top);
        EXPECT_LE(taken.left + taken.width, test.bound.left + test.bound.width);
        EXPECT_LE(taken.top + taken.height, test.bound.top + test.bound.height);
    }
}

} // namespace
} // namespace vendrik
