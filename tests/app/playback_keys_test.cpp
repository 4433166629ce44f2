// SPDX-License-Identifier: MIT
// Moving about in a log in the real window: the step keys, "Go to frame", --frame, --loop, and
// the text boxes that keep their own keys.
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "command_line.h"
#include "error_reporter.h"
#include "interval_timer.h"
#include "main_window.h"
#include "memo_box.h"
#include "playback/playback.h"
#include "qt_test_support.h"
#include "session.h"
#include "status_line.h"
#include "support/log_text.h"
#include "support/patience.h"
#include "support/temp_directory.h"
#include "surface_view.h"
#include "window_start.h"

using namespace vendrik;

namespace {

// Moves about in a 30-frame log in the real window with step keys, the frame dialog and command
// line options, and checks where playback stands through the echo and the status line. The
// constructor writes the log, start() opens it with a test's options, and press() sends a key to
// the drawing. In that log each frame has one record and fills one tick, so frame, tick and echoed
// line agree. An interval of 0 or of an hour keeps the timer from ticking, so ticks come from the
// test's own actions.
constexpr int kFrames = 30; // a tenth of the ticks is 3

// The echo of frame `frame`'s one record.
QString lineOf(int frame)
{
    return QStringLiteral("%1 %2 0 0 0 0 0 0 0 0 0 0 0 0 0").arg(frame).arg(frame * 10);
}

class PlaybackKeys : public testing::Test {
protected:
    // The log is only written here and not opened, so a test can change `log` or choose its
    // options before start().
    PlaybackKeys()
    {
        std::string text;
        for (int frame = 1; frame <= kFrames; ++frame)
            text += test::logRecord({std::to_string(frame), std::to_string(frame * 10)});
        log = QString::fromStdString(directory.write("run.log", text));
        form.errorReporter().setPresenter([this](const QString& message) { dialogs << message; });
    }

    // The window as the command line starts it, shown, with the log's index complete.
    void start(const QStringList& arguments)
    {
        ASSERT_NO_FATAL_FAILURE(test::startWithLog(form, arguments));
    }

    // A key pressed with the focus on the drawing, which a click gave it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        QTest::mouseClick(form.drawing, Qt::LeftButton, {}, QPoint(500, 300));
        // Makes sure the click moved the focus. A failure here ends only this helper, so the key
        // is not sent but the test goes on.
        ASSERT_EQ(QApplication::focusWidget(), form.drawing);
        QTest::keyClick(form.drawing, key, modifiers);
    }

    // The lines echoed since the last call.
    QStringList echoed()
    {
        const QStringList lines = form.echoBox->lines();
        const QStringList fresh = lines.mid(seen);
        seen = int(lines.size());
        return fresh;
    }

    // How the playback stands, as the status line tells it now.
    QString playback() { return part("playback"); }
    QString part(const char* name)
    {
        // Brought up to date on every call, since a key or a tick just before may have changed
        // what it should say.
        form.statusLine->refresh();
        return form.statusLine->part(name)->text();
    }

    // The "Go to frame" dialog once it shows.
    QInputDialog* frameDialog()
    {
        QInputDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            dialog = form.findChild<QInputDialog*>();
            return dialog && dialog->isVisible();
        }));
        return dialog;
    }

    test::TempDirectory directory;
    QString log;
    MainWindow form;
    QStringList dialogs;
    int seen = 0;
};

TEST_F(PlaybackKeys, StepKeysShowExactlyOneTickEachAndPauseThePlayback)
{
    start({QStringLiteral("--interval"), QStringLiteral("0"), log});
    ASSERT_TRUE(form.session().timer().enabled()) << "playing, stalled at 0 ms";
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Right);
    EXPECT_EQ(echoed(), (QStringList{lineOf(1), lineOf(2), lineOf(3)}));
    EXPECT_FALSE(form.session().timer().enabled());
    EXPECT_EQ(form.pauseButton->text(), "resume");
    EXPECT_EQ(playback(), "paused run.log · frame 3 · tick 3 of 30");

    // Starting from tick 3. The page keys move by a tenth, 30 / 10 = 3, so 30 goes to 27. At an
    // end the key shows the same tick again: Left at 1 echoes 1, Right at 30 echoes 30, and each
    // press still gives exactly one line.
    const struct {
        Qt::Key key;
        int frame;
    } steps[] = {
        {Qt::Key_Left, 2},   {Qt::Key_Home, 1},    {Qt::Key_Left, 1},      {Qt::Key_End, 30},
        {Qt::Key_Right, 30}, {Qt::Key_PageUp, 27}, {Qt::Key_PageDown, 30}, {Qt::Key_PageUp, 27},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(QKeySequence(s.key).toString().toStdString());
        press(s.key);
        EXPECT_EQ(echoed(), QStringList{lineOf(s.frame)});
    }
    EXPECT_EQ(playback(), "paused run.log · frame 27 · tick 27 of 30");

    form.session().timer().setInterval(3'600'000); // ticks by hand from here
    form.pauseButton->click();
    EXPECT_TRUE(form.session().timer().enabled());
    form.session().tick();
    EXPECT_EQ(echoed(), QStringList{lineOf(28)}) << "resume plays on from the tick shown";
}

