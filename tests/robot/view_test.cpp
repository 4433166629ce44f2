// SPDX-License-Identifier: MIT
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robot/robot.h"
#include "robot/view.h"

#include "support/expect_fp_error.h"
#include "support/recording_canvas.h"

namespace vendrik {
namespace {

using test::expectFloatingPointError;
using test::RecordingCanvas;

// Checks the mapping from world to surface, pixel = world * scale + origin, and the drawing that
// goes through it. The default View is the exact one: it must give the same pixels and canvas
// calls as the fixed rule, with its truncation, wrapping and failures. Views made by zooming,
// panning, fitting or following may differ from it, yet must become the exact view again when they
// arrive at its scale and origin. Drawing is compared through a RecordingCanvas, which keeps the
// calls as text.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ExactView, MapsEveryCoordinateAsTheFixedRuleDoes)
{
    const struct {
        float world;
        int pixel;
    } cases[] = {
        {0, 400},
        {0.7f, 406},          // just below 0.7: 406.99999..., not 407
        {-40.05f, 0},         // -0.5 truncates toward zero
        {-40.15f, -1},        // -1.5 as well
        {-0.05f, 399},        // 399.5
        {2.5f, 425},          // exactly on a pixel
        {429496736.0f, 464},  // 2^32 + 464 wraps
        {-429496736.0f, 336}, // -2^32 + 336 wraps
        {123.456f, 1634},     // off the surface, no clamp
    };
    const View exact;
    EXPECT_TRUE(exact.exact());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.world);
        EXPECT_EQ(exact.toPixelX(c.world), c.pixel);
        EXPECT_EQ(exact.toPixelY(c.world), c.pixel);
        // The coordinate is widened to double before the arithmetic. In float, 0.7f * 10 would
        // round up to 7 and give pixel 407 instead of 406.
        EXPECT_EQ(exact.toPixelX(c.world),
                  truncateToInt(double(c.world) * kDrawScale + kDrawOrigin));
    }
    // 1e18 is a fine float, but times 10 it passes 2^63 and can't be converted.
    for (const float failing : {kNaN, 1e18f, -std::numeric_limits<float>::infinity()})
        expectFloatingPointError(FloatingPointError::Kind::InvalidOperation,
                                 [&] { exact.toPixelX(failing); });
}

TEST(ExactView, DrawsWithTheSameCallsAsTheFixedRule)
{
    const struct {
        float x, y, heading, radius;
    } robots[] = {{0, 0, 0, 1},
                  {0.7f, -40.05f, 1.5707964f, 1},
                  {1, 2, 0.7853982f, 3},
                  {-40.15f, 55, -3.1415927f, 1},
                  {429496736.0f, 0, 2, 1},
                  {5, 5, 0, 0}};
    for (const auto& r : robots) {
        SCOPED_TRACE(testing::Message() << r.x << ", " << r.y);
        RecordingCanvas fixed, viewed;
        // Without a View argument drawRobot uses the fixed rule, which makes this recording the
        // reference for the one below.
        drawRobot(r.x, r.y, r.heading, 1, 2, 3, fixed, r.radius);
        drawRobot(r.x, r.y, r.heading, 1, 2, 3, viewed, r.radius, View{});
        EXPECT_EQ(viewed.calls(), fixed.calls());
    }
}

TEST(View, ZoomAboutAPointKeepsThatPointWhereItIs)
{
    const View panned{25, -130, 77.5};
    const struct {
        View view;
        double factor, x, y;
        double zoomPercent;
    } cases[] = {
        {View{}, 1.25, 504, 360, 125},
        {View{}, 1 / 1.25, 0, 0, 80},
        {panned, 4, 1000, 5, 1000},
        {panned, 1e30, 300, 300, 1e5 * 100},    // held at the largest zoom
        {panned, 1e-30, 300, 300, 1e-12 * 100}, // and the smallest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.factor << " about " << c.x << ", " << c.y);
        const View zoomed = zoomedAbout(c.view, c.factor, c.x, c.y);
        // The world point under (x, y) before the zoom, found by inverting the mapping. For the
        // panned view and x = 1000 it is (1000 + 130) / 25 = 45.2; at four times the scale the
        // origin must become 1000 - 4520 = -3520 to hold it there.
        const double worldX = (c.x - c.view.originX) / c.view.scale;
        const double worldY = (c.y - c.view.originY) / c.view.scale;
        EXPECT_NEAR(zoomed.pixelX(worldX), c.x, 1e-6);
        EXPECT_NEAR(zoomed.pixelY(worldY), c.y, 1e-6);
        // The tolerance is relative because the expected percentages run from 1e-10 to 1e7.
        EXPECT_NEAR(zoomed.zoomPercent(), c.zoomPercent, c.zoomPercent * 1e-12);
        EXPECT_FALSE(zoomed.exact());
    }
}

