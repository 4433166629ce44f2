// SPDX-License-Identifier: MIT
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robot/recent_records.h"
#include "robot/robot.h"
#include "support/robot_at.h"

namespace vendrik {
namespace {

using namespace std::chrono_literals;
using Clock = RecentRecords::Clock;

// Checks the store of recently drawn records through the questions a window puts to it: which
// record lies under a pixel, what box a selection spans, and how many robots are out of sight.
// Tests fill their own store in drawing order, with times counted from this one instant, so ages
// are exact and nothing waits on the clock. Lookups go through a View, the exact one unless
// another is passed. The last test needs no store and formats hand-made records.
const Clock::time_point kStart = Clock::now();

// Records made without a tag share tag 0, so they count as one robot as long as their colour
// matches too.
robotProperties robotAt(float x, float y, std::int32_t tag = 0, std::int32_t red = 0)
{
    return test::robotAt(tag, x, y, red, 0, 0);
}

// The tag of the record the readout finds at the pixel of world point (x, y).
std::int32_t tagAt(const RecentRecords& recent, double x, double y, const View& view = {})
{
    // Floor, not a plain cast, picks the pixel: a cast rounds toward zero and would put -0.5 in
    // pixel 0 instead of -1.
    const auto found =
        recent.at(int(std::floor(view.pixelX(x))), int(std::floor(view.pixelY(y))), view);
    return found ? found->tag : -1;
}

TEST(RecentRecords, TheNewestRecordWinsAtAPlaceAndAWipeTakesAllOffTheSurface)
{
    RecentRecords recent;
    recent.add(robotAt(0, 0, 1), kStart);
    // With radius 1 at 10 pixels a unit, the first covers pixels 390 to 410 and this one 395 to
    // 415. Pixel 400 lies in both, pixel 392 (x = -0.8) only in the first.
    recent.add(robotAt(0.5f, 0, 2), kStart); // overlaps the first on its right
    recent.add(robotAt(30, 0, 3), kStart);
    EXPECT_EQ(tagAt(recent, 0, 0), 2);
    EXPECT_EQ(tagAt(recent, -0.8, 0), 1);  // only the first reaches there
    EXPECT_EQ(tagAt(recent, 30.9, 0), 3);  // the rim
    EXPECT_EQ(tagAt(recent, 31.6, 0), -1); // beyond it
    EXPECT_EQ(tagAt(recent, 15, 15), -1);

    // Zoomed out far, a robot is a dot and still found under it.
    const View far{0.01, 504, 360};
    // At 0.01 pixels a unit all three robots fall in pixel 504 (x = 30 gives 504.3), so the newest
    // of them must win.
    EXPECT_EQ(tagAt(recent, 30, 0, far), 3);

    recent.wipe();
    EXPECT_EQ(tagAt(recent, 0, 0), -1);
    recent.add(robotAt(0, 0, 4), kStart);
    EXPECT_EQ(tagAt(recent, 0, 0), 4);
    // The count runs on through a wipe: three records before it and one after.
    EXPECT_EQ(recent.count(), 4u);
}

TEST(RecentRecords, KeepsOnlyTheNewestRecordsUpToItsCapacity)
{
    RecentRecords recent;
    const int extra = 10;
    for (int i = 0; i < int(RecentRecords::kCapacity) + extra; ++i)
        recent.add(robotAt(float(i) * 3, 0, i), kStart);
    const auto box = recent.bounds({});
    ASSERT_TRUE(box);
    // Tags 0 to 9 have dropped out, so tag 10 at x = 30 is leftmost and its rim is at 29. The
    // last, tag 4105, stands at 12315 and ends at 12316.
    EXPECT_EQ(box->left, extra * 3 - 1);
    EXPECT_EQ(box->right, (4096 + extra - 1) * 3 + 1);
    EXPECT_EQ(tagAt(recent, 0, 0), -1) << "the oldest are gone";
    EXPECT_EQ(tagAt(recent, extra * 3, 0), extra);
}

TEST(RecentRecords, ASelectionTakesRecordsByAgeOrByNumber)
{
    RecentRecords recent;
    recent.add(robotAt(-50, -60), kStart);
    recent.add(robotAt(10, 20), kStart + 1s);
    recent.add(robotAt(-5, 40), kStart + 2s);
    recent.add(robotAt(70, 0), kStart + 3s);
    const struct {
        const char* name;
        // A start time, then a range of record numbers, counted from 0, that leaves out its end:
        // 1, 3 takes records 1 and 2. With time_point::min() no record is too old, so the numbers
        // alone decide.
        RecentRecords::Selection selection;
        WorldBox box;
    } cases[] = {
        {"all", {}, {-51, -61, 71, 41}},
        {"the last 2 s", {kStart + 1s}, {-6, -1, 71, 41}},
        {"numbers 1 and 2", {Clock::time_point::min(), 1, 3}, {-6, 19, 11, 41}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto box = recent.bounds(c.selection);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->left, c.box.left);
        EXPECT_EQ(box->top, c.box.top);
        EXPECT_EQ(box->right, c.box.right);
        EXPECT_EQ(box->bottom, c.box.bottom);
    }
    EXPECT_FALSE(recent.bounds({kStart + 4s})) << "all aged out";
    EXPECT_FALSE(recent.bounds({Clock::time_point::min(), 2, 2}));
}

TEST(RecentRecords, CountsRobotsByTagAndColourWhoseNewestRecordIsOutOfSight)
{
    // The exact view shows world x and y from -40 to 60.8 and -40 to 32 on 1008 x 720.
    const PixelArea area{0, 0, 1008, 720};
    // A robot is outside only when its whole circle is: at x = -40.5 it still reaches -39.5, past
    // the edge at -40, while at -41.1 it ends at -40.1.
    const struct {
        const char* name;
        std::vector<robotProperties> robots; // in the order drawn
        int outside;
    } cases[] = {
        {"all in sight", {robotAt(0, 0), robotAt(50, 25, 1)}, 0},
        {"one out to the right, one below", {robotAt(100, 0), robotAt(0, 80, 1)}, 2},
        {"back in sight at its newest record", {robotAt(100, 0), robotAt(10, 0)}, 0},
        {"gone out since", {robotAt(10, 0), robotAt(-100, 0)}, 1},
        {"same tag, another colour: two robots", {robotAt(100, 0, 7, 1), robotAt(100, 5, 7, 2)}, 2},
        {"partly in sight", {robotAt(-40.5f, 0), robotAt(0, 32.5f, 1)}, 0},
        {"just beyond the rim", {robotAt(-41.1f, 0)}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecentRecords recent;
        // All records of a case carry the same time, so the order of adding alone decides which is
        // a robot's newest.
        for (const robotProperties& robot : c.robots)
            recent.add(robot, kStart);
        EXPECT_EQ(recent.robotsOutside({}, View{}, area), c.outside);
        EXPECT_EQ(recent.robotsOutside({kStart + 1s}, View{}, area), 0) << "aged out";
    }
    // Zoomed out, the same robots come into sight.
    RecentRecords recent;
    recent.add(robotAt(100, 0), kStart);
    recent.add(robotAt(0, 80, 1), kStart);
    // At 2.5 pixels a unit the robots come to x = 504 + 250 = 754 and y = 360 + 200 = 560, both
    // within the area.
    EXPECT_EQ(recent.robotsOutside({}, centredOn(0.25, 0, 0, 504, 360), area), 0);
}

TEST(Readout, TellsTheRecordsNumbersInTheirShortestExactForm)
{
    const struct {
        // Each float is told in the fewest digits that read back as the same float: 0.7f gives
        // 0.7, not 0.699999988.
        float x, y, heading;
        std::int32_t tag;
        std::uint8_t red, green, blue;
        Clock::duration age;
        const char* text;
    } cases[] = {
        {1.5f, -0.1f, 1.5708f, 17, 255, 0, 128, 2340ms,
         "robot 17 at 1.5, -0.1 · heading 1.5708 · colour 255 0 128 · 2.3 s ago"},
        {0.7f, 100, 0, -3, 192, 192, 255, 0ms,
         "robot -3 at 0.7, 100 · heading 0 · colour 192 192 255 · 0.0 s ago"},
        {1e20f, 16777216.0f, -3.1415927f, 0, 0, 0, 0, 75s,
         "robot 0 at 1e+20, 16777216 · heading -3.1415927 · colour 0 0 0 · 75.0 s ago"},
    };
    for (const auto& c : cases) {
        const DrawnRecord record{kStart, 0, c.x, c.y, c.heading, 1, c.tag, c.red, c.green, c.blue};
        EXPECT_EQ(readoutText(record, kStart + c.age), c.text);
    }
}

} // namespace
} // namespace vendrik
