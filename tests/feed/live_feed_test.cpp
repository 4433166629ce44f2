// SPDX-License-Identifier: MIT

#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "feed/capture.h"
#include "feed/connection.h"
#include "feed/live_feed.h"
#include "support/fake_window.h"
#include "support/feed_harness.h"
#include "support/feed_text.h"
#include "support/loopback.h"
#include "support/patience.h"
#include "support/stderr_capture.h"
#include "support/temp_directory.h"
#include "support/user_locale.h"

namespace vendrik {
namespace {

using namespace std::string_literals;
using test::record;
using test::robotRecord;

// The drawing as text: "|" for a wipe, a robot's fill colour for a robot.
std::string drawingOf(const test::FakeWindow& window)
{
    // Entries are parted by one space, with none before the first, so a pass that wipes and then
    // draws colours 1 and 2 reads "| 1 2" and an untouched window gives an empty string.
    std::string text;
    for (const auto& event : window.recording().shapes())
        text += (text.empty() ? "" : " ") + (event.wipe ? "|"s : std::to_string(event.color));
    return text;
}

// The fixture runs a real feed against a loopback server and judges it by three traces: what the
// fake window drew, what "data.txt" holds, and what was reported. The server's script runs on its
// own thread while run() blocks the test's, so scripts pace themselves by counting the run's waits
// on the window instead of sleeping.
class LiveFeed : public testing::Test {
protected:
    // Returns when the run is over, so a test queues its server script before calling this and
    // checks results after it.
    void run() { feed_.run("127.0.0.1", server_.port()); }
    std::string drawing() const { return drawingOf(window_); }

    // The path is relative, so this reads the file of the current directory. A new run empties the
    // file, so the text is that of the latest run.
    static std::string recorded() { return test::readFile("data.txt"); }

    // Serves `payload` in one send, then closes.
    void serveOnce(std::string payload)
    {
        // The payload moves into the closure because the script runs on the server's thread and
        // may outlast this call; a reference to the parameter would dangle.
        server_.serve(
            [payload = std::move(payload)](int connection) { test::sendAll(connection, payload); });
    }

