// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "error_reporter.h"
#include "interval_timer.h"
#include "main_window.h"
#include "memo_box.h"
#include "qt_test_support.h"
#include "robot/fp_error.h"
#include "robot/pixel_canvas.h"
#include "robot/robot.h"
#include "robot/viewer.h"
#include "robot_list.h"
#include "session.h"
#include "startup.h"
#include "support/loopback.h"
#include "support/stderr_capture.h"
#include "surface_view.h"

using namespace vendrik;

// Builds the real main window in each window test and checks it from outside: control geometry and
// texts, tab order, resizing, drawn pixels, the Enter key and closing. Tests that depend on
// layout, focus or events show the window first, then poll with waitUntil, since Qt delivers those
// changes through the event loop. The error tests push exceptions through guarded and
// guardedStartup into an ErrorReporter, whose presenter is either a lambda that collects messages
// or the window's own message box. Every test makes its own window or reporter, so no state passes
// between them.
TEST(MainWindow, ControlsHaveTheStoredLayoutAndInitialContent)
{
    MainWindow form;
    struct Expected {
        QWidget* control;
        QRect geometry;
        QString text;
    };
    // Rectangles are x, y, width, height. Rows need not run left to right: slow at x 784 sits
    // between play at 736 and pause at 832.
    const Expected table[] = {
        {form.memoryCheck, {8, 8, 97, 25}, "Memory on"},
        {form.listenButton, {352, 8, 113, 22}, "Start listening"},
        {form.hostEdit, {112, 8, 129, 21}, "localhost"},
        {form.portSpin, {248, 8, 97, 22}, "2222"},
        {form.logEdit, {480, 8, 209, 21}, "file..."},
        {form.openButton, {688, 8, 33, 22}, "..."},
        {form.playButton, {736, 8, 41, 22}, "play"},
        {form.pauseButton, {832, 8, 41, 22}, "pause"},
        {form.fastButton, {880, 8, 41, 22}, "fast"},
        {form.slowButton, {784, 8, 41, 22}, "slow"},
        {form.echoBox, {8, 648, 993, 65}, ""},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.text.toStdString());
        EXPECT_EQ(e.control->geometry(), e.geometry);
        QString text;
        // The casts pick how to read the text: the check box and the push buttons are all
        // QAbstractButton, and the spin box gives its value as digits, so 2222 compares as "2222".
        // The last branch reads echoBox itself rather than e.control, so a new row of another
        // widget type needs a branch of its own.
        if (auto* button = qobject_cast<QAbstractButton*>(e.control))
            text = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(e.control))
            text = edit->text();
        else if (auto* spin = qobject_cast<QSpinBox*>(e.control))
            text = QString::number(spin->value());
        else
            text = form.echoBox->toPlainText();
        EXPECT_EQ(text, e.text);
    }
    // Each keeps its stored name, so that the link to the stored layout stays findable.
    const std::pair<const QObject*, const char*> names[] = {{&form, "TForm1"},
                                                            {form.drawing, "Image1"},
                                                            {form.memoryCheck, "kreslitStopu"},
                                                            {form.listenButton, "Button1"},
                                                            {form.hostEdit, "EditServer"},
                                                            {form.portSpin, "CSviewerPort"},
                                                            {form.logEdit, "Edit1"},
                                                            {form.openButton, "Button2"},
                                                            {form.playButton, "Button3"},
                                                            {form.pauseButton, "Button4"},
                                                            {form.fastButton, "Button5"},
                                                            {form.slowButton, "Button6"},
                                                            {form.echoBox, "Memo1"}};
    for (const auto& [control, name] : names)
        EXPECT_EQ(control->objectName(), QString::fromLatin1(name));
    EXPECT_FALSE(form.memoryCheck->isChecked());
    EXPECT_EQ(form.windowTitle(), "Vendrik");
    // The panels around the stored layout add to it; the stored layout keeps its size.
    EXPECT_EQ(form.size(), form.fullSize());
    // The stored layout is 1008 wide, and the robot list adds exactly its own width. The height is
    // only bounded from below, so panels above or below may change height without breaking this
    // test.
    EXPECT_EQ(form.fullSize().width(), 1008 + RobotList::kWidth) << "the robot list beside it";
    EXPECT_GT(form.fullSize().height(), 720);
    EXPECT_EQ(form.pos(), QPoint(202, 145));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(form.drawing->geometry(), QRect(0, 0, 1008, 720));
    EXPECT_EQ(form.drawing->focusPolicy(), Qt::ClickFocus) << "out of the tab order";
    // The full int range means the box itself clamps no number that an int can hold.
    EXPECT_EQ(form.portSpin->minimum(), std::numeric_limits<int>::min());
    EXPECT_EQ(form.portSpin->maximum(), std::numeric_limits<int>::max());
    EXPECT_EQ(form.portSpin->singleStep(), 1);
    // A fresh session is idle: the 40 ms interval is already set, but nothing ticks until
    // something enables the timer.
    EXPECT_FALSE(form.session().timer().enabled());
    EXPECT_EQ(form.session().timer().interval(), 40u);
    EXPECT_FALSE(form.session().closing());
}

