// SPDX-License-Identifier: MIT
// The window's keys: Tab out of the text box, the shortcuts wherever the focus is, and saving
// the drawing with Ctrl+S.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <vector>

#include "error_reporter.h"
#include "interval_timer.h"
#include "main_window.h"
#include "memo_box.h"
#include "playback_bar.h"
#include "qt_test_support.h"
#include "robot/pixel_canvas.h"
#include "robot/robot.h"
#include "robot_list.h"
#include "save_drawing.h"
#include "session.h"
#include "status_line.h"
#include "support/temp_directory.h"
#include "surface_view.h"
#include "window_keys.h"

using namespace vendrik;

namespace {

// Sends synthetic key presses to a real, shown window and checks the outcome in its widgets, its
// session, the clipboard and the files on disk. The fixture collects reported messages in
// `dialogs`. Most presses go through press(), which makes the window active and gives one widget
// the focus first, so the same shortcut can be tried from many places. File dialogs are answered
// by a callback around the key press that opens them. The last test needs no window: it calls
// saveDrawing() directly under a lowered file size limit.
class WindowKeys : public testing::Test {
protected:
    // The window has to be shown and active before any key is sent, or none of its widgets can
    // hold the focus. The check is an EXPECT because ASSERT does not work in a constructor.
    WindowKeys()
    {
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        form.errorReporter().setPresenter([this](const QString& message) { dialogs << message; });
    }

    // A key, as the user presses it in the window with the focus in `focus`. The offscreen
    // platform does not hand activation back to the window when a dialog closes.
    void press(QWidget* focus, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        form.activateWindow();
        // A failed ASSERT leaves only this helper, not the calling test, so the checks after a
        // press still run and may fail in turn.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        focus->setFocus();
        QTest::keyClick(focus, key, modifiers);
    }

    // A few robots over the surface, so a clear or a saved picture has something to show.
    void drawSomething()
    {
        PixelCanvas& canvas = form.drawing->canvas();
        // The first two arguments run from -20 to 19 and from -3 to 3. The three byte values never
        // wrap: at i = 39 they are 234, 60 and 117.
        for (int i = 0; i < 40; ++i)
            drawRobot(float(i - 20), float(i % 7 - 3), float(i) * 0.3f, std::uint8_t(i * 6),
                      std::uint8_t(255 - i * 5), std::uint8_t(i * 3), canvas, 1);
    }

    test::TempDirectory directory;
    MainWindow form;
    QStringList dialogs;
    const FailSafe failSafe{form};
};

TEST_F(WindowKeys, TabAndShiftTabLeaveTheTextBoxWhichStaysSelectableAndCopyable)
{
    form.echoBox->addLine("1 0 5 5");
    form.echoBox->addLine("2 0 6 5");
    form.echoBox->setFocus();
    QTest::keyClick(form.echoBox, Qt::Key_Tab);
    EXPECT_TRUE(form.playbackBar->isAncestorOf(QApplication::focusWidget()))
        << "on to the playback bar under the text box";
    // Jumps to the bar's last control rather than tabbing through the bar, so the number of
    // controls in between does not matter here.
    form.playbackBar->loopButton->setFocus();
    QTest::keyClick(form.playbackBar->loopButton, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.robotList->table())
        << "from the bar's last control on to the robot list";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.memoryCheck) << "on round to the first control";
    form.echoBox->setFocus();
    // Qt delivers Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still set.
    QTest::keyClick(form.echoBox, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.slowButton) << "back to the control before it";
    EXPECT_EQ(form.echoBox->lines(), (QStringList{"1 0 5 5", "2 0 6 5"})) << "no tab was typed";

    form.echoBox->setFocus();
    QTest::keyClick(form.echoBox, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form.echoBox, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "1 0 5 5\n2 0 6 5");
}

