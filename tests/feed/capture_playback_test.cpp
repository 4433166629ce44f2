// SPDX-License-Identifier: MIT
// A capture played in the viewer draws and records what the live session drew and recorded,
// played through, stepped chunk by chunk or moved about in, at its recorded pace; what is no
// capture is refused with its reason.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed/capture.h"
#include "feed/capture_playback.h"
#include "feed/live_feed.h"
#include "robot/pixel_canvas.h"
#include "support/fake_window.h"
#include "support/feed_harness.h"
#include "support/feed_text.h"
#include "support/loopback.h"
#include "support/patience.h"
#include "support/pixel_window.h"
#include "support/stderr_capture.h"
#include "support/temp_directory.h"

namespace vendrik {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

using test::PixelWindow;

// Keeps what a playback reports so that a test can compare it afterwards. A playback is handed a
// reference to it, so the tests declare the observer before the playback, which is then destroyed
// first.
class Observer final : public CapturePlaybackObserver {
public:
    void capturePlaybackChanged() override { ++changes; }
    void captureRecordFailed(const std::string& message) override { failures.push_back(message); }

    int changes = 0;
    std::vector<std::string> failures;
};

// Compares the raw bytes first, which is quick when the canvases agree, and looks for the first
// differing pixel, row by row, only to name it in the failure. The size compared is taken from
// `want`, so `got` must be at least as large; the canvases here are 1008 by 720.
testing::AssertionResult samePixels(const PixelCanvas& got, const PixelCanvas& want)
{
    if (std::memcmp(got.bits(), want.bits(), std::size_t(want.bytesPerLine() * want.height())) == 0)
        return testing::AssertionSuccess();
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y))
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << std::hex << got.pixel(x, y)
                       << ", not " << want.pixel(x, y);
    // The bytes differ although the two loops found no differing pixel. That is still a failure,
    // just without a position to name.
    return testing::AssertionFailure();
}

// Runs `playback`'s event loop (by its own clock, which runs on real time here) until `done`.
testing::AssertionResult driveUntil(CapturePlayback& playback, const std::function<bool()>& done,
                                    const char* what)
{
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    // The condition is tested before the deadline and before the first event, so one that already
    // holds succeeds without an event being run. Under the clock of HandmadeCapture, which stands
    // still while this loops, a chunk with a later due time would not come; the tests there that
    // play through this loop set the speed to 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return testing::AssertionFailure()
                   << "waited " << test::kPatience.count() << " s for " << what;
        playback.onEvent();
    }
    return testing::AssertionSuccess();
}

// One entry of a capture written by hand. `at` counts from the start of the capture, and the bytes
// are written as given, whether or not they form whole records.
struct Entry {
    CaptureEntryKind kind;
    microseconds at;
    std::string bytes;
};

// Writes the header and the entries through the same functions that the product offers, then
// `tail` as raw bytes. The tail is how a test adds an entry that is cut short or damaged, which
// writeCaptureEntry would not be asked to produce. A failed open ends this function but not the
// calling test.
void writeCapture(const std::string& path, const std::vector<Entry>& entries,
                  std::string_view tail = {})
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(writeCaptureHeader(file));
    for (const Entry& entry : entries)
        EXPECT_TRUE(writeCaptureEntry(file, entry.kind, entry.at, entry.bytes));
    std::fwrite(tail.data(), 1, tail.size(), file);
    std::fclose(file);
}

Entry chunk(std::int64_t ms, std::string bytes)
{
    // Tests count in milliseconds, entries in microseconds: chunk(2, ...) is written with the time
    // 2000, the number that the message about a time running backwards quotes.
    return {CaptureEntryKind::Chunk, microseconds(ms * 1000), std::move(bytes)};
}
Entry connect(std::int64_t ms)
{
    return {CaptureEntryKind::Connection, microseconds(ms * 1000), "h:1"};
}

// A scripted live session through the real live feed, captured by its own writer: two
// connections of one run (a reconnect), records split over receives, several to a receive, an
// empty record, short records that reuse the values before them, a receive with no whole
// record, 150 records in one receive, and at the end a record that cannot be handled. After
// every receive the drawing so far (its calls) and the length of "data.txt" are noted.
class LiveSessionPlayback : public testing::TestWithParam<bool> {
protected:
    // The state after one receive. Since the capture holds one chunk a receive, the element at
    // index i describes the live session after chunk i, and the tests index `boundaries_` by chunk
    // number.
    struct Boundary {
        std::size_t calls;
        std::size_t recorded; // bytes of "data.txt"
    };