// Walks Qt's focus chain from each control to the next one expected. The chain also holds widgets
// that Tab skips, so even a label placed between two of these controls would fail the test.
TEST(MainWindow, TabOrderRunsFromMemoryOnToTheTextBox)
{
    MainWindow form;
    const QWidget* order[] = {form.memoryCheck, form.listenButton, form.hostEdit,
                              form.portSpin,    form.logEdit,      form.openButton,
                              form.playButton,  form.pauseButton,  form.fastButton,
                              form.slowButton,  form.echoBox};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        // From portSpin the chain first gives the spin box's inner line edit; the loop steps over
        // it because portSpin is its ancestor, and arrives at logEdit. It stops at the first
        // widget that is not a descendant, so a foreign widget is reported, not skipped.
        const QWidget* next = order[i - 1]->nextInFocusChain();
        // A spin box's own line edit sits in the chain right after it.
        while (next != order[i] && order[i - 1]->isAncestorOf(next))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i]) << "after control " << i - 1;
    }
}

// Records which controls overlap at the stored size, then demands exactly the same overlaps at a
// larger, a smaller and the stored size, with every control inside the scrolled area.
TEST(MainWindow, ResizedLargerOrSmallerNothingOverlapsAndEverythingCanBeReached)
{
    MainWindow form;
    form.show();
    auto* scroll = form.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* area = scroll->widget();
    const QList<QWidget*> controls = {form.memoryCheck, form.listenButton, form.hostEdit,
                                      form.portSpin,    form.logEdit,      form.openButton,
                                      form.playButton,  form.pauseButton,  form.fastButton,
                                      form.slowButton,  form.echoBox};
    // The stored layout lets the file box and "..." share a column of pixels; nothing else
    // touches.
    std::vector<std::pair<QWidget*, QWidget*>> stored;
    // Pairs are kept with the later control first, since j stays below i. The lookup after each
    // resize builds its pairs the same way round; swapping one of them would make the known
    // overlap look new.
    for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = 0; j < i; ++j)
            if (controls[i]->geometry().intersects(controls[j]->geometry()))
                stored.emplace_back(controls[i], controls[j]);
    // The one pair is openButton and logEdit: the file box starts at 480 and is 209 wide, so its
    // last column is 688, where the button begins.
    EXPECT_EQ(stored.size(), 1u);
    // What the window needs beyond the stored layout. Adding it to each size gives the scroll
    // area, not the whole window, the size under test.
    const QSize panels = form.fullSize() - QSize(1008, 720);
    for (const QSize size : {QSize(1500, 1100), QSize(600, 400), QSize(1008, 720)}) {
        form.resize(size + panels);
        // The scroll bars come and go once the scroll area has laid itself out anew.
        const auto reachable = [&] {
            // A scroll bar's maximum is how far the view can move, so maximum plus viewport must
            // cover the area. With a viewport 585 wide, an area of 1008 needs a maximum of at
            // least 423; where the area fits, 0 is enough.
            return scroll->horizontalScrollBar()->maximum() + scroll->viewport()->width() >=
                       area->width() &&
                   scroll->verticalScrollBar()->maximum() + scroll->viewport()->height() >=
                       area->height();
        };
        // An assertion that ends the test, because the geometry read below would be stale if the
        // layout had not settled.
        ASSERT_TRUE(waitUntil([&] { return scroll->size() == size && reachable(); }))
            << "waited for the window at " << size.width() << "x" << size.height()
            << " with scroll bars that reach its whole area";
        const QRect inside = area->rect();
        // expandedTo takes the larger value in each dimension: 600x400 gives an area of 1008x720,
        // while 1500x1100 stays as it is.
        EXPECT_EQ(inside.size(), size.expandedTo(QSize(1008, 720))) << "the area takes the room";
        EXPECT_EQ(form.drawing->geometry(), inside) << "the drawing fills the area";
        for (qsizetype i = 0; i < controls.size(); ++i) {
            const QRect place = controls[i]->geometry();
            EXPECT_TRUE(inside.contains(place)) << controls[i]->objectName().toStdString();
            for (qsizetype j = 0; j < i; ++j) {
                const bool inStoredLayout = std::count(stored.begin(), stored.end(),
                                                       std::pair(controls[i], controls[j])) != 0;
                EXPECT_EQ(place.intersects(controls[j]->geometry()), inStoredLayout)
                    << controls[i]->objectName().toStdString() << " on "
                    << controls[j]->objectName().toStdString();
            }
        }
        // Every pixel the stored layout shows stays where it is, and the text box stays below
        // the drawing's bitmap once there is room for both.
        EXPECT_EQ(form.drawing->surfaceOrigin(), QPoint(0, 0));
        // 72 is the text box's height of 65 plus the 7 rows kept free below it. Only the 1100 high
        // case passes 792; at the stored height the box lies over the drawing, from 648 on.
        if (inside.height() >= 720 + 72) {
            EXPECT_GE(form.echoBox->geometry().top(), 720);
        }
        // In the stored layout the box's last row is 648 + 65 - 1 = 712 and the area's is 719,
        // hence 7. At 1100 high the last row is 1092.
        EXPECT_EQ(form.echoBox->geometry().bottom(), inside.bottom() - 7);
    }
}