TEST_F(WindowKeys, F1AndQuestionMarkShowEveryKeyInAWindowModalDialog)
{
    // A closed dialog is deleted later, from the event loop.
    const auto shownDialog = [this]() -> QDialog* {
        // The name alone would also find the dialog just dismissed, which is still a child of the
        // window. Only a visible one counts, or the second key could be checked against the first
        // key's dialog.
        for (QDialog* dialog : form.findChildren<QDialog*>(QStringLiteral("keysDialog")))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    };
    for (const Qt::Key key : {Qt::Key_F1, Qt::Key_Question}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        press(form.drawing, key);
        ASSERT_TRUE(waitUntil([&] { return shownDialog(); })) << "waited for the keys dialog";
        QDialog* dialog = shownDialog();
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        const QLabel* table = dialog->findChild<QLabel*>();
        ASSERT_NE(table, nullptr);
        // The label's text is HTML, so each description is escaped before it is looked for; a
        // plain search would miss one that contains a character such as an ampersand.
        for (const WindowKey& windowKey : windowKeys())
            EXPECT_TRUE(table->text().contains(windowKey.what.toHtmlEscaped()))
                << windowKey.what.toStdString();
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return !shownDialog(); }));
    }
    form.hostEdit->setFocus();
    QTest::keyClicks(form.hostEdit, QStringLiteral("?"));
    EXPECT_TRUE(form.hostEdit->text().endsWith('?')) << "a text box types it";
    EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(WindowKeys, EachShortcutClicksItsControlWhereverTheFocusIs)
{
    const std::vector<QAbstractButton*> controls = {form.openButton,  form.playButton,
                                                    form.pauseButton, form.fastButton,
                                                    form.slowButton,  form.memoryCheck};
    // One spy for each listed control, so a press that also clicks a second control is caught as
    // well as one that clicks none. They are held by pointer because a QObject cannot be copied or
    // moved into a vector.
    std::vector<std::unique_ptr<QSignalSpy>> clicks;
    for (QAbstractButton* control : controls)
        clicks.push_back(std::make_unique<QSignalSpy>(control, &QAbstractButton::clicked));
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QAbstractButton* clicked;
    } cases[] = {
        {"Ctrl+O", Qt::Key_O, Qt::ControlModifier, form.openButton},
        {"Ctrl+P", Qt::Key_P, Qt::ControlModifier, form.playButton},
        {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, form.pauseButton},
        {"Ctrl++ (Shift)", Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, form.fastButton},
        {"Ctrl+=", Qt::Key_Equal, Qt::ControlModifier, form.fastButton},
        {"Ctrl++ (keypad)", Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier,
         form.fastButton},
        {"Ctrl+-", Qt::Key_Minus, Qt::ControlModifier, form.slowButton},
        {"Ctrl+- (keypad)", Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier,
         form.slowButton},
        {"Ctrl+M", Qt::Key_M, Qt::ControlModifier, form.memoryCheck},
    };
    QWidget* const focusPlaces[] = {form.echoBox, form.hostEdit, form.portSpin, form.logEdit,
                                    form.listenButton};
    form.echoBox->addLine("a line");
    for (QWidget* focus : focusPlaces) {
        // The interval carries over between places. In the first, three fasts and two slows take
        // 40 to 20, 10, 5, 10, 20. In the second, 20 goes to 10, 5, 2, 4, 8, as halving drops the
        // fraction. In the fourth, 4 goes to 2, 1, 1, 2, 4.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + focus->metaObject()->className());
            for (auto& spy : clicks)
                spy->clear();
            if (c.key == Qt::Key_O) // "..." brings up the dialog: cancel it
                EXPECT_TRUE(answerFileDialog([&] { press(focus, c.key, c.modifiers); }, QString()));
            else
                press(focus, c.key, c.modifiers);
            for (std::size_t i = 0; i < controls.size(); ++i)
                EXPECT_EQ(clicks[i]->count(), controls[i] == c.clicked ? 1 : 0)
                    << controls[i]->text().toStdString();
        }
    }
    // The focused controls took none of the keys as their own.
    EXPECT_EQ(form.echoBox->lines(), QStringList{"a line"});
    EXPECT_EQ(form.hostEdit->text(), "localhost");
    EXPECT_EQ(form.portSpin->value(), 2222);
    EXPECT_EQ(form.logEdit->text(), "file...");
    // "fast" three times and "slow" twice per place, from 40 ms: 20, 8, 4, 4 (1 is as fast as it
    // goes), 4.
    EXPECT_EQ(form.session().timer().interval(), 4u);
    EXPECT_TRUE(form.memoryCheck->isChecked()) << "clicked five times";
    EXPECT_EQ(form.pauseButton->text(), "resume") << "pause clicked five times";
}

TEST_F(WindowKeys, CtrlLClearsTheDrawingAsAWipeDoesAndCtrlQClosesTheWindow)
{
    drawSomething();
    PixelCanvas& canvas = form.drawing->canvas();
    // A copy, because bits() points at the live pixels and the clear overwrites them.
    const std::vector<std::uint32_t> drawn(canvas.bits(), canvas.bits() + 1008 * 720);
    press(form.hostEdit, Qt::Key_L, Qt::ControlModifier);
    PixelCanvas wiped(1008, 720);
    clearSurface(wiped);
    const std::vector<std::uint32_t> cleared(canvas.bits(), canvas.bits() + 1008 * 720);
    // Shows that the robots left a mark; without it the next check would also pass for a key that
    // did nothing.
    EXPECT_NE(cleared, drawn);
    EXPECT_EQ(cleared, std::vector<std::uint32_t>(wiped.bits(), wiped.bits() + 1008 * 720));
    EXPECT_EQ(form.windowTitle(), "Vendrik");

    // Comes last, as press() needs a window that can be active. The closed window is still the
    // fixture's member and can be asked.
    press(form.echoBox, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.session().closing());
}