    // What the server sends, one inner string a receive. The cuts matter: "0;1;2" is finished by
    // ";3;$" of the next piece, after which "7;$" is a short record and "$" an empty one. "9;" and
    // "1;2;3" complete nothing, so the first record of `many`, "0;0;$", is joined to them and is
    // read as "9;1;2;30;0;". Changing a piece changes the boundaries that all the tests of this
    // fixture compare with.
    static std::vector<std::vector<std::string>> connections()
    {
        std::string many;
        for (int i = 0; i < 150; ++i)
            many += std::to_string(i % 7) + ";" + std::to_string(i % 200) + ";$";
        return {
            {test::robotRecord(200, 1, 2) + test::robotRecord(30, -5, 4) + "0;1;2",
             ";3;$7;$$" + test::robotRecord(90, 8, -8), "9;", "1;2;3", many},
            {test::robotRecord(10, 12, 12).substr(0, 20), test::robotRecord(10, 12, 12).substr(20),
             "4;" + test::robotRecord(60, -20, -3) + "5;5;5;$",
             test::robotRecord(70, 3, 3) + "1;1e39;$" + test::robotRecord(80)},
        };
    }

    // Runs the live session once for each test and leaves behind the capture and the expected
    // results. The main thread drives the feed while the server's script sends; the two keep in
    // step by counting how often the viewer has begun to wait for readable data.
    void SetUp() override
    {
        live_.memory = GetParam();
        test::FeedHarness feed(live_);
        feed.useFakeClock();
        feed.feed().setCapturePath(capture_);
        feed.feed().setReconnect(true);
        test::LoopbackServer server;
        endpoint_ = "127.0.0.1:" + std::to_string(server.port());
        // The number of readable waits to reach before the next piece may be sent; it starts at
        // the viewer's first wait and goes on counting across both connections.
        int waits = 1;
        // Called by the script once the viewer waits again, so everything from the receive before
        // has been drawn and recorded, and nothing new arrives while the two lengths are read.
        const auto note = [&] {
            boundaries_.push_back(
                {live_.recording().callCount(),
                 std::size_t(std::filesystem::file_size(directory_.path() / "data.txt"))});
        };
        const auto pieces = connections();
        // Set by the server's script and polled by the main thread's loop, hence atomic. `waits`
        // is a plain int and relies on the join between the two connections instead.
        std::atomic<bool> firstDone = false;
        const auto script = [&](const std::vector<std::string>& sends, bool last) {
            // The pieces are copied into the returned function because it runs after this call has
            // ended; `note`, `waits` and `firstDone` are taken by reference and belong to SetUp,
            // which joins the server before it finishes normally.
            return [&, sends, last](int connection) {
                for (std::size_t i = 0; i < sends.size(); ++i) {
                    // Each piece once the viewer waits again: a receive, and a chunk, of its own.
                    if (!live_.awaitWaits(SocketWait::Readable, waits))
                        return;
                    // Notes the piece sent before this one, now that it has been dealt with. With
                    // five pieces the loop notes four times, and the last piece is noted after the
                    // loop, or after the run's end for the last connection.
                    if (i > 0)
                        note();
                    // Must be read before sending. Read afterwards, the count could already
                    // include the wait that follows this receive, and adding one would then ask
                    // for a further wait that no data brings about.
                    waits = live_.waits(SocketWait::Readable) + 1; // the wait after this receive
                    test::sendAll(connection, sends[i]);
                }
                if (!last && live_.awaitWaits(SocketWait::Readable, waits))
                    note();
                firstDone = true;
                if (last)
                    test::peerCloses(connection); // the run ends on the record that fails
            };
        };
        server.serve(script(pieces[0], false));
        feed.feed().start("127.0.0.1", server.port());
        ASSERT_TRUE(feed.driveUntil([&] { return firstDone.load(); }, "the first connection"));
        // Joining first makes the script's last value of `waits` visible here, and keeps the
        // second script from running beside the first.
        server.join();
        ++waits; // the new connection's first wait
        server.serve(script(pieces[1], true));
        ASSERT_TRUE(feed.driveUntil([&] { return !feed.feed().runActive(); }, "the run to end"));
        server.join();
        // The last connection's final piece has no wait after it to be noted at, because its
        // failing record ends the run. This note supplies the ninth boundary: five for the first
        // connection, four for the second.
        note();
        ASSERT_EQ(feed.failures.size(), 1u);
        liveFailure_ = feed.failures[0];
        liveRecords_ = feed.status().records;
        liveRecorded_ = test::readFile("data.txt");
        ASSERT_EQ(boundaries_.size(), pieces[0].size() + pieces[1].size());
    }