// Compares the window's bitmap, pixel for pixel, with one drawn directly by drawRobot, once after
// growing and once after shrinking.
TEST(MainWindow, ALargerWindowShowsMoreOfTheWorldAndKeepsWhatIsDrawnInPlace)
{
    MainWindow form;
    form.show();
    const auto robotAt = [](float x, float y) {
        robotProperties robot;
        robot.radius = 1;
        robot.x = x;
        robot.y = y;
        robot.colorRed = 255;
        return robot;
    };
    // Asks the drawing for its canvas on each poll, since the size changes only once the resize
    // has been handled.
    const auto surfaceIs = [&](QSize size) {
        return waitUntil([&] {
            return QSize(form.drawing->canvas().width(), form.drawing->canvas().height()) == size;
        });
    };
    const auto pixels = [](const PixelCanvas& canvas) {
        // Copies width times height pixels in one run, which relies on the rows following each
        // other without padding.
        return std::vector<std::uint32_t>(canvas.bits(),
                                          canvas.bits() + canvas.width() * canvas.height());
    };
    // Drawn while the bitmap still has its stored size, so that growing has something to keep.
    showRobot(form.session().viewer(), robotAt(0, 0));

    // The bitmap takes the room above the text box; world (100, 60) is pixel (1400, 1000). The
    // panels around the stored layout keep their room.
    form.resize(QSize(1500, 1100) + (form.fullSize() - QSize(1008, 720)));
    // 1100 rows less the 72 for the text box and its margin leave 1028.
    ASSERT_TRUE(surfaceIs({1500, 1028})) << "waited for the bitmap to grow";
    showRobot(form.session().viewer(), robotAt(100, 60));
    PixelCanvas expected(1500, 1028);
    drawRobot(robotAt(0, 0), expected);
    drawRobot(robotAt(100, 60), expected);
    // Guards the comparison below: if drawRobot drew nothing at this spot, two blank bitmaps could
    // match. The pixel lies outside 1008x720, so it exists only because the bitmap grew.
    ASSERT_NE(expected.pixel(1400, 1000), kWhite);
    EXPECT_EQ(pixels(form.drawing->canvas()), pixels(expected))
        << "the first robot where it was, the second at its exact pixel, white around";
    EXPECT_GE(form.echoBox->geometry().top(), 1028) << "the text box below the bitmap";

    // Smaller again: the stored bitmap with what lies on it, all of it within scrolling reach.
    form.resize(600, 400);
    // Here 600x400 is the whole window, panels included, so the scroll area is smaller still; the
    // bitmap stops shrinking at 1008x720.
    ASSERT_TRUE(surfaceIs({1008, 720})) << "waited for the bitmap to shrink to the stored size";
    PixelCanvas stored(1008, 720);
    // Only the first robot is expected, as the second, around pixel (1400, 1000), falls outside
    // the smaller bitmap.
    drawRobot(robotAt(0, 0), stored);
    EXPECT_EQ(pixels(form.drawing->canvas()), pixels(stored));
    auto* scroll = form.findChild<QScrollArea*>();
    ASSERT_TRUE(waitUntil([&] {
        return scroll->horizontalScrollBar()->maximum() + scroll->viewport()->width() >= 1008 &&
               scroll->verticalScrollBar()->maximum() + scroll->viewport()->height() >= 720;
    })) << "waited for scroll bars that reach the whole bitmap";
}