TEST_F(WindowKeys, CtrlSSavesTheDrawingPixelForPixelUnderATimestampedName)
{
    drawSomething();
    const QString workingDirectory = QDir::currentPath();
    QString offered;
    QString shownIn;
    bool savesAsPng = false;
    // The second callback copies the offered path, the folder and the mode out of the dialog while
    // it is there; they are checked afterwards.
    ASSERT_TRUE(answerFileDialog([&] { press(form.echoBox, Qt::Key_S, Qt::ControlModifier); },
                                 QStringLiteral(""),
                                 [&](QFileDialog& dialog) {
                                     offered = dialog.selectedFiles().value(0);
                                     shownIn = dialog.directory().absolutePath();
                                     savesAsPng = dialog.acceptMode() == QFileDialog::AcceptSave;
                                 }));

    EXPECT_TRUE(savesAsPng);
    EXPECT_EQ(shownIn, workingDirectory);
    const QString name = QFileInfo(offered).fileName();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^vendrik-\\d{8}-\\d{6}\\.png$")).match(name).hasMatch())
        << name.toStdString();
    // What came of it is the status line's notice.
    const auto notice = [&] {
        form.statusLine->refresh();
        return form.statusLine->part("notice")->text();
    };
    EXPECT_EQ(notice(), "saved " + name);
    EXPECT_EQ(QDir::currentPath(), workingDirectory) << "saving keeps the working directory";

    const QImage saved(QDir(workingDirectory).filePath(name));
    // A file that is absent or cannot be decoded gives a null image of size 0 x 0, so this also
    // keeps the pixel loops from reading one.
    ASSERT_EQ(saved.size(), QSize(1008, 720));
    const PixelCanvas& canvas = form.drawing->canvas();
    int differing = 0;
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1008; ++x) {
            const Color c = canvas.pixel(x, y);
            // A Color has red in its lowest byte and blue in its third, while qRgb() takes red
            // first: 0x0000FF must be saved as (255, 0, 0). Differences are counted, so a broken
            // picture gives one failure and not up to 725,760.
            differing +=
                saved.pixel(x, y) != qRgb(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF));
        }
    }
    EXPECT_EQ(differing, 0);

    // A place that cannot be written: the notice says why, nothing is left there, no dialog.
    const QString unwritable =
        QDir(workingDirectory).filePath(QStringLiteral("missing/drawing.png"));
    ASSERT_TRUE(
        answerFileDialog([&] { press(form.echoBox, Qt::Key_S, Qt::ControlModifier); }, unwritable));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^cannot save drawing\\.png \\([a-z].+\\)$"))
                    .match(notice())
                    .hasMatch())
        << notice().toStdString();
    EXPECT_FALSE(QFileInfo::exists(unwritable));
    EXPECT_TRUE(dialogs.isEmpty());

    // Cancelled: nothing saved, the last result stays.
    const QString before = notice();
    ASSERT_TRUE(
        answerFileDialog([&] { press(form.echoBox, Qt::Key_S, Qt::ControlModifier); }, QString()));
    EXPECT_EQ(notice(), before);
    // A single file in the listing shows that neither the failed save nor the cancelled one left a
    // file behind.
    EXPECT_EQ(QDir(workingDirectory).entryList(QDir::Files), QStringList{name});
}

// A write that fails wherever it fails (the file size limit stands in for a full disk) leaves the
// file of that name as it was, no file beside it, and a reason.
TEST(SaveDrawing, AWriteThatFailsAnywhereKeepsTheOldFileAndSaysWhy)
{
    const test::TempDirectory directory;
    PixelCanvas canvas(1008, 720);
    clearSurface(canvas);
    for (int i = 0; i < 40; ++i)
        drawRobot(float(i - 20), float(i % 7 - 3), float(i) * 0.3f, std::uint8_t(i * 6),
                  std::uint8_t(255 - i * 5), std::uint8_t(i * 3), canvas, 1);
    ASSERT_EQ(saveDrawing(canvas, "whole.png"), "");
    const auto size = rlim_t(QFileInfo("whole.png").size());
    // Every limit below must be smaller than the whole file: a picture of 4096 bytes or fewer
    // would be saved in full at that limit, and the case would not fail as it has to.
    ASSERT_GT(size, 4096u);
    QFile::remove("whole.png");
    const QByteArray old = "the old picture";
    {
        // The block closes the file, and so flushes it, before any limit is lowered.
        QFile file("drawing.png");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }

    // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
    const auto previousAction = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // The limits stop the write at its first byte, early on, further in and one byte short of the
    // end.
    for (const rlim_t limit : {rlim_t(0), rlim_t(100), rlim_t(4096), size - 1}) {
        rlimit lowered = saved;
        // Only the soft limit is lowered; the hard one stays, since an ordinary process could not
        // raise it again.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
        const QString reason = saveDrawing(canvas, "drawing.png");
        // Put back before the checks, as the limit holds for the whole process and so for whatever
        // the checks write.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(reason.toLower(), "file too large") << limit;
        QFile file("drawing.png");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), old) << limit;
        EXPECT_EQ(QDir().entryList(QDir::Files), QStringList{"drawing.png"}) << limit;
    }
    std::signal(SIGXFSZ, previousAction);
}

} // namespace
