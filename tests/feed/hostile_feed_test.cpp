// SPDX-License-Identifier: MIT
// A live run against servers that send garbage, floods, broken and malicious records: it must
// end cleanly with each fault told once, keep its memory and "data.txt" bounded, give way to
// the window's close at any point, and leave nothing behind that stops the next run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

#include "feed/connection.h"
#include "feed/live_feed.h"
#include "robot/fp_error.h"
#include "support/fake_window.h"
#include "support/feed_harness.h"
#include "support/feed_text.h"
#include "support/heap_peak.h"
#include "support/loopback.h"
#include "support/patience.h"
#include "support/random_bytes.h"
#include "support/stderr_capture.h"
#include "support/temp_directory.h"

namespace vendrik {
namespace {

#if defined(_WIN32)
constexpr int kNoSignal = 0; // Windows raises none
constexpr int kShutWrite = SD_SEND;
#else
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
#endif

using namespace std::string_literals;
using test::randomBytes;
using test::robotRecord;

const std::string kDropMessage = "Čekající data delší než 64 KiB byla zahozena\n";

// The text left waiting after a pass is at most 64 KiB (more is dropped) and one receive adds
// at most a chunk, so no line of "data.txt" is longer than this. A pass writes a line per
// record it draws and one more, so "data.txt" holds at most (records + passes) such lines.
constexpr std::size_t kLongestLine = 64 * 1024 + kChunkSize;
// A run keeps one receive buffer of about kLongestLine, a record, and the recording's buffer:
// a few hundred KiB at most, whatever the server sends.
constexpr std::size_t kHeapBound = 1024 * 1024;

std::string repeated(std::string_view block, std::size_t atLeast)
{
    std::string text;
    text.reserve(atLeast + block.size());
    while (text.size() < atLeast)
        text += block;
    return text;
}

// A record of `count` values: a robot in red `red`, values 25 to 31 large but in range, and
// beyond the 32 kept values some that could not even be stored.
std::string longRecord(int red, int count)
{
    std::string text = robotRecord(red);
    text.pop_back(); // the "$"
    for (int i = 25; i < count; ++i)
        text += i < 32 ? "1e38;" : "1e39;";
    return text + '$';
}

// The robots drawn, by fill colour; wipes left out (they follow the receives' sizes).
std::string robotsOf(const test::FakeWindow& window)
{
    std::string text;
    for (const auto& event : window.recording().shapes())
        if (!event.wipe)
            text += (text.empty() ? "" : " ") + std::to_string(event.color);
    return text;
}

struct HostileStream {
    const char* name;
    // Runs on the server's thread with the connection; may follow the run's waits for data.
    std::function<void(int connection, test::FakeWindow& window)> script;
    std::optional<std::string> robots; // none: not checked (random bytes)
    std::string messages;              // all of stderr: each fault once
    std::optional<std::string> recorded;
    std::string ended = "feed ended: the server closed the connection"; // as the title says
};

class HostileFeed : public testing::Test {
protected:
    void serveOnce(std::string payload)
    {
        server_.serve(
            [payload = std::move(payload)](int connection) { test::sendAll(connection, payload); });
    }

    // The next "Start listening" after whatever came before connects and draws.
    void expectNextRunDraws(const char* after)
    {
        window_ = test::FakeWindow();
        serveOnce(robotRecord(200));
        feed_.run("127.0.0.1", server_.port());
        server_.join();
        EXPECT_EQ(robotsOf(window_), "200") << "the run after " << after;
    }

    // Runs the feed against `stream`, with the checks that hold for every hostile stream.
    void expectEndsCleanly(const HostileStream& stream)
    {
        SCOPED_TRACE(stream.name);
        window_ = test::FakeWindow();
        server_.serve([&](int connection) { stream.script(connection, window_); });
        std::string messages;
        std::size_t heapGrowth = 0;
        {
            const test::StderrCapture captured;
            const test::HeapPeak heap;
            feed_.run("127.0.0.1", server_.port());
            heapGrowth = heap.growth();
            messages = captured.text();
        }
        server_.join();

        if (stream.robots) {
            EXPECT_EQ(robotsOf(window_), *stream.robots);
        }
        EXPECT_EQ(messages, stream.messages);
        EXPECT_LT(heapGrowth, kHeapBound);
        // No line is longer than the limit (the garbage has line ends of its own: shorter ones).
        const std::string recorded = test::readFile("data.txt");
        std::size_t longest = 0;
        for (std::size_t start = 0, end; start < recorded.size(); start = end + 1) {
            end = std::min(recorded.find('\n', start), recorded.size());
            longest = std::max(longest, end - start);
        }
        EXPECT_LE(longest, kLongestLine);
        if (stream.recorded) {
            EXPECT_EQ(recorded, *stream.recorded);
        }
        EXPECT_EQ(feed_.title(), stream.ended);
        expectNextRunDraws(stream.name);
    }

