// SPDX-License-Identifier: MIT
// The real window driven through its controls: playback through the file dialog, the live
// feed closed while it waits, errors from the timer.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include "error_reporter.h"
#include "interval_timer.h"
#include "live_run.h"
#include "main_window.h"
#include "memo_box.h"
#include "playback/playback.h"
#include "qt_test_support.h"
#include "session.h"
#include "support/feed_text.h"
#include "support/log_text.h"
#include "support/loopback.h"
#include "support/patience.h"
#include "support/temp_directory.h"
#include "surface_view.h"

using namespace vendrik;

namespace {

// One playback record: frame, tag 0, x, y, heading 0, the red reduction, the rest zero.
std::string logRecord(const std::string& frame, const std::string& x, const std::string& y,
                      const std::string& redReduction = "0")
{
    return test::logRecord({frame, "0", x, y, "0", redReduction});
}

QString writeLog(const QTemporaryDir& dir, const std::string& text, const char* name = "run.log")
{
    const QString path = dir.filePath(name);
    std::ofstream(path.toStdString()) << text;
    return path;
}

} // namespace

TEST(WindowSession, PlaysALogChosenInTheDialogToItsEnd)
{
    QTemporaryDir dir;
    const QString path = writeLog(dir, logRecord("1", "5", "5") + logRecord("2", "6", "5") +
                                           logRecord("3", "7", "5"));
    MainWindow form;
    const FailSafe failSafe(form);
    form.show();

    ASSERT_TRUE(answerFileDialog([&] { form.openButton->click(); }, path));
    EXPECT_EQ(form.logEdit->text(), path);

    form.playButton->click();
    EXPECT_TRUE(form.session().timer().enabled());
    EXPECT_TRUE(waitUntil([&] { return !form.session().timer().enabled(); })) << "stops at the end";

    const QStringList expected = {
        "1 0 5 5 0 0 0 0 0 0 0 0 0 0 0",
        "2 0 6 5 0 0 0 0 0 0 0 0 0 0 0",
        "3 0 7 5 0 0 0 0 0 0 0 0 0 0 0",
    };
    EXPECT_EQ(form.echoBox->lines(), expected);
    // The last robot, at world (7, 5): light blue (192, 192, 255) around pixel (470, 450).
    EXPECT_EQ(form.drawing->canvas().pixel(472, 452), 0xFFC0C0u);
}

TEST(WindowSession, TheFirstTicksRobotIsOnTheScreenBeforeTheThreadWaits)
{
    QTemporaryDir dir;
    const QString path = writeLog(dir, logRecord("1", "5", "5") + logRecord("2", "6", "5"));
    MainWindow form;
    const FailSafe failSafe(form);
    form.show();
    ASSERT_TRUE(answerFileDialog([&] { form.openButton->click(); }, path));
    // The robot at world (5, 5) covers pixels 440 to 459 on both axes. The tick wipes the
    // surface first and serves events before it draws the robot: only paints made with the
    // robot drawn count.
    constexpr Color kRobotColour = 0xFFC0C0;
    PaintRecorder recorder(*form.drawing,
                           [&] { return form.drawing->canvas().pixel(452, 455) == kRobotColour; });
    form.playButton->click();
    EXPECT_TRUE(shownBeforeTheThreadWaits(
        [&] { return form.session().playback().recordsRead >= 1; },
        [&] { return recorder.painted.contains(QRect(440, 440, 20, 20)); }));
}

TEST(WindowSession, PlayTakesTheNameLastConfirmedInTheDialogNotEdit1NorTheCaption)
{
    QTemporaryDir dir;
    const QString chosen = writeLog(dir, logRecord("1", "11", "0"), "chosen.log");
    const QString typed = writeLog(dir, logRecord("1", "22", "0"), "typed.log");
    MainWindow form;
    const FailSafe failSafe(form);
    form.show();

    ASSERT_TRUE(answerFileDialog([&] { form.openButton->click(); }, chosen));
    EXPECT_EQ(form.logEdit->text(), chosen);
    ASSERT_TRUE(answerFileDialog([&] { form.openButton->click(); }, QString()));
    EXPECT_EQ(form.logEdit->text(), chosen) << "cancelling keeps the earlier choice";

    form.logEdit->setText(typed);
    form.pauseButton->click(); // "pause" with nothing played: the caption says "resume"
    ASSERT_EQ(form.pauseButton->text(), "resume");
    form.playButton->click();
    EXPECT_EQ(form.pauseButton->text(), "resume") << "play leaves the caption as it is";
    EXPECT_TRUE(form.session().timer().enabled());
    EXPECT_TRUE(waitUntil([&] { return !form.session().timer().enabled(); }));
    EXPECT_EQ(form.echoBox->lines(), QStringList{"1 0 11 0 0 0 0 0 0 0 0 0 0 0 0"});
}