TEST(MainWindow, DrawingSurfaceIsAWhiteBitmapOfTheClientSize)
{
    MainWindow form;
    PixelCanvas& canvas = form.drawing->canvas();
    ASSERT_EQ(canvas.width(), 1008);
    ASSERT_EQ(canvas.height(), 720);
    // Samples every seventh pixel both ways, 144 by 103 points, and stops at the first that is not
    // white.
    for (int y = 0; y < 720; y += 7)
        for (int x = 0; x < 1008; x += 7)
            ASSERT_EQ(canvas.pixel(x, y), kWhite);
}

// Gives each control the focus in turn, presses Enter and counts the clicks on the listen and play
// buttons.
TEST(MainWindow, EnterStartsListeningExceptOnOtherButtonsAndInTheTextBox)
{
    const test::RefusingPort refusing; // a run fails at once
    MainWindow form;
    const FailSafe failSafe(form);
    form.hostEdit->setText("127.0.0.1");
    form.portSpin->setValue(refusing.port());
    form.show();
    form.activateWindow();
    // Focus is granted only in an active window; without this wait the hasFocus check below could
    // fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QSignalSpy starts(form.listenButton, &QPushButton::clicked);
    QSignalSpy plays(form.playButton, &QPushButton::clicked);

    struct Case {
        QWidget* focus;
        int starts;
        int plays;
    };
    // The listen button's own row expects 1, not 2: Enter there must not click it both as the
    // focused button and as the default one. In the text box Enter clicks neither.
    const Case cases[] = {
        {form.hostEdit, 1, 0}, {form.portSpin, 1, 0},     {form.memoryCheck, 1, 0},
        {form.logEdit, 1, 0},  {form.listenButton, 1, 0}, {form.playButton, 0, 1},
        {form.echoBox, 0, 0},
    };
    for (const Case& c : cases) {
        // The spies gather clicks over the whole test, so both are emptied to make each count
        // belong to one key press.
        starts.clear();
        plays.clear();
        c.focus->setFocus();
        ASSERT_TRUE(c.focus->hasFocus());
        // The key goes to whichever widget holds the application's focus, as a typed key would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(starts.count(), c.starts) << c.focus->metaObject()->className();
        EXPECT_EQ(plays.count(), c.plays) << c.focus->metaObject()->className();
    }
}