    // Declaration order matters: feed_ takes window_ by reference and must follow it, and as
    // members are destroyed in reverse, server_ goes before the window that its scripts refer to.
    test::TempDirectory directory_;
    test::FakeWindow window_;
    test::FeedHarness feed_{window_};
    test::LoopbackServer server_;
};

// One payload that arrives in a single receive, with the drawing in drawingOf's notation and the
// exact bytes expected in "data.txt".
struct OneReceiveCase {
    const char* name;
    std::string payload;
    std::string drawing;
    // A pass writes the text still waiting after each record it takes, then once more at its end.
    // Two records A and B thus give "B\n" after A, "\n" after B and a closing "\n".
    std::string recorded;
};

// The second case shows that text behind an empty record stays waiting: the pass stops there, and
// since the server sends nothing more, robot 2 is recorded as leftover text but not drawn.
TEST_F(LiveFeed, DrawsAndRecordsTheRecordsOfOneReceive)
{
    const OneReceiveCase cases[] = {
        {"two records: one wipe, three lines", robotRecord(1) + robotRecord(2), "| 1 2",
         robotRecord(2) + "\n\n\n"},
        {"an empty record ends the pass", robotRecord(1) + "$" + robotRecord(2), "| 1",
         "$" + robotRecord(2) + "\n" + robotRecord(2) + "\n"},
        {"a line stops at a zero byte; a record without values draws the last robot again",
         robotRecord(1) + "x\0y$"s, "| 1 1", "x\n\n\n"},
    };
    for (const OneReceiveCase& c : cases) {
        // A fresh window and feed per case keep the drawings apart, while the server is shared and
        // must be joined before it serves the next case.
        test::FakeWindow window;
        serveOnce(c.payload);
        test::FeedHarness(window).run("127.0.0.1", server_.port());
        server_.join();
        EXPECT_EQ(drawingOf(window), c.drawing) << c.name;
        EXPECT_EQ(recorded(), c.recorded) << c.name;
    }
}

TEST_F(LiveFeed, RecordWithFewerValuesKeepsTheOthersFromEarlierRecords)
{
    // The second record has just two values, the second being the red of the fill colour; the
    // position must come from what the first record stored.
    serveOnce(robotRecord(5, 1, 2) + record({0, 9}));
    run();
    const auto& events = window_.recording().shapes();
    // A fatal assertion, as back() below must not be called on an empty list.
    ASSERT_EQ(drawing(), "| 5 9");
    // At the default view a unit is 10 pixels and the world's origin lies at pixel (400, 400). The
    // centre is (410, 420), and the box starts 10 pixels left of and above it.
    EXPECT_EQ(events.back().x1, 400); // x = 1 and y = 2 from the first record
    EXPECT_EQ(events.back().y1, 410);
}

// The first 20 bytes hold no "$", so the first pass draws nothing and does not wipe either: the
// drawing has one "|", from the second pass.
TEST_F(LiveFeed, RecordSplitAcrossReceivesIsDrawnAfterTheSecond)
{
    const std::string whole = robotRecord(7);
    const std::string first = whole.substr(0, 20);
    server_.serve([&](int connection) {
        // Sent once the run waits for data, so each send is a receive of its own.
        if (!window_.awaitWaits(SocketWait::Readable, 1))
            return;
        test::sendAll(connection, first);
        // The second wait shows that the first part was taken in. Sending earlier could merge both
        // parts into one receive, and the test would no longer cover a split record.
        if (window_.awaitWaits(SocketWait::Readable, 2))
            test::sendAll(connection, whole.substr(20));
    });
    run();
    ASSERT_EQ(drawing(), "| 7");
    EXPECT_EQ(window_.recording().shapes().back().readableWaits, 2);
    // The first pass writes its closing line alone, the 20 waiting bytes; the second writes one
    // empty line for the record and one to close.
    EXPECT_EQ(recorded(), first + "\n\n\n");
}

// A memory setting and the wipes it should lead to over 150 records handled in one pass.
struct WipeCase {
    const char* name;
    bool memoryAtStart;
    int toggleAfter; // memory switched after this many records are drawn; 0: never
    // Numbers of robots already drawn when a wipe came: {0, 100} means one before the first robot
    // and one between the hundredth and the next.
    std::vector<int> wipedBefore;
};

// Memory suppresses a wipe at the moment it falls due. Switched on after record 50, it leaves the
// first wipe but prevents the one at 100; switched off after record 100, it is off just in time
// for that one.
TEST_F(LiveFeed, WipesBeforeFirstAndEveryHundredthRecordOfAPass)
{
    const WipeCase cases[] = {
        {"memory off", false, 0, {0, 100}},
        {"memory on", true, 0, {}},
        {"memory switched on after record 50", false, 50, {0}},
        {"memory switched off after record 100", true, 100, {100}},
    };
    // Each record carries its index as its colour, so the loop below can prove the order too. The
    // records are kept to two values so that all 150 fit one receive; a second pass would add a
    // wipe of its own.
    std::string payload;
    for (int i = 0; i < 150; ++i)
        payload += record({0, double(i)});
    for (const WipeCase& c : cases) {
        test::FakeWindow window;
        window.memory = c.memoryAtStart;
        // Read for every record: a pass that changes it is not one a user can make now that
        // no event is served inside a pass, but the rule is per record all the same.
        window.recording().afterRobot = [&](int robots) {
            if (robots == c.toggleAfter)
                window.memory = !window.memory;
        };
        serveOnce(payload);
        test::FeedHarness(window).run("127.0.0.1", server_.port());
        server_.join();

        std::vector<int> wipedBefore;
        int robots = 0;
        // The running count serves as the expected colour of the next robot and as the position of
        // a wipe, so a lost or repeated robot shows up in both checks.
        for (const auto& event : window.recording().shapes()) {
            if (event.wipe)
                wipedBefore.push_back(robots);
            else
                EXPECT_EQ(event.color, Color(robots++)) << c.name;
        }
        EXPECT_EQ(robots, 150) << c.name;
        EXPECT_EQ(wipedBefore, c.wipedBefore) << c.name;
    }
}

TEST_F(LiveFeed, DrawsInTheWindowsViewAndNotesEachRecordAfterTheWipeBeforeIt)
{
    // Twice the exact scale, world (0, 0) at pixel (100, 50).
    window_.viewInUse = View{20, 100, 50};
    std::string payload;
    // The first hundred robots share one place, world (1, 2), and the last stands apart at (5, 5),
    // so looking at either pixel tells which side of the wipe is being found.
    for (int i = 0; i < 100; ++i)
        payload += record({0, double(i), 0, 0, 1, 2});
    payload += record({0, 100, 0, 0, 5, 5});
    serveOnce(payload);
    run();
    const auto robots = window_.recording().robots();
    // Stops the test before robots[0] is read if nothing was drawn.
    ASSERT_EQ(robots.size(), 101u);
    // World (1, 2) at 20 pixels a unit is 100 + 20 = 120 across and 50 + 40 = 90 down; a radius of
    // 20 pixels gives the box from (100, 70) to (140, 110).
    EXPECT_EQ((std::array{robots[0].x1, robots[0].y1, robots[0].x2, robots[0].y2}),
              (std::array{100, 70, 140, 110}));
    EXPECT_EQ(window_.recent.count(), 101u);
    // The wipe before record 100 took the others off the surface, not out of the recent ones.
    EXPECT_FALSE(window_.recent.at(120, 90, window_.viewInUse));
    // World (5, 5) lands on 100 + 100 = 200 and 50 + 100 = 150, where the robot drawn after the
    // wipe must still be found.
    const auto last = window_.recent.at(200, 150, window_.viewInUse);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->red, 100);
    // No robot reaches into the rectangle from (0, 0) to (100, 50), so all 101 count as outside,
    // the hundred wiped ones included.
    EXPECT_EQ(window_.recent.robotsOutside({}, window_.viewInUse, {0, 0, 100, 50}), 101);
}

TEST_F(LiveFeed, MoreThanAChunkWaitingIsHandledOverSeveralPasses)
{
    std::string payload;
    for (int i = 0; i < 200; ++i)
        payload += robotRecord(i);
    // A receive takes at most 4096 bytes, so more than 8192 need at least three; the bounds of 3
    // below rest on this.
    ASSERT_GT(payload.size(), 2 * 4096u);
    // The number of receives depends on how the system delivers the bytes, so the test counts them
    // from the capture instead of fixing a number.
    serveOnce(payload);
    // The capture tells the receives apart.
    feed_.feed().setCapturePath("chunks.capture");
    run();

    // Every pass begins with a wipe (fewer than 100 records fit one chunk).
    int robots = 0;
    // Colours must run from 0 to 199 without a gap, also across the records that a chunk boundary
    // cuts in two.
    for (const auto& event : window_.recording().shapes()) {
        if (!event.wipe) {
            EXPECT_EQ(event.color, Color(robots)) << robots;
            ++robots;
        }
    }
    EXPECT_EQ(robots, 200);
    EXPECT_GE(window_.recording().wipeCount(), 3);
    // A line per record and one per receive.
    std::ifstream capture("chunks.capture", std::ios::binary);
    const auto entries = readCapture(capture);
    const auto receives = std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.kind == CaptureEntryKind::Chunk;
    });
    EXPECT_GE(receives, 3);
    const std::string lines = recorded();
    // The records hold no line ends of their own, so counting "\n" counts the lines written.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 200 + receives);
}

