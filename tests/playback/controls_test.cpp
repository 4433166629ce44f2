#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playback/playback.h"
#include "playback_fakes.h"

namespace vendrik {
namespace {

using fakes::FakeWindow;
using fakes::record;
using fakes::TempDir;

class ControlsTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeWindow window;
    PlaybackState state;
};

TEST_F(ControlsTest, ChoosingShowsTheConfirmedNameAndCancellingKeepsTheEarlierChoice)
{
    window.dialogAnswer = "/logs/run one.txt";
    chooseLogFile(window);
    EXPECT_EQ(window.edit1, "/logs/run one.txt");
    window.dialogAnswer.reset();
    chooseLogFile(window);
    EXPECT_EQ(window.edit1, "/logs/run one.txt");
    EXPECT_EQ(window.openDialogFileName(), "/logs/run one.txt");
}

TEST_F(ControlsTest, PlayOpensTheNameLastConfirmedInTheDialogNotEdit1)
{
    window.dialogAnswer = dir.write("chosen.txt", record({"1", "11"}));
    chooseLogFile(window);
    window.edit1 = dir.write("typed.txt", record({"1", "22"}));
    window.timer1.ms = 80;
    playLogFile(window, state);
    EXPECT_TRUE(window.timer1.on);
    EXPECT_EQ(window.timer1.ms, 80u);
    EXPECT_EQ(window.caption, "pause");
    playbackTick(window, state);
    ASSERT_EQ(window.memo.size(), 1u);
    EXPECT_EQ(window.memo[0].substr(0, 5), "1 11 ");
}

TEST_F(ControlsTest, PlayOnANameThatCannotBeOpenedStillSwitchesTheTimerOnUntilTheNextTick)
{
    for (const std::string& name :
         {std::string(), (dir.path() / "missing.txt").string(), dir.path().string()}) {
        SCOPED_TRACE(name);
        window = FakeWindow{};
        state = PlaybackState{};
        window.dialogName = name;
        playLogFile(window, state);
        EXPECT_EQ(state.playbackFile, nullptr);
        EXPECT_TRUE(window.timer1.on);
        playbackTick(window, state);
        EXPECT_FALSE(window.timer1.on);
        EXPECT_TRUE(window.memo.empty());
        EXPECT_TRUE(window.surface.robots.empty());
        EXPECT_TRUE(window.messages.empty());
    }
}

TEST_F(ControlsTest, PlayAgainStartsOverFromTheBeginningOfTheFile)
{
    window.dialogName =
        dir.write("log.txt", record({"1", "0"}) + record({"2", "1"}) + record({"3", "2"}));
    playLogFile(window, state);
    playbackTick(window, state);
    playbackTick(window, state);
    playLogFile(window, state);
    playbackTick(window, state); // 2 + 1 differs from 1: reads on to frame 2
    std::vector<std::string> tags;
    for (const auto& line : window.memo)
        tags.push_back(line.substr(0, 3));
    EXPECT_EQ(tags, (std::vector<std::string>{"1 0", "2 1", "1 0", "2 1"}));
}

TEST_F(ControlsTest, PauseCaptionFollowsTheOldCaptionNotTheTimer)
{
    // Before anything was played: the timer goes on with no file, the next tick turns it off.
    togglePause(window);
    EXPECT_EQ(window.caption, "resume");
    EXPECT_TRUE(window.timer1.on);
    playbackTick(window, state);
    EXPECT_FALSE(window.timer1.on);
    EXPECT_EQ(window.caption, "resume");

    // "play" leaves the caption as it is; the next click pauses and says "pause".
    window.dialogName = dir.write("log.txt", record({"1"}));
    playLogFile(window, state);
    EXPECT_TRUE(window.timer1.on);
    EXPECT_EQ(window.caption, "resume");
    togglePause(window);
    EXPECT_FALSE(window.timer1.on);
    EXPECT_EQ(window.caption, "pause");

    window.caption = "Pause"; // compared byte for byte
    togglePause(window);
    EXPECT_EQ(window.caption, "pause");
    EXPECT_TRUE(window.timer1.on);
}

TEST_F(ControlsTest, FastHalvesRoundingDownAndSlowDoublesModulo2To32)
{
    std::vector<std::uint32_t> intervals;
    for (int click = 0; click < 6; ++click) {
        playFaster(window);
        intervals.push_back(window.timer1.ms);
    }
    EXPECT_EQ(intervals, (std::vector<std::uint32_t>{20, 10, 5, 2, 1, 0}));
    EXPECT_FALSE(window.timer1.on); // the rate changes whether or not the timer runs

    const struct {
        std::uint32_t before;
        std::uint32_t slower;
        std::uint32_t faster;
    } cases[] = {
        {0, 0, 0},
        {1, 2, 0},
        {5, 10, 2},
        {40, 80, 20},
        {0x80000000u, 0, 0x40000000u},
        {0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu},
        {3000000000u, 1705032704u, 1500000000u},
    };
    for (const auto& c : cases) {
        window.timer1.on = true;
        window.timer1.ms = c.before;
        playSlower(window);
        EXPECT_EQ(window.timer1.ms, c.slower) << c.before;
        window.timer1.ms = c.before;
        playFaster(window);
        EXPECT_EQ(window.timer1.ms, c.faster) << c.before;
        EXPECT_TRUE(window.timer1.on);
    }
}

} // namespace
} // namespace vendrik
