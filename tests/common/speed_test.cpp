// SPDX-License-Identifier: MIT
// The speed button's readout and presets, and the meter that says when playback falls behind
// what was asked.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/speed.h"

namespace vendrik {
namespace {

using namespace std::chrono_literals;
using Clock = AchievedSpeed::Clock;
using std::chrono::microseconds;

TEST(SpeedText, TheTimersIntervalAsAMultipleOfTheStartingPeriod)
{
    for (const auto& [interval, text] :
         std::vector<std::pair<std::uint32_t, std::string>>{{40, "1×"},
                                                            {20, "2×"},
                                                            {80, "0.5×"},
                                                            {25, "1.6×"},
                                                            {10, "4×"},
                                                            {4, "10×"},
                                                            {1, "40×"},
                                                            {3, "13.3×"},
                                                            {160, "0.25×"},
                                                            {400, "0.1×"},
                                                            {41, "0.976×"},
                                                            {39, "1.03×"},
                                                            {40960, "0.000977×"},
                                                            {4294967295u, "0.00000000931×"},
                                                            {0, "stopped"}})
        EXPECT_EQ(timerSpeedText(interval), text) << interval << " ms";
}

TEST(SpeedText, AMultipleToThreeDigitsOrFewerAndMaxForAsFastAsItGoes)
{
    for (const auto& [multiple, digits, text] :
         std::vector<std::tuple<double, int, std::string>>{{1.6, 3, "1.6×"},
                                                           {0.9996, 3, "1×"},
                                                           {0.999, 3, "0.999×"},
                                                           {3.16666, 2, "3.2×"},
                                                           {12.51, 2, "13×"},
                                                           {0, 3, "max"}})
        EXPECT_EQ(speedText(multiple, digits), text) << multiple;
}

TEST(SpeedPresets, EachSetsTheIntervalItNames)
{
    for (const SpeedPreset& preset : kSpeedPresets) {
        if (!preset.intervalMs)
            continue;
        EXPECT_EQ(timerSpeedText(*preset.intervalMs), preset.label);
        EXPECT_EQ(speedText(preset.multiple), preset.label);
        EXPECT_DOUBLE_EQ(kBaseIntervalMs / preset.multiple, *preset.intervalMs);
    }
    EXPECT_EQ(kSpeedPresets.front().label, "0.1×");
    EXPECT_EQ(kSpeedPresets.back().label, "as fast as it goes");
    EXPECT_EQ(kSpeedPresets.back().multiple, 0);
    EXPECT_EQ(kSpeedPresets.back().intervalMs, std::nullopt) << "back to back, no interval";
}

// A playback shown at `period` for `length`, its showings `step` apart in the recording, read at
// 60 Hz by the status line: the texts it read after the meter settled. Looping, it goes back to
// the start after `pass` showings.
std::vector<std::string> readings(AchievedSpeed& meter, Clock::duration period, microseconds step,
                                  Clock::duration length, Clock::duration jitter = 0ms,
                                  int pass = 0)
{
    const Clock::time_point start{};
    std::vector<std::string> texts;
    microseconds reached{0};
    Clock::time_point next = start;
    int shown = 0;
    for (Clock::time_point now = start; now < start + length; now += 16'667us) {
        for (; next <= now; ++shown) {
            if (pass > 0 && shown % pass == 0)
                reached = 0us;
            meter.shown(reached, reached + step, next);
            reached += step;
            next += period + (shown % 2 == 0 ? jitter : -jitter);
        }
        if (now - start > AchievedSpeed::kSettle)
            texts.push_back(meter.shortfallText(now));
    }
    return texts;
}

TEST(AchievedSpeed, SaysNothingWhileThePlaybackKeepsUpWhateverItsPace)
{
    const struct {
        double asked;
        Clock::duration period; // between showings
        microseconds step;      // of the recording a showing moves on
        Clock::duration jitter;
        int pass = 0; // showings before a loop back to the start
    } cases[] = {
        {1, 40ms, 40ms, 5ms},    // a log at 1×, its ticks a little early and late in turn
        {0.1, 400ms, 40ms, 0ms}, // a log at 0.1×: 5 ticks in the window
        {10, 4ms, 40ms, 1ms},    {2, 500ms, 1s, 0ms}, // a capture whose chunks came a second apart
        {1, 40ms, 40ms, 0ms, 7},                      // a log of 7 ticks that loops
        {10, 1ms, 10ms, 0ms, 3},
    };
    for (const auto& c : cases) {
        AchievedSpeed meter;
        meter.restart(c.asked);
        for (const std::string& text : readings(meter, c.period, c.step, 6s, c.jitter, c.pass))
            ASSERT_EQ(text, "") << "asked " << c.asked;
        const auto got = meter.achieved(Clock::time_point{} + 6s);
        ASSERT_TRUE(got);
        EXPECT_NEAR(*got, c.asked, c.asked * 0.05);
    }
}

TEST(AchievedSpeed, TellsWhatTicksThatCannotKeepUpReach)
{
    AchievedSpeed meter;
    meter.restart(10); // a tick every 4 ms asked, one every 12.5 ms shown
    const std::vector<std::string> texts = readings(meter, 12'500us, 40ms, 5s);
    EXPECT_EQ(texts.back(), "asked 10×, getting 3.2×");
    // A tick that never ends: nothing more is shown.
    const Clock::time_point stalled = Clock::time_point{} + 5s + 3s;
    EXPECT_EQ(meter.shortfallText(stalled), "asked 10×, getting 0×");
    // After a pause or a new speed it measures afresh, and says nothing until it settles.
    meter.restart(2);
    meter.shown(0us, 40ms, stalled);
    EXPECT_EQ(meter.shortfallText(stalled + 500ms), "");
    EXPECT_EQ(meter.achieved(stalled + 500ms), std::nullopt);
}

TEST(AchievedSpeed, AsFastAsItGoesAsksForNothingToFallShortOf)
{
    AchievedSpeed meter;
    meter.restart(0);
    for (const std::string& text : readings(meter, 10ms, 40ms, 3s))
        EXPECT_EQ(text, "");
    EXPECT_NEAR(*meter.achieved(Clock::time_point{} + 3s), 4, 0.1) << "what it reaches is told";
}

} // namespace
} // namespace vendrik