TEST(View, ZoomingInAndOutAgainOrAskingForTheExactPlaceIsTheExactViewItself)
{
    View view;
    for (int i = 0; i < 7; ++i)
        view = zoomedAbout(view, 1.25, 333, 123);
    // 1 / 1.25 has no exact double, so seven steps in and seven out may leave a rounding error in
    // scale and origin. The result must count as exact all the same.
    for (int i = 0; i < 7; ++i)
        view = zoomedAbout(view, 1 / 1.25, 333, 123);
    EXPECT_TRUE(view.exact());
    // World (10.4, -4) lies at the middle of a 1008 x 720 surface.
    EXPECT_TRUE(centredOn(1, 10.4, -4, 504, 360).exact());
    // Centring on x = 10 needs an origin of 504 - 100 = 404 rather than 400, so the scale alone
    // does not make a view exact.
    EXPECT_FALSE(centredOn(1, 10, -4, 504, 360).exact());
    EXPECT_TRUE(panned(panned(View{}, 7, -3), -7, 3).exact());
}

TEST(View, CentredOnPutsTheWorldPointAtTheSurfacePoint)
{
    const View view = centredOn(2.5, 100, -100, 504, 360);
    // The first argument of centredOn is a zoom relative to the exact scale: 2.5 times 10 pixels a
    // unit.
    EXPECT_DOUBLE_EQ(view.scale, 25);
    EXPECT_DOUBLE_EQ(view.pixelX(100), 504);
    EXPECT_DOUBLE_EQ(view.pixelY(-100), 360);
}

TEST(View, PanningMovesEveryPointByTheDrag)
{
    const View before{40, 12, -7};
    const View after = panned(before, 31, -16);
    for (const double world : {-3.0, 0.0, 17.25}) {
        EXPECT_DOUBLE_EQ(after.pixelX(world), before.pixelX(world) + 31);
        EXPECT_DOUBLE_EQ(after.pixelY(world), before.pixelY(world) - 16);
    }
}

