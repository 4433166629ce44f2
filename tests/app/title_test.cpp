// SPDX-License-Identifier: MIT
// The window title and the status line of the real window: what the live feed and the playback
// are doing, refreshed from a timer, against loopback servers and logs in a temporary folder.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "error_reporter.h"
#include "feed/live_feed.h"
#include "interval_timer.h"
#include "live_run.h"
#include "main_window.h"
#include "memo_box.h"
#include "playback/playback.h"
#include "qt_test_support.h"
#include "session.h"
#include "status_line.h"
#include "support/feed_text.h"
#include "support/log_text.h"
#include "support/loopback.h"
#include "support/patience.h"
#include "support/stderr_capture.h"
#include "support/temp_directory.h"
#include "surface_view.h"

using namespace vendrik;

namespace {

class WindowTitleTest : public testing::Test {
protected:
    WindowTitleTest()
    {
        form.hostEdit->setText(QStringLiteral("127.0.0.1"));
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        form.errorReporter().setPresenter([this](const QString& message) { dialogs << message; });
    }

    // The title refreshes about 4 times a second, and at once after a click.
    testing::AssertionResult titleBecomes(const QString& expected,
                                          std::chrono::milliseconds patience = test::kPatience)
    {
        if (waitUntil([&] { return form.windowTitle() == expected; }, int(patience.count())))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the title is \"" << form.windowTitle().toStdString()
                                           << "\", not \"" << expected.toStdString() << "\"";
    }