TEST(MainWindow, ClosingSetsTheStopFlag)
{
    MainWindow form;
    form.show();
    // Shows that the flag is still clear on an open window, so that the check after close() proves
    // the change.
    ASSERT_FALSE(form.session().closing());
    form.close();
    EXPECT_TRUE(form.session().closing());
}

// The outer handler throws, and the presenter, standing in for an open dialog, runs a second
// handler that throws too. That second error must not reach the presenter, which would otherwise
// call itself without end.
TEST(ErrorReporting, AnErrorLeavingAHandlerIsShownOnceWhileItsDialogIsOpen)
{
    ErrorReporter reporter;
    QStringList shown;
    int handlerRuns = 0;
    reporter.setPresenter([&](const QString& message) {
        shown << message;
        // While the first dialog is open, the same fault comes again from a nested handler.
        guarded(reporter, [&] {
            ++handlerRuns;
            throw FloatingPointError(FloatingPointError::Kind::Overflow);
        });
    });
    bool restOfHandlerRan = false;
    guarded(reporter, [&] {
        ++handlerRuns;
        throw FloatingPointError(FloatingPointError::Kind::InvalidOperation);
        // Never reached: the flag staying false shows that the throw abandons the rest of the
        // handler.
        restOfHandlerRan = true;
    });
    // Two runs but one message: the nested handler did run, and only its report was held back.
    EXPECT_EQ(handlerRuns, 2);
    EXPECT_FALSE(restOfHandlerRan);
    EXPECT_EQ(shown, QStringList{"Invalid floating point operation"});

    // The dialog closed: the next error is shown again.
    reporter.setPresenter([&](const QString& message) { shown << message; });
    guarded(reporter, [] { throw FloatingPointError(FloatingPointError::Kind::Overflow); });
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.back(), "Floating point overflow");
}

TEST(ErrorReporting, TheBoxIsWindowModalAndReturnsAtOnceWhileTheWindowGoesOn)
{
    MainWindow form;
    form.show();
    form.errorReporter().report(QStringLiteral("Malformed number"));
    // Returned at once: the box is up over the window, whose timers and sockets are served.
    auto* box = form.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Malformed number");
    EXPECT_EQ(box->windowTitle(), QApplication::applicationDisplayName());
    bool served = false;
    // A zero timer fires only when the event loop turns, so served becomes true only if events are
    // handled while the box is open.
    QTimer::singleShot(0, [&] { served = true; });
    EXPECT_TRUE(waitUntil([&] { return served; }));

    // One at a time: the next failure goes to stderr while the box is up, a box after it closes.
    {
        const test::StderrCapture captured;
        form.errorReporter().report(QStringLiteral("second"));
        EXPECT_EQ(captured.text(), "second\n");
    }
    box->accept();
    EXPECT_FALSE(box->isVisible());
    form.errorReporter().report(QStringLiteral("third"));
    QMessageBox* next = nullptr;
    // The closed box may still be a child of the window, so findChild could return the old one.
    // The loop picks a visible box, and next stays null if there is none.
    for (QMessageBox* shown : form.findChildren<QMessageBox*>())
        next = shown->isVisible() ? shown : next;
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->text(), "third");
    form.close(); // takes the box with it
}

TEST(ErrorReporting, AnExceptionDuringStartUpIsShownAndTheProcessEndsWithZero)
{
    // The reporter stands outside the start-up code, because unwinding destroys the window, and
    // its own reporter with it, before the exception can be caught.
    ErrorReporter reporter;
    QStringList shown;
    reporter.setPresenter([&](const QString& message) { shown << message; });
    const int code = guardedStartup(reporter, [] {
        MainWindow form;
        throw FloatingPointError(FloatingPointError::Kind::InvalidOperation);
    });
    // The failure is told through the presenter alone; the exit code does not show it.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shown, QStringList{"Invalid floating point operation"});
}
