// SPDX-License-Identifier: MIT
// The capture format: what is written reads back as it was, and what is not a capture of this
// version is turned away with a reason.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "feed/capture.h"
#include "feed/live_feed.h"
#include "support/fake_window.h"
#include "support/feed_harness.h"
#include "support/feed_text.h"
#include "support/loopback.h"
#include "support/random_bytes.h"
#include "support/stderr_capture.h"
#include "support/temp_directory.h"

namespace vendrik {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using std::chrono::microseconds;

// Checks the capture format from two sides: entries written to a temporary file and read back, and
// live runs against a loopback server that leave a session.capture behind. The format tests pass
// through text: one helper turns entries into a file's contents, the other parses contents into
// entries, so a test can cut, join or split the text in between. The live tests script a server on
// another thread and use the fake window's count of waits to decide when to send. They read the
// capture only after the run has returned.
std::string written(const std::vector<CaptureEntry>& entries)
{
    const std::string path = test::freshTempPath("vendrik-capture-").string();
    // Binary mode matters: where text mode turns "\n" into two bytes, the lengths in the entry
    // lines would no longer match.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    // EXPECT_NE records the failure but does not leave the function, so a null file has to be
    // turned away here.
    if (!file)
        return {};
    EXPECT_TRUE(writeCaptureHeader(file));
    for (const CaptureEntry& entry : entries)
        EXPECT_TRUE(writeCaptureEntry(file, entry.kind, entry.at, entry.bytes));
    // Closing flushes the buffered bytes; reading the file before this could find it short.
    std::fclose(file);
    std::string text = test::readFile(path);
    std::remove(path.c_str());
    return text;
}

std::vector<CaptureEntry> read(const std::string& text)
{
    std::istringstream in(text);
    return readCapture(in);
}

TEST(Capture, ChunksConnectionsAndTimesReadBackAsWritten)
{
    // The third chunk holds a line that looks like an entry of its own, so it survives only if the
    // reader goes by length and not by line ends. Its s suffix keeps the literal from ending at
    // the zero byte.
    const std::vector<CaptureEntry> entries = {
        {CaptureEntryKind::Connection, microseconds(0), "localhost:2222"},
        {CaptureEntryKind::Chunk, microseconds(1250), "1;2;3;$4;5"},         // a record split...
        {CaptureEntryKind::Chunk, microseconds(6300), ";6;$"},               // ...over two chunks
        {CaptureEntryKind::Chunk, microseconds(6301), "a\0b\nchunk 1 1\n"s}, // zero byte, lines
        {CaptureEntryKind::Chunk, microseconds(9000), test::randomBytes(kChunkSize, 7)}, // the most
        {CaptureEntryKind::Connection, microseconds(5'000'000'123), "[::1]:1"},
        {CaptureEntryKind::Chunk, microseconds(5'000'000'200), "$"},
    };
    const std::string text = written(entries);
    // The number after the time is the length in bytes: 14 for "localhost:2222", 10 for
    // "1;2;3;$4;5". A line end that the length does not count closes each entry.
    EXPECT_TRUE(text.starts_with("vendrik-capture 1\nconnect 0 14\nlocalhost:2222\nchunk 1250 10\n"
                                 "1;2;3;$4;5\n"));
    EXPECT_EQ(read(text), entries);
}

TEST(Capture, AnEntryCutShortByAStoppedWriterIsLeftOut)
{
    const std::vector<CaptureEntry> whole = {
        {CaptureEntryKind::Connection, microseconds(0), "h:1"},
        {CaptureEntryKind::Chunk, microseconds(5), "1;$"},
    };
    const std::string text = written(whole);
    // The header is cut off so that the entry can follow on from another capture. What remains is
    // "chunk 9 5\n2;3;$\n", 16 bytes: cuts of 0 to 14 bytes leave the entry incomplete, 15 lack
    // just the closing line end. Its time, 9, must not be below the 5 of the entry before.
    const std::string more = written({{CaptureEntryKind::Chunk, microseconds(9), "2;3;$"}})
                                 .substr(std::string("vendrik-capture 1\n").size());
    // Cut anywhere before its last byte; without only the closing line end it is whole.
    for (std::size_t cut = 0; cut + 1 < more.size(); ++cut)
        EXPECT_EQ(read(text + more.substr(0, cut)), whole) << "cut after " << cut << " bytes";
    EXPECT_EQ(read(text + more.substr(0, more.size() - 1)).size(), 3u);
}

TEST(Capture, WhatIsNotACaptureOfThisVersionIsTurnedAwayWithItsReason)
{
    struct Case {
        std::string text;
        std::string reason;
    };
    const std::string notCapture =
        "not a capture: its first line is not \"vendrik-capture VERSION\"";
    const Case cases[] = {
        {"", notCapture},
        {"vendrik-capture 1", notCapture}, // no line end: not even the header is whole
        {"1 0 5 5 0 0 0\n", notCapture},
        {"vendrik-capture\n", notCapture},
        {"vendrik-capture x\n", notCapture},
        {"vendrik-capture 0\n", notCapture},
        {"vendrik-capture 1 \n", notCapture},
        {std::string(100'000, 'v'), notCapture},
        {"vendrik-capture 2\nwhatever may come\n",
         "the capture's version 2 is newer than this program reads (1)"},
        {"vendrik-capture 1\nchunk 5\n",
         "the capture is damaged at line 2: \"chunk TIME LENGTH\" or \"connect TIME LENGTH\" "
         "expected"},
        {"vendrik-capture 1\nchunk -5 1\nx\n",
         "the capture is damaged at line 2: \"chunk TIME LENGTH\" or \"connect TIME LENGTH\" "
         "expected"},
        // Lines as an editor counts them: the line ends within a chunk count too.
        {"vendrik-capture 1\nchunk 5 3\n\nx\n\nsend 6 1\ny\n",
         "the capture is damaged at line 6: \"chunk TIME LENGTH\" or \"connect TIME LENGTH\" "
         "expected"},
        {"vendrik-capture 1\nchunk 5 1\nxy\n",
         "the capture is damaged at line 2: the entry's bytes do not end where its length says"},
        {"vendrik-capture 1\n" + std::string(200, '1') + "\n",
         "the capture is damaged at line 2: an entry line is too long"},
        // Refused before a byte of it is read: no room is made for what cannot be a chunk.
        {"vendrik-capture 1\nchunk 0 1073741824\n",
         "the capture is damaged at line 2: an entry holds at most 4096 bytes, not 1073741824"},
        {"vendrik-capture 1\nchunk 0 4097\n" + std::string(4097, 'x') + "\n",
         "the capture is damaged at line 2: an entry holds at most 4096 bytes, not 4097"},
        {"vendrik-capture 1\nconnect 9 3\nh:1\nchunk 8 1\nx\n",
         "the capture is damaged at line 4: the time 8 runs backwards (the entry before is at 9)"},
    };
    for (const Case& c : cases) {
        try {
            read(c.text);
            // Reached only if the text was accepted. Only the first 40 characters are shown, as
            // one case is 100,000 long.
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.what(), c.reason) << c.text.substr(0, 40);
        }
    }
}

TEST(Capture, BytesGivenInAnyPiecesReadAsTheWholeFile)
{
    // Two entries share the time 7: equal times are allowed, only a step backwards is refused.
    const std::vector<CaptureEntry> entries = {
        {CaptureEntryKind::Connection, microseconds(0), "h:1"},
        {CaptureEntryKind::Chunk, microseconds(7), "1;\n$"},
        {CaptureEntryKind::Chunk, microseconds(7), test::randomBytes(kChunkSize, 5)},
        {CaptureEntryKind::Chunk, microseconds(9), "\n"},
    };
    const std::string text = written(entries);
    // Pieces of 1 byte break every entry line and chunk apart, 13 cuts at uneven places, and the
    // last size gives the whole text at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, text.size()}) {
        CaptureReader reader;
        std::vector<CaptureEntry> got;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            reader.append(std::string_view(text).substr(at, piece));
            // One piece may complete several entries, or none, so the reader is drained after
            // each. The entry is moved from and then filled again by the next call.
            for (CaptureEntry entry; reader.next(entry);)
                got.push_back(std::move(entry));
        }
        CaptureEntry more;
        EXPECT_FALSE(reader.next(more, true));
        EXPECT_EQ(got, entries) << "in pieces of " << piece;
    }
}

// Live runs that capture what they receive.
class CapturingRun : public testing::Test {
protected:
    CapturingRun() { feed_.feed().setCapturePath("session.capture"); }
    void run() { feed_.run("127.0.0.1", server_.port()); }
    std::vector<CaptureEntry> captured()
    {
        std::istringstream in(test::readFile("session.capture"));
        return readCapture(in);
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(server_.port()); }

    // The order of these members counts: feed_ is built on window_, so it must come after it, and
    // the directory, declared first, is destroyed last.
    test::TempDirectory directory_;
    test::FakeWindow window_;
    test::FeedHarness feed_{window_};
    test::LoopbackServer server_;
};

TEST_F(CapturingRun, EveryReceiveIsCapturedAsItCameWithItsTimeAndEachConnectionIsMarked)
{
    const std::string first = test::robotRecord(1) + "0;1;2"; // a record split over receives
    const std::string second = ";3;$\0\0"s + test::robotRecord(2);
    const std::string big = test::randomBytes(1 << 20, 3); // far more than one receive takes
    // A clock that the server moves on by 50 ms before each send.
    std::atomic<FeedClock::rep> ticks = 0;
    FeedEnvironment environment;
    environment.clock = [&] { return FeedClock::time_point(FeedClock::duration(ticks.load())); };
    test::FeedHarness feed(window_, environment);
    feed.feed().setCapturePath("session.capture");
    server_.serve([&](int connection) {
        // Each send once the viewer waits again: a receive of its own.
        int waits = 1;
        for (const std::string* bytes : {&first, &second, &big}) {
            if (!window_.awaitWaits(SocketWait::Readable, waits))
                return;
            // The count is taken before sending. Taken afterwards, it might already include the
            // wait that follows a quick receive, and the loop would then await one wait too many.
            waits = window_.waits(SocketWait::Readable) + 1; // the wait after this receive
            // The clock moves before the bytes leave, or they could be received and stamped with
            // the old time.
            ticks += std::chrono::duration_cast<FeedClock::duration>(50ms).count();
            test::sendAll(connection, *bytes);
        }
    });
    feed.run("127.0.0.1", server_.port());
    server_.join();
    server_.serve([](int connection) { test::sendAll(connection, "9;$"); });
    feed.run("127.0.0.1", server_.port()); // the next run goes on in the same capture
    server_.join();

    const std::vector<CaptureEntry> entries = captured();
    // At least six: a connection, the first two sends, one or more chunks of the big one, then the
    // second run's connection and its chunk.
    ASSERT_GE(entries.size(), 6u);
    EXPECT_EQ(entries[0].kind, CaptureEntryKind::Connection);
    EXPECT_EQ(entries[0].bytes, endpoint());
    // The time is taken from the entry itself, so this compares kind and bytes only; the times are
    // checked below.
    EXPECT_EQ(entries[1], (CaptureEntry{CaptureEntryKind::Chunk, entries[1].at, first}));
    EXPECT_EQ(entries[2], (CaptureEntry{CaptureEntryKind::Chunk, entries[2].at, second}));
    EXPECT_EQ(entries[1].at, 50ms) << "stamped as it came";
    EXPECT_EQ(entries[2].at - entries[1].at, 50ms);
    std::string bigReceived;
    std::size_t i = 3;
    // Stops at the second run's connection, leaving i on it. With at most 4096 bytes each, the
    // 1,048,576 bytes need 256 chunks or more.
    for (; i < entries.size() && entries[i].kind == CaptureEntryKind::Chunk; ++i) {
        EXPECT_LE(entries[i].bytes.size(), std::size_t{4096}) << "one receive, one chunk";
        EXPECT_GE(entries[i].at, entries[i - 1].at);
        bigReceived += entries[i].bytes;
    }
    EXPECT_EQ(bigReceived, big);
    EXPECT_EQ(entries[3].at - entries[2].at, 50ms);
    // An ASSERT, since the lines below index entries[i] and entries[i + 1].
    ASSERT_EQ(entries.size(), i + 2);
    EXPECT_EQ(entries[i].kind, CaptureEntryKind::Connection);
    EXPECT_EQ(entries[i + 1].bytes, "9;$");
}

TEST_F(CapturingRun, ACaptureThatCannotBeCreatedIsToldOnceAndDrawingGoesOn)
{
    // A directory in the file's place makes creating the capture fail in both runs.
    std::filesystem::create_directory("session.capture");
    const test::StderrCapture stderrText;
    for (int red : {1, 2}) {
        server_.serve([red](int connection) { test::sendAll(connection, test::robotRecord(red)); });
        run();
        server_.join();
    }
    EXPECT_EQ(window_.recording().shapes().size(), 4u) << "two wipes, two robots";
    // The text spans both runs, so an exact match also shows that the second run did not repeat
    // the message.
    EXPECT_EQ(stderrText.text(),
              "vendrik: the capture session.capture cannot be created; nothing is captured\n");
    EXPECT_EQ(feed_.title(),
              "feed ended: the server closed the connection · capture off: session.capture "
              "cannot be created (is a directory)");
}

TEST_F(CapturingRun, AFullDiskStopsTheCaptureOnceAndDrawingGoesOn)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // The link can be opened, but writes to /dev/full fail for lack of space, so the failure comes
    // at writing and not at creating.
    std::filesystem::create_symlink("/dev/full", "session.capture");
    server_.serve([&](int connection) {
        if (!window_.awaitWaits(SocketWait::Readable, 1))
            return;
        test::sendAll(connection, test::robotRecord(1));
        // The run writes its capture out when it waits: that write fails.
        if (window_.awaitWaits(SocketWait::Readable, 2))
            test::sendAll(connection, test::robotRecord(2) + test::robotRecord(3));
    });
    const test::StderrCapture stderrText;
    run();
    // A wipe and robot 1, then a wipe and robots 2 and 3, which were sent only after the wait at
    // which the write fails.
    EXPECT_EQ(window_.recording().shapes().size(), 5u) << "| 1 | 2 3";
    EXPECT_EQ(stderrText.text(),
              "vendrik: the capture session.capture cannot be written; capturing stops\n");
    EXPECT_EQ(feed_.title(),
              "feed ended: the server closed the connection · capture off: session.capture cannot "
              "be written (no space left on device)");
    EXPECT_EQ(test::readFile("data.txt"), "\n\n" + test::robotRecord(3) + "\n\n\n")
        << "data.txt goes on";
}

} // namespace
} // namespace vendrik
