// SPDX-License-Identifier: MIT
// What the window title tells of the playback, from "play" through the ticks to the end.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "playback/controls.h"
#include "playback/playback.h"
#include "support/fake_window.h"
#include "support/log_text.h"
#include "support/patience.h"
#include "support/temp_directory.h"

namespace vendrik {
namespace {

using test::logRecord;

class PlaybackStatusTest : public ::testing::Test {
protected:
    // Only sets the playback up; the test makes each tick itself through the window.
    void play(const std::string& name) { playLogFile(name, window.timer1, state); }
    std::string status() const { return playbackStatusText(state, window.timer1); }

    test::TempDirectory dir;
    test::FakeWindow window;
    // Refers to the window's own state, so it must be declared after the window, which has to
    // exist when this is initialised.
    PlaybackState& state = window.playbackState();
};

TEST_F(PlaybackStatusTest, FollowsALogFromPlayThroughEachFrameToItsEnd)
{
    const std::string text =
        logRecord({"1.0"}) + logRecord({"2.0"}) + logRecord({"2.5"}) + logRecord({"3.5"});
    EXPECT_EQ(status(), "") << "nothing played yet";
    play(dir.write("run.log", text));
    EXPECT_EQ(status(), "playing run.log · tick 0 of ≥0 · indexing 0 % · 40 ms/tick")
        << "nothing indexed or read yet";
    // Until the index is complete the total is only a lower bound with a percentage; waiting makes
    // the text below predictable.
    ASSERT_TRUE(state.index->waitUntilIndexed(test::kPatience));
    EXPECT_EQ(status(), "playing run.log · tick 0 of 3 · 40 ms/tick");

    // Four records take three ticks to show, because the third tick passes 2.5 and goes on to 3.5.
    // The fourth tick meets the end, and the final text counts records, not ticks.
    const char* afterTicks[] = {
        "playing run.log · frame 1 · tick 1 of 3 · 40 ms/tick",
        "playing run.log · frame 2 · tick 2 of 3 · 40 ms/tick",
        "playing run.log · frame 3.5 · tick 3 of 3 · 40 ms/tick", // 2 + 1 is not 2.5: on to 3.5
        "finished run.log (4 records)",
    };
    for (const char* expected : afterTicks) {
        window.tick();
        EXPECT_EQ(status(), expected);
    }
    EXPECT_FALSE(window.timer1.on);
    window.timer1.on = true; // "pause" after the end: the next tick finds no file
    window.tick();
    EXPECT_EQ(status(), "finished run.log (4 records)");
}

TEST_F(PlaybackStatusTest, TellsPausedAndStalledWhileALogIsOpen)
{
    play(dir.write("run.log", logRecord({"1"}) + logRecord({"2"})));
    ASSERT_TRUE(state.index->waitUntilIndexed(test::kPatience));
    window.tick();
    // Pausing is just the timer being off with the log still open; the position stays and the
    // interval drops out of the text.
    window.timer1.on = false;
    EXPECT_EQ(status(), "paused run.log · frame 1 · tick 1 of 2");
    window.timer1.on = true;
    window.timer1.ms = 0; // on, but the timer never fires
    EXPECT_EQ(status(), "stalled");
    // The largest 32-bit interval must print as an unsigned number, not as -1.
    window.timer1.ms = 0xFFFFFFFFu;
    EXPECT_EQ(status(), "playing run.log · frame 1 · tick 1 of 2 · 4294967295 ms/tick");
    state.loop = true;
    EXPECT_EQ(status(), "playing run.log · frame 1 · tick 1 of 2 · 4294967295 ms/tick · loop");
    // An empty name replaces the log that was playing, but the loop setting is kept and still
    // shown.
    play("");
    EXPECT_EQ(status(), "no log chosen · loop");
}

TEST_F(PlaybackStatusTest, TellsWhyPlayFoundNothingToPlay)
{
    // Messages show only the last part of a path. "/" has no last part and is shown as it is.
    const struct {
        std::string name;
        std::string status;
    } cases[] = {
        {"", "no log chosen"},
        {(dir.path() / "missing.log").string(),
         "cannot open missing.log (no such file or directory)"},
        {dir.path().string(),
         "cannot open " + dir.path().filename().string() + " (not a regular file)"},
        {"/", "cannot open / (not a regular file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good log is played first each time, so the failure has to replace the status of an
        // open log, not just fill an empty one.
        play(dir.write("good.log", logRecord({"1"})));
        window.tick();
        play(c.name);
        EXPECT_EQ(status(), c.status);
        window.tick(); // switches the timer off and says the same
        EXPECT_EQ(status(), c.status);
    }
}

TEST_F(PlaybackStatusTest, TellsWhyALogStoppedBeforeItsEndAndCountsOneRecordAsOne)
{
    // In letters.log the numbers before "abc" form a record cut short, "2 0 12", which counts:
    // hence 2 records. In first.log nothing comes before the "x", so the count is 0.
    const struct {
        const char* file;
        std::string text;
        const char* status;
    } cases[] = {
        {"one.log", logRecord({"1"}), "finished one.log (1 record)"},
        {"letters.log", logRecord({"1"}) + "2 0 12abc 4\n",
         "stopped letters.log after 2 records: malformed number \"abc\""},
        {"first.log", "x", "stopped first.log after 0 records: malformed number \"x\""},
        {"clean.log", logRecord({"1"}) + logRecord({"2"}), "finished clean.log (2 records)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        play(dir.write(c.file, c.text));
        // At most two records need far fewer than 10 ticks; the limit keeps a playback that fails
        // to stop from hanging the test.
        for (int tick = 0; tick < 10 && window.timer1.on; ++tick)
            window.tick();
        EXPECT_EQ(status(), c.status);
    }
}

TEST_F(PlaybackStatusTest, CountsTheRecordsOfEachLogAfresh)
{
    std::string text;
    // Each frame number is written twice, so the 6 expected below can only be a count of records,
    // not of the 3 distinct frames.
    for (int frame = 1; frame <= 3; ++frame)
        text += logRecord({std::to_string(frame)}) + logRecord({std::to_string(frame)});
    const std::string name = dir.write("pairs.log", text);
    // The second run plays the same file with the same state; a count carried over from the first
    // would give 12.
    for (int run = 0; run < 2; ++run) {
        play(name);
        while (window.timer1.on)
            window.tick();
        EXPECT_EQ(status(), "finished pairs.log (6 records)");
    }
}

} // namespace
} // namespace vendrik
