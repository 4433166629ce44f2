// SPDX-License-Identifier: MIT
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robot/pixel_canvas.h"
#include "robot/recent_records.h"
#include "robot/roster.h"
#include "robot/viewer.h"

#include "support/recording_canvas.h"
#include "support/robot_at.h"

namespace vendrik {
namespace {

using namespace std::chrono_literals;
using Clock = Roster::Clock;

const Clock::time_point kStart{std::chrono::hours(1)};

robotProperties robotAt(std::int32_t tag, float x, float y, std::int32_t red = 0,
                        std::int32_t green = 0, std::int32_t blue = 255)
{
    return test::robotAt(tag, x, y, red, green, blue);
}

Moment live(Clock::duration after) { return {kStart + after, std::nullopt}; }
Moment tick(std::int64_t count, float frame = 0) { return {kStart, PlaybackTick{count, frame}}; }

TEST(Roster, KeepsOneEntryPerTagWithWhatItsNewestRecordSays)
{
    Roster roster;
    robotProperties robot = robotAt(7, 1, 2);
    roster.note(robot, live(0s));
    roster.note(robotAt(-3, 5, 6), live(0s));
    robot.x = 10;
    robot.heading = 1.5f;
    robot.colorRed = 256 + 5; // drawn as 5
    robot.colorGreen = -1;    // drawn as 255
    roster.note(robot, live(1s));
    // A place no drawing can use keeps the last good one; the rest is still new.
    robot.y = std::numeric_limits<float>::quiet_NaN();
    robot.heading = 2.5f;
    roster.note(robot, live(2s));

    ASSERT_EQ(roster.robots().size(), 2u);
    EXPECT_EQ(roster.robots()[0].tag, 7) << "in the order first seen";
    EXPECT_EQ(roster.robots()[1].tag, -3);
    const RobotSighting* seven = roster.find(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->x, 10);
    EXPECT_EQ(seven->y, 2);
    EXPECT_EQ(seven->heading, 2.5f);
    EXPECT_EQ(seven->color, 0xFFFF05u);
    EXPECT_EQ(seven->seen.at, kStart + 2s);
    EXPECT_EQ(roster.find(8), nullptr);
}

TEST(Roster, ListsTheFirstTagsUpToItsCapacityAndCountsTheRecordsOfOthers)
{
    Roster roster;
    for (std::int32_t tag = 0; tag < std::int32_t(Roster::kCapacity); ++tag)
        roster.note(robotAt(tag * 7919, 0, 0), live(0s)); // spread over the hash
    roster.note(robotAt(-1, 0, 0), live(0s));
    roster.note(robotAt(-1, 0, 0), live(0s));
    roster.note(robotAt(7919, 3, 4), live(1s)); // known: still followed
    EXPECT_EQ(roster.robots().size(), 4096u);
    EXPECT_EQ(roster.find(-1), nullptr);
    EXPECT_EQ(roster.unlistedRecords(), 2u);
    EXPECT_EQ(roster.find(7919)->x, 3);
    EXPECT_EQ(roster.find(7919 * (std::int32_t(Roster::kCapacity) - 1))->tag,
              7919 * (std::int32_t(Roster::kCapacity) - 1));

    roster.clear();
    EXPECT_TRUE(roster.robots().empty());
    EXPECT_EQ(roster.unlistedRecords(), 0u);
    roster.note(robotAt(-1, 0, 0), live(0s));
    EXPECT_NE(roster.find(-1), nullptr);
}

// A window with a roster, drawing on a pixel canvas in the exact view.
struct RosterWindow final : ViewerWindow {
    Canvas& canvas() override { return surface; }
    const View& view() const override { return exact; }
    RecentRecords* recentRecords() override { return &recent; }
    Roster* roster() override { return &robots; }
    bool memoryOn() const override { return false; }
    bool stopRequested() const override { return false; }