TEST_F(LiveFeed, ServerClosingEndsTheRunQuietly)
{
    // The tail "0;1;2" has no "$", so it is not a record: it is recorded as waiting text twice,
    // after record 1 and at the end of the pass, but neither drawn nor counted in the status.
    serveOnce(robotRecord(1) + "0;1;2");
    const test::StderrCapture captured;
    run();
    EXPECT_EQ(drawing(), "| 1");
    EXPECT_EQ(recorded(), "0;1;2\n0;1;2\n");
    EXPECT_EQ(captured.text(), "");
    const FeedStatus state = feed_.status();
    EXPECT_EQ(state.phase, FeedPhase::Ended);
    EXPECT_EQ(state.records, 1u);
    EXPECT_EQ(state.endpoint, "127.0.0.1:" + std::to_string(server_.port()));
    EXPECT_EQ(feedStatusText(state), "feed ended: the server closed the connection");
}

// The word "error" arriving from the server must not be taken for a failed receive. It goes out
// alone, so that it makes up the whole of one receive.
TEST_F(LiveFeed, ReceivedErrorTextIsData)
{
    server_.serve([&](int connection) {
        if (!window_.awaitWaits(SocketWait::Readable, 1))
            return;
        test::sendAll(connection, "error");
        if (window_.awaitWaits(SocketWait::Readable, 2))
            test::sendAll(connection, robotRecord(3));
    });
    const test::StderrCapture captured;
    run();
    EXPECT_EQ(drawing(), "| 3"); // "error0" is the first value of the record, and reads 0
    EXPECT_EQ(recorded(), "error\n\n\n");
    EXPECT_EQ(captured.text(), "");
}

