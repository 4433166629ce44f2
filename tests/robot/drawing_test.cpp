// SPDX-License-Identifier: MIT
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robot/pixel_canvas.h"
#include "robot/robot.h"

#include "support/expect_fp_error.h"
#include "support/recording_canvas.h"

namespace vendrik {
namespace {

using Calls = std::vector<std::string>;
using test::expectFloatingPointError;
using test::RecordingCanvas;

// Checks drawRobot and clearSurface through the calls they make on a canvas. A RecordingCanvas
// turns the calls into text, and the tests compare the list, so their order counts as much as
// their numbers. A table of robots pins the arithmetic from world units to pixels. Further tests
// feed positions and headings that must raise a floating-point error and check how much was drawn
// before it, once on a PixelCanvas as well.
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Inputs of one drawRobot call and the canvas calls it must make, in order. Heading is in radians
// and turns clockwise on the screen, because pixel rows count downward. The brush text gives the
// colour as hex digits, blue first and red last.
struct DrawCase {
    const char* name;
    float x, y, heading;
    std::uint8_t red, green, blue;
    float radius;
    Calls expected;
};

// Keeps pointer bytes out of the test's listed name.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class DrawRobot : public testing::TestWithParam<DrawCase> {};

TEST_P(DrawRobot, MakesExactlyTheseCanvasCalls)
{
    const DrawCase& c = GetParam();
    RecordingCanvas canvas;
    EXPECT_TRUE(drawRobot(c.x, c.y, c.heading, c.red, c.green, c.blue, canvas, c.radius));
    EXPECT_EQ(canvas.calls(), c.expected);
}

// A centre pixel is world * 10 + 400 cut toward zero; the ellipse box reaches radius * 10 to each
// side before the cut. In DiagonalHeading the line ends at 410 + 10 * cos(pi/4) = 417.07, cut to
// 417. In TruncatesNegativePixelsTowardZero the centre is about -0.5, so it becomes 0, the left
// edge -10.5 becomes -10 and the right edge 9.5 becomes 9. Case names end up in test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Robots, DrawRobot,
    testing::Values(
        DrawCase{"AtOriginHeadingRight",
                 0,
                 0,
                 0,
                 255,
                 0,
                 0,
                 1,
                 {"brush 0000FF", "pen 000000", "ellipse 390 390 410 410", "moveTo 400 400",
                  "lineTo 410 400"}},
        // Single-precision pi/2 lies just above pi/2: its cosine is slightly negative.
        DrawCase{"HeadingDownEndsJustLeftOfTheCentreColumn",
                 0,
                 0,
                 kPi / 2,
                 255,
                 0,
                 0,
                 1,
                 {"brush 0000FF", "pen 000000", "ellipse 390 390 410 410", "moveTo 400 400",
                  "lineTo 399 410"}},
        DrawCase{"HeadingUp",
                 0,
                 0,
                 -kPi / 2,
                 255,
                 0,
                 0,
                 1,
                 {"brush 0000FF", "pen 000000", "ellipse 390 390 410 410", "moveTo 400 400",
                  "lineTo 399 390"}},
        DrawCase{"HeadingLeft",
                 0,
                 0,
                 kPi,
                 255,
                 0,
                 0,
                 1,
                 {"brush 0000FF", "pen 000000", "ellipse 390 390 410 410", "moveTo 400 400",
                  "lineTo 390 399"}},
        // 0.7f is just below 0.7; single-precision arithmetic would give centre 407.
        DrawCase{"ComputesPixelsInDoublePrecision",
                 0.7f,
                 0,
                 0,
                 0,
                 0,
                 0,
                 1,
                 {"brush 000000", "pen 000000", "ellipse 396 390 416 410", "moveTo 406 400",
                  "lineTo 416 400"}},
        DrawCase{"TruncatesNegativePixelsTowardZero",
                 -40.05f,
                 0,
                 0,
                 0,
                 0,
                 0,
                 1,
                 {"brush 000000", "pen 000000", "ellipse -10 390 9 410", "moveTo 0 400",
                  "lineTo 9 400"}},
        DrawCase{"DiagonalHeading",
                 1,
                 2,
                 kPi / 4,
                 0,
                 0,
                 0,
                 1,
                 {"brush 000000", "pen 000000", "ellipse 400 410 420 430", "moveTo 410 420",
                  "lineTo 417 427"}},
        DrawCase{"PutsRedInTheLowByte",
                 0,
                 0,
                 0,
                 0,
                 128,
                 255,
                 1,
                 {"brush FF8000", "pen 000000", "ellipse 390 390 410 410", "moveTo 400 400",
                  "lineTo 410 400"}},
        DrawCase{"LineIsOneWorldUnitWhateverTheRadius",
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 3,
                 {"brush 000000", "pen 000000", "ellipse 370 370 430 430", "moveTo 400 400",
                  "lineTo 410 400"}},
        // 429496736 * 10 + 400 is 2^32 + 464: pixels beyond the 32-bit range wrap instead of failing.
        DrawCase{"WrapsPixelsBeyond32Bits",
                 429496736.0f,
                 0,
                 0,
                 0,
                 0,
                 0,
                 1,
                 {"brush 000000", "pen 000000", "ellipse 454 390 474 410", "moveTo 464 400",
                  "lineTo 474 400"}}),
    [](const testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// Brush and pen calls don't count, since setting a colour changes no pixel.
bool drawsShapes(const Calls& calls)
{
    for (const std::string& call : calls)
        if (call.starts_with("ellipse") || call.starts_with("moveTo") || call.starts_with("lineTo"))
            return true;
    return false;
}

TEST(DrawRobotPosition, UnconvertibleOneFailsBeforeAnythingIsDrawn)
{
    // 1e18f * 10 is about 1e19, above 2^63, so unlike the wrapping case in the table it doesn't
    // even fit a 64-bit integer. The last row has a good position and a NaN radius, which spoils
    // the ellipse box.
    const struct {
        float x, y, radius;
    } cases[] = {{kNaN, 0, 1},  {0, kNaN, 1},  {kInf, 0, 1},
                 {0, -kInf, 1}, {1e18f, 0, 1}, {0, 0, kNaN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " r " << c.radius);
        RecordingCanvas recording;
        expectFloatingPointError(FloatingPointError::Kind::InvalidOperation,
                                 [&] { drawRobot(c.x, c.y, 0, 1, 2, 3, recording, c.radius); });
        EXPECT_FALSE(drawsShapes(recording.calls()));

        // The same failure on real pixels: a new canvas is all white, so the listener count and
        // the raw words both show whether anything was touched.
        PixelCanvas pixels(1008, 720);
        int dirtyCalls = 0;
        pixels.setDirtyListener([&] { ++dirtyCalls; });
        expectFloatingPointError(FloatingPointError::Kind::InvalidOperation,
                                 [&] { drawRobot(c.x, c.y, 0, 1, 2, 3, pixels, c.radius); });
        EXPECT_EQ(dirtyCalls, 0);
        EXPECT_TRUE(std::all_of(pixels.bits(), pixels.bits() + 1008 * 720,
                                [](std::uint32_t word) { return word == 0xFFFFFFFFu; }));
    }
}

TEST(DrawRobotHeading, UnusableOneDrawsTheCircleButNotTheLine)
{
    // The position is good, so the circle and the moveTo come first; the error must arise before
    // the lineTo, which leaves exactly four calls. 0x1p53f is 2^53, the smallest magnitude
    // refused.
    for (float heading : {kNaN, kInf, -kInf, 0x1p53f, -0x1p53f, 1e30f}) {
        SCOPED_TRACE(heading);
        RecordingCanvas canvas;
        expectFloatingPointError(FloatingPointError::Kind::InvalidOperation,
                                 [&] { drawRobot(0, 0, heading, 255, 0, 0, canvas, 1); });
        EXPECT_EQ(canvas.calls(), (Calls{"brush 0000FF", "pen 000000", "ellipse 390 390 410 410",
                                         "moveTo 400 400"}));
    }
}

TEST(DrawRobotHeading, JustBelow2To53StillDrawsItsLine)
{
    RecordingCanvas canvas;
    // Floats just under 2^53 are 2^29 apart, so this heading is 2^53 - 2^29, the largest float
    // below the limit.
    drawRobot(0, 0, std::nextafter(0x1p53f, 0.0f), 255, 0, 0, canvas, 1);
    // A wrong count must end the test here, since back() on an empty list is undefined.
    ASSERT_EQ(canvas.calls().size(), 5u);
    EXPECT_TRUE(canvas.calls().back().starts_with("lineTo"));
}

TEST(DrawRobotRecord, PassesTheLowColourBytesAndTheRadius)
{
    robotProperties robot;
    robot.x = 1;
    robot.y = 2;
    robot.radius = 3;
    // Only the low eight bits reach the brush: 0x1FF gives FF, -256 ends in 00 and 0x7F80 gives
    // 80, hence 8000FF. The heading isn't set, and the line straight to the right shows that it
    // starts at 0.
    robot.colorRed = 0x1FF;
    robot.colorGreen = -256;
    robot.colorBlue = 0x7F80;
    RecordingCanvas canvas;
    EXPECT_TRUE(drawRobot(robot, canvas));
    EXPECT_EQ(canvas.calls(), (Calls{"brush 8000FF", "pen 000000", "ellipse 380 390 440 450",
                                     "moveTo 410 420", "lineTo 420 420"}));
}

TEST(DrawRobotRecord, FilledColoursOutOfByteRangeDrawAsTheirLowBytes)
{
    std::array<float, 25> values{};
    // Slots 1 to 3 are red, green and blue. 255.9 is cut to 255, or FF, where rounding would give
    // 256 and so 00; 256 itself keeps its low byte 00, and -1 gives FF.
    values[1] = 255.9f;
    values[2] = 256.0f;
    values[3] = -1.0f;
    robotProperties robot;
    fillRobotFromValues(robot, values);
    RecordingCanvas canvas;
    drawRobot(robot, canvas);
    ASSERT_FALSE(canvas.calls().empty());
    EXPECT_EQ(canvas.calls().front(), "brush FF00FF");
}

TEST(ClearSurface, DrawsAWhiteRectangleWithABlackPenOverTheWholeSurface)
{
    RecordingCanvas canvas;
    clearSurface(canvas);
    EXPECT_EQ(canvas.calls(), (Calls{"brush FFFFFF", "pen 000000", "rectangle 0 0 1008 720"}));
}

} // namespace
} // namespace vendrik