    PixelCanvas surface{200, 200};
    View exact{kDrawScale, 100, 100};
    RecentRecords recent;
    Roster robots;
};

TEST(Roster, AHiddenRobotIsListedButNeitherDrawnNorNotedAsDrawn)
{
    RosterWindow window;
    showRobot(window, robotAt(1, 0, 0));
    EXPECT_FALSE(window.robots.setHidden(2, true)) << "not seen yet";
    EXPECT_TRUE(window.robots.setHidden(1, true));
    EXPECT_TRUE(window.robots.setHidden(1, true));
    EXPECT_EQ(window.robots.hiddenCount(), 1) << "hiding twice counts once";
    window.surface.takeChanged();

    showRobot(window, robotAt(1, 5, 5), PlaybackTick{3, 12});
    EXPECT_TRUE(window.surface.takeChanged().empty()) << "nothing drawn";
    EXPECT_EQ(window.recent.count(), 1u);
    EXPECT_EQ(window.robots.find(1)->x, 5) << "still listed where it is";
    EXPECT_EQ(lastSeenText(*window.robots.find(1), kStart), "frame 12");

    showRobot(window, robotAt(2, -5, -5));
    EXPECT_FALSE(window.surface.takeChanged().empty());
    // Not drawn, so nothing objects to a heading that is not a number; the list sorts it last.
    robotProperties odd = robotAt(1, 5, 5);
    odd.heading = std::numeric_limits<float>::quiet_NaN();
    showRobot(window, odd);
    std::vector<RosterRow> rows;
    window.robots.rows(rows, RosterColumn::Heading, false, kStart);
    EXPECT_EQ(rows.back().robot.tag, 1);
    window.robots.rows(rows, RosterColumn::Heading, true, kStart);
    EXPECT_EQ(rows.front().robot.tag, 1);
    window.robots.setHidden(1, false);
    EXPECT_EQ(window.robots.hiddenCount(), 0);
    showRobot(window, robotAt(1, 5, 5));
    EXPECT_EQ(window.surface.pixel(150, 145), 0xFF0000u) << "drawn again, in its blue";
    EXPECT_EQ(window.recent.count(), 3u);
}

TEST(Roster, SortsItsRowsByEachColumnEitherWay)
{
    Roster roster;
    // Tag, colour, place, heading and sighting all in different orders.
    struct Robot {
        std::int32_t tag, red;
        float x, y, heading;
        Clock::duration seen;
        bool hidden;
    } robots[] = {
        {5, 30, 2, 9, 0.5f, 3s, false},
        {1, 20, 3, 7, -1, 1s, true},
        {9, 10, 1, 8, 2, 2s, false},
    };
    for (const Robot& r : robots) {
        robotProperties robot = robotAt(r.tag, r.x, r.y, r.red);
        robot.heading = r.heading;
        roster.note(robot, live(r.seen));
        roster.setHidden(r.tag, r.hidden);
    }
    const struct {
        RosterColumn column;
        std::vector<std::int32_t> ascending, descending;
    } cases[] = {
        {RosterColumn::Tag, {1, 5, 9}, {9, 5, 1}},
        {RosterColumn::Colour, {9, 1, 5}, {5, 1, 9}},
        {RosterColumn::X, {9, 5, 1}, {1, 5, 9}},
        {RosterColumn::Y, {1, 9, 5}, {5, 9, 1}},
        {RosterColumn::Heading, {1, 5, 9}, {9, 5, 1}},
        {RosterColumn::LastSeen, {1, 9, 5}, {5, 9, 1}},
        // Ties go by tag either way, so that equal rows keep their places.
        {RosterColumn::Hidden, {5, 9, 1}, {1, 5, 9}},
    };
    std::vector<RosterRow> rows;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.column));
        std::vector<std::int32_t> tags;
        roster.rows(rows, c.column, false, kStart + 3s);
        for (const RosterRow& row : rows)
            tags.push_back(row.robot.tag);
        EXPECT_EQ(tags, c.ascending);
        roster.rows(rows, c.column, true, kStart + 3s);
        tags.clear();
        for (const RosterRow& row : rows)
            tags.push_back(row.robot.tag);
        EXPECT_EQ(tags, c.descending);
    }
    // Greyed: not seen for over two seconds.
    roster.rows(rows, RosterColumn::Tag, false, kStart + 3500ms);
    EXPECT_TRUE(rows[0].stale);
    EXPECT_FALSE(rows[1].stale);
    EXPECT_FALSE(rows[2].stale);
    EXPECT_EQ(lastSeenText(rows[0].robot, kStart + 3500ms), "2.5 s ago");
}