TEST_F(PlaybackKeys, AStepAfterTheLogFinishedOpensItAgain)
{
    start({QStringLiteral("--interval"), QStringLiteral("3600000"), log});
    // Reaching the end of the log disables the timer, which is what ends this loop.
    while (form.session().timer().enabled())
        form.session().tick();
    EXPECT_EQ(playback(), "finished run.log (30 records)");
    echoed();
    press(Qt::Key_Left);
    EXPECT_EQ(echoed(), QStringList{lineOf(29)});
    EXPECT_EQ(playback(), "paused run.log · frame 29 · tick 29 of 30");
    press(Qt::Key_Home);
    EXPECT_EQ(echoed(), QStringList{lineOf(1)});
}

TEST_F(PlaybackKeys, EndLeavesTheLogPausedAtItsLastTickAndTheCountsAreTheLogs)
{
    start({QStringLiteral("--interval"), QStringLiteral("3600000"), log});
    press(Qt::Key_End);
    EXPECT_EQ(echoed(), QStringList{lineOf(30)});
    EXPECT_EQ(playback(), "paused run.log · frame 30 · tick 30 of 30");
    press(Qt::Key_Left);
    EXPECT_EQ(playback(), "paused run.log · frame 29 · tick 29 of 30");
    press(Qt::Key_Home);
    form.pauseButton->click(); // resume, and play to the end after three seeks
    // The seeks have already shown ticks 30, 29 and 1; ticks read twice must not raise the total,
    // which stays the log's 30 records.
    while (form.session().timer().enabled())
        form.session().tick();
    EXPECT_EQ(playback(), "finished run.log (30 records)");
}

TEST_F(PlaybackKeys, ALogChangedOnDiskIsIndexedAnewBeforeTheNextMove)
{
    const std::string path = log.toStdString();
    // Builds the same text as the constructor, so logOf(12) is exactly the log's first 12 frames
    // and its size is a cut that falls between two records.
    const auto logOf = [](int frames) {
        std::string text;
        for (int frame = 1; frame <= frames; ++frame)
            text += test::logRecord({std::to_string(frame), std::to_string(frame * 10)});
        return text;
    };
    // The two changes differ in kind: the first shortens the file that is there, the second puts
    // another file under the same name. The second case starts from the 12-tick log the first one
    // left.
    const struct {
        const char* name;
        std::function<void()> change;
        int ticks;
    } cases[] = {
        {"cut short", [&] { std::filesystem::resize_file(path, logOf(12).size()); }, 12},
        {"replaced by a rename",
         [&] {
             const std::string other = directory.write("other.log", logOf(5));
             std::filesystem::rename(other, path);
         },
         5},
    };
    start({QStringLiteral("--interval"), QStringLiteral("3600000"), log});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves to the last tick of the log as it stands, so the Home after the change is a real
        // move.
        press(Qt::Key_End);
        c.change();
        press(Qt::Key_Home); // finds the change; a short log is indexed at once
        ASSERT_TRUE(form.session().playback().index->waitUntilIndexed(test::kPatience));
        press(Qt::Key_End);
        const QString last = QString::number(c.ticks);
        // Both earlier presses echoed lines as well, so only the last one is compared.
        EXPECT_EQ(echoed().constLast(), lineOf(c.ticks));
        EXPECT_EQ(playback(), "paused run.log · frame " + last + " · tick " + last + " of " + last);
        EXPECT_EQ(part("notice"), "run.log changed on disk: indexed anew");
    }
}