    // The status line's part `name` reads `expected` once it has looked again.
    testing::AssertionResult statusBecomes(const char* name, const QString& expected)
    {
        QLabel* part = form.statusLine->part(name);
        if (!part)
            return testing::AssertionFailure() << "no status part " << name;
        form.statusLine->refresh();
        if (waitUntil([&] { return part->text() == expected; }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the status part " << name << " is \"" << part->text().toStdString()
               << "\", not \"" << expected.toStdString() << "\"";
    }
    QString status(const char* name) const { return form.statusLine->part(name)->text(); }

    // The title, and the playback's detail on the status line.
    testing::AssertionResult shows(const QString& title, const QString& playback)
    {
        if (testing::AssertionResult titled = titleBecomes(title); !titled)
            return titled;
        return statusBecomes("playback", playback);
    }

    void choose(const std::string& name)
    {
        EXPECT_TRUE(
            answerFileDialog([&] { form.openButton->click(); }, QString::fromStdString(name)));
    }

    // Ticks come only by hand: the timer is on at an hour's interval.
    void playByHand(const std::string& name)
    {
        choose(name);
        form.session().timer().setInterval(3'600'000);
        form.playButton->click();
    }

    // A key, as the user presses it in the window with the focus where it is. The offscreen
    // platform does not hand activation back to the window when a dialog closes.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &form, key, modifiers);
    }
    void pressEscape() { press(Qt::Key_Escape); }

    QString endpoint(std::uint16_t port) const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    // Looks at the title and the status line every 20 ms while the returned timer lives, and
    // hands the count and the rate to `seen` whenever the title says the feed listens to `port`.
    std::unique_ptr<QTimer> watchListening(std::uint16_t port,
                                           std::function<void(qint64 count, qint64 rate)> seen)
    {
        const QString listening = "Vendrik — listening to " + endpoint(port);
        const QRegularExpression records(QStringLiteral("^(\\d+) records? · (\\d+)/s$"));
        auto watcher = std::make_unique<QTimer>();
        QObject::connect(watcher.get(), &QTimer::timeout, [this, listening, records, seen] {
            const QRegularExpressionMatch match = records.match(status("records"));
            if (form.windowTitle() == listening && match.hasMatch())
                seen(match.captured(1).toLongLong(), match.captured(2).toLongLong());
        });
        watcher->start(20);
        return watcher;
    }

    // The name server, the system's until a test gives its own; shared with the lookups, which
    // may outlive the test.
    std::shared_ptr<Resolver> resolver_ = std::make_shared<Resolver>();
    // The feed's clock: the system's until a test holds it, then it moves only when told.
    std::shared_ptr<std::optional<FeedClock::time_point>> heldClock_ =
        std::make_shared<std::optional<FeedClock::time_point>>();
    FeedEnvironment lookingUpWith(std::shared_ptr<Resolver> resolver)
    {
        FeedEnvironment environment;
        environment.clock = [held = heldClock_] { return held->value_or(FeedClock::now()); };
        environment.resolver = [resolver](const char* host, const addrinfo* hints,
                                          addrinfo** found) {
            return *resolver ? (*resolver)(host, hints, found)
                             : ::getaddrinfo(host, nullptr, hints, found);
        };
        return environment;
    }

    test::TempDirectory directory; // "data.txt" and the logs go here
    MainWindow form{lookingUpWith(resolver_)};
    QStringList dialogs;
    // A run that a fault keeps alive ends as the close box ends it, and the test fails.
    const FailSafe failSafe{form};
};

// Four frames of one record each: four ticks.
std::string fourFrames()
{
    std::string text;
    for (const char* frame : {"1", "2", "3", "4"})
        text += test::logRecord({frame, "0", "5", "5"});
    return text;
}

TEST_F(WindowTitleTest, ALiveRunThatEndsTellsWhyNextToTheUnchangedMessages)
{
    const test::RefusingPort refusing;
    test::LoopbackServer server;
    const int pastSixteenBits = refusing.port() + 65536; // the same port to the connection
    const struct {
        const char* name;
        QString host;
        int port;
        bool serve;     // sends a record and closes
        QString reason; // on the status line, and in the title as far as it has room
        std::string stderrText;
    } cases[] = {
        {"refused", "127.0.0.1", refusing.port(), false,
         "cannot connect to 127.0.0.1:" + QString::number(refusing.port()) +
             " (connection refused)",
         "Nelze navázat spojení\nInvalid socket...Nelze přijmout data\n"},
        {"refused on the low 16 bits of the port", "127.0.0.1", pastSixteenBits, false,
         QStringLiteral("cannot connect to 127.0.0.1:%1 (port %2) (connection refused)")
             .arg(pastSixteenBits)
             .arg(refusing.port()),
         "Nelze navázat spojení\nInvalid socket...Nelze přijmout data\n"},
        {"unknown host", "nonexistent.invalid", 2222, false, "host nonexistent.invalid not found",
         "Špatná adresa\nInvalid socket...Nelze přijmout data\n"},
        {"a host name that hides controls and a reversal", "ro\tbots\x1b[2J\u202Egol.\\n", 2222,
         false, "host ro\\tbots\\x1b[2J\\u202egol.\\\\n not found",
         "Špatná adresa\nInvalid socket...Nelze přijmout data\n"},
        {"server close", "127.0.0.1", server.port(), true,
         "feed ended: the server closed the connection", ""},
    };
    EXPECT_EQ(form.windowTitle(), "Vendrik");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serve)
            server.serve([](int connection) { test::sendAll(connection, test::robotRecord(9)); });
        form.hostEdit->setText(c.host);
        form.portSpin->setValue(c.port);
        {
            const test::StderrCapture captured;
            listenUntilTheRunEnds(form);
            EXPECT_EQ(captured.text(), c.stderrText);
        }
        server.join();
        const QString title = "Vendrik — stopped: " + c.reason;
        const auto titleTells = [&] {
            // A reason too long for the title loses its middle there.
            if (title.size() <= kTitleLength)
                EXPECT_EQ(form.windowTitle(), title);
            else
                EXPECT_TRUE(form.windowTitle().size() == kTitleLength &&
                            form.windowTitle().startsWith(title.left(40)) &&
                            form.windowTitle().endsWith(title.right(20)) &&
                            form.windowTitle().contains(QStringLiteral("…")))
                    << form.windowTitle().toStdString();
        };
        titleTells();
        EXPECT_TRUE(statusBecomes("feed", c.reason));
        QTest::qWait(2 * WindowTitle::kRefreshIntervalMs); // and it stays
        titleTells();
        EXPECT_EQ(status("feed"), c.reason);
    }
    EXPECT_TRUE(dialogs.isEmpty()) << "no dialog where there was none";
}