TEST(Roster, InPlaybackARobotGoesStaleByTicks)
{
    Roster roster;
    roster.note(robotAt(1, 0, 0), tick(10));
    roster.note(robotAt(2, 0, 0), tick(60));
    EXPECT_FALSE(roster.stale(*roster.find(1), kStart + 1h)) << "a pause ages nothing";
    roster.note(robotAt(2, 0, 0), tick(61)); // 51 ticks on
    EXPECT_TRUE(roster.stale(*roster.find(1), kStart));
    EXPECT_FALSE(roster.stale(*roster.find(2), kStart));
}

// A robot of tag 1 in blue that moves right one pixel a step, from pixel column 10 on row 100,
// for `steps` steps, each 1/60 s live or one tick.
Roster movingRobot(TrailLength length, bool ticks, int steps)
{
    Roster roster;
    roster.setTrailLength(length);
    for (int i = 0; i < steps; ++i) {
        const robotProperties robot = robotAt(1, float(-39 + i * 0.1), -30);
        roster.note(robot, ticks ? tick(i) : live(std::chrono::microseconds(i * 1'000'000LL / 60)));
    }
    return roster;
}

TEST(Roster, DrawsATrailOfItsLengthFadingWithAgeAndNeverLonger)
{
    const struct {
        TrailLength length;
        bool ticks;
        int stepsPerUnit; // steps a second, or a tick
        int length_;      // seconds or ticks
    } cases[] = {
        {TrailLength::Short, false, 60, 2},
        {TrailLength::Long, false, 60, 10},
        {TrailLength::Short, true, 1, 50},
        {TrailLength::Long, true, 1, 250},
    };
    const View exact;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length_);
        const int lengthSteps = c.stepsPerUnit * c.length_;
        const int steps = lengthSteps * 3 / 2 + 1;
        const Roster roster = movingRobot(c.length, c.ticks, steps);
        const Clock::time_point now =
            kStart + std::chrono::microseconds((steps - 1) * 1'000'000LL / 60);
        PixelCanvas canvas(1008, 720);
        roster.drawTrails(canvas, exact, now);
        // Step i is drawn at column 10 + i; the newest at column 10 + steps - 1.
        const int newest = 10 + steps - 1;
        auto at = [&](int stepsOld) { return canvas.pixel(newest - stepsOld, 100); };
        EXPECT_EQ(at(lengthSteps * 5 / 4), kWhite) << "older than the trail";
        EXPECT_EQ(at(lengthSteps + 2), kWhite);
        const Color young = at(lengthSteps / 10), old = at(lengthSteps / 2);
        EXPECT_NE(old, kWhite);
        EXPECT_EQ(young >> 16, 0xFFu) << "blue";
        EXPECT_LT(young & 0xFF, old & 0xFF) << "fades toward white with age";
        EXPECT_LT(young & 0xFF, 0x40u);

        // However long the session, a trail keeps a bounded number of samples.
        test::RecordingCanvas recording;
        movingRobot(c.length, c.ticks, steps * 4)
            .drawTrails(recording, exact,
                        kStart + std::chrono::microseconds((steps * 4 - 1) * 1'000'000LL / 60));
        const auto calls = recording.calls();
        const auto lines = std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.starts_with("line");
        });
        EXPECT_GT(lines, 40);
        EXPECT_LT(lines, std::ptrdiff_t(Roster::kTrailSamples));
    }
}