// The server holds its end open until the client goes, so it is the posted close that ends this
// run and not the end of the stream.
TEST_F(LiveFeed, ClosingBetweenReceivesDrawsNoFurtherRecordAndClosesTheSocket)
{
    std::atomic<bool> clientClosed = false;
    server_.serve([&](int connection) {
        test::sendAll(connection, robotRecord(1) + robotRecord(2));
        clientClosed = test::peerCloses(connection);
    });
    // The window's events come between receives: the close comes after the first.
    window_.onEvents = [&](int) {
        // The robot count tells that the first receive has been handled; closing at an earlier
        // event would end the run before anything was drawn.
        if (window_.recording().robotCount() > 0)
            window_.postClose();
    };
    run();
    // The script sets clientClosed as its last step, so the server is joined before the flag is
    // read.
    server_.join();
    EXPECT_TRUE(window_.stopRequested());
    EXPECT_EQ(drawing(), "| 1 2");
    EXPECT_EQ(recorded(), robotRecord(2) + "\n\n\n");
    EXPECT_TRUE(clientClosed);
    EXPECT_EQ(feed_.title(), "feed stopped");
    feed_.feed().start("127.0.0.1", server_.port());
    EXPECT_FALSE(feed_.feed().runActive()) << "no run after the close";
}

// The value 1e39 is beyond a float's range of about 3.4e38, so storing it fails and the run ends
// there, with record 3 already received but not drawn.
TEST_F(LiveFeed, OverflowEndsTheRunWithFileAndSocketClosed)
{
    std::atomic<bool> clientClosed = false;
    const std::string bad = record({0, 2, 0, 0, 1e39});
    server_.serve([&](int connection) {
        test::sendAll(connection, robotRecord(1) + bad + robotRecord(3));
        clientClosed = test::peerCloses(connection);
    });
    run();
    server_.join();
    EXPECT_EQ(feed_.failures, std::vector<std::string>{"Floating point overflow"});
    EXPECT_EQ(feed_.title(), "feed ended: Floating point overflow");
    EXPECT_EQ(drawing(), "| 1");
    // Two lines: all that followed record 1, then what followed the failing record. Had the run
    // gone on, record 3 would have added more.
    EXPECT_EQ(recorded(), bad + robotRecord(3) + "\n" + robotRecord(3) + "\n");
    EXPECT_TRUE(clientClosed);

    // The failed run is over: the next one runs.
    serveOnce(robotRecord(4));
    run();
    // The same window collects both runs, hence the second wipe: a new run starts a new pass.
    EXPECT_EQ(drawing(), "| 1 | 4");
}