TEST_F(WindowTitleTest, AFloodIsCountedAFewTimesASecondNeverPerRecord)
{
    test::LoopbackServer server;
    std::atomic<bool> clientWent = false;
    server.serve([&](int connection) {
        std::string block;
        for (int i = 0; block.size() < 64 * 1024; ++i)
            block += test::robotRecord(i % 256, i % 30, i % 20);
        const auto deadline = std::chrono::steady_clock::now() + 4 * test::kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::send(connection, block.data(), block.size(), MSG_NOSIGNAL) < 0) {
                clientWent = true;
                return;
            }
        }
    });
    form.portSpin->setValue(server.port());
    QSignalSpy changes(&form, &QWidget::windowTitleChanged);
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 lastCount = -1;
    bool countsGrew = true;
    bool rateSeen = false;
    auto watcher = watchListening(server.port(), [&](qint64 count, qint64 rate) {
        countsGrew = countsGrew && count >= lastCount;
        lastCount = count;
        rateSeen = rateSeen || rate > 0;
        if (rateSeen && elapsed.elapsed() > 1500)
            pressEscape();
    });
    {
        const test::StderrCapture captured;
        listenUntilTheRunEnds(form);
        EXPECT_EQ(captured.text(), "") << "a stop is told in the title only";
    }
    watcher.reset();
    server.join();
    const double seconds = double(elapsed.elapsed()) / 1000;

    EXPECT_TRUE(rateSeen) << status("records").toStdString();
    EXPECT_TRUE(countsGrew);
    EXPECT_GT(lastCount, 1000);
    EXPECT_EQ(form.windowTitle(), "Vendrik — stopped: feed stopped");
    EXPECT_TRUE(clientWent) << "Esc closed the socket";
    // A change per refresh at most, whatever the number of records, and one for each of
    // connecting, listening and the stop. The refresh timer runs from the window's start, so
    // its first tick may come at once after the clock above started: one more than the
    // intervals.
    EXPECT_LE(changes.count(),
              std::floor(seconds * 1000 / WindowTitle::kRefreshIntervalMs) + 1 + 3);
    EXPECT_FALSE(form.session().closing());
}