TEST_F(PlaybackKeys, AStepKeyEndsALongTickAsPauseDoes)
{
    // Frame 1, then a frame of records that never steps (1 + 1 is not 5): its tick would read
    // to the end.
    std::string text = test::logRecord({"1", "10"});
    // Twenty slices of records, so the first slice cannot reach the end of the frame and
    // tickRunning stays true after it.
    for (int i = 0; i < 20 * kTickSliceRecords; ++i)
        text += test::logRecord({"5", "7"});
    log = QString::fromStdString(directory.write("long.log", text));
    start({QStringLiteral("--interval"), QStringLiteral("3600000"), log});
    // Done before the ticks and not through press() later, because waiting for the window can run
    // the event loop, and that could read on in the long tick.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::mouseClick(form.drawing, Qt::LeftButton, {}, QPoint(500, 300));
    form.session().tick(); // frame 1
    ASSERT_FALSE(form.session().playback().tickRunning);
    form.session().tick(); // the long tick's first slice; the rest would come from the event loop
    ASSERT_TRUE(form.session().playback().tickRunning);
    QTest::keyClick(form.drawing, Qt::Key_Home);
    // The slice has already echoed records of the long frame, hence the look at the last line.
    EXPECT_EQ(echoed().constLast(), lineOf(1)) << "the first tick shown";
    EXPECT_FALSE(form.session().playback().tickRunning) << "the long tick ended";
    const qsizetype shown = form.echoBox->lines().size();
    QCoreApplication::processEvents(); // a continuation left over finds nothing to go on with
    EXPECT_EQ(form.echoBox->lines().size(), shown);
    // Two ticks: the frame that never steps runs to the end of the file and counts as one.
    EXPECT_EQ(playback(), "paused long.log · frame 1 · tick 1 of 2");
}

TEST_F(PlaybackKeys, TextBoxesKeepTheirEditingKeys)
{
    start({QStringLiteral("--interval"), QStringLiteral("0"), log});
    // These are the drawing's step keys and its loop key; sent to a text box they must do only
    // what that box does with them.
    const Qt::Key keys[] = {Qt::Key_Right,    Qt::Key_Left, Qt::Key_Home, Qt::Key_PageUp,
                            Qt::Key_PageDown, Qt::Key_End,  Qt::Key_L};
    form.echoBox->addLine("a line to move about in");
    QWidget* const boxes[] = {form.hostEdit, form.portSpin, form.logEdit, form.echoBox};
    for (QWidget* box : boxes) {
        SCOPED_TRACE(box->metaObject()->className());
        for (Qt::Key key : keys) {
            box->setFocus();
            QTest::keyClick(box, key);
        }
        // A step would add a line. Typing L alters the one line and adds none.
        EXPECT_EQ(form.echoBox->lines().size(), 1) << "no step";
        EXPECT_TRUE(form.session().timer().enabled()) << "no pause";
        EXPECT_EQ(playback().contains(QStringLiteral("loop")), false) << "no loop";
    }
    // The keys did their editing: End then "l" typed at the end, Page Up stepped the port.
    EXPECT_EQ(form.hostEdit->text(), "localhostl");
    EXPECT_EQ(form.echoBox->lines(), QStringList{"a line to move about inl"});
    // Page Up and Page Down cancel out, and L is no digit, so the port is back where it was. A
    // lone Page Up adds ten.
    EXPECT_EQ(form.portSpin->value(), 2222);
    form.portSpin->setFocus();
    QTest::keyClick(form.portSpin, Qt::Key_PageUp);
    EXPECT_EQ(form.portSpin->value(), 2232);
}

TEST_F(PlaybackKeys, GoToFrameShowsItsFirstTickOrSaysThereIsNone)
{
    start({QStringLiteral("--interval"), QStringLiteral("0"), log});
    press(Qt::Key_G, Qt::ControlModifier);
    QInputDialog* dialog = frameDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(form.session().timer().enabled()) << "the dialog alone changes nothing";
    // Each wrong entry brings the dialog up again with the reason in its prompt: 99 is a number
    // that no frame has, 1x is no number, and 17 is found.
    dialog->setTextValue(QStringLiteral("99"));
    dialog->accept();
    dialog = frameDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelText(), "No frame 99 in run.log. Frame number:");
    dialog->setTextValue(QStringLiteral("1x"));
    dialog->accept();
    dialog = frameDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelText(), "\"1x\" is not a frame number. Frame number:");
    dialog->setTextValue(QStringLiteral("17"));
    dialog->accept();
    // echoed() has not been called yet in this test, so `seen` is 0 and the first line ends the
    // wait.
    EXPECT_TRUE(waitUntil([&] { return form.echoBox->lines().size() > seen; }))
        << "the search runs from the event loop: waited for the tick it found";
    EXPECT_EQ(echoed(), QStringList{lineOf(17)});
    EXPECT_FALSE(form.findChild<QInputDialog*>());
    EXPECT_EQ(form.pauseButton->text(), "resume");
    EXPECT_EQ(playback(), "paused run.log · frame 17 · tick 17 of 30");
}

