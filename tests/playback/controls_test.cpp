// SPDX-License-Identifier: MIT
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playback/controls.h"
#include "playback/playback.h"
#include "support/fake_window.h"
#include "support/log_text.h"
#include "support/temp_directory.h"

namespace vendrik {
namespace {

using test::logRecord;

class ControlsTest : public ::testing::Test {
protected:
    test::TempDirectory dir;
    test::FakeWindow window; // ticks show what "play" opened
    PlaybackState& state = window.playbackState();
    test::FakeTimer& timer = window.timer1;
};

TEST_F(ControlsTest, PlayOpensTheGivenNameAndSwitchesTheTimerOnAtItsInterval)
{
    timer.ms = 80;
    playLogFile(dir.write("chosen.txt", logRecord({"1", "11"})), timer, state);
    EXPECT_TRUE(timer.on);
    EXPECT_EQ(timer.ms, 80u);
    window.tick();
    ASSERT_EQ(window.memo.size(), 1u);
    EXPECT_EQ(window.memo[0].substr(0, 5), "1 11 ");
}

TEST_F(ControlsTest, PlayOnANameThatCannotBeOpenedStillSwitchesTheTimerOnUntilTheNextTick)
{
    for (const std::string& name :
         {std::string(), (dir.path() / "missing.txt").string(), dir.path().string()}) {
        SCOPED_TRACE(name);
        window = test::FakeWindow{};
        playLogFile(name, timer, state);
        EXPECT_EQ(state.playbackFile, nullptr);
        EXPECT_TRUE(timer.on);
        window.tick();
        EXPECT_FALSE(timer.on);
        EXPECT_TRUE(window.memo.empty());
        EXPECT_TRUE(window.recording().robots().empty());
        EXPECT_TRUE(window.messages.empty());
    }
}

TEST_F(ControlsTest, PlayAgainStartsOverFromTheBeginningOfTheFile)
{
    const std::string name =
        dir.write("log.txt", logRecord({"1", "0"}) + logRecord({"2", "1"}) + logRecord({"3", "2"}));
    playLogFile(name, timer, state);
    window.tick();
    window.tick();
    playLogFile(name, timer, state);
    window.tick(); // 2 + 1 differs from 1: reads on to frame 2
    std::vector<std::string> tags;
    for (const auto& line : window.memo)
        tags.push_back(line.substr(0, 3));
    EXPECT_EQ(tags, (std::vector<std::string>{"1 0", "2 1", "1 0", "2 1"}));
}

TEST_F(ControlsTest, PauseCaptionFollowsTheOldCaptionNotTheTimer)
{
    // Before anything was played: the timer goes on with no file, the next tick turns it off.
    std::string caption = togglePause(timer, "pause");
    EXPECT_EQ(caption, "resume");
    EXPECT_TRUE(timer.on);
    window.tick();
    EXPECT_FALSE(timer.on);

    // After "play" the timer runs while the caption still says "resume": the next click pauses
    // and says "pause".
    playLogFile(dir.write("log.txt", logRecord({"1"})), timer, state);
    EXPECT_TRUE(timer.on);
    caption = togglePause(timer, caption);
    EXPECT_FALSE(timer.on);
    EXPECT_EQ(caption, "pause");

    EXPECT_EQ(togglePause(timer, "Pause"), "pause"); // compared byte for byte
    EXPECT_TRUE(timer.on);
}

TEST_F(ControlsTest, FastHalvesRoundingDownButNeverBelowOneAndSlowDoublesModulo2To32)
{
    std::vector<std::uint32_t> intervals;
    for (int click = 0; click < 7; ++click) {
        playFaster(timer);
        intervals.push_back(timer.ms);
    }
    EXPECT_EQ(intervals, (std::vector<std::uint32_t>{20, 10, 5, 2, 1, 1, 1}));
    EXPECT_FALSE(timer.on); // the rate changes whether or not the timer runs

    const struct {
        std::uint32_t before;
        std::uint32_t slower;
        std::uint32_t faster;
    } cases[] = {
        {0, 0, 1}, // 0 (from the command line, or doubling 2^31) stalls; "fast" revives it
        {1, 2, 1},
        {2, 4, 1},
        {3, 6, 1},
        {5, 10, 2},
        {40, 80, 20},
        {0x80000000u, 0, 0x40000000u},
        {0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu},
        {3000000000u, 1705032704u, 1500000000u},
    };
    for (const auto& c : cases) {
        timer.on = true;
        timer.ms = c.before;
        playSlower(timer);
        EXPECT_EQ(timer.ms, c.slower) << c.before;
        timer.ms = c.before;
        playFaster(timer);
        EXPECT_EQ(timer.ms, c.faster) << c.before;
        EXPECT_TRUE(timer.on);
    }
}

} // namespace
} // namespace vendrik