TEST_F(WindowTitleTest, TheRateFallsToNothingWhileTheFeedIsSilentAndRisesWithItsNextRecords)
{
    // Two bursts with a quiet spell between: the rate must fall to 0 in the spell, whatever the
    // count, and rise again with the second burst.
    constexpr int kFirst = 1000, kSecond = 500;
    std::atomic<int> bursts = 1; // the test asks for the second; 0 ends the connection
    test::LoopbackServer server;
    server.serve([&](int connection) {
        const auto burst = [&](int records) {
            std::string text;
            for (int i = 0; i < records; ++i)
                text += test::robotRecord(i % 256);
            test::sendAll(connection, text);
        };
        // This thread has no events to serve: a plain bounded wait.
        const auto await = [&](auto done) {
            const auto deadline = std::chrono::steady_clock::now() + 3 * test::kPatience;
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        burst(kFirst);
        await([&] { return bursts != 1; });
        if (bursts == 2)
            burst(kSecond);
        await([&] { return bursts == 0; });
    });
    form.portSpin->setValue(server.port());
    bool firstMeasured = false; // a rate of 0 before it only says that none is known yet
    bool quietSeen = false;
    qint64 rateAfterSecond = -1;
    auto watcher = watchListening(server.port(), [&](qint64 count, qint64 rate) {
        firstMeasured = firstMeasured || (count == kFirst && rate > 0);
        if (!quietSeen && firstMeasured && count == kFirst && rate == 0) {
            quietSeen = true;
            bursts = 2;
        } else if (quietSeen && count == kFirst + kSecond && rate > 0) {
            rateAfterSecond = rate;
            bursts = 0;
            pressEscape();
        }
    });
    listenUntilTheRunEnds(form);
    watcher.reset();
    bursts = 0;
    server.join();
    EXPECT_TRUE(quietSeen) << "the rate never fell to 0 while nothing came";
    EXPECT_GT(rateAfterSecond, 0);
}

TEST_F(WindowTitleTest, TheRateIsSmoothedOverTheLastSecondsOfTheFeedsClock)
{
    // The clock stands while the records come, then moves on by 500 ms: 300 records in 500 ms.
    *heldClock_ = FeedClock::now();
    constexpr int kRecords = 300;
    std::atomic<int> stage = 0; // 1: send the records, 2: close the connection
    test::LoopbackServer server;
    server.serve([&](int connection) {
        // This thread has no events to serve: a plain bounded wait.
        const auto await = [&](int wanted) {
            const auto deadline = std::chrono::steady_clock::now() + 3 * test::kPatience;
            while (stage < wanted && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        await(1);
        std::string text;
        for (int i = 0; i < kRecords; ++i)
            text += test::robotRecord(i % 256);
        test::sendAll(connection, text);
        await(2);
    });
    form.portSpin->setValue(server.port());
    form.listenButton->click();
    EXPECT_TRUE(titleBecomes("Vendrik — listening to " + endpoint(server.port())));
    EXPECT_TRUE(statusBecomes("feed", "listening to " + endpoint(server.port())));
    EXPECT_TRUE(statusBecomes("records", "0 records · 0/s"));
    stage = 1;
    // The status line smooths over the last seconds: the one burst spread over them, however
    // little time has passed, then none once they have passed.
    EXPECT_TRUE(statusBecomes("records", "300 records · 150/s"));
    *heldClock_ = **heldClock_ + std::chrono::milliseconds(500);
    EXPECT_TRUE(statusBecomes("records", "300 records · 150/s"));
    *heldClock_ = **heldClock_ + std::chrono::seconds(3);
    EXPECT_TRUE(statusBecomes("records", "300 records · 0/s"));
    stage = 2;
    EXPECT_TRUE(waitUntil([&] { return !form.session().live().runActive(); }))
        << "waited for the run to end";
    EXPECT_TRUE(statusBecomes("records", "300 records")) << "the run's count stays, without a rate";
    server.join();
}

TEST_F(WindowTitleTest, ASteadyFeedReadsSteadyWithinATenthWhereverTheReadsFall)
{
    // Records in batches at a steady pace of the feed's clock, read twice a batch: at its
    // arrival and half way to the next.
    *heldClock_ = FeedClock::now();
    const struct {
        const char* name;
        int perBatch;
        std::chrono::milliseconds period;
        double rate;
    } feeds[] = {
        {"125 records a second in fives", 5, std::chrono::milliseconds(40), 125},
        {"10 records a second one by one", 1, std::chrono::milliseconds(100), 10},
    };
    for (const auto& feed : feeds) {
        SCOPED_TRACE(feed.name);
        std::atomic<int> wanted = 0; // the batches the test has asked for; -1 closes
        test::LoopbackServer server;
        server.serve([&](int connection) {
            int sent = 0;
            const auto deadline = std::chrono::steady_clock::now() + 4 * test::kPatience;
            while (wanted >= 0 && std::chrono::steady_clock::now() < deadline) {
                if (sent < wanted) {
                    std::string batch;
                    for (int i = 0; i < feed.perBatch; ++i)
                        batch += test::robotRecord(i % 256);
                    test::sendAll(connection, batch);
                    ++sent;
                } else {
                    // This thread has no events to serve: a plain bounded wait.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
        form.portSpin->setValue(server.port());
        form.listenButton->click();
        ASSERT_TRUE(titleBecomes("Vendrik — listening to " + endpoint(server.port())));
        const QRegularExpression records(QStringLiteral("^(\\d+) records? · (\\d+)/s$"));
        QStringList unsteady;
        // Three windows of the smoothing: the first fills it, the others must read steady.
        const int batches = int(3 * SmoothedRate::kWindow / feed.period);
        for (int batch = 1; batch <= batches; ++batch) {
            wanted = batch;
            const std::uint64_t count = std::uint64_t(batch * feed.perBatch);
            ASSERT_TRUE(waitUntil([&] { return form.session().live().status().records == count; }))
                << "waited for " << count << " records";
            for (int read = 0; read < 2; ++read) {
                form.statusLine->refresh();
                const QRegularExpressionMatch match = records.match(status("records"));
                ASSERT_TRUE(match.hasMatch()) << status("records").toStdString();
                ASSERT_EQ(match.captured(1).toULongLong(), count);
                const double rate = match.captured(2).toDouble();
                if (feed.period * batch > SmoothedRate::kWindow &&
                    std::abs(rate - feed.rate) > feed.rate / 10)
                    unsteady << QStringLiteral("%1/s after batch %2").arg(rate).arg(batch);
                *heldClock_ = **heldClock_ + feed.period / 2;
            }
        }
        EXPECT_TRUE(unsteady.isEmpty()) << unsteady.join(", ").toStdString();
        wanted = -1;
        pressEscape();
        EXPECT_TRUE(waitUntil([&] { return !form.session().live().runActive(); }))
            << "waited for the run to end";
        server.join();
    }
}

TEST_F(WindowTitleTest, EscStopsASilentServersRunAndTheNextStartConnectsAnew)
{
    test::LoopbackServer server; // completes the handshake, accepts nothing, sends nothing
    form.portSpin->setValue(server.port());
    const QString listening = "Vendrik — listening to " + endpoint(server.port());
    bool dialogKeptItsEscape = false;
    bool escapePressed = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (form.windowTitle() != listening || status("records") != "0 records · 0/s" ||
            escapePressed)
            return;
        escapePressed = true;
        // A dialog open over the run takes Esc for itself: the run goes on.
        form.echoBox->setFocus();
        dialogKeptItsEscape =
            answerFileDialog(
                [&] { press(Qt::Key_O, Qt::ControlModifier); }, // "..."
                QString(), [](QFileDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }) &&
            form.session().live().status().phase == FeedPhase::Listening;
        QTest::qWait(2 * WindowTitle::kRefreshIntervalMs);
        dialogKeptItsEscape = dialogKeptItsEscape && form.windowTitle() == listening;
        pressEscape();
    });
    user.start(20);
    listenUntilTheRunEnds(form);
    user.stop();
    ASSERT_TRUE(escapePressed) << form.windowTitle().toStdString();
    EXPECT_TRUE(dialogKeptItsEscape);
    EXPECT_EQ(form.windowTitle(), "Vendrik — stopped: feed stopped");
    EXPECT_TRUE(std::filesystem::exists("data.txt"));
    EXPECT_EQ(test::readFile("data.txt"), "");
    EXPECT_FALSE(form.session().closing());

    // The stopped run's connection: the client has closed it.
    std::atomic<bool> closedByClient = false;
    server.serve([&](int connection) { closedByClient = test::peerCloses(connection); });
    server.join();
    EXPECT_TRUE(closedByClient);

    server.serve([](int connection) { test::sendAll(connection, test::robotRecord(200)); });
    listenUntilTheRunEnds(form);
    server.join();
    EXPECT_EQ(form.windowTitle(),
              "Vendrik — stopped: feed ended: the server closed the connection");
    EXPECT_EQ(form.drawing->canvas().pixel(400, 405), Color(200)) << "the new run drew";
}

TEST_F(WindowTitleTest, ANameServerThatNeverAnswersHoldsUpNeitherTheWindowNorEscNorAClose)
{
    // Answers only once the test is over.
    std::promise<void> answer;
    *resolver_ = [answered = answer.get_future().share()](const char*, const addrinfo*,
                                                          addrinfo**) {
        answered.wait();
        return EAI_AGAIN;
    };
    form.hostEdit->setText(QStringLiteral("robots.test"));
    form.portSpin->setValue(2222);
    const QString connecting = QStringLiteral("Vendrik — connecting to robots.test:2222");
    const struct {
        const char* name;
        std::function<void()> end;
        std::string stderrText;
    } cases[] = {
        {"Esc", [&] { pressEscape(); }, "Invalid socket...Nelze přijmout data\n"},
        {"close", [&] { form.close(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The title's own timer keeps it current while the lookup waits: the window serves.
        QElapsedTimer sinceEnd;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (form.windowTitle() == connecting && !sinceEnd.isValid()) {
                sinceEnd.start();
                c.end();
            }
        });
        user.start(20);
        const test::StderrCapture captured;
        listenUntilTheRunEnds(form);
        ASSERT_TRUE(sinceEnd.isValid()) << form.windowTitle().toStdString();
        EXPECT_LT(sinceEnd.elapsed(), 1000);
        EXPECT_EQ(captured.text(), c.stderrText);
        EXPECT_EQ(form.windowTitle(), "Vendrik — stopped: feed stopped");
    }
    EXPECT_TRUE(form.session().closing());
    answer.set_value();
}

TEST_F(WindowTitleTest, ALogPlayedToItsEndShowsItsFrameItsTickAndTheEnd)
{
    const std::string name = directory.write("run.log", fourFrames());
    playByHand(name);
    EXPECT_TRUE(form.windowTitle().startsWith("Vendrik — run.log · playing · tick 0 of "))
        << form.windowTitle().toStdString();
    EXPECT_TRUE(shows("Vendrik — run.log · playing · tick 0 of 4",
                      "playing run.log · tick 0 of 4 · 3600000 ms/tick"));
    const struct {
        const char* title;
        const char* playback;
    } afterTicks[] = {
        {"Vendrik — run.log · playing · tick 1 of 4",
         "playing run.log · frame 1 · tick 1 of 4 · 3600000 ms/tick"},
        {"Vendrik — run.log · playing · tick 2 of 4",
         "playing run.log · frame 2 · tick 2 of 4 · 3600000 ms/tick"},
        {"Vendrik — run.log · playing · tick 3 of 4",
         "playing run.log · frame 3 · tick 3 of 4 · 3600000 ms/tick"},
        {"Vendrik — run.log · playing · tick 4 of 4",
         "playing run.log · frame 4 · tick 4 of 4 · 3600000 ms/tick"},
        {"Vendrik — run.log · finished · tick 4 of 4", "finished run.log (4 records)"},
    };
    for (const auto& expected : afterTicks) {
        form.session().tick();
        EXPECT_TRUE(shows(expected.title, expected.playback));
    }
    EXPECT_FALSE(form.session().timer().enabled());
    EXPECT_EQ(form.echoBox->lines().size(), 4);
}

TEST_F(WindowTitleTest, ALogThatStopsAtAMalformedNumberSaysSoWithItsNameShownSafely)
{
    // A tab and a right-to-left override: "run<TAB><RLO>gol.log" would read as "run  gol.log"
    // reversed, passing for another file.
    playByHand(directory.write("run\t\u202Egol.log", test::logRecord({"1"}) + "2 0 5\x1b[0m\n"));
    for (int tick = 0; tick < 3 && form.session().timer().enabled(); ++tick)
        form.session().tick();
    EXPECT_TRUE(
        shows("Vendrik — run\\t\\u202egol.log · stopped: malformed number \"\\x1b[0m\"",
              "stopped run\\t\\u202egol.log after 2 records: malformed number \"\\x1b[0m\""));
    ASSERT_EQ(dialogs.size(), 1); // the box the user is told in, as before
    EXPECT_TRUE(dialogs[0].startsWith("Malformed number \"\\x1b[0m\" in "))
        << dialogs[0].toStdString();
}

TEST_F(WindowTitleTest, PauseAndAStalledTimerAreToldAndFastRevivesAStall)
{
    playByHand(directory.write("run.log", fourFrames()));
    form.session().tick();
    form.pauseButton->click();
    EXPECT_TRUE(shows("Vendrik — run.log · paused · tick 1 of 4",
                      "paused run.log · frame 1 · tick 1 of 4"));
    form.pauseButton->click();
    EXPECT_EQ(form.windowTitle(), "Vendrik — run.log · playing · tick 1 of 4");
    EXPECT_EQ(status("playback"), "playing run.log · frame 1 · tick 1 of 4 · 3600000 ms/tick");

    form.session().timer().setInterval(0x80000000u);
    form.slowButton->click(); // "slow" doubles 2^31 to 0 modulo 2^32: on, but no tick comes
    EXPECT_EQ(form.windowTitle(), "Vendrik — run.log · stalled · tick 1 of 4");
    EXPECT_EQ(status("playback"), "stalled");
    form.fastButton->click();
    EXPECT_EQ(form.session().timer().interval(), 1u);
    EXPECT_TRUE(
        shows("Vendrik — run.log · finished · tick 4 of 4", "finished run.log (4 records)"));

    // At interval 0 ticks come back to back as fast as they go: playing, not stalled.
    form.playButton->click();
    form.session().setInterval(0);
    ASSERT_TRUE(form.session().playback().index->waitUntilIndexed(test::kPatience));
    EXPECT_EQ(status("playback"), "stalled");
    // The frame the last run ended at carries over into how the ticks fall.
    const QString ticks = QString::number(form.session().playback().index->size());
    form.session().playAsFastAsItGoes();
    EXPECT_EQ(form.windowTitle(), "Vendrik — run.log · playing · tick 0 of " + ticks);
    EXPECT_EQ(status("playback"), "playing run.log · tick 0 of " + ticks + " · as fast as it goes");
    EXPECT_TRUE(shows("Vendrik — run.log · finished · tick " + ticks + " of " + ticks,
                      "finished run.log (4 records)"));
}

TEST_F(WindowTitleTest, PlayWithoutALogOrWithOneThatCannotBeOpenedSaysWhy)
{
    const struct {
        const char* name;
        std::function<void()> choose;
        QString title;
    } cases[] = {
        {"nothing chosen", [] {}, "Vendrik — stopped: no log chosen"},
        {"missing", [&] { choose((directory.path() / "missing.log").string()); },
         "Vendrik — stopped: cannot open missing.log (no such file or directory)"},
        // The dialog opens a folder instead of confirming it; a name typed before may be one.
        {"a folder",
         [&] { form.session().chooseLog(QString::fromStdString(directory.path().string())); },
         "Vendrik — stopped: cannot open " +
             QString::fromStdString(directory.path().filename().string()) +
             " (not a regular file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.choose();
        form.playButton->click();
        EXPECT_EQ(form.windowTitle(), c.title);
        // The same words, without the title's "stopped: ".
        EXPECT_TRUE(statusBecomes("playback", c.title.section(QStringLiteral("stopped: "), 1)));
        EXPECT_TRUE(waitUntil([&] { return !form.session().timer().enabled(); }))
            << "the next tick stops";
        QTest::qWait(2 * WindowTitle::kRefreshIntervalMs);
        EXPECT_EQ(form.windowTitle(), c.title);
    }
    EXPECT_TRUE(dialogs.isEmpty()) << "no dialog where there was none";
}

TEST_F(WindowTitleTest, SixFastClicksLeaveALogPlayingAtOneMillisecond)
{
    std::string text;
    for (int frame = 1; frame <= 300; ++frame)
        text += test::logRecord({std::to_string(frame), "0", "5", "5"});
    choose(directory.write("long.log", text));
    form.playButton->click();
    for (int click = 0; click < 6; ++click)
        form.fastButton->click();
    EXPECT_EQ(form.session().timer().interval(), 1u);
    EXPECT_TRUE(form.session().timer().enabled());
    EXPECT_TRUE(form.windowTitle().startsWith("Vendrik — long.log · playing · "));
    EXPECT_TRUE(status("playback").startsWith("playing long.log · "));
    EXPECT_TRUE(status("playback").endsWith(" · 1 ms/tick")) << status("playback").toStdString();
    // 300 timer events: a loaded machine serves a 1 ms timer far more slowly than that.
    EXPECT_TRUE(
        titleBecomes("Vendrik — long.log · finished · tick 300 of 300", 4 * test::kPatience));
    EXPECT_TRUE(statusBecomes("playback", "finished long.log (300 records)"));
    EXPECT_EQ(form.echoBox->lines().size(), 300);
}

TEST_F(WindowTitleTest, ALiveRunUnderWayHasTheTitleAndTheLogItsPartOfTheStatusLine)
{
    test::LoopbackServer server; // silent
    form.portSpin->setValue(server.port());
    const QString listening = "listening to " + endpoint(server.port());
    const std::string name = directory.write("run.log", fourFrames());
    bool bothShown = false;
    QTimer user;
    user.setSingleShot(true);
    QObject::connect(&user, &QTimer::timeout, [&] {
        playByHand(name);
        form.pauseButton->click(); // pause
        bothShown = titleBecomes("Vendrik — " + listening) && statusBecomes("feed", listening) &&
                    statusBecomes("records", "0 records · 0/s") &&
                    statusBecomes("playback", "paused run.log · tick 0 of 4");
        pressEscape();
    });
    user.start(100);
    listenUntilTheRunEnds(form);
    EXPECT_TRUE(bothShown) << form.windowTitle().toStdString();
    // The open log, rather than how the run ended.
    EXPECT_TRUE(shows("Vendrik — run.log · paused · tick 0 of 4", "paused run.log · tick 0 of 4"));
    EXPECT_EQ(status("feed"), "feed stopped");
}

TEST(TitleText, TellsTheFormInEightyCharactersAtMostWithAnyNameEscaped)
{
    const std::string longName = std::string(60, 'a') + "-middle-" + std::string(60, 'z');
    const struct {
        const char* name;
        TitleForm form;
        QString title;
    } cases[] = {
        {"nothing happens", {}, "Vendrik"},
        {"a log",
         {"", "run.log", " · playing · tick 7 of 400"},
         "Vendrik — run.log · playing · tick 7 of 400"},
        {"a live run",
         {"listening to ", "localhost:2222", ""},
         "Vendrik — listening to localhost:2222"},
        {"a name of bytes that are not UTF-8 and a control",
         {"", "r\xff\xfeun\x1b.log", " · paused · tick 1 of 2"},
         "Vendrik — r\\xff\\xfeun\\x1b.log · paused · tick 1 of 2"},
        {"exactly eighty",
         {"", std::string(80 - 10 - 10, 'n'), " · paused."},
         "Vendrik — " + QString(60, 'n') + " · paused."},
        {"a long name loses its middle",
         {"", longName, " · playing · tick 1 of 2"},
         "Vendrik — " + QString(23, 'a') + "…" + QString(22, 'z') + " · playing · tick 1 of 2"},
        {"a cut never splits an escape",
         {"", std::string(40, '\x1b'), " · playing · tick 1 of 2"},
         "Vendrik — " + QString("\\x1b").repeated(5) + "…" + QString("\\x1b").repeated(6) +
             " · playing · tick 1 of 2"},
        {"a name of characters beyond ASCII",
         {"", "ř" + std::string(100, 'x') + "ž", " · paused · tick 1 of 2"},
         "Vendrik — ř" + QString(22, 'x') + "…" + QString(22, 'x') + "ž · paused · tick 1 of 2"},
        {"too long even without the name",
         {std::string(100, 'b'), "name", ""},
         "Vendrik — " + QString(69, 'b') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = titleText(c.form);
        EXPECT_EQ(title, c.title);
        EXPECT_LE(title.size(), kTitleLength);
    }
}

} // namespace
