// SPDX-License-Identifier: MIT
// The tick index against the tick itself: stepping to any tick shows exactly what playing
// through shows for it.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "playback/controls.h"
#include "playback/playback.h"
#include "playback/tick_index.h"
#include "robot/fp_error.h"
#include "support/fake_window.h"
#include "support/log_text.h"
#include "support/patience.h"
#include "support/temp_directory.h"

namespace vendrik {
namespace {

using test::FakeWindow;
using test::logRecord;
using Ticks = std::vector<std::vector<std::string>>;

// The values the ticks hold before "play": value 0 is what the first record is compared with.
PlaybackValues startingWith(float frame)
{
    PlaybackValues values{};
    values[0] = frame;
    return values;
}

// A tick, or a step, with a floating-point failure ends where the failure came, as in the window.
template <typename Action>
void tolerating(Action&& action)
{
    try {
        action();
    } catch (const FloatingPointError&) {}
}

// The lines each tick echoes while the log plays through to its end; ticks that echo nothing
// (a record that fails before its echo, the tick that finds the end) are left out.
Ticks playThrough(const std::string& path, const PlaybackValues& start)
{
    FakeWindow window;
    PlaybackState& state = window.playbackState();
    state.playbackValues = start;
    playLogFile(path, window.timer1, state);
    Ticks ticks;
    for (int guard = 0; window.timer1.on && guard < 100'000; ++guard) {
        const std::size_t before = window.memo.size();
        tolerating([&] { window.tick(); });
        if (window.memo.size() > before)
            ticks.emplace_back(window.memo.begin() + std::ptrdiff_t(before), window.memo.end());
    }
    return ticks;
}

// The lines each tick echoes when stepped to, in the order given (all ticks by default).
Ticks stepThrough(const std::string& path, const PlaybackValues& start, bool backwards = false)
{
    FakeWindow window;
    PlaybackState& state = window.playbackState();
    state.playbackValues = start;
    playLogFile(path, window.timer1, state);
    EXPECT_TRUE(state.index->waitUntilIndexed(test::kPatience));
    Ticks ticks(state.index->size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const std::size_t tick = backwards ? ticks.size() - 1 - i : i;
        const std::size_t before = window.memo.size();
        tolerating([&] { EXPECT_TRUE(window.step(tick)) << tick; });
        EXPECT_FALSE(window.timer1.on);
        ticks[tick].assign(window.memo.begin() + std::ptrdiff_t(before), window.memo.end());
    }
    return ticks;
}

// The search run to its end, with the given budget for each slice.
std::optional<std::size_t> findFrame(const TickIndex& index, float frame,
                                     std::chrono::nanoseconds slice = std::chrono::hours(1))
{
    FrameSearch search(index, frame);
    for (;;) {
        switch (search.run(slice)) {
        case FrameSearch::Outcome::Found: return search.tick();
        case FrameSearch::Outcome::Absent: return std::nullopt;
        case FrameSearch::Outcome::Going: break;
        }
    }
}

std::string framesLog(const std::vector<std::string>& frames)
{
    std::string text;
    for (std::size_t i = 0; i < frames.size(); ++i)
        text += logRecord({frames[i], std::to_string(i)});
    return text;
}

class TickIndexTest : public ::testing::Test {
protected:
    test::TempDirectory dir;
};

TEST_F(TickIndexTest, SteppingToATickEchoesWhatPlayingThroughEchoesForIt)
{
    std::string full = logRecord({"1", "0"});
    full.pop_back(); // no line end after the last number
    const struct {
        const char* name;
        float frameBefore;
        std::string text;
    } cases[] = {
        {"one record per frame", 0, framesLog({"1", "2", "3"})},
        {"two records per frame", 0, framesLog({"1", "1", "2", "2", "3", "3"})},
        {"frames rising by two", 0, framesLog({"2", "4", "6", "8"})},
        {"a frame that never ends", 0, framesLog({"1", "2", "2", "2", "2", "2"})},
        {"starting at frame 0", 0, framesLog({"0", "0", "1", "1", "2"})},
        {"after a log that ended at 500", 500, framesLog({"1", "2", "3"})},
        {"a frame missing", 0, framesLog({"4", "5", "7", "8"})},
        {"tenths never step", 0, framesLog({"0.1", "1.1", "2.1", "3"})},
        {"beyond 2^24", 16777214, framesLog({"16777215", "16777216", "16777217", "16777218"})},
        {"no line end after the last number", 0, framesLog({"1", "2"}) + full},
        {"a short last record", 0, framesLog({"1", "2"}) + "3 7 1 2 3\n"},
        {"a short record alone in its tick", 0, framesLog({"1", "2"}) + "3 7 1\n"},
        {"text that is not a number half way", 0,
         framesLog({"1", "2"}) + "3 5 x 8\n" + framesLog({"4"})},
        {"text that is not a number at a record's start", 0, framesLog({"1", "2"}) + "NAN\n"},
        {"a number too large in the middle", 0,
         framesLog({"1", "2"}) + logRecord({"3", "9", "0", "0", "0", "0", "0", "0", "1e39"}) +
             framesLog({"4", "5"})},
        {"a frame number too large", 0,
         framesLog({"1", "2"}) + logRecord({"1e39", "9"}) + framesLog({"3", "4"})},
        {"a record that cannot be drawn", 0,
         framesLog({"1", "2"}) + logRecord({"2", "9", "1e30"}) + framesLog({"3", "4"})},
        {"a long number that cannot be drawn", 0,
         framesLog({"1", "2"}) + logRecord({"2", "9", "0", "0", "9007199254740993"}) +
             framesLog({"3", "4"})},
        {"a record that cannot be mapped", 0,
         framesLog({"1", "2"}) + logRecord({"2", "1e30"}) + framesLog({"3", "4"})},
        {"several numbers in one token", 0,
         "1 0-0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n2-7 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
         "0 0 0 0 0 0 0 0 0 3 1.5.5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"},
        {"numbers written every way", 0,
         "+1 .5 5. -0 1e1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n2E0\t1\r\n2 3 4 5 6 7 8 9 10 "
         "11 12 13 14 15 16 17 18 19 20 21 22 23 24\n\n 3.000 -.5"},
        {"an empty log", 0, ""},
        {"whitespace only", 0, " \n\t\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("log.txt", c.text);
        const Ticks played = playThrough(path, startingWith(c.frameBefore));
        EXPECT_EQ(stepThrough(path, startingWith(c.frameBefore)), played);
        EXPECT_EQ(stepThrough(path, startingWith(c.frameBefore), true), played);
    }
}

// Whether `next` can follow `number` with nothing between them and still be read as a number
// of its own: "3-1", "1.5.3", "2E+01-1", but not "1.3" nor "3 1" written "31".
bool gluable(const std::string& number, const std::string& next)
{
    if (next[0] == '-' || next[0] == '+')
        return true;
    return next[0] == '.' && number.find_first_of(".eE") != std::string::npos;
}

// A log of `records` records with frames that mostly step by one, several records a frame,
// and now and then what the tick rule finds hard; the numbers are written in varied ways, a
// record mostly on a line of its own, and now and then a number glued to the one before it
// (across the line end between two records too).
std::string generatedLog(std::mt19937& random, int records)
{
    std::uniform_int_distribution<int> percent(0, 99);
    std::string text;
    double frame = 1;
    const char* spaces[] = {" ", " ", " ", "\t", "  ", "\n", "\r\n"};
    const char* lineEnds[] = {"\n", "\r\n", " \n"};
    std::string previous; // the number written last
    for (int i = 0; i < records; ++i) {
        const int roll = percent(random);
        if (roll < 40)
            frame += 1;
        else if (roll < 43)
            frame += 2;
        else if (roll < 45)
            frame -= 3;
        else if (roll < 46)
            frame += 0.5;
        for (int v = 0; v < kPlaybackRecordSize; ++v) {
            char number[32];
            const int kind = percent(random);
            const double value = v == 0 ? frame : (percent(random) - 50) * 0.37;
            if (kind < 75)
                std::snprintf(number, sizeof number, "%g", value);
            else if (kind < 83)
                std::snprintf(number, sizeof number, "%.3f", value);
            else if (kind < 88)
                std::snprintf(number, sizeof number, "%E", value);
            else if (kind < 91)
                std::snprintf(number, sizeof number, "+%.1f", std::abs(value));
            else if (kind < 95) // ".5", "-.5": starts with its point
                std::snprintf(number, sizeof number, "%s.%d", value < 0 ? "-" : "",
                              percent(random));
            else if (kind < 98)
                std::snprintf(number, sizeof number, "%.20f", value); // long, out of the ordinary
            else
                std::snprintf(number, sizeof number, "%.0f", value * 1e17); // not drawable
            std::string written = number;
            if (!previous.empty() && percent(random) < 15) {
                // Glued: a sign in front makes a number that starts with a digit gluable.
                if (std::isdigit(static_cast<unsigned char>(written[0])))
                    written.insert(0, "+");
                if (gluable(previous, written))
                    text.pop_back(); // the blank written after the number before
            }
            text += written;
            const bool lastOfRecord = v == kPlaybackRecordSize - 1;
            const auto pick = [&](const auto& choices) {
                return std::string_view(choices[std::uniform_int_distribution<std::size_t>(
                    0, std::size(choices) - 1)(random)]);
            };
            const std::string_view space = lastOfRecord ? pick(lineEnds) : pick(spaces);
            // Only a single-byte blank can be taken back for a glued number; others stay.
            text += space.size() == 1 ? std::string(space) : std::string(space) + ' ';
            previous = written;
        }
    }
    return text;
}

TEST_F(TickIndexTest, AgreesWithPlayingThroughOnGeneratedLogs)
{
    std::mt19937 random(17);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Large enough for the index's buffer to be filled more than once.
        std::string text = generatedLog(random, 4000);
        if (round % 2 == 1)
            text.resize(text.size() - 7); // cut inside the last record
        const std::string path = dir.write("generated.txt", text);
        const float frameBefore = round == 2 ? 3.0f : 0.0f;
        const Ticks played = playThrough(path, startingWith(frameBefore));
        const Ticks stepped = stepThrough(path, startingWith(frameBefore));
        ASSERT_EQ(stepped.size(), played.size());
        for (std::size_t tick = 0; tick < played.size(); ++tick)
            ASSERT_EQ(stepped[tick], played[tick]) << "tick " << tick;
    }
}

TEST_F(TickIndexTest, TheFrameSearchGoesOnInSlicesAndFindsWhatOneGoFinds)
{
    // Ticks of four frames each, 10 20 30 31, 110 120 130 131, ...: every tick is mixed, so
    // a frame that is absent means reading them all.
    std::vector<std::string> frames;
    for (int tick = 0; tick < 300; ++tick)
        for (int offset : {10, 20, 30, 31})
            frames.push_back(std::to_string(100 * tick + offset));
    const std::string path = dir.write("mixed.txt", framesLog(frames));
    FakeWindow window;
    PlaybackState& state = window.playbackState();
    playLogFile(path, window.timer1, state);
    ASSERT_TRUE(state.index->waitUntilIndexed(test::kPatience));
    ASSERT_EQ(state.index->size(), 300u);
    const struct {
        float frame;
        std::optional<std::size_t> tick;
    } cases[] = {{10, 0}, {20120, 201}, {29931, 299}, {5, {}}, {20140, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(findFrame(*state.index, c.frame), c.tick);
        // No time at all for each slice: it stops at its first look at the clock.
        FrameSearch search(*state.index, c.frame);
        int slices = 1;
        FrameSearch::Outcome outcome{};
        while ((outcome = search.run(std::chrono::nanoseconds(0))) == FrameSearch::Outcome::Going)
            ++slices;
        EXPECT_EQ(outcome == FrameSearch::Outcome::Found ? std::optional(search.tick())
                                                         : std::nullopt,
                  c.tick);
        if (!c.tick || *c.tick > 100) {
            EXPECT_GT(slices, 10) << "the search gave the thread back now and then";
        }
    }
}

TEST_F(TickIndexTest, FollowsALogThatGrowsEvenWhenItEndsInsideANumber)
{
    // Ticks [1] [2] [2 3] [-4 -3]; the log first ends at the "-" of -4, text that is not a
    // number, which must not stop the index for good.
    const std::string text = framesLog({"1", "2", "2", "3", "-4", "-3"});
    const std::size_t cut = text.find("\n-4") + 2;
    const std::string first = text.substr(0, cut);
    const std::string rest = text.substr(cut);
    const std::string path = dir.write("growing.txt", first);
    FakeWindow window;
    PlaybackState& state = window.playbackState();
    playLogFile(path, window.timer1, state);
    ASSERT_TRUE(state.index->waitUntilIndexed(test::kPatience));
    const std::size_t before = state.index->size();

    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs(rest.c_str(), file);
    std::fclose(file);
    const std::size_t expected = playThrough(path, startingWith(0)).size();
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (state.index->size() != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state.index->update();
    }
    EXPECT_LT(before, expected);
    EXPECT_EQ(state.index->size(), expected);
    EXPECT_EQ(stepThrough(path, startingWith(0)), playThrough(path, startingWith(0)));
}

TEST_F(TickIndexTest, FindsTheFirstTickThatReadsAFrameAndStepsByTenths)
{
    // Ticks: [1] [1 2] [2 3] [3 9 5 6] [7] [8]: 9 and 5 come only inside the fourth, which is
    // read to its end and no further: 7 comes first with the fifth.
    const std::string path =
        dir.write("frames.txt", framesLog({"1", "1", "2", "2", "3", "3", "9", "5", "6", "7", "8"}));
    FakeWindow window;
    PlaybackState& state = window.playbackState();
    playLogFile(path, window.timer1, state);
    ASSERT_TRUE(state.index->waitUntilIndexed(test::kPatience));
    const TickIndex& index = *state.index;
    ASSERT_EQ(index.size(), 6u);
    const struct {
        float frame;
        std::optional<std::size_t> tick;
    } cases[] = {{1, 0}, {2, 1}, {3, 2}, {9, 3}, {5, 3}, {6, 3}, {7, 4}, {8, 5}, {4, {}}, {0, {}}};
    for (const auto& c : cases)
        EXPECT_EQ(findFrame(index, c.frame), c.tick) << c.frame;

    EXPECT_EQ(stepTarget(state, TickStep::Next), 0u) << "nothing shown yet";
    EXPECT_EQ(stepTarget(state, TickStep::TenthForward), 0u);
    ASSERT_TRUE(window.step(3));
    EXPECT_EQ(currentTick(state), 3u);
    const struct {
        TickStep step;
        std::size_t tick;
    } steps[] = {
        {TickStep::Next, 4}, {TickStep::Previous, 2},     {TickStep::First, 0},
        {TickStep::Last, 5}, {TickStep::TenthForward, 4}, {TickStep::TenthBack, 2},
    };
    for (const auto& s : steps)
        EXPECT_EQ(stepTarget(state, s.step), s.tick);
    ASSERT_TRUE(window.step(5));
    EXPECT_EQ(stepTarget(state, TickStep::Next), 5u) << "the last tick stays the last";
    EXPECT_FALSE(window.step(6));
}

TEST_F(TickIndexTest, StepsAfterTheLogFinishedAndLoopsBackToItsFirstTick)
{
    const std::string path = dir.write("log.txt", framesLog({"1", "2", "3"}));
    FakeWindow window;
    PlaybackState& state = window.playbackState();
    playLogFile(path, window.timer1, state);
    ASSERT_TRUE(state.index->waitUntilIndexed(test::kPatience));
    while (window.timer1.on)
        window.tick();
    ASSERT_EQ(state.playbackFile, nullptr);
    ASSERT_TRUE(window.step(1));
    EXPECT_NE(state.playbackFile, nullptr) << "opened again";
    EXPECT_EQ(window.memo.back(), "2 1 0 0 0 0 0 0 0 0 0 0 0 0 0");

    // Resumed with the loop on: the end leads to the first tick, the tick after it to the second.
    state.loop = true;
    window.timer1.on = true;
    std::vector<std::string> echoed;
    for (int tick = 0; tick < 5; ++tick) {
        const std::size_t before = window.memo.size();
        window.tick();
        for (std::size_t i = before; i < window.memo.size(); ++i)
            echoed.push_back(window.memo[i].substr(0, 3));
    }
    EXPECT_EQ(echoed, (std::vector<std::string>{"3 2", "1 0", "2 1", "3 2", "1 0"}));
    EXPECT_TRUE(window.timer1.on);
}

} // namespace
} // namespace vendrik
