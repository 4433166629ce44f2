// SPDX-License-Identifier: MIT
// The real window reconnecting: the title through the waits (on a clock the test moves), Esc and
// the close box while it waits, "data.txt" across connections, stderr once per failures in a row.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "feed/live_feed.h"
#include "live_source.h"
#include "main_window.h"
#include "playback_bar.h"
#include "qt_test_support.h"
#include "session.h"
#include "status_line.h"
#include "support/feed_text.h"
#include "support/loopback.h"
#include "support/stderr_capture.h"
#include "support/temp_directory.h"
#include "surface_view.h"

using namespace vendrik;
using namespace std::chrono_literals;

namespace {

class ReconnectingWindow : public testing::Test {
protected:
    ReconnectingWindow()
    {
        form.hostEdit->setText(QStringLiteral("127.0.0.1"));
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        form.session().live().setReconnect(true);
    }

    // Time passes only when the test says so.
    FeedEnvironment stoppedClock()
    {
        FeedEnvironment environment;
        environment.clock = [now = now_] { return *now; };
        return environment;
    }

    void advance(FeedClock::duration by) { *now_ += by; }

    // Runs `onWait` at each new wait between connections, from the window's own events while the
    // run goes on, with the number of the wait from 1; starts the run as Enter does and returns
    // when it has ended.
    void runWhileWaiting(std::function<void(int wait)> onWait)
    {
        QTimer watch;
        FeedClock::time_point seenRetry{};
        int waits = 0;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const FeedStatus status = form.session().live().status();
            if (status.phase == FeedPhase::Waiting && status.retryAt != seenRetry) {
                seenRetry = status.retryAt;
                onWait(++waits);
            }
        });
        watch.start(5);
        QTest::keyClick(&form, Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] { return !form.session().live().runActive(); }))
            << "waited for the run to end";
    }

private:
    std::shared_ptr<FeedClock::time_point> now_ = std::make_shared<FeedClock::time_point>();

protected:
    test::TempDirectory directory; // "data.txt" goes here
    MainWindow form{stoppedClock()};
};

TEST_F(ReconnectingWindow, RefusedThenServedThenClosedTheStatusCountsDownEachWaitAndEscStops)
{
    test::LoopbackServer server(false, test::kListenBacklog, false); // refuses until it listens
    form.portSpin->setValue(server.port());
    const QString title =
        QStringLiteral("Vendrik — reconnecting to 127.0.0.1:%1").arg(server.port());
    const QString to = QStringLiteral("reconnecting to 127.0.0.1:%1 in ").arg(server.port());
    QStringList statuses;
    const test::StderrCapture stderrText;
    QStringList bar; // the playback bar's countdown, with why the last attempt failed
    form.session().live().setCapturePath((directory.path() / "run.capture").string());
    runWhileWaiting([&](int wait) {
        form.title().refresh();
        EXPECT_EQ(form.windowTitle(), title);
        form.statusLine->refresh();
        statuses << form.statusLine->part("feed")->text();
        form.playbackBar->refresh();
        bar << form.playbackBar->reconnectLabel->text();
        EXPECT_TRUE(form.playbackBar->stopButton->isVisibleTo(form.playbackBar));
        EXPECT_EQ(form.playbackBar->endpointLabel->text(),
                  QStringLiteral("127.0.0.1:%1").arg(server.port()));
        EXPECT_EQ(form.playbackBar->captureLabel->text(), "capturing to run.capture");
        switch (wait) {
        case 1: advance(500ms); break;
        case 2: advance(1s); break;
        case 3: // the third attempt finds a server that sends a record and a started one
            server.listen();
            server.serve([](int connection) {
                test::sendAll(connection, test::robotRecord(200, 5, 5) + "1;2");
            });
            advance(2s);
            break;
        case 4:
            server.serve([](int connection) { test::sendAll(connection, test::robotRecord(100)); });
            advance(500ms);
            break;
        default: QTest::keyClick(&form, Qt::Key_Escape);
        }
    });
    server.join();
    EXPECT_EQ(statuses,
              (QStringList{to + "0.5 s (attempt 1)", to + "1 s (attempt 2)", to + "2 s (attempt 3)",
                           to + "0.5 s (attempt 1)", to + "0.5 s (attempt 1)"}));
    EXPECT_EQ(form.windowTitle(), "Vendrik — stopped: feed stopped");
    ASSERT_EQ(bar.size(), 5);
    const char* const again[] = {"0.5 s, attempt 1", "1 s, attempt 2", "2 s, attempt 3"};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^cannot connect to 127\\.0\\.0\\.1:%1 .+ · "
                                                      "again in %2$")
                                           .arg(server.port())
                                           .arg(QString::fromLatin1(again[i])))
                        .match(bar[i])
                        .hasMatch())
            << bar[i].toStdString();
    EXPECT_EQ(bar[3], "feed ended: the server closed the connection · again in 0.5 s, attempt 1");
    EXPECT_FALSE(form.playbackBar->stopButton->isVisibleTo(form.playbackBar)) << "stopped";
    EXPECT_EQ(stderrText.text(), "Nelze navázat spojení\nInvalid socket...Nelze přijmout data\n");
    EXPECT_EQ(test::readFile("data.txt"), "1;2\n1;2\n\n\n") << "both connections' lines";
    EXPECT_EQ(form.session().live().status().records, 2u);
}

TEST_F(ReconnectingWindow, ClosingTheWindowWhileItWaitsEndsTheRunAtOnce)
{
    const test::RefusingPort refusing;
    form.portSpin->setValue(refusing.port());
    QElapsedTimer sinceClose;
    runWhileWaiting([&](int) { // the clock stands still: the wait never ends by itself
        sinceClose.start();
        form.close();
    });
    ASSERT_TRUE(sinceClose.isValid());
    EXPECT_LT(sinceClose.elapsed(), 1000);
    EXPECT_TRUE(form.session().closing());
    EXPECT_EQ(form.session().live().status().phase, FeedPhase::Ended);
}

TEST_F(ReconnectingWindow, CtrlRTurnsReconnectingOnAndOffAndSaysSo)
{
    form.session().live().setReconnect(false);
    for (const bool on : {true, false}) {
        QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
        EXPECT_EQ(form.session().live().status().reconnect, on);
        form.statusLine->refresh();
        EXPECT_EQ(form.statusLine->part("notice")->text(), on ? "reconnect on" : "reconnect off");
    }
}

} // namespace