// The port refuses the connection in the first case; in the second, names under .invalid are
// reserved and do not resolve. Both runs use the same feed, so the first failure must not affect
// the second.
TEST_F(LiveFeed, FailedConnectionReportsAndLeavesAnEmptyRecording)
{
    const test::RefusingPort refusing;
    struct Case {
        std::string host;
        std::int32_t port;
        std::string messages;
        std::string title;
    };
    const Case cases[] = {
        {"127.0.0.1", refusing.port(),
         "Nelze navázat spojení\nInvalid socket...Nelze přijmout data\n",
         "cannot connect to 127.0.0.1:" + std::to_string(refusing.port()) +
             " (connection refused)"},
        {"nonexistent.invalid", 2222, "Špatná adresa\nInvalid socket...Nelze přijmout data\n",
         "host nonexistent.invalid not found"},
    };
    for (const Case& c : cases) {
        {
            // Leaves text of an earlier run behind, so that an empty file afterwards proves that
            // even a run without a connection empties the recording.
            std::FILE* old = std::fopen("data.txt", "wb");
            std::fputs("earlier run\n", old);
            std::fclose(old);
        }
        const test::StderrCapture captured;
        feed_.run(c.host, c.port);
        EXPECT_EQ(captured.text(), c.messages) << c.host;
        EXPECT_TRUE(std::filesystem::exists("data.txt")) << c.host;
        EXPECT_EQ(recorded(), "") << c.host;
        EXPECT_EQ(feed_.status().phase, FeedPhase::Ended);
        EXPECT_EQ(feed_.title(), c.title);
    }
    EXPECT_EQ(drawing(), "");
}

// The server sends an unfinished record and then keeps the connection open, so nothing but the
// window's close can end the wait.
TEST_F(LiveFeed, ClosingWhileWaitingForDataEndsTheRunPromptly)
{
    std::atomic<bool> clientClosed = false;
    server_.serve([&](int connection) {
        if (window_.awaitWaits(SocketWait::Readable, 1))
            test::sendAll(connection, "0;1");
        clientClosed = test::peerCloses(connection);
    });
    std::thread closer([&] {
        // The second wait begins after "0;1" was taken in, so the close meets a run that has no
        // data left to handle.
        if (window_.awaitWaits(SocketWait::Readable, 2))
            window_.postClose();
    });
    const auto started = std::chrono::steady_clock::now();
    run();
    const auto closedAfter = std::chrono::steady_clock::now() - started;
    closer.join();
    server_.join();
    EXPECT_TRUE(window_.stopRequested());
    EXPECT_LT(closedAfter, std::chrono::seconds(1));
    // One pass without a complete record writes just its closing line.
    EXPECT_EQ(recorded(), "0;1\n");
    EXPECT_TRUE(clientClosed);
}

TEST_F(LiveFeed, ClosingWhileConnectingEndsTheRunQuietly)
{
    // A full accept queue leaves the next connection waiting for its handshake.
    test::LoopbackServer busy(false, 0);
    // These connections are started but not completed by the test; they take up the queue's room
    // and must stay open until the run has ended.
    platform::Socket filler[2];
    for (platform::Socket& fd : filler)
        fd = test::startConnecting(busy.port());
    std::atomic<bool> waitedToConnect = false;
    std::thread closer([&] {
        waitedToConnect = window_.awaitWaits(SocketWait::Writable, 1);
        // Posted whether or not the wait was seen, as otherwise a system that connects at once
        // could leave the run without an end.
        window_.postClose();
    });
    const test::StderrCapture captured;
    feed_.run("127.0.0.1", busy.port());
    closer.join();
    for (platform::Socket& fd : filler)
        fd.reset();
    // Checked after the thread is joined and the sockets are released, so that skipping leaves
    // nothing running.
    if (!waitedToConnect)
        GTEST_SKIP()
            << "this system completes or refuses connections to a full accept queue at once";
    EXPECT_TRUE(window_.stopRequested());
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(recorded(), "");
}

