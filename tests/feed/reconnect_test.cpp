// SPDX-License-Identifier: MIT
// A run that reconnects: the waits between its connections, what the title says meanwhile, the
// stderr messages once per stretch of failures, and "data.txt" across the connections.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed/live_feed.h"
#include "support/fake_window.h"
#include "support/feed_harness.h"
#include "support/feed_text.h"
#include "support/loopback.h"
#include "support/stderr_capture.h"
#include "support/temp_directory.h"

namespace vendrik {
namespace {

using namespace std::chrono_literals;
using test::robotRecord;

// Drives a whole run against loopback ports and checks what happens between its connections. Each
// run test that reconnects hooks window_.onEvents; the hook acts only while the phase is Waiting,
// and from there stops the feed, closes the window, brings a server up or down, or turns
// reconnecting off. A hook must end the run at some point, since the feed otherwise goes on
// trying. The checks follow once run() or driveUntil() has returned: the recorded waits, titles,
// stderr text and file contents.
constexpr std::string_view kRefusedMessages =
    "Nelze navázat spojení\nInvalid socket...Nelze přijmout data\n";

// Members are built in the order they are declared and destroyed in reverse, so window_ must stay
// above feed_, which is constructed from it.
class Reconnect : public testing::Test {
protected:
    Reconnect()
    {
        feed_.useFakeClock();
        feed_.feed().setReconnect(true);
    }
    void run(std::uint16_t port) { feed_.run("127.0.0.1", port); }
    std::string title() { return feed_.title(); }
    bool waiting() { return feed_.status().phase == FeedPhase::Waiting; }
    std::string endpoint(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    test::TempDirectory directory_;
    test::FakeWindow window_;
    test::FeedHarness feed_{window_};
};

TEST(ReconnectDelay, HalfASecondDoublingToFourThenEveryFive)
{
    // Attempts count from 1, so attempt 1 is compared with expected[0]. Doubling holds up to 4 s;
    // the next step would be 8 s and is held at 5 s.
    const std::vector<FeedClock::duration> expected = {500ms, 1s, 2s, 4s, 5s, 5s, 5s};
    for (int attempt = 1; attempt <= int(expected.size()); ++attempt)
        EXPECT_EQ(reconnectDelay(attempt), expected[std::size_t(attempt - 1)]) << attempt;
    // Doubling 500 ms 999 times would overflow any duration, so the limit must hold without
    // working that product out.
    EXPECT_EQ(reconnectDelay(1000), 5s);
}

TEST_F(Reconnect, RefusedAttemptsWaitLongerEachTimeAndTellTheirMessagesOnce)
{
    const test::RefusingPort refusing;
    std::vector<std::string> titles;
    window_.onEvents = [&](int) {
        // The hook also runs in other phases, whose titles would otherwise get into the list.
        if (!waiting())
            return;
        titles.push_back(title());
        // The sixth wait is cut short, yet it still counts in timeWaits, which is why six waits
        // are expected below.
        if (titles.size() == 6)
            feed_.feed().stop(); // Esc while waiting
    };
    const test::StderrCapture captured;
    run(refusing.port());
    const std::vector<FeedClock::duration> waits = {500ms, 1s, 2s, 4s, 5s, 5s};
    EXPECT_EQ(feed_.timeWaits, waits);
    const std::string to = "reconnecting to " + endpoint(refusing.port()) + " in ";
    const std::vector<std::string> expected = {to + "0.5 s (attempt 1)", to + "1 s (attempt 2)",
                                               to + "2 s (attempt 3)",   to + "4 s (attempt 4)",
                                               to + "5 s (attempt 5)",   to + "5 s (attempt 6)"};
    EXPECT_EQ(titles, expected);
    // Six refusals leave the two messages only once, because no connection came between them.
    EXPECT_EQ(captured.text(), kRefusedMessages);
    EXPECT_EQ(title(), "feed stopped");
    EXPECT_EQ(test::readFile("data.txt"), "");
}

TEST_F(Reconnect, AfterAServerCloseTheNextConnectionAppendsToDataTxtAndTheWaitStartsAgain)
{
    test::LoopbackServer server;
    // A record and a started one, then a close: each connection adds its lines.
    const auto script = [](int red) {
        return [red](int connection) { test::sendAll(connection, robotRecord(red) + "1;2"); };
    };
    server.serve(script(1));
    std::vector<std::string> titles;
    window_.onEvents = [&](int) {
        if (!waiting())
            return;
        titles.push_back(title());
        // The second script is set during the first wait, so it is ready when the feed connects to
        // the same port again; the second wait ends the run.
        if (titles.size() == 1)
            server.serve(script(2));
        else
            feed_.feed().stop();
    };
    const test::StderrCapture captured;
    run(server.port());
    // Without a fresh count the second wait would be 1 s and its title would say attempt 2.
    const std::vector<FeedClock::duration> waits = {500ms, 500ms};
    EXPECT_EQ(feed_.timeWaits, waits) << "a connection that delivered starts the count again";
    const std::string waiting =
        "reconnecting to " + endpoint(server.port()) + " in 0.5 s (attempt 1)";
    EXPECT_EQ(titles, std::vector<std::string>(2, waiting));
    // Each connection leaves two lines; finding all four shows that the second connection did not
    // empty the file.
    EXPECT_EQ(test::readFile("data.txt"), "1;2\n1;2\n1;2\n1;2\n");
    // One complete record per connection; the started "1;2" is not counted.
    EXPECT_EQ(feed_.status().records, 2u);
    EXPECT_EQ(captured.text(), "") << "a close is no failure";
}

TEST_F(Reconnect, MessagesAreToldOncePerStretchOfFailuresAndAConnectionEndsTheStretch)
{
    // Refuses until it listens; once gone, its port refuses again.
    std::optional<test::LoopbackServer> server(std::in_place, false, test::kListenBacklog, false);
    // Kept apart because the server object is gone after reset(), while the run and its port go
    // on.
    const std::uint16_t port = server->port();
    int waits = 0;
    window_.onEvents = [&](int) {
        if (!waiting())
            return;
        // Waits 1 and 2 follow refusals, wait 3 follows the empty connection, and waits 4 and 5
        // follow refusals again once the server is gone.
        ++waits;
        if (waits == 2) { // after two refusals, a connection that delivers nothing
            server->listen();
            server->serve([](int) {});
        }
        if (waits == 3)
            server.reset();
        if (waits == 5)
            feed_.feed().stop();
    };
    const test::StderrCapture captured;
    run(port);
    // The empty connection does not start the count again, but it ends the first stretch.
    const std::vector<FeedClock::duration> expected = {500ms, 1s, 2s, 4s, 5s};
    EXPECT_EQ(feed_.timeWaits, expected);
    // One copy for the refusals before the empty connection and one for those after it.
    EXPECT_EQ(captured.text(), std::string(kRefusedMessages) + std::string(kRefusedMessages));
}

TEST_F(Reconnect, ClosingTheWindowWhileWaitingEndsTheRunAtOnce)
{
    const test::RefusingPort refusing;
    window_.onEvents = [&](int) {
        if (waiting())
            window_.postClose();
    };
    run(refusing.port());
    // The wait that was under way is the only one: closing the window leads to no further attempt.
    EXPECT_EQ(feed_.timeWaits.size(), 1u);
    EXPECT_EQ(feed_.status().phase, FeedPhase::Ended);
    EXPECT_EQ(title(), "feed stopped");
}

TEST_F(Reconnect, TurnedOffWhileWaitingTheRunEndsWithTheLastFailure)
{
    const test::RefusingPort refusing;
    window_.onEvents = [&](int) {
        if (waiting())
            feed_.feed().setReconnect(false);
    };
    run(refusing.port());
    EXPECT_EQ(feed_.timeWaits.size(), 1u);
    // Unlike a stop or a closed window, which leave "feed stopped", this keeps the reason of the
    // refused attempt in the title.
    EXPECT_EQ(title(), "cannot connect to " + endpoint(refusing.port()) + " (connection refused)");
}

TEST_F(Reconnect, TurnedOnAfterTheRunHasEndedTheLastEndpointIsConnectedToAgainAtOnce)
{
    // The fixture has already turned reconnecting on, so it is turned off first to make the next
    // call a real change.
    feed_.feed().setReconnect(false);
    feed_.feed().setReconnect(true);
    EXPECT_FALSE(feed_.feed().runActive()) << "no run yet: nothing to connect to";
    // Off again, so that the first run ends at the server's close instead of waiting.
    feed_.feed().setReconnect(false);

    test::LoopbackServer server;
    server.serve([](int connection) { test::sendAll(connection, robotRecord(1)); });
    run(server.port());
    server.join();
    ASSERT_EQ(title(), "feed ended: the server closed the connection");

    server.serve([](int connection) { test::sendAll(connection, robotRecord(2)); });
    // The second run has reconnecting on and would wait after the server's close; turning it off
    // there lets the run end.
    window_.onEvents = [&](int) {
        if (waiting())
            feed_.feed().setReconnect(false);
    };
    feed_.feed().setReconnect(true);
    EXPECT_TRUE(feed_.feed().runActive()) << "connecting at once";
    // setReconnect() started this run, not run(), so the test itself has to drive it to its end.
    feed_.driveUntil([&] { return !feed_.feed().runActive(); }, "the new run to end");
    server.join();
    // The recording keeps the robot of the first run, while the record count below starts again at
    // 1. The file holds one empty line from each run, so the second run appended to it.
    EXPECT_EQ(window_.recording().robotCount(), 2);
    EXPECT_EQ(feed_.status().records, 1u) << "a run of its own";
    EXPECT_EQ(test::readFile("data.txt"), "\n\n");
}

} // namespace
} // namespace vendrik