TEST_F(PlaybackKeys, AFrameSearchTellsHowFarItHasGotUntilItEnds)
{
    start({QStringLiteral("--interval"), QStringLiteral("0"), log});
    EXPECT_EQ(part("search"), "");
    // No frame is numbered 99, so the search has to go through the whole log and ends without a
    // find.
    ASSERT_TRUE(form.session().goToFrame(99, [] {}));
    // Its slices run from the event loop: none has run yet.
    EXPECT_EQ(part("search"), "looking for frame 99: tick 1 of 30");
    EXPECT_TRUE(waitUntil([&] { return !form.session().searchingFrame(); }))
        << "waited for the search to end";
    EXPECT_EQ(part("search"), "");
}

TEST_F(PlaybackKeys, StartsPausedAtTheFrameTheCommandLineNames)
{
    start({QStringLiteral("--frame"), QStringLiteral("7"), log});
    // The tick may arrive after start() has returned, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return form.echoBox->lines().size() == 1; }));
    EXPECT_EQ(echoed(), QStringList{lineOf(7)});
    EXPECT_FALSE(form.session().timer().enabled());
    EXPECT_EQ(form.pauseButton->text(), "resume");
    EXPECT_EQ(playback(), "paused run.log · frame 7 · tick 7 of 30");
}

TEST_F(PlaybackKeys, AFrameTheLogDoesNotHaveIsToldInTheStatusLine)
{
    start({QStringLiteral("--frame"), QStringLiteral("1e9"), log});
    EXPECT_TRUE(waitUntil([&] {
        // 1e9 is read as a number with an exponent and told in full digits.
        return part("notice") == QStringLiteral("no frame 1000000000 in run.log");
    })) << part("notice").toStdString();
    EXPECT_TRUE(echoed().isEmpty());
}

TEST_F(PlaybackKeys, LoopPlaysOnFromTheFirstTickAndLTogglesIt)
{
    start({QStringLiteral("--loop"), QStringLiteral("--interval"), QStringLiteral("3600000"), log});
    // Nothing has been shown yet: tick 0, and no frame is named.
    EXPECT_EQ(playback(), "playing run.log · tick 0 of 30 · 3600000 ms/tick · loop");
    press(Qt::Key_End);
    EXPECT_EQ(playback(), "paused run.log · frame 30 · tick 30 of 30 · loop")
        << "the last tick's own frame, though the next tick starts the log again";
    form.pauseButton->click(); // resume
    form.session().tick();
    form.session().tick();
    // The 30 comes from End; resuming then goes round to 1 and on to 2.
    EXPECT_EQ(echoed(), (QStringList{lineOf(30), lineOf(1), lineOf(2)}));
    press(Qt::Key_L);
    EXPECT_EQ(playback(), "playing run.log · frame 2 · tick 2 of 30 · 3600000 ms/tick");
    press(Qt::Key_L);
    EXPECT_TRUE(playback().endsWith(QStringLiteral(" · loop")));
}

TEST_F(PlaybackKeys, APausedTickIsDrawnAgainWithoutAnEcho)
{
    start({QStringLiteral("--frame"), QStringLiteral("3"), log});
    ASSERT_TRUE(waitUntil([&] { return form.echoBox->lines().size() == 1; }));
    echoed();
    const QPoint robot(400 - 5, 400); // world (0, 0), inside the circle
    // Needed for the checks after it: unless the robot colours this pixel, finding it white after
    // the clear would prove nothing.
    ASSERT_NE(form.drawing->canvas().pixel(robot.x(), robot.y()), kWhite);
    form.clearDrawing();
    ASSERT_EQ(form.drawing->canvas().pixel(robot.x(), robot.y()), kWhite);
    form.session().redrawCurrentTick();
    EXPECT_NE(form.drawing->canvas().pixel(robot.x(), robot.y()), kWhite);
    EXPECT_TRUE(echoed().isEmpty());
    EXPECT_EQ(playback(), "paused run.log · frame 3 · tick 3 of 30");

    // A change of view wipes the drawing and draws the paused tick again at the new view.
    press(Qt::Key_Plus);
    const PixelCanvas& canvas = form.drawing->canvas();
    bool drawn = false;
    // Looks for any mark in the 120 by 120 pixels around (400, 400), since the robot's exact place
    // and size at the new view are left open. Both loops stop at the first.
    for (int y = 340; y < 460 && !drawn; ++y)
        for (int x = 340; x < 460 && !drawn; ++x)
            drawn = canvas.pixel(x, y) != kWhite;
    EXPECT_TRUE(drawn) << "the robot near world (0, 0), zoomed in";
    EXPECT_EQ(canvas.pixel(robot.x(), robot.y()), kWhite) << "not where the exact view had it";
    EXPECT_TRUE(echoed().isEmpty());
}

} // namespace