// The second start names another server, so a wrongly started run would show as a connection
// pending there. The drawing and the recording must be those of the first run alone.
TEST_F(LiveFeed, StartDuringARunStartsNoSecondRun)
{
    test::LoopbackServer other;
    int starts = 0;
    window_.onEvents = [&](int) {
        if (feed_.feed().runActive()) {
            feed_.feed().start("127.0.0.1", other.port());
            ++starts;
        }
    };
    serveOnce(robotRecord(1) + robotRecord(2));
    run();
    // Guards against a hollow pass: without a start during the run, the checks below would prove
    // nothing.
    EXPECT_GT(starts, 0);
    EXPECT_FALSE(other.hasPendingConnection());
    EXPECT_EQ(drawing(), "| 1 2");
    EXPECT_EQ(recorded(), robotRecord(2) + "\n\n\n");
}

// The first record is 204,800 digits long, over three times the 65,536 bytes allowed to wait.
// Dropping must go on up to its "$", or its tail would be read as a record of its own.
TEST_F(LiveFeed, OverlongUnfinishedRecordIsDroppedWithOneMessage)
{
    serveOnce(std::string(200 * 1024, '7') + ";9$" + robotRecord(5));
    const test::StderrCapture captured;
    run();
    EXPECT_EQ(drawing(), "| 5"); // nothing of the dropped record, "9" included
    EXPECT_EQ(captured.text(), "Čekající data delší než 64 KiB byla zahozena\n");
    std::size_t longest = 0;
    std::size_t lineStart = 0;
    const std::string lines = recorded();
    // Takes the longest line without its "\n". The limit is what may stay waiting, 64 KiB, plus
    // one receive of 4096 bytes.
    for (std::size_t end; (end = lines.find('\n', lineStart)) != std::string::npos;
         lineStart = end + 1)
        longest = std::max(longest, end - lineStart);
    EXPECT_LE(longest, 64 * 1024u + 4096u);
    EXPECT_EQ(lines.substr(lines.size() - 2), "\n\n");
}

TEST_F(LiveFeed, RecordingThatCannotBeCreatedIsSkipped)
{
    // A directory of that name makes creating the file fail on any platform and whatever the
    // user's rights. It is removed after the run so that the next can record.
    std::filesystem::create_directory("data.txt");
    serveOnce(robotRecord(1) + robotRecord(2));
    const test::StderrCapture captured;
    run();
    std::filesystem::remove("data.txt");
    EXPECT_EQ(drawing(), "| 1 2");
    EXPECT_EQ(captured.text(), "Nelze vytvořit soubor data.txt, záznam se neukládá\n");
    EXPECT_EQ(feed_.title(),
              "feed ended: the server closed the connection · recording off: data.txt cannot be "
              "created (is a directory)");

    // The next run records again, and says nothing of the earlier problem.
    serveOnce(robotRecord(3));
    run();
    // One record that leaves nothing waiting gives two empty lines: the file is written again from
    // its start.
    EXPECT_EQ(recorded(), "\n\n");
    EXPECT_EQ(feed_.status().recordingProblem, "");
}

TEST_F(LiveFeed, AFailedWriteOfTheRecordingIsToldOnceAndDrawingGoesOn)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // Opening /dev/full succeeds and writing to it fails for lack of space, so the fault appears
    // in mid-run and not at the start.
    std::filesystem::create_symlink("/dev/full", "data.txt");
    server_.serve([&](int connection) {
        if (!window_.awaitWaits(SocketWait::Readable, 1))
            return;
        test::sendAll(connection, robotRecord(1));
        // The run writes its lines out when it waits: that write fails.
        if (window_.awaitWaits(SocketWait::Readable, 2))
            test::sendAll(connection, robotRecord(2) + robotRecord(3));
    });
    const test::StderrCapture captured;
    run();
    // Two passes, with a wipe each; the second comes after the failed write and is drawn in full.
    EXPECT_EQ(drawing(), "| 1 | 2 3");
    EXPECT_EQ(captured.text(), "Nelze zapisovat do souboru data.txt, záznam se neukládá\n");
    EXPECT_EQ(feed_.status().recordingProblem,
              "data.txt cannot be written (no space left on device)");
}