TEST(Roster, ATrailFollowsAChangeOfViewAndStopsForHiddenRobotsRewindsAndOff)
{
    Roster roster = movingRobot(TrailLength::Short, true, 40);
    const View zoomed{20, 900, 700}; // robot step i at column 120 + 2 i, row 100
    PixelCanvas canvas(1008, 720);
    roster.drawTrails(canvas, zoomed, kStart);
    EXPECT_NE(canvas.pixel(120 + 2 * 20, 100), kWhite);
    EXPECT_EQ(canvas.pixel(120 + 2 * 20, 101), kWhite);

    auto drawsAnything = [&] {
        PixelCanvas fresh(1008, 720);
        roster.drawTrails(fresh, View{}, kStart);
        return !fresh.takeChanged().empty();
    };
    roster.setHidden(1, true);
    EXPECT_FALSE(drawsAnything());
    roster.setHidden(1, false);
    EXPECT_TRUE(drawsAnything());

    // A seek back: the path so far is not where the robot goes from here.
    roster.note(robotAt(1, 0, 0), tick(5));
    EXPECT_FALSE(drawsAnything()) << "one sample is no line";
    roster.note(robotAt(1, 1, 0), tick(6));
    PixelCanvas after(1008, 720);
    roster.drawTrails(after, View{}, kStart);
    EXPECT_EQ(after.pixel(10 + 20, 100), kWhite);
    EXPECT_NE(after.pixel(405, 400), kWhite);

    roster.setTrailLength(TrailLength::Long);
    EXPECT_FALSE(drawsAnything()) << "a new length starts afresh";
    roster.note(robotAt(1, 0, 0), tick(7));
    roster.note(robotAt(1, 1, 0), tick(8));
    EXPECT_TRUE(drawsAnything());
    roster.setTrailLength(TrailLength::Off);
    roster.note(robotAt(1, 2, 0), tick(9));
    EXPECT_FALSE(drawsAnything());
}

TEST(PickRobot, FindsTheNearestRobotWhereItIsOrWasJustDrawn)
{
    Roster roster;
    RecentRecords recent;
    const View exact;
    auto show = [&](const robotProperties& robot, Clock::time_point at) {
        recent.add(robot, at);
        roster.note(robot, {at, std::nullopt});
    };
    // Robot 1 moved from world (0, 0) to (6, 0) in the last 0.4 s, robot 4 stands just right of
    // it and robot 2 below; robot 3 passed (0, 20) a second ago.
    show(robotAt(3, 0, 20), kStart);
    show(robotAt(1, 0, 0), kStart + 600ms);
    show(robotAt(2, 3, 3), kStart + 600ms);
    show(robotAt(4, 8.5f, 0), kStart + 600ms);
    show(robotAt(1, 6, 0), kStart + 1s);
    show(robotAt(3, 30, 20), kStart + 1s);
    const Clock::time_point now = kStart + 1s;
    const struct {
        double x, y; // surface point
        std::optional<std::int32_t> tag;
    } cases[] = {
        {460, 400, 1},             // where it is
        {400, 400, 1},             // where it was drawn 0.4 s ago
        {460 - 10 - 4, 400, 1},    // within reach of its rim
        {460 - 10 - 4.5, 400, {}}, // beyond
        {472, 400, 1},             // nearer robot 1's rim than robot 4's
        {474, 400, 4},             // the other way round
        {430, 430, 2},
        {400, 600, {}}, // robot 3 was drawn there too long ago
        {700, 600, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(pickRobot(roster, &recent, exact, c.x, c.y, now), c.tag);
    }
    EXPECT_EQ(pickRobot(roster, nullptr, exact, 400, 400, now), std::nullopt);
    roster.setHidden(1, true);
    EXPECT_EQ(pickRobot(roster, &recent, exact, 460, 400, now), std::nullopt);
    EXPECT_EQ(pickRobot(roster, &recent, exact, 400, 400, now), std::nullopt);
    // Zoomed out, a robot is a dot and still picked near it.
    const View out{0.5, 400, 400};
    EXPECT_EQ(pickRobot(roster, &recent, out, 415 + 4, 410, now), 3);
}

} // namespace
} // namespace vendrik
