// SPDX-License-Identifier: MIT

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "playback/controls.h"
#include "playback/playback.h"
#include "playback_fixture.h"
#include "robot/fp_error.h"
#include "robot/roster.h"
#include "support/expect_fp_error.h"
#include "support/fake_window.h"
#include "support/log_text.h"
#include "support/temp_directory.h"

namespace vendrik {
namespace {

using test::FakeWindow;
using test::logRecord;

// Records are told apart by value 1, which only the echo shows.
int tagOf(const std::string& echoLine)
{
    // The tag lies between the first two blanks: for "2 17 0 ..." the first blank is at 1, so the
    // text from 2 up to the next blank, "17", is converted. A line with no number there makes stoi
    // throw.
    const auto first = echoLine.find(' ') + 1;
    return std::stoi(echoLine.substr(first, echoLine.find(' ', first) - first));
}

// A log of one record per entry: frame number, then the record's index as value 1.
std::string logOf(const std::vector<std::string>& frames)
{
    // The tags run 0, 1, 2 and so on in file order, whatever the frames are, so the expected lists
    // below name records by their place in the log.
    std::string text;
    for (std::size_t i = 0; i < frames.size(); ++i)
        text += logRecord({frames[i], std::to_string(i)});
    return text;
}

// Drives playback by hand: a log is written and played, then runTicks stands in for the timer and
// sorts the echoed lines by tick. Replacing the window starts the playback state afresh too, so a
// case sets its state after that and before it plays.
class TickTest : public test::PlaybackFixture {
protected:
    // "..." confirms the file, then "play".
    void play(const std::string& name) { playLogFile(name, window.timer1, state); }
    // The name is the same for every call, so a case that needs two logs at once writes them under
    // names of its own.
    void playText(std::string_view text) { play(dir.write("log.txt", text)); }