    // The live drawing after chunk `chunk`.
    PixelCanvas livePixels(std::size_t chunk) const
    {
        // Replays the first `calls` drawing calls onto a fresh canvas, so the expected picture for
        // any chunk can be built at will without running the session again or storing a canvas for
        // each receive.
        PixelCanvas pixels(1008, 720);
        live_.recording().replay(pixels, boundaries_[chunk].calls);
        return pixels;
    }
    std::string liveRecorded(std::size_t chunk) const
    {
        // The live file only grew during the run, so its content after a chunk is the beginning of
        // the final content, cut at the length noted then.
        return liveRecorded_.substr(0, boundaries_[chunk].recorded);
    }

    // Must stay above `capture_`, whose initialiser uses its path: members are initialised in the
    // order they are declared.
    test::TempDirectory directory_;
    const std::string capture_ = (directory_.path() / "session.capture").string();
    test::FakeWindow live_;
    std::vector<Boundary> boundaries_;
    std::string endpoint_;
    std::string liveFailure_;
    std::uint64_t liveRecords_ = 0;
    std::string liveRecorded_;
};

TEST_P(LiveSessionPlayback, SteppedChunkByChunkDrawsAndRecordsWhatTheLiveSessionDid)
{
    // Keeps the playback's "data.txt" apart from the one the live session wrote in the fixture's
    // folder. The expected text is already held in `liveRecorded_`.
    const test::TempDirectory elsewhere; // a fresh working folder for "data.txt"
    PixelWindow window;
    window.memory = GetParam();
    Observer observer;
    CapturePlayback playback(capture_, {}, window, observer, true);
    ASSERT_TRUE(playback.waitUntilIndexed(test::kPatience));
    // Everything after this compares by index, so a receive split or merged in the capture has to
    // stop the test here and not show up as wrong pixels later.
    ASSERT_EQ(playback.chunkCount(), boundaries_.size()) << "one chunk a receive";
    EXPECT_EQ(playback.state(), CapturePlaybackState::Paused);
    EXPECT_EQ(playback.position(), std::nullopt);
    for (std::size_t chunk = 0; chunk < boundaries_.size(); ++chunk) {
        ASSERT_TRUE(playback.stepForward()) << "chunk " << chunk;
        EXPECT_EQ(playback.position(), chunk);
        EXPECT_TRUE(samePixels(window.pixels, livePixels(chunk))) << "after chunk " << chunk;
        EXPECT_EQ(test::readFile("data.txt"), liveRecorded(chunk)) << "after chunk " << chunk;
    }
    EXPECT_FALSE(playback.stepForward()) << "past the last chunk";
    // The failing record lies in the last chunk, so exactly one message is expected, worded as in
    // the live session.
    EXPECT_EQ(observer.failures, std::vector<std::string>{liveFailure_});
    EXPECT_EQ(playback.records(), liveRecords_);
    EXPECT_EQ(playback.endpoint(), endpoint_);
}

TEST_P(LiveSessionPlayback, PlayedThroughAsFastAsItGoesEndsAsTheLiveSessionDid)
{
    const test::TempDirectory elsewhere;
    PixelWindow window;
    window.memory = GetParam();
    Observer observer;
    CapturePlayback playback(capture_, {}, window, observer, true);
    playback.setSpeed(0);
    // Unlike the stepping test, this one does not wait for the index first: playing may be asked
    // for at once, and the state says Playing right away.
    playback.play();
    EXPECT_EQ(playback.state(), CapturePlaybackState::Playing);
    ASSERT_TRUE(driveUntil(
        playback, [&] { return playback.state() == CapturePlaybackState::Finished; }, "the end"));
    EXPECT_EQ(playback.position(), boundaries_.size() - 1);
    EXPECT_TRUE(samePixels(window.pixels, livePixels(boundaries_.size() - 1)));
    EXPECT_EQ(test::readFile("data.txt"), liveRecorded_);
    EXPECT_EQ(playback.records(), liveRecords_);
    EXPECT_EQ(playback.due(), std::nullopt) << "nothing to wait for at the end";
}