TEST_F(LiveFeed, AFileSystemRunningFullStopsTheRecordingOnceAndDrawingGoesOn)
{
    // Room enough when the run starts; from the next look on 30 GiB of 2 TiB: more than 256 MiB,
    // less than 2 %.
    std::atomic<int> looks = 0;
    // A clock that the server moves on by a period before its second send.
    std::atomic<FeedClock::rep> ticks = 0;
    FeedEnvironment environment;
    environment.clock = [&] { return FeedClock::time_point(FeedClock::duration(ticks.load())); };
    environment.recordingSpace = [&] {
        // The shift is done in 64 bits, as 1024 << 30 does not fit 32. The first look finds 1 TiB
        // free; later ones find 30 GiB, under the 2 % of 2 TiB, which is about 41 GiB.
        const bool first = looks++ == 0;
        return FileSystemSpace{std::uint64_t{first ? 1024u : 30u} << 30, std::uint64_t{2} << 40};
    };
    test::FeedHarness feed(window_, environment);
    server_.serve([&](int connection) {
        if (!window_.awaitWaits(SocketWait::Readable, 1))
            return;
        test::sendAll(connection, robotRecord(1));
        if (!window_.awaitWaits(SocketWait::Readable, 2))
            return;
        // The next receive comes after a period, so the room is looked at again after it.
        ticks += DiskGuard::kCheckPeriod.count();
        test::sendAll(connection, robotRecord(2) + robotRecord(3));
        if (window_.awaitWaits(SocketWait::Readable, 3))
            test::sendAll(connection, robotRecord(4));
    });
    const test::StderrCapture captured;
    feed.run("127.0.0.1", server_.port());
    EXPECT_EQ(drawing(), "| 1 | 2 3 | 4");
    EXPECT_EQ(captured.text(), "Nelze zapisovat do souboru data.txt, záznam se neukládá\n");
    EXPECT_EQ(feed.status().recordingProblem,
              "data.txt cannot be written (only 30720 MiB left on its file system)");
    // The first pass gives "\n\n" and the second three lines, the first of them holding record 3.
    // Robot 4 is drawn but leaves no line, as the recording stopped before its pass.
    EXPECT_EQ(recorded(), "\n\n" + robotRecord(3) + "\n\n\n") << "whole passes, up to the stop";
    EXPECT_GE(looks, 2);
}

TEST_F(LiveFeed, DataTxtHoldsEveryLineWrittenWhileTheFeedWaits)
{
    const std::string started = robotRecord(2).substr(0, 30);
    std::string onDiskWhileWaiting;
    server_.serve([&](int connection) {
        if (!window_.awaitWaits(SocketWait::Readable, 1))
            return;
        test::sendAll(connection, robotRecord(1) + started);
        if (!window_.awaitWaits(SocketWait::Readable, 2))
            return;
        // The wait has begun; the lines reach the file before it blocks.
        const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
        // The second wait is noted before the lines are written, so the file may still be empty at
        // first; reading is repeated until text appears or the patience runs out.
        do
            onDiskWhileWaiting = recorded();
        while (onDiskWhileWaiting.empty() && std::chrono::steady_clock::now() < deadline);
    });
    run();
    // Text read while the connection was still open, so it cannot come from the closing of the
    // file at the end of the run.
    EXPECT_EQ(onDiskWhileWaiting, started + "\n" + started + "\n");
}