    // Ticks while the timer is on (at most `limit` times); for each tick, the records it echoed.
    std::vector<std::vector<int>> runTicks(int limit = 50)
    {
        // A tick that echoes nothing still gets its empty entry, which is how the expected lists
        // show the tick that merely finds the end. The limit keeps a timer that is never switched
        // off from looping for ever.
        std::vector<std::vector<int>> ticks;
        while (window.timer1.on && static_cast<int>(ticks.size()) < limit) {
            const std::size_t before = window.memo.size();
            window.tick();
            std::vector<int> echoed;
            for (std::size_t i = before; i < window.memo.size(); ++i)
                echoed.push_back(tagOf(window.memo[i]));
            ticks.push_back(echoed);
        }
        return ticks;
    }
};

// A step is judged against the record just before, even one read in the previous tick or left from
// an earlier log. If the last record steps, its tick ends there and one more, empty tick finds the
// end; otherwise the last record's own tick finds it.
TEST_F(TickTest, EndsEachTickAtTheFirstRecordWhoseFrameIsOneMoreThanTheRecordBefore)
{
    // With frames 1 1 2 2 3 3 after 0, record 0 steps (0 + 1) and ends tick one. Record 1 repeats
    // 1, record 2 steps to 2, so tick two is {1, 2}; record 5 repeats 3 and runs into the end.
    // Beyond 2^24 the text 16777217 is read as the float 16777216, which is not 16777216 + 1
    // unless that sum is rounded to float as well; the expected {2, 3, 4} requires the unrounded
    // sum. The tenths depend on this too.
    const struct {
        const char* name;
        float frameBefore; // value 0 of the record current when the file starts
        std::vector<std::string> frames;
        std::vector<std::vector<int>> ticks; // the records each tick draws
    } cases[] = {
        {"one record per frame", 0, {"1", "2", "3"}, {{0}, {1}, {2}, {}}},
        {"two records per frame", 0, {"1", "1", "2", "2", "3", "3"}, {{0}, {1, 2}, {3, 4}, {5}}},
        {"a file starting at frame 0", 0, {"0", "0", "1", "1"}, {{0, 1, 2}, {3}}},
        {"after a file that ended at 500", 500, {"1", "2", "3"}, {{0, 1}, {2}, {}}},
        {"a frame missing", 0, {"4", "5", "7", "8"}, {{0, 1}, {2, 3}, {}}},
        {"halves step exactly", 0, {"0.5", "1.5", "2.5"}, {{0, 1}, {2}, {}}},
        {"tenths never step", 0, {"0.1", "1.1", "2.1"}, {{0, 1, 2}}},
        {"beyond 2^24",
         16777214,
         {"16777215", "16777216", "16777217", "16777218", "16777219"},
         {{0}, {1}, {2, 3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window = FakeWindow{};
        // Has to come after the reset, which would clear it, and before the first tick, which
        // compares record 0 with it.
        state.playbackValues[0] = c.frameBefore;
        playText(logOf(c.frames));
        EXPECT_EQ(runTicks(), c.ticks);
        expectStopped();
    }
}

TEST_F(TickTest, EchoesAndDrawsEveryRecordOnceWhateverFollowsTheLastNumber)
{
    for (const char* tail : {"\n", "", " \t\r\n\n  ", "\r\n"}) {
        // Prints the tail with its control characters escaped, so a failing case can be
        // recognised.
        SCOPED_TRACE(::testing::PrintToString(tail));
        window = FakeWindow{};
        std::string text = logOf({"1", "2"});
        text.pop_back(); // the line end after the last number
        playText(text + tail);
        EXPECT_EQ(runTicks(), (std::vector<std::vector<int>>{{0}, {1}, {}}));
        expectStopped();
        EXPECT_EQ(window.memo.back(), "2 1 0 0 0 0 0 0 0 0 0 0 0 0 0");
    }
}

// Finding the end at once still makes a whole tick: it is counted, and it wipes because the count
// was 0 when it began.
TEST_F(TickTest, AnEmptyFileEchoesAndDrawsNothing)
{
    for (const char* text : {"", "  \n\t\r\n"}) {
        window = FakeWindow{};
        playText(text);
        EXPECT_EQ(runTicks(), (std::vector<std::vector<int>>{{}}));
        expectStopped();
        EXPECT_TRUE(window.memo.empty());
        EXPECT_EQ(state.tickCount, 1);
        EXPECT_EQ(window.recording().wipeCount(), 1); // the first tick still wipes
    }
}

TEST_F(TickTest, ATruncatedLastRecordIsShownOnceWithThePreviousValuesBehindIt)
{
    // Value i of the first record is 100 + i, so a value left over from it can be recognised. The
    // second record brings ten values, 0 to 9, and the echo's last five must be the first record's
    // 110 to 114.
    std::vector<std::string> full = {"1", "0"};
    for (int i = 2; i < kPlaybackRecordSize; ++i)
        full.push_back(std::to_string(100 + i));
    playText(logRecord(full) + "2 7 1 2 3 4 5 6 7 8\n");
    EXPECT_EQ(runTicks(), (std::vector<std::vector<int>>{{0}, {7}, {}}));
    expectStopped();
    EXPECT_EQ(window.memo.back(), "2 7 1 2 3 4 5 6 7 8 110 111 112 113 114");
}

// A record cut off by bad text is still shown with the values read before it, here 2 5 6, and the
// tick after it ends the playback. Bad text at a record's start shows nothing. In both cases the
// good record behind it is not reached.
TEST_F(TickTest, AMalformedNumberEndsThePlaybackAndIsReportedOnce)
{
    const struct {
        const char* name;
        std::string text;
        std::vector<std::vector<int>> ticks;
    } cases[] = {
        {"within a record",
         logRecord({"1", "0"}) + "2 5 6 x 8\n" + logRecord({"3", "2"}),
         {{0}, {5}, {}}},
        {"at the start of a record",
         logRecord({"1", "0"}) + "x\n" + logRecord({"2", "1"}),
         {{0}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window = FakeWindow{};
        const std::string name = dir.write("bad.txt", c.text);
        play(name);
        EXPECT_EQ(runTicks(), c.ticks);
        expectStopped();
        ASSERT_EQ(window.messages.size(), 1u);
        EXPECT_NE(window.messages[0].find(name), std::string::npos);
        EXPECT_NE(window.messages[0].find("\"x\""), std::string::npos);
        window.tick(); // a later tick finds no file and stays quiet
        EXPECT_EQ(window.messages.size(), 1u);
    }
}

TEST_F(TickTest, ATickWithNoFileOpenSwitchesTheTimerOffAndOnlyCounts)
{
    window.timer1.on = true;
    // The largest count makes the one increment visible as a wrap to the smallest value, with no
    // signed overflow allowed to trap.
    state.tickCount = std::numeric_limits<std::int32_t>::max();
    window.tick();
    EXPECT_FALSE(window.timer1.on);
    EXPECT_TRUE(window.memo.empty());
    EXPECT_TRUE(window.recording().robots().empty());
    EXPECT_EQ(state.tickCount, std::numeric_limits<std::int32_t>::min()); // wraps
}

// A tick wipes when the count before it is a multiple of five. Starting from 3, the ticks numbered
// 2 and 7 begin at counts 5 and 10; the next would be tick 12, past the eleven run here.
TEST_F(TickTest, WipesAtTicksCountedFromStartUpUnlessMemoryIsOn)
{
    const struct {
        bool memoryOn;
        std::int32_t startCount;
        std::vector<int> wipingTicks;
    } cases[] = {
        {false, 0, {0, 5, 10}},
        {false, 3, {2, 7}},
        {true, 0, {}},
    };
    // Frames rising by one from 1 make every record end its own tick, so a tick's number is also
    // its record's.
    std::vector<std::string> frames;
    for (int i = 1; i <= 11; ++i)
        frames.push_back(std::to_string(i));
    for (const auto& c : cases) {
        window = FakeWindow{};
        window.memory = c.memoryOn;
        state.tickCount = c.startCount;
        playText(logOf(frames));
        std::vector<int> wiping;
        for (int tick = 0; tick < 11; ++tick) {
            const int before = window.recording().wipeCount();
            const std::size_t drawnBefore = window.recording().robots().size();
            window.tick();
            ASSERT_EQ(window.recording().robots().size(), drawnBefore + 1);
            if (window.recording().wipeCount() != before)
                wiping.push_back(tick);
        }
        EXPECT_EQ(wiping, c.wipingTicks) << "memory " << c.memoryOn << " from " << c.startCount;
    }
}

TEST_F(TickTest, MapsValuesOntoTheRobotItDraws)
{
    // 1 world unit right and 2 down, heading pi/4, red 192 - 0.5, green 192 - 200 (low byte 248).
    playText(logRecord({"1", "9", "1", "2", "0.785398163", "0.5", "200", "0", "0", "0",   "0",
                        "0", "0", "0", "0", "0",           "0",   "0",   "0", "0", "7777"}) +
             logRecord({"2", "9", "0", "0", "0", "0", "0"}));
    window.tick();
    window.tick();
    ASSERT_EQ(window.recording().robots().size(), 2u);
    const auto robots = window.recording().robots();
    const auto& robot = robots[0];
    EXPECT_EQ(robot.color, 191u | 248u << 8 | 255u << 16);
    // The centre is 400 + 10 * 1 = 410 across and 400 + 10 * 2 = 420 down, and the circle reaches
    // 10 pixels to each side.
    EXPECT_EQ((std::array{robot.x1, robot.y1, robot.x2, robot.y2}),
              (std::array{400, 410, 420, 430}));
    // The heading line ends 10 pixels from the centre: 10 * cos(pi/4) is about 7.07, giving 417
    // and 427.
    EXPECT_EQ((std::array{robot.lineX, robot.lineY}), (std::array{417, 427}));
    // The heading went through a float, so the echo shows the nearest float's digits instead of
    // those written in the log.
    EXPECT_EQ(window.memo[0], "1 9 1 2 0.785398185253143 0.5 200 0 0 0 0 0 0 0 0"); // 7777 unseen
    EXPECT_EQ(robots[1].color, 192u | 192u << 8 | 255u << 16);
}

TEST_F(TickTest, DrawsInTheWindowsViewAndNotesEachRecordAfterTheWipeBeforeIt)
{
    window.viewInUse = View{5, 200, 300}; // half the exact scale
    playText(logOf({"1", "1", "2"}));
    window.tick();
    window.tick();
    const auto robots = window.recording().robots();
    ASSERT_EQ(robots.size(), 3u);
    // The robot stands at world 0, 0, which this view puts at pixel 200, 300, and its radius of
    // one unit is 5 pixels.
    EXPECT_EQ((std::array{robots[0].x1, robots[0].y1, robots[0].x2, robots[0].y2}),
              (std::array{195, 295, 205, 305}));
    EXPECT_EQ(window.recent.count(), 3u);
    // Records 1 and 2 were drawn in the second tick, its frame's first and last.
    const auto box = window.recent.bounds({RecentRecords::Clock::time_point::min(), 1, 3});
    ASSERT_TRUE(box);
    // The box is in world units, not pixels: centre 0 less the radius 1.
    EXPECT_EQ(box->left, -1);
    const auto found = window.recent.at(200, 300, window.viewInUse);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->tag, 2) << "the newest of the three at one place";
    EXPECT_EQ(found->blue, 255);
}

TEST_F(TickTest, EchoesWithTheUsersDecimalSeparator)
{
    // The separator concerns the echo alone; the log's numbers are still read with a point.
    window.separator = ",";
    playText(logRecord({"1", "0", "12.5", "-0.5"}));
    window.tick();
    ASSERT_EQ(window.memo.size(), 1u);
    EXPECT_EQ(window.memo[0], "1 0 12,5 -0,5 0 0 0 0 0 0 0 0 0 0 0");
}

// A value that cannot be converted stops the record before its echo, while a position that cannot
// be mapped to pixels fails after it. Either way nothing is drawn, the tick is not counted and the
// timer stays on.
TEST_F(TickTest, AFloatingPointErrorEndsOnlyTheTickAndTheNextTickReadsOn)
{
    const struct {
        const char* name;
        int position;
        const char* text;
        bool echoed; // the error comes after the echo
        FloatingPointError::Kind kind;
    } cases[] = {
        {"tag out of range", 1, "1e30", false, FloatingPointError::Kind::InvalidOperation},
        {"red out of range", 5, "-1e30", false, FloatingPointError::Kind::InvalidOperation},
        {"green out of range", 6, "1e20", false, FloatingPointError::Kind::InvalidOperation},
        {"position off every pixel", 2, "1e30", true, FloatingPointError::Kind::InvalidOperation},
        {"too large for single precision", 12, "1e39", false, FloatingPointError::Kind::Overflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window = FakeWindow{};
        std::vector<std::string> bad(static_cast<std::size_t>(kPlaybackRecordSize), "0");
        bad[0] = "1";
        bad[static_cast<std::size_t>(c.position)] = c.text;
        playText(logRecord(bad) + logRecord({"2", "5"}));
        test::expectFloatingPointError(c.kind, [&] { window.tick(); });
        EXPECT_EQ(window.memo.size(), c.echoed ? 1u : 0u);
        EXPECT_TRUE(window.recording().robots().empty());
        EXPECT_EQ(state.tickCount, 0);
        EXPECT_TRUE(window.timer1.on);
        // Were this still set, the next tick would be taken for one arriving inside an unfinished
        // tick and dropped.
        EXPECT_FALSE(state.tickRunning);
        window.tick();
        ASSERT_FALSE(window.memo.empty());
        // Tag 5 shows that reading resumes at the next record's first value, even where the
        // failure came at value 12 with more of the record still to follow.
        EXPECT_EQ(tagOf(window.memo.back()), 5);
        EXPECT_EQ(state.tickCount, 1);
    }
}

TEST_F(TickTest, AFrameNumberThatIsNotANumberFailsTheComparisonAfterTheDrawing)
{
    // Set directly because the log reader takes no such text as a number. Value 0 is what the
    // first record is compared with, and that comparison follows the echo and the drawing, so both
    // have happened when it throws.
    state.playbackValues[0] = std::numeric_limits<float>::quiet_NaN();
    playText(logOf({"1"}));
    EXPECT_THROW(window.tick(), FloatingPointError);
    EXPECT_EQ(window.memo.size(), 1u);
    EXPECT_EQ(window.recording().robots().size(), 1u);
}

// Records of frame 5 enough for several slices: the frame never steps, so one tick would read
// them all.
std::string oneFrameLog(std::size_t records)
{
    std::string text;
    // Tags stay below 1000, which leaves 1000 and above to mark the records that come after the
    // long frame.
    for (std::size_t i = 0; i < records; ++i)
        text += logRecord({"5", std::to_string(i % 1000)});
    return text;
}

constexpr auto kSlice = static_cast<std::size_t>(kTickSliceRecords);

TEST_F(TickTest, ATimerEventDuringAnUnfinishedTickIsDroppedAndRecordsStayInOrder)
{
    const std::size_t frameRecords = 2 * kSlice + 10; // three slices at least
    play(dir.write("long.log", oneFrameLog(frameRecords) + logRecord({"6", "1000"}) +
                                   logRecord({"7", "1001"})));
    int dropped = 0;
    // Runs inside the unfinished tick, between two slices, where a real window would serve its
    // messages. The nested call has to return without reading or counting; otherwise it would take
    // records out of the outer tick's order.
    window.betweenSlices = [&](int) {
        const std::int32_t ticks = state.tickCount;
        playbackTick(window); // the timer fires meanwhile
        EXPECT_EQ(state.tickCount, ticks);
        ++dropped;
    };
    const auto ticks = runTicks();
    ASSERT_EQ(ticks.size(), 3u);
    // One more than the frame holds, since the record of frame 6 is the step that ends this tick
    // and belongs to it.
    ASSERT_EQ(ticks[0].size(), frameRecords + 1);
    for (std::size_t i = 0; i < frameRecords; ++i)
        ASSERT_EQ(ticks[0][i], static_cast<int>(i % 1000)) << i;
    EXPECT_EQ(ticks[0].back(), 1000);
    EXPECT_EQ(ticks[1], std::vector<int>{1001});
    EXPECT_TRUE(ticks[2].empty());
    EXPECT_GE(dropped, 2);
    EXPECT_EQ(state.tickCount, 3); // dropped events count no tick
}

TEST_F(TickTest, AClosedWindowOrAPauseEndsATickInsideAnEndlessFrameAtItsNextSlice)
{
    // Four slices' worth, so plenty is left unread when the action comes after the first.
    const std::string name = dir.write("endless-frame.log", oneFrameLog(4 * kSlice));
    const struct {
        const char* name;
        std::function<void(FakeWindow&)> action; // served after the first slice
        bool resumes;                            // "resume" goes on where the tick ended
    } cases[] = {
        {"the close box", [](FakeWindow& w) { w.postClose(); }, false},
        {"pause", [](FakeWindow& w) { togglePause(w.timer1, "pause"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window = FakeWindow{};
        play(name);
        std::size_t firstSlice = 0;
        window.betweenSlices = [&](int pass) {
            if (pass == 1) {
                firstSlice = window.memo.size();
                c.action(window);
            }
        };
        window.tick();
        ASSERT_GT(firstSlice, 0u);
        // A slice may end before its full number of records, so the size is taken from the memo
        // and not assumed.
        EXPECT_LE(firstSlice, kSlice);
        EXPECT_EQ(window.memo.size(), firstSlice) << "no record after the first slice";
        EXPECT_EQ(state.recordsRead, firstSlice);
        EXPECT_NE(state.playbackFile, nullptr) << "the tick did not read on to the end";
        // A tick cut short this way counts, unlike one that ends with a floating-point failure.
        EXPECT_EQ(state.tickCount, 1);
        EXPECT_FALSE(state.tickRunning);
        if (!c.resumes)
            continue;
        EXPECT_FALSE(window.timer1.on);
        togglePause(window.timer1, "resume");
        // Pauses again at the next break, so the resumed tick also stops early instead of reading
        // to the end.
        window.betweenSlices = [&](int) { togglePause(window.timer1, "pause"); };
        window.tick();
        ASSERT_GT(window.memo.size(), firstSlice);
        EXPECT_EQ(tagOf(window.memo[firstSlice]), static_cast<int>(firstSlice % 1000))
            << "the next record, none skipped";
    }
}

// How many descriptors this process holds on the file `name`. Windows lists no open files: a
// file held open there is one that an opener who shares nothing cannot open, counted once
// however often it is held.
int heldOn(const std::string& name)
{
#if defined(_WIN32)
    // Share mode 0 asks for the file to itself, which fails with a sharing violation while another
    // handle is open on it. Any other failure, such as a missing file, counts as not held.
    const HANDLE file =
        ::CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
    ::CloseHandle(file);
    return 0;
#else
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        // Compares the files themselves, not their paths, following the descriptor's link. With
        // the error code, an entry that cannot be looked up is no match instead of an exception.
        if (std::filesystem::equivalent(entry.path(), name, unreadable))
            ++count;
    }
    return count;
#endif
}

#if defined(_WIN32)
// The check on this platform answers 0 or 1, so two handles on the log still give 1.
constexpr int kHeldWhilePlaying = 1;
#else
constexpr int kHeldWhilePlaying = 2; // the log and its index's reader
#endif

TEST_F(TickTest, PlayDuringATickClosesTheOldFileAndTheTickReadsOnInTheNewOne)
{
    const std::string first = dir.write("first.txt", oneFrameLog(2 * kSlice));
    const std::string second =
        dir.write("second.txt", logRecord({"6", "1010"}) + logRecord({"7", "1011"}));
    play(first);
    EXPECT_EQ(heldOn(first), kHeldWhilePlaying);
    std::size_t firstSlice = 0;
    // Starts at a value heldOn cannot return, so a callback that never ran fails the checks below.
    int firstHeld = -1;
    int secondHeld = -1;
    window.betweenSlices = [&](int pass) {
        if (pass == 1) {
            firstSlice = window.memo.size();
            play(second);
            firstHeld = heldOn(first);
            secondHeld = heldOn(second);
        }
    };
    window.tick();
    EXPECT_EQ(firstHeld, 0) << "closed when the second log is played";
    EXPECT_EQ(secondHeld, kHeldWhilePlaying);
    ASSERT_GT(firstSlice, 0u);
    // The first log's unread records are dropped, and a single record of the second follows. The
    // last frame read, 5, carries over as the one to compare with.
    ASSERT_EQ(window.memo.size(), firstSlice + 1);
    EXPECT_EQ(tagOf(window.memo[0]), 0);
    EXPECT_EQ(tagOf(window.memo.back()), 1010); // 5 + 1 = 6 ends the tick
}

TEST_F(TickTest, ListsEachRobotWithTheFrameThatLastShowedIt)
{
    Roster roster;
    window.rosterInUse = &roster;
    // Value 1 is the tag: robots 7 and 8 in frame 1, robot 7 alone in frames 2 and 3.
    playText(logRecord({"1", "7"}) + logRecord({"1", "8"}) + logRecord({"2", "7"}) +
             logRecord({"3", "7"}));
    // Tick one reads robot 7; tick two reads 8, still in frame 1, then 7 in frame 2; tick three
    // reads 7 in frame 3. The frame shown is thus the record's own, not the tick's number.
    runTicks();
    ASSERT_EQ(roster.robots().size(), 2u);
    const RobotSighting* seven = roster.find(7);
    const RobotSighting* eight = roster.find(8);
    ASSERT_TRUE(seven && eight);
    EXPECT_EQ(lastSeenText(*seven, {}), "frame 3");
    EXPECT_EQ(lastSeenText(*eight, {}), "frame 1");
    ASSERT_TRUE(seven->seen.tick && eight->seen.tick);
    EXPECT_GT(seven->seen.tick->count, eight->seen.tick->count) << "a later tick";
}

} // namespace
} // namespace vendrik