TEST_P(LiveSessionPlayback, AMoveShowsWhatPlayingThroughShowsAndSteppingOnFromThereToo)
{
    // "Memory on" keeps what a move draws over: only the step on from there is as played.
    const bool memory = GetParam();
    // The second pass repeats the moves with "data.txt" recorded. Moving back then has to leave
    // the file as it was at that chunk, shorter than it has been, and the step on has to add to it
    // from there.
    for (const bool recordData : {false, true}) {
        const test::TempDirectory elsewhere;
        PixelWindow window;
        window.memory = memory;
        Observer observer;
        CapturePlayback playback(capture_, {}, window, observer, recordData);
        ASSERT_TRUE(playback.waitUntilIndexed(test::kPatience));
        // Leaves out the last chunk, so that a step forward is possible from each target. The
        // shuffle makes the moves go both ways over near and far distances.
        std::vector<std::size_t> targets(boundaries_.size() - 1);
        std::iota(targets.begin(), targets.end(), 0);
        std::shuffle(targets.begin(), targets.end(), std::mt19937(7));
        for (const std::size_t target : targets) {
            const std::string what =
                "chunk " + std::to_string(target) + (recordData ? " with data.txt" : "");
            ASSERT_TRUE(playback.seekToChunk(target)) << what;
            ASSERT_TRUE(driveUntil(
                playback, [&] { return playback.position() == target; }, "the move"));
            EXPECT_EQ(playback.state(), CapturePlaybackState::Paused);
            if (!memory) {
                EXPECT_TRUE(samePixels(window.pixels, livePixels(target))) << what;
            }
            if (recordData) {
                EXPECT_EQ(test::readFile("data.txt"), liveRecorded(target)) << what;
            }
            // A copy of the picture at the target, since the step forward and the step back both
            // draw into `window.pixels`. A step back is a move as well and may need several
            // events, hence the second wait for the position.
            const PixelCanvas before = window.pixels;
            ASSERT_TRUE(playback.stepForward());
            if (!memory) {
                EXPECT_TRUE(samePixels(window.pixels, livePixels(target + 1))) << "then a step";
            }
            if (recordData) {
                EXPECT_EQ(test::readFile("data.txt"), liveRecorded(target + 1)) << "then a step";
            }
            ASSERT_TRUE(playback.stepBack());
            ASSERT_TRUE(driveUntil(
                playback, [&] { return playback.position() == target; }, "a step back"));
            if (!memory) {
                EXPECT_TRUE(samePixels(window.pixels, before)) << "a step back from " << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MemoryOffAndOn, LiveSessionPlayback, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "MemoryOn" : "MemoryOff";
                         });

// Captures written by hand, played in a window that records its drawing, by a clock that the
// test moves.
class HandmadeCapture : public testing::Test {
protected:
    // Returns after the index is whole, so chunk counts, times and any damage found are settled
    // before the test acts. The playback uses this fixture's window, observer and clock and must
    // not outlive the fixture.
    std::unique_ptr<CapturePlayback> open(const std::vector<Entry>& entries,
                                          bool recordData = false, std::string_view tail = {})
    {
        writeCapture(path_, entries, tail);
        FeedEnvironment environment;
        // Reads `now_` afresh at each call, so a test moves time by assigning to it; the playback
        // notices at its next event or call.
        environment.clock = [this] { return now_; };
        auto playback = std::make_unique<CapturePlayback>(path_, std::move(environment), window_,
                                                          observer_, recordData);
        EXPECT_TRUE(playback->waitUntilIndexed(test::kPatience));
        return playback;
    }
    // The colours of the robots drawn, in order.
    std::vector<Color> robots() const
    {
        std::vector<Color> colours;
        for (const auto& robot : window_.recording().robots())
            colours.push_back(robot.color);
        return colours;
    }

    test::TempDirectory directory_;
    const std::string path_ = (directory_.path() / "run.capture").string();
    FeedClock::time_point now_ = FeedClock::time_point(1h);
    test::FakeWindow window_;
    Observer observer_;
};

TEST_F(HandmadeCapture, ChunksComeAtTheirRecordedTimesTimesTheSpeed)
{
    const auto playback =
        open({connect(0), chunk(10, test::robotRecord(1)), chunk(110, test::robotRecord(2)),
              chunk(310, test::robotRecord(3))});
    EXPECT_EQ(playback->due(), std::nullopt) << "paused, and the index is whole";
    EXPECT_EQ(playback->duration(), 310ms);
    const FeedClock::time_point start = now_;
    // At double speed a chunk recorded at 10 ms is due after 5 ms, and the one at 110 ms after 55
    // ms.
    playback->setSpeed(2);
    playback->play();
    EXPECT_EQ(playback->due(), start + 5ms);
    now_ = start + 4ms;
    playback->onEvent();
    EXPECT_EQ(playback->position(), std::nullopt) << "not yet due";
    now_ = start + 5ms;
    playback->onEvent();
    EXPECT_EQ(playback->position(), 0u);
    EXPECT_EQ(playback->due(), start + 55ms);
    now_ = start + 20ms;
    playback->play(); // playing already: nothing changes
    EXPECT_EQ(playback->due(), start + 55ms);

    // Paused 30 ms later, that is 60 ms into the capture: the pause is not counted.
    now_ = start + 30ms;
    playback->pause();
    EXPECT_EQ(playback->due(), std::nullopt);
    now_ = start + 1000ms;
    playback->play();
    // At the pause 60 ms of the capture had passed, so the chunk at 110 ms is 50 ms away, which is
    // 25 ms at double speed: 1000 + 25.
    EXPECT_EQ(playback->due(), start + 1025ms);
    // Slower from 80 ms into the capture on.
    now_ = start + 1010ms;
    playback->setSpeed(0.5);
    // The 10 ms since resuming took the capture from 60 to 80 ms. The remaining 30 ms last 60 ms
    // at half speed: 1010 + 60. A new speed applies from the present place on and does not rescale
    // what has already passed.
    EXPECT_EQ(playback->due(), start + 1070ms);
    now_ = start + 1070ms;
    playback->onEvent();
    EXPECT_EQ(playback->position(), 1u);
    // As fast as it goes: the rest at once.
    playback->setSpeed(0);
    EXPECT_EQ(playback->due(), now_);
    playback->onEvent();
    EXPECT_EQ(playback->position(), 2u);
    EXPECT_EQ(playback->state(), CapturePlaybackState::Finished);
    EXPECT_EQ(robots(), (std::vector<Color>{1, 2, 3}));
    // "play" at the end starts over.
    playback->play();
    // One event is enough for all three chunks at speed 0. The window's recording keeps the first
    // pass, so three robots become six.
    playback->onEvent();
    EXPECT_EQ(playback->position(), 2u);
    EXPECT_EQ(robots().size(), 6u);

    // Going to a time shows the last chunk that had come by then.
    for (const auto& [at, chunk] : std::vector<std::pair<microseconds, std::uint64_t>>{
             {0ms, 0}, {10ms, 0}, {109'999us, 0}, {110ms, 1}, {309ms, 1}, {310ms, 2}, {1h, 2}}) {
        // A time before the first chunk shows chunk 0, and one past the end shows the last. The
        // bounds are inclusive: 109,999 us is still chunk 0, 110 ms is chunk 1.
        ASSERT_TRUE(playback->seekToTime(at));
        EXPECT_EQ(playback->position(), chunk) << at.count() << " us";
        // The position's time is that of the chunk shown, not the time asked for: going to 309 ms
        // reports 110 ms.
        EXPECT_EQ(playback->positionTime(), playback->chunkTime(chunk));
    }
}

TEST_F(HandmadeCapture, LoopsFromTheStartAfterTheLastChunkAndRecordsAnew)
{
    // The record "2;" is split over the two chunks, so each of them completes one record. The text
    // left at the end of a pass must not leak into the next one.
    const auto playback = open({connect(0), chunk(10, "1;$2"), chunk(20, ";$")}, true);
    playback->setLoop(true);
    playback->play();
    for (const auto& [at, position, recorded] :
         std::vector<std::tuple<std::chrono::milliseconds, std::size_t, std::string>>{
             {10ms, 0, "2\n2\n"},
             {20ms, 1, "2\n2\n\n\n"},
             {29ms, 1, "2\n2\n\n\n"}, // the next pass starts as the first did, 10 ms in
             {30ms, 0, "2\n2\n"},
             {40ms, 1, "2\n2\n\n\n"}}) {
        now_ = FeedClock::time_point(1h) + at;
        playback->onEvent();
        EXPECT_EQ(playback->position(), position) << at.count() << " ms";
        EXPECT_EQ(test::readFile("data.txt"), recorded) << at.count() << " ms";
    }
    EXPECT_EQ(playback->state(), CapturePlaybackState::Playing);
    // Two passes of two records each; the event at 29 ms drew nothing.
    EXPECT_EQ(window_.recording().robotCount(), 4);
}

TEST_F(HandmadeCapture, ARecordThatFailsEndsItsConnectionUntilTheNextBegins)
{
    // "1e39;$" stands between two sound records: robot 2 in the same chunk and robot 3 in the
    // following one are both skipped, and drawing resumes with robot 4 after the second connect
    // entry.
    const auto playback =
        open({connect(0), chunk(1, test::robotRecord(1) + "1e39;$" + test::robotRecord(2)),
              chunk(2, test::robotRecord(3)), connect(3), chunk(4, "0;4;$")});
    playback->setSpeed(0);
    playback->play();
    ASSERT_TRUE(driveUntil(
        *playback, [&] { return playback->state() == CapturePlaybackState::Finished; }, "the end"));
    // The new connection starts with a fresh value array: the short record keeps nothing.
    EXPECT_EQ(robots(), (std::vector<Color>{1, 4}));
    EXPECT_EQ(window_.recording().robots()[1].x1, 390) << "drawn at (0, 0)";
    // The skipped records are not reported as failures of their own, and their chunk still counts
    // as a chunk below.
    ASSERT_EQ(observer_.failures.size(), 1u);
    EXPECT_EQ(playback->chunkCount(), 3u);
}

TEST_F(HandmadeCapture, WhatIsNoCaptureOfThisVersionIsRefusedWithItsReason)
{
    std::filesystem::create_directory("folder");
    const std::string notCapture =
        "not a capture: its first line is not \"vendrik-capture VERSION\"";
    const struct {
        std::string name, text, reason;
    } cases[] = {
        {"missing", "", "cannot open missing (no such file or directory)"},
        {"folder", "", "cannot open folder (not a regular file)"},
        {"empty", "", notCapture},
        {"log", "1 2 3 4 5\n", notCapture},
        {"unended", "vendrik-capture 1", notCapture},
        {"newer", "vendrik-capture 2\nchunk 0 1\nx\n",
         "the capture's version 2 is newer than this program reads (1)"},
        {"damaged", "vendrik-capture 1\nchunk 5\n",
         "the capture is damaged at line 2: \"chunk TIME LENGTH\" or \"connect TIME LENGTH\" "
         "expected"},
    };
    for (const auto& c : cases) {
        // "missing" must not exist and "folder" has been created as a directory; the other names
        // become files. All are opened by their relative names, which is why the expected reasons
        // contain no path.
        if (c.name != "missing" && c.name != "folder")
            directory_.write(c.name, c.text);
        CapturePlayback playback(c.name, {}, window_, observer_);
        ASSERT_TRUE(driveUntil(
            playback, [&] { return playback.state() == CapturePlaybackState::Refused; },
            "the refusal"))
            << c.name;
        EXPECT_EQ(playback.problem(), c.reason) << c.name;
        // Refused is final for a playback: playing, stepping and moving leave it so, and it asks
        // for no further event.
        playback.play();
        EXPECT_EQ(playback.state(), CapturePlaybackState::Refused) << c.name;
        EXPECT_FALSE(playback.stepForward()) << c.name;
        EXPECT_FALSE(playback.seekToTime(0us)) << c.name;
        EXPECT_EQ(playback.due(), std::nullopt) << c.name;
    }
    EXPECT_EQ(window_.recording().callCount(), 0u);
}

TEST_F(HandmadeCapture, DamageLaterOnPlaysWhatComesBeforeItThenTellsWhy)
{
    const std::vector<Entry> sound = {connect(0), chunk(1, test::robotRecord(1)),
                                      chunk(2, test::robotRecord(2))};
    for (const auto& [tail, reason] : std::vector<std::pair<std::string, std::string>>{
             // A writer that was killed: the entry cut short is left out, and that is no damage.
             {"chunk 3000 40\n" + test::robotRecord(3).substr(0, 30), ""},
             {"chunk 3000 2\nabc\n",
              "the capture is damaged at line 8: the entry's bytes do not end where its length "
              "says"},
             {"chunk 1000 1\nx\n",
              "the capture is damaged at line 8: the time 1000 runs backwards (the entry before "
              "is at 2000)"},
         }) {
        // A fresh recording for each tail, so that the robots counted below come from this
        // playback alone.
        window_ = test::FakeWindow();
        const auto playback = open(sound, false, tail);
        EXPECT_EQ(playback->chunkCount(), 2u);
        // The reason is known as soon as the index is whole, before anything is played, and it
        // does not keep the sound chunks from playing.
        EXPECT_EQ(playback->problem(), reason);
        playback->setSpeed(0);
        playback->play();
        ASSERT_TRUE(driveUntil(
            *playback, [&] { return playback->state() == CapturePlaybackState::Finished; },
            "the end"));
        EXPECT_EQ(robots(), (std::vector<Color>{1, 2})) << tail;
    }
}

TEST_F(HandmadeCapture, TheWorkingFoldersDataTxtIsLeftAloneUnlessAsked)
{
    directory_.write("data.txt", "today's\n");
    // `open` leaves `recordData` off by default; the sentinel text written above must survive a
    // playback that does complete a record.
    const auto playback = open({connect(0), chunk(1, test::robotRecord(1) + "rest")});
    playback->setSpeed(0);
    playback->play();
    ASSERT_TRUE(driveUntil(
        *playback, [&] { return playback->state() == CapturePlaybackState::Finished; }, "the end"));
    EXPECT_EQ(robots().size(), 1u);
    EXPECT_EQ(test::readFile("data.txt"), "today's\n");
}

TEST_F(HandmadeCapture, AMoveToBeforeAnythingWasDrawnShowsTheSurfaceAsTheSessionBegan)
{
    for (const bool memory : {false, true}) {
        window_ = test::FakeWindow();
        window_.memory = memory;
        // The only record, "0;7;", is completed by the second chunk. At chunk 0 nothing has been
        // drawn yet, so the step back has no earlier drawing to restore and must clear the surface
        // itself.
        const auto playback = open({connect(0), chunk(1, "0;7"), chunk(2, ";$")});
        // A move goes on in slices of a few ms: a busy machine needs more than one.
        ASSERT_TRUE(playback->seekToChunk(1));
        ASSERT_TRUE(driveUntil(
            *playback, [&] { return playback->position() == 1u; }, "the move"));
        ASSERT_EQ(robots(), std::vector<Color>{7});
        ASSERT_TRUE(playback->stepBack());
        ASSERT_TRUE(driveUntil(
            *playback, [&] { return playback->position() == 0u; }, "a step back"));
        const auto& shapes = window_.recording().shapes();
        // With memory on the surface is not wiped, and the robot drawn last stays the latest
        // shape. The recording lists all that was ever drawn, so robot 7 is still in it in both
        // cases.
        EXPECT_EQ(shapes.back().wipe, !memory) << "memory " << memory;
        EXPECT_EQ(robots(), std::vector<Color>{7}) << "nothing drawn since";
    }
}

// A capture far longer than the stretch between two checkpoints of the stream, with records of
// every length, empty ones, text that is no record, an unfinished record too long to keep, and
// several connections: a move to any chunk, in any order, shows what playing through showed.
TEST_F(HandmadeCapture, AMoveDeepIntoALongCaptureShowsWhatPlayingThroughShows)
{
    // The fixed seed repeats the run with a given standard library; the distributions and the
    // shuffle may give other values with another. All picks share this generator, so adding one
    // changes the capture and the targets after it.
    std::mt19937 random(11);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    std::vector<Entry> entries;
    std::int64_t ms = 0;
    std::uint64_t bytes = 0;
    while (bytes < (std::uint64_t{7} << 19)) { // 3.5 MiB: checkpoints come every MiB
        if (entries.empty() || pick(0, 400) == 0)
            entries.push_back(connect(ms++));
        // Records are joined into one stream first and cut into chunks afterwards, so the cuts
        // fall without regard to where records end. Text without a "$" runs on into whatever
        // follows it, also across streams.
        std::string stream;
        while (stream.size() < 64 * 1024) {
            const int kind = pick(0, 40);
            if (kind == 0)
                stream += "$";
            else if (kind == 1)
                stream += "no numbers here";
            else if (kind == 2 && pick(0, 30) == 0)
                stream += std::string(70 * 1024, '7'); // dropped, up to its "$"
            else if (kind < 10)
                stream += std::to_string(pick(-50, 50)) + ";" + std::to_string(pick(0, 255)) + ";$";
            else
                stream += test::robotRecord(pick(0, 255), pick(-40, 40), pick(-40, 40));
        }
        // Cuts pieces of 1 to 4096 bytes, each 1 ms after the entry before it, so times rise
        // strictly and the pieces together give back the stream.
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t length =
                std::min<std::size_t>(std::size_t(pick(1, 4096)), stream.size() - at);
            entries.push_back(chunk(ms++, stream.substr(at, length)));
            at += length;
            bytes += length;
        }
    }
    writeCapture(path_, entries);

    const test::StderrCapture dropsTold;
    PixelWindow window;
    // Stands in for a whole canvas: 1008 by 720 pixels of 4 bytes are about 2.9 MB, and 32
    // pictures are to be remembered. The multiplier is odd, so two canvases that differ in a
    // single pixel cannot have the same hash.
    const auto hash = [&] {
        const std::uint32_t* bits = window.pixels.bits();
        std::uint64_t h = 14695981039346656037u;
        for (std::size_t i = 0; i < std::size_t(1008 * 720); ++i)
            h = (h ^ bits[i]) * 1099511628211u;
        return h;
    };
    CapturePlayback playing(path_, {}, window, observer_);
    ASSERT_TRUE(playing.waitUntilIndexed(test::kPatience));
    const std::uint64_t chunks = playing.chunkCount();
    std::vector<std::uint64_t> targets = {0, chunks - 1};
    for (int i = 0; i < 30; ++i)
        targets.push_back(std::uint64_t(pick(0, int(chunks) - 1)));
    // Sorted so that one pass of steps can meet them all. The random targets may repeat, which is
    // why the inner loop below stores a hash for each equal target; `shown` stays parallel to
    // `targets`.
    std::sort(targets.begin(), targets.end());
    std::vector<std::uint64_t> shown;
    for (std::size_t next = 0; next < targets.size();) {
        ASSERT_TRUE(playing.stepForward());
        for (; next < targets.size() && targets[next] == *playing.position(); ++next)
            shown.push_back(hash());
    }

    // Starts the second playback on a blank canvas, so that the final picture left by the first
    // cannot pass for a correct move.
    window.pixels = PixelCanvas(1008, 720);
    CapturePlayback moving(path_, {}, window, observer_);
    ASSERT_TRUE(moving.waitUntilIndexed(test::kPatience));
    // Shuffles indices and not the targets themselves, so that each target keeps its hash at the
    // same index.
    std::vector<std::size_t> order(targets.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    for (const std::size_t i : order) {
        ASSERT_TRUE(moving.seekToChunk(targets[i]));
        ASSERT_TRUE(driveUntil(
            moving, [&] { return moving.position() == targets[i]; }, "the move"));
        EXPECT_EQ(hash(), shown[i]) << "chunk " << targets[i] << " of " << chunks;
    }
    EXPECT_TRUE(observer_.failures.empty());
}

TEST(IsCapture, TellsACaptureByItsFirstLineWhateverItsVersion)
{
    const test::TempDirectory directory;
    std::filesystem::create_directory("folder");
    // Only the beginning of the first line decides here. "vendrik-capture" without version or line
    // end is told to be a capture, whereas playback demands the complete line and refuses it with
    // a reason.
    for (const auto& [text, capture] : std::vector<std::pair<std::string, bool>>{
             {"vendrik-capture 1\n", true},
             {"vendrik-capture 7\nwhatever\n", true}, // refused later, with the reason
             {"vendrik-capture", true},
             {"vendrik-captur", false},
             {"1 2 3\n", false},
             {"", false},
         })
        EXPECT_EQ(isCapture(directory.write("file", text)), capture) << text;
    // A folder and a missing file are answered with false, not with an error.
    EXPECT_FALSE(isCapture("folder"));
    EXPECT_FALSE(isCapture("missing"));
}

} // namespace
} // namespace vendrik