TEST_F(LiveFeed, AStopFromTheUserEndsTheRunAsAServerCloseWouldAndTheNextRunConnectsAnew)
{
    std::atomic<bool> clientClosed = false;
    server_.serve([&](int connection) {
        test::sendAll(connection, robotRecord(1));
        clientClosed = test::peerCloses(connection); // and never sends more
    });
    window_.onEvents = [&](int) {
        // The stop is asked for from inside the run, at an event after the first robot. Unlike the
        // window's close it leaves stopRequested() false, so later runs are allowed.
        if (window_.recording().robotCount() > 0)
            feed_.feed().stop();
    };
    run();
    server_.join();
    EXPECT_TRUE(clientClosed);
    EXPECT_FALSE(window_.stopRequested());
    EXPECT_EQ(drawing(), "| 1");
    EXPECT_EQ(recorded(), "\n\n");
    EXPECT_EQ(feed_.title(), "feed stopped");

    // The window still counts the robot of the first run, so this handler would stop the next run
    // at its first event.
    window_.onEvents = nullptr;
    serveOnce(robotRecord(2));
    run();
    EXPECT_EQ(drawing(), "| 1 | 2");
    EXPECT_EQ(feed_.title(), "feed ended: the server closed the connection");

    feed_.feed().stop(); // no run: nothing to stop, the next run is not stopped
    serveOnce(robotRecord(3));
    run();
    EXPECT_EQ(drawing(), "| 1 | 2 | 3");
}

// Once the feed has ended, the reason stands alone without the endpoint; while it runs, a
// recording problem is added behind the phase.
TEST(FeedStatusText, TellsEachPhaseAndTheRecording)
{
    FeedStatus state;
    EXPECT_EQ(feedStatusText(state), "");
    state.endpoint = "robots.local:2222";
    state.phase = FeedPhase::Connecting;
    EXPECT_EQ(feedStatusText(state), "connecting to robots.local:2222");
    state.phase = FeedPhase::Listening;
    state.records = 1234567; // told beside it
    EXPECT_EQ(feedStatusText(state), "listening to robots.local:2222");
    state.recordingProblem = "data.txt cannot be written (input/output error)";
    EXPECT_EQ(feedStatusText(state), "listening to robots.local:2222 · recording off: data.txt "
                                     "cannot be written (input/output error)");
    state.phase = FeedPhase::Ended;
    state.endReason = "receive failed: connection reset by peer";
    state.recordingProblem.clear();
    EXPECT_EQ(feedStatusText(state), "receive failed: connection reset by peer");
}

// The port in brackets is the typed number modulo 65,536: 102538 - 65536 = 37002, and -1 becomes
// 65535. It is left out when both are equal, as for 0 and 65535.
TEST(FeedStatusText, NamesThePortTheConnectionUsesWhenItDiffersFromTheOneTyped)
{
    const struct {
        std::int32_t port;
        const char* shown;
    } cases[] = {
        {2222, "localhost:2222"},
        {65535, "localhost:65535"},
        {0, "localhost:0"},
        {102538, "localhost:102538 (port 37002)"}, // only the low 16 bits reach the connection
        {65536, "localhost:65536 (port 0)"},
        {-1, "localhost:-1 (port 65535)"},
        {INT32_MIN, "localhost:-2147483648 (port 0)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(endpointText("localhost", c.port), c.shown);
}

// Qt sets the C locale from the environment; a decimal comma there must not change the feed.
TEST_F(LiveFeed, ReadsTheFeedTheSameUnderADecimalCommaLocale)
{
    // Copied into a string, as a later setlocale call may overwrite the text that the pointer
    // refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!test::setCzechOrGermanLocale())
        GTEST_SKIP() << "no decimal-comma locale installed";
    serveOnce(robotRecord(1, 1.5, 0.25));
    run();
    // Restored before the checks, since a failing ASSERT returns at once and would leave the
    // locale to later tests.
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_EQ(drawing(), "| 1");
    // 400 + 15 - 10 = 405 across, and 400 + 2.5 - 10 = 392.5 down, drawn at 392. Reading that
    // stopped at the point would give 1 and 0, and so 400 and 390.
    EXPECT_EQ(window_.recording().shapes().back().x1, 405);
    EXPECT_EQ(window_.recording().shapes().back().y1, 392);
}

} // namespace
} // namespace vendrik