// Runs as its own CTest entry under a locale that writes decimal commas.
TEST(DecimalCommaLocale, EchoWritesTheUsersSeparatorWhileTheLogIsReadWithPoints)
{
    ASSERT_EQ(QLocale::system().decimalPoint(), ",") << "the decimal-comma locale is missing";
    QTemporaryDir dir;
    const QString path = writeLog(dir, logRecord("1", "12.5", "-0.5"));
    MainWindow form;
    const FailSafe failSafe(form);
    ASSERT_TRUE(answerFileDialog([&] { form.openButton->click(); }, path));
    form.playButton->click();
    EXPECT_TRUE(waitUntil([&] { return !form.session().timer().enabled(); }));
    EXPECT_EQ(form.echoBox->lines(), QStringList{"1 0 12,5 -0,5 0 0 0 0 0 0 0 0 0 0 0"});
}

TEST(WindowSession, ATickThatFailsEveryPeriodShowsOneDialogAndPlaybackGoesOn)
{
    QTemporaryDir dir;
    // Red reduction 1e39 does not fit single precision: reading the record overflows.
    const QString path =
        writeLog(dir, logRecord("1", "5", "5", "1e39") + logRecord("2", "5", "5", "1e39") +
                          logRecord("3", "5", "5", "1e39") + logRecord("4", "9", "5"));
    MainWindow form;
    const FailSafe failSafe(form);
    form.show();
    int dialogs = 0;
    form.errorReporter().setPresenter([&](const QString& message) {
        ++dialogs;
        EXPECT_EQ(message, "Floating point overflow");
        // The dialog stays open while the timer keeps failing and then reaches the good record.
        EXPECT_TRUE(waitUntil([&] { return !form.echoBox->lines().isEmpty(); }));
    });
    ASSERT_TRUE(answerFileDialog([&] { form.openButton->click(); }, path));
    form.playButton->click();
    EXPECT_TRUE(waitUntil([&] { return !form.session().timer().enabled(); }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(form.echoBox->lines(), QStringList{"4 0 9 5 0 0 0 0 0 0 0 0 0 0 0"});
}

TEST(WindowSession, ClosingTheWindowWhileTheFeedWaitsForDataEndsTheRunWithinASecond)
{
    const test::LoopbackServer server; // accepts nothing, so nothing ever comes
    MainWindow form;
    const FailSafe failSafe(form);
    form.hostEdit->setText("127.0.0.1");
    form.portSpin->setValue(server.port());
    form.show();

    QElapsedTimer sinceClose;
    QTimer::singleShot(300, &form, [&] {
        sinceClose.start();
        form.close();
    });
    listenUntilTheRunEnds(form);
    ASSERT_TRUE(sinceClose.isValid()) << "the run ended before the window was closed";
    EXPECT_LT(sinceClose.elapsed(), 1000);
    EXPECT_TRUE(form.session().closing());
    std::ifstream recording("data.txt");
    EXPECT_TRUE(recording.good());
    EXPECT_EQ(recording.peek(), std::char_traits<char>::eof()) << "nothing came, nothing recorded";
}

TEST(WindowSession, ClosingTheWindowEndsATickInsideAnEndlessFrameAtItsNextEventPass)
{
    // Every record is frame 5: the frame never steps, so one tick would read the whole file.
    QTemporaryDir dir;
    std::string text;
    for (int i = 0; i < 100'000; ++i)
        text += logRecord("5", std::to_string(i % 30), "0");
    const QString path = writeLog(dir, text);
    MainWindow form;
    const FailSafe failSafe(form);
    form.show();
    ASSERT_TRUE(answerFileDialog([&] { form.openButton->click(); }, path));

    std::uint64_t readAtClose = 0;
    QTimer closer; // served by the tick's own passes through the events
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (form.session().playback().recordsRead >= 2000 && readAtClose == 0) {
            readAtClose = form.session().playback().recordsRead;
            form.close(); // as the close box does
        }
    });
    closer.start(1);
    form.playButton->click();
    EXPECT_TRUE(
        waitUntil([&] { return readAtClose > 0 && !form.session().playback().tickRunning; }));
    EXPECT_EQ(form.session().playback().recordsRead, readAtClose)
        << "the tick read on after the close";
    EXPECT_NE(form.session().playback().playbackFile, nullptr)
        << "the frame was not read to its end";
    EXPECT_TRUE(form.session().closing());
}

TEST(WindowSession, MemoryOnKeepsTheFirstRobotThatTheNextPassOrTickWouldWipe)
{
    enum class Source { LiveFeed, PlayedLog, SteppedLog };
    const struct {
        const char* name;
        Source source;
        bool memoryOn;
    } cases[] = {
        {"live feed", Source::LiveFeed, false},     {"live feed", Source::LiveFeed, true},
        {"played log", Source::PlayedLog, false},   {"played log", Source::PlayedLog, true},
        {"stepped log", Source::SteppedLog, false}, {"stepped log", Source::SteppedLog, true},
    };
    // The first robot stands at world (5, 5), every later one at (10, 5), clear of it.
    const auto firstRobotPixel = [](MainWindow& form) {
        return form.drawing->canvas().pixel(447, 454);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.memoryOn ? ", memory on" : ", memory off"));
        test::TempDirectory directory; // "data.txt" and the log go here
        MainWindow form;
        const FailSafe failSafe(form);
        form.show();
        if (c.memoryOn)
            form.memoryCheck->click();
        ASSERT_EQ(form.memoryCheck->isChecked(), c.memoryOn);

        std::uint32_t firstColour = 0;
        if (c.source == Source::LiveFeed) {
            // Two passes: the second robot is sent once the first is on the surface.
            firstColour = 200;
            std::atomic<bool> firstDrawn = false;
            test::LoopbackServer server;
            server.serve([&](int connection) {
                test::sendAll(connection, test::robotRecord(200, 5, 5));
                // This thread has no events to serve: a plain bounded wait.
                const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
                while (!firstDrawn && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                test::sendAll(connection, test::robotRecord(100, 10, 5));
            });
            form.hostEdit->setText(QStringLiteral("127.0.0.1"));
            form.portSpin->setValue(server.port());
            form.listenButton->click();
            EXPECT_TRUE(waitUntil([&] { return firstRobotPixel(form) == firstColour; }))
                << "waited for the first robot";
            firstDrawn = true;
            EXPECT_TRUE(waitUntil([&] { return !form.session().live().runActive(); }))
                << "waited for the run to end";
            server.join();
            EXPECT_EQ(form.drawing->canvas().pixel(497, 454), 100u) << "the second pass drew";
        } else {
            // Frame 1 draws the first robot; frames 2 to 11 the others, ten ticks, among which
            // played ones wipe now and then, stepped ones each time.
            firstColour = 0xFFC0C0;
            std::string text = logRecord("1", "5", "5");
            for (int frame = 2; frame <= 11; ++frame)
                text += logRecord(std::to_string(frame), "10", "5");
            ASSERT_TRUE(answerFileDialog([&] { form.openButton->click(); },
                                         QString::fromStdString(directory.write("run.log", text))));
            form.session().timer().setInterval(3'600'000); // ticks come by hand
            form.playButton->click();
            if (c.source == Source::PlayedLog) {
                form.session().tick();
                EXPECT_EQ(firstRobotPixel(form), firstColour) << "the first tick drew";
                for (int tick = 2; tick <= 11; ++tick)
                    form.session().tick();
            } else {
                ASSERT_TRUE(form.session().playback().index->waitUntilIndexed(test::kPatience));
                form.session().stepPlayback(TickStep::Next);
                EXPECT_EQ(firstRobotPixel(form), firstColour) << "the first tick drew";
                form.session().stepPlayback(TickStep::Next);
            }
            EXPECT_EQ(form.drawing->canvas().pixel(497, 454), 0xFFC0C0u) << "the last tick drew";
        }
        EXPECT_EQ(firstRobotPixel(form), c.memoryOn ? firstColour : 0xFFFFFFu);
    }
}