    test::TempDirectory directory_;
    // Every run of a test is the one feed's, as the real window's runs are: a run that failed
    // must leave nothing in it that stops the next. The window is made afresh for each.
    test::FakeWindow window_;
    test::FeedHarness feed_{window_};
    test::LoopbackServer server_;
};

TEST_F(HostileFeed, EndsCleanlyWithEachFaultToldOnceAndBoundedMemoryAndRecording)
{
    const std::string drip = robotRecord(1) + robotRecord(2);
    std::string dripRecorded;
    for (const std::string& each : {robotRecord(1), robotRecord(2)}) {
        for (std::size_t length = 1; length < each.size(); ++length)
            dripRecorded += each.substr(0, length) + "\n";
        dripRecorded += "\n\n";
    }
    const std::string half = robotRecord(5).substr(0, 30);
    const auto sending = [](std::string payload) {
        return [payload = std::move(payload)](int connection, test::FakeWindow&) {
            test::sendAll(connection, payload);
        };
    };

    const HostileStream streams[] = {
        {"random bytes", sending(randomBytes(256 * 1024, 1)), std::nullopt, "", std::nullopt},
        {"zero bytes: 100 KiB of them as one record, then some inside a record",
         sending(std::string(100 * 1024, '\0') + "$\0\0"s + robotRecord(5)), "5", kDropMessage,
         std::nullopt},
        {"10 MiB without a \"$\", then the end of that record and a robot",
         sending(repeated("12.5;", 10 * 1024 * 1024) + "$" + robotRecord(9)), "9", kDropMessage,
         std::nullopt},
        {"1 MiB of \"$\": empty records, each ending its pass",
         sending(std::string(1024 * 1024, '$')), "", kDropMessage, std::nullopt},
        {"records of 1,000 values",
         sending(longRecord(1, 1000) + longRecord(2, 1000) + longRecord(3, 1000)), "1 2 3", "",
         std::nullopt},
        {"one byte per receive",
         [&](int connection, test::FakeWindow& window) {
             // Byte i goes out once the run waits for the (i+1)-th time: it has taken in all before.
             for (std::size_t i = 0; i < drip.size(); ++i) {
                 if (!window.awaitWaits(SocketWait::Readable, int(i) + 1))
                     return;
                 test::sendAll(connection, drip.substr(i, 1));
             }
         },
         "1 2", "", dripRecorded},
        {"half a record, then the server closes", sending(robotRecord(4) + half), "4", "",
         half + "\n" + half + "\n"},
    };

    for (const HostileStream& stream : streams)
        expectEndsCleanly(stream);
}

TEST_F(HostileFeed, AResetInMidStreamEndsTheRunAsAFailedReceive)
{
    if (!test::abortiveCloseResets())
        GTEST_SKIP() << "a close with SO_LINGER 0 ends a connection without a reset here (Wine)";
    const std::string half = robotRecord(5).substr(0, 30);
    expectEndsCleanly({"a reset in mid-stream",
                       [&](int connection, test::FakeWindow& window) {
                           if (!window.awaitWaits(SocketWait::Readable, 1))
                               return;
                           test::sendAll(connection, robotRecord(4) + half);
                           if (!window.awaitWaits(SocketWait::Readable, 2))
                               return;
                           test::resetOnClose(connection);
                       },
                       "4", "Nelze přijmout data\n", half + "\n" + half + "\n",
                       "receive failed: connection reset by peer"});
}

// What a record with one value that cannot be handled does to the run.
enum class Outcome {
    Drawn,              // nothing wrong: the value is not drawn, or not kept at all
    Overflow,           // storing the value fails; nothing of the record is drawn
    Invalid,            // filling or placing the robot fails; nothing of it is drawn
    InvalidAfterCircle, // the heading line fails after the circle is drawn
};

TEST_F(HostileFeed, RecordThatCannotBeHandledEndsTheRunWithTheErrorOfItsValue)
{
    const struct {
        int first, last;        // value positions
        Outcome nan, inf, huge; // "+NAN", "+INF", "1e39" there
    } ranges[] = {
        {0, 3, Outcome::Invalid, Outcome::Invalid, Outcome::Overflow},
        {4, 5, Outcome::Invalid, Outcome::Invalid, Outcome::Overflow},
        {6, 6, Outcome::InvalidAfterCircle, Outcome::InvalidAfterCircle, Outcome::Overflow},
        {7, 22, Outcome::Invalid, Outcome::Invalid, Outcome::Overflow},
        {23, 24, Outcome::Invalid, Outcome::Drawn,
         Outcome::Overflow},                                         // flags: infinity is non-zero
        {25, 31, Outcome::Drawn, Outcome::Drawn, Outcome::Overflow}, // kept, never used
        {32, 32, Outcome::Drawn, Outcome::Drawn, Outcome::Drawn},    // beyond the 32 kept
    };
    for (const auto& range : ranges) {
        for (int position = range.first; position <= range.last; ++position) {
            for (const auto& [text, outcome] :
                 {std::pair{"+NAN", range.nan}, {"+INF", range.inf}, {"1e39", range.huge}}) {
                SCOPED_TRACE(std::string(text) + " at value " + std::to_string(position));
                std::string bad;
                for (int i = 0; i <= std::max(position, 24); ++i)
                    bad += i == position ? text + ";"s : i == 1 ? "2;" : "0;";
                bad += '$';
                std::atomic<bool> clientClosed = false;
                server_.serve([&](int connection) {
                    test::sendAll(connection, robotRecord(1) + bad + robotRecord(3));
                    ::shutdown(connection, kShutWrite); // a run that draws it all ends here
                    clientClosed = test::peerCloses(connection);
                });

                window_ = test::FakeWindow();
                feed_.failures.clear();
                const test::StderrCapture captured;
                feed_.run("127.0.0.1", server_.port());
                server_.join();

                std::vector<std::string> expected;
                if (outcome != Outcome::Drawn)
                    expected.push_back(
                        FloatingPointError(outcome == Outcome::Overflow
                                               ? FloatingPointError::Kind::Overflow
                                               : FloatingPointError::Kind::InvalidOperation)
                            .what());
                EXPECT_EQ(feed_.failures, expected) << "told for the user, once";
                EXPECT_EQ(robotsOf(window_), outcome == Outcome::Drawn                ? "1 2 3"
                                             : outcome == Outcome::InvalidAfterCircle ? "1 2"
                                                                                      : "1");
                EXPECT_TRUE(clientClosed) << "the socket is closed however the run ends";
                EXPECT_EQ(captured.text(), "") << "the error is the window's to show";
            }
        }
    }
    // Each case above also ran after the failed run of the case before it.
    expectNextRunDraws("the last failed record");
}

// Sends `block` again and again until the client goes (true) or kPatience passes (false).
bool floodUntilTheClientGoes(int connection, const std::string& block)
{
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::send(connection, block.data(), block.size(), kNoSignal) < 0)
            return true;
    }
    return false;
}