TEST(View, AFitShowsTheWholeBoxInsideTheMarginFillingOneDirection)
{
    const PixelArea area{0, 34, 1008, 614};
    const struct {
        const char* name;
        WorldBox box;
    } cases[] = {
        {"one robot at (100, 100)", {99, 99, 101, 101}},
        {"a wide row", {-500, -1, 500, 1}},
        {"a tall column", {3, -2000, 5, 40}},
        {"far apart", {-1e7, 5, 3e7, 6e6}},
        {"small", {0.25, 0.25, 0.251, 0.26}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const View view = fitted(c.box, area);
        const double left = view.pixelX(c.box.left), right = view.pixelX(c.box.right);
        const double top = view.pixelY(c.box.top), bottom = view.pixelY(c.box.bottom);
        // The slack of 1e-6 allows for rounding in a box that touches the margin exactly.
        const double m = kFitMarginPixels - 1e-6;
        EXPECT_GE(left, area.left + m);
        EXPECT_LE(right, (area.left + area.width) - m);
        EXPECT_GE(top, area.top + m);
        EXPECT_LE(bottom, (area.top + area.height) - m);
        // Centred, and as large as the margin lets it be.
        EXPECT_NEAR(left - area.left, area.left + area.width - right, 1e-6);
        EXPECT_NEAR(top - area.top, area.top + area.height - bottom, 1e-6);
        // Checking left and top is enough, since the centring above makes the opposite gaps equal.
        // The 2 x 2 box of one robot could have 960 / 2 = 480 pixels a unit across but only 566 /
        // 2 = 283 down, so it fills the height.
        const bool fillsWidth = std::fabs(left - (area.left + kFitMarginPixels)) < 1e-6;
        const bool fillsHeight = std::fabs(top - (area.top + kFitMarginPixels)) < 1e-6;
        EXPECT_TRUE(fillsWidth || fillsHeight);
    }
    EXPECT_DOUBLE_EQ(fitted({-500, -1, 500, 1}, area).pixelX(-500), 24) << "a margin of 24";
    // A single point cannot be filled: the largest zoom, centred.
    const View point = fitted({3, 4, 3, 4}, area);
    // A box without width or height sets no limit to the scale, so the largest zoom has to.
    EXPECT_DOUBLE_EQ(point.zoomPercent(), View::kMaxZoom * 100);
    EXPECT_DOUBLE_EQ(point.pixelX(3), 504);
    // The middle of the area, not of the surface: 34 + 614 / 2 = 341.
    EXPECT_DOUBLE_EQ(point.pixelY(4), 341);
}

TEST(ZoomedView, ScalesTheCircleAndTheLineButNeverBelowADot)
{
    const struct {
        const char* name;
        View view;
        float x, y, radius;
        // The line is one world unit long whatever the radius: with radius 0 at scale 20 it still
        // runs from 400 to 420. Far out, x = 3 maps to 505.5, so the centre is 505, the dot spans
        // 503 to 508, and the line ends at 505.5 + 0.5 = 506.
        const char *circle, *centre, *lineEnd;
    } cases[] = {
        {"twice the size", {20, 400, 400}, 1, 2, 1, "400 420 440 460", "420 440", "440 440"},
        {"the exact scale moved", {10, 450, 300}, 0, 0, 1, "440 290 460 310", "450 300", "460 300"},
        {"far out: a dot", {0.5, 504, 360}, 3, -3, 1, "503 356 508 361", "505 358", "506 358"},
        {"radius 0: a dot", {20, 400, 400}, 0, 0, 0, "398 398 403 403", "400 400", "420 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCanvas canvas;
        drawRobot(c.x, c.y, 0, 1, 2, 3, canvas, c.radius, c.view);
        // The order of calls is part of the check, and the brush text has blue first and red last:
        // 1, 2, 3 reads 030201.
        EXPECT_EQ(canvas.calls(), (std::vector<std::string>{"brush 030201", "pen 000000",
                                                            std::string("ellipse ") + c.circle,
                                                            std::string("moveTo ") + c.centre,
                                                            std::string("lineTo ") + c.lineEnd}));
    }
}

TEST(ZoomedView, FarOffRobotsNeitherWrapOntoTheSurfaceNorFailButNotANumberStillFails)
{
    // In the exact view this robot wraps onto the surface at x = 464.
    const View moved{10, 401, 400};
    RecordingCanvas canvas;
    drawRobot(429496736.0f, 0, 0, 1, 2, 3, canvas, 1, moved);
    const auto circle = canvas.robots().at(0);
    EXPECT_EQ(circle.x1, (1 << 27) - 2) << "held at 2^27, less half a dot";
    // The circle shrinks to a dot when its place is held; radius 1 at this scale would otherwise
    // be 20 pixels wide.
    EXPECT_EQ(circle.x2 - circle.x1, View::kDotPixels);

    // Beyond what the exact view can convert.
    RecordingCanvas far;
    // At 10 pixels a unit these are 1e19 and -1e19, for which the exact view raises an error; here
    // the place is held at the far limit instead.
    drawRobot(1e18f, -1e18f, 0, 1, 2, 3, far, 1, moved);
    EXPECT_EQ(far.robots().at(0).y1, -int(View::kFarPixel) - View::kDotPixels / 2);

    RecordingCanvas invalid;
    // Holding a place within limits must not swallow a NaN, be it in the position or in the
    // heading.
    expectFloatingPointError(FloatingPointError::Kind::InvalidOperation,
                             [&] { drawRobot(kNaN, 0, 0, 1, 2, 3, invalid, 1, moved); });
    expectFloatingPointError(FloatingPointError::Kind::InvalidOperation,
                             [&] { drawRobot(0, 0, kNaN, 1, 2, 3, invalid, 1, moved); });
}

TEST(FollowingView, KeepsTheScaleAndPutsThePointAtTheCentre)
{
    const struct {
        View view;
        double worldX, worldY;
    } cases[] = {
        {View{}, 50, -20},
        {View{30, -7, 12}, -1234.5, 0.25},
        {View{1e-9, 0, 0}, 4e11, -4e11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.worldX);
        const View followed = following(c.view, c.worldX, c.worldY, 504, 360);
        // Compared exactly, since following may change only the origin. For the second case that
        // is 504 + 1234.5 * 30 = 37539.
        EXPECT_EQ(followed.scale, c.view.scale);
        EXPECT_NEAR(followed.pixelX(c.worldX), 504, 1e-6);
        EXPECT_NEAR(followed.pixelY(c.worldY), 360, 1e-6);
    }
    // Where the exact view already puts the robot at the centre, it stays the exact view.
    EXPECT_TRUE(following(View{2 * kDrawScale, 0, 0}, 0, 0, 400, 400) != View{});
    // The origin comes to 400, 400 as in the exact view, but the scale of 12.5 keeps the two
    // apart.
    EXPECT_TRUE(following(zoomedAbout(View{}, 1.25, 3, 3), 0, 0, 400, 400) != View{});
    EXPECT_TRUE(following(panned(View{}, 5, 5), 0, 0, 400, 400).exact());
    const View zoomed{20, 1, 2};
    // Taking the NaN into the origin would leave a view that can place nothing, so the old view
    // comes back whole.
    EXPECT_EQ(following(zoomed, kNaN, 0, 400, 400), zoomed) << "no place, no move";
}

} // namespace
} // namespace vendrik