TEST_F(HostileFeed, ClosingTheWindowEndsTheRunWhateverTheServerFloodsItWith)
{
    const struct {
        const char* name;
        std::string block;
    } floods[] = {
        {"text without a \"$\"", repeated("12.5;", 64 * 1024)},
        {"random bytes", randomBytes(64 * 1024, 1)},
        {"zero bytes", std::string(64 * 1024, '\0')},
        {"\"$\" alone", std::string(64 * 1024, '$')},
        {"good records", repeated(robotRecord(7), 64 * 1024)},
        {"records of 1,000 values", repeated(longRecord(7, 1000), 64 * 1024)},
    };
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.name);
        window_ = test::FakeWindow();
        std::atomic<bool> clientWent = false;
        server_.serve(
            [&](int connection) { clientWent = floodUntilTheClientGoes(connection, flood.block); });
        // The close box, clicked once the run is well into the flood.
        window_.onEvents = [&](int n) {
            if (n == 50)
                window_.postClose();
        };
        const test::StderrCapture captured;
        test::FeedHarness(window_).run("127.0.0.1", server_.port()); // a close ends its feed
        server_.join();
        EXPECT_TRUE(window_.stopRequested());
        EXPECT_TRUE(clientWent) << "the run ended while the server still sent";
        const std::string messages = captured.text();
        EXPECT_TRUE(messages.empty() || messages == kDropMessage) << messages;
    }
}

} // namespace
} // namespace vendrik
