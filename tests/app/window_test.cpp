// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "error_reporter.h"
#include "interval_timer.h"
#include "memo_box.h"
#include "qt_test_support.h"
#include "robot/fp_error.h"
#include "startup.h"
#include "support/loopback.h"
#include "support/stderr_capture.h"
#include "surface_view.h"
#include "unit1.h"

using namespace vendrik;

TEST(MainWindow, ControlsHaveTheStoredLayoutAndInitialContent)
{
    TForm1 form;
    struct Expected {
        QWidget* control;
        QRect geometry;
        QString text;
    };
    const Expected table[] = {
        {form.kreslitStopu, {8, 8, 97, 25}, "Memory on"},
        {form.Button1, {352, 8, 113, 22}, "Start listening"},
        {form.EditServer, {112, 8, 129, 21}, "localhost"},
        {form.CSviewerPort, {248, 8, 97, 22}, "2222"},
        {form.Edit1, {480, 8, 209, 21}, "file..."},
        {form.Button2, {688, 8, 33, 22}, "..."},
        {form.Button3, {736, 8, 41, 22}, "play"},
        {form.Button4, {832, 8, 41, 22}, "pause"},
        {form.Button5, {880, 8, 41, 22}, "fast"},
        {form.Button6, {784, 8, 41, 22}, "slow"},
        {form.Memo1, {8, 648, 993, 65}, ""},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.text.toStdString());
        EXPECT_EQ(e.control->geometry(), e.geometry);
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(e.control))
            text = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(e.control))
            text = edit->text();
        else if (auto* spin = qobject_cast<QSpinBox*>(e.control))
            text = QString::number(spin->value());
        else
            text = form.Memo1->toPlainText();
        EXPECT_EQ(text, e.text);
    }
    EXPECT_FALSE(form.kreslitStopu->isChecked());
    EXPECT_EQ(form.windowTitle(), "Vendrik");
    EXPECT_EQ(form.size(), QSize(1008, 720));
    EXPECT_EQ(form.pos(), QPoint(202, 145));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, 1008, 720));
    EXPECT_EQ(form.Image1->focusPolicy(), Qt::ClickFocus) << "out of the tab order";
    EXPECT_EQ(form.CSviewerPort->minimum(), std::numeric_limits<int>::min());
    EXPECT_EQ(form.CSviewerPort->maximum(), std::numeric_limits<int>::max());
    EXPECT_EQ(form.CSviewerPort->singleStep(), 1);
    EXPECT_FALSE(form.Timer1->enabled());
    EXPECT_EQ(form.Timer1->interval(), 40u);
    EXPECT_FALSE(stopRequested);
    EXPECT_EQ(Form1, &form);
}

TEST(MainWindow, TabOrderRunsFromMemoryOnToTheTextBox)
{
    TForm1 form;
    const QWidget* order[] = {form.kreslitStopu, form.Button1, form.EditServer, form.CSviewerPort,
                              form.Edit1,        form.Button2, form.Button3,    form.Button4,
                              form.Button5,      form.Button6, form.Memo1};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        const QWidget* next = order[i - 1]->nextInFocusChain();
        // A spin box's own line edit sits in the chain right after it.
        while (next != order[i] && order[i - 1]->isAncestorOf(next))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i]) << "after control " << i - 1;
    }
}

TEST(MainWindow, DrawingSurfaceIsAWhiteBitmapOfTheClientSize)
{
    TForm1 form;
    PixelCanvas& canvas = form.Image1->canvas();
    ASSERT_EQ(canvas.width(), 1008);
    ASSERT_EQ(canvas.height(), 720);
    for (int y = 0; y < 720; y += 7)
        for (int x = 0; x < 1008; x += 7)
            ASSERT_EQ(canvas.pixel(x, y), kWhite);
}

TEST(MainWindow, EnterStartsListeningExceptOnOtherButtonsAndInTheTextBox)
{
    const test::RefusingPort refusing; // a run fails at once
    TForm1 form;
    const FailSafe failSafe(form);
    form.EditServer->setText("127.0.0.1");
    form.CSviewerPort->setValue(refusing.port());
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QSignalSpy starts(form.Button1, &QPushButton::clicked);
    QSignalSpy plays(form.Button3, &QPushButton::clicked);

    struct Case {
        QWidget* focus;
        int starts;
        int plays;
    };
    const Case cases[] = {
        {form.EditServer, 1, 0}, {form.CSviewerPort, 1, 0}, {form.kreslitStopu, 1, 0},
        {form.Edit1, 1, 0},      {form.Button1, 1, 0},      {form.Button3, 0, 1},
        {form.Memo1, 0, 0},
    };
    for (const Case& c : cases) {
        starts.clear();
        plays.clear();
        c.focus->setFocus();
        ASSERT_TRUE(c.focus->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(starts.count(), c.starts) << c.focus->metaObject()->className();
        EXPECT_EQ(plays.count(), c.plays) << c.focus->metaObject()->className();
    }
}

TEST(MainWindow, ClosingSetsTheStopFlag)
{
    TForm1 form;
    form.show();
    ASSERT_FALSE(stopRequested);
    form.close();
    EXPECT_TRUE(stopRequested);
}

TEST(ErrorReporting, AnErrorLeavingAHandlerIsShownOnceWhileItsDialogIsOpen)
{
    QStringList shown;
    int handlerRuns = 0;
    ErrorReporter::instance().setPresenter([&](const QString& message) {
        shown << message;
        // While the first dialog is open, the same fault comes again from a nested handler.
        guarded([&] {
            ++handlerRuns;
            throw FloatingPointError(FloatingPointError::Kind::Overflow);
        });
    });
    bool restOfHandlerRan = false;
    guarded([&] {
        ++handlerRuns;
        throw FloatingPointError(FloatingPointError::Kind::InvalidOperation);
        restOfHandlerRan = true;
    });
    EXPECT_EQ(handlerRuns, 2);
    EXPECT_FALSE(restOfHandlerRan);
    EXPECT_EQ(shown, QStringList{"Invalid floating point operation"});

    // The dialog closed: the next error is shown again.
    ErrorReporter::instance().setPresenter([&](const QString& message) { shown << message; });
    guarded([] { throw FloatingPointError(FloatingPointError::Kind::Overflow); });
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.back(), "Floating point overflow");
}

TEST(ErrorReporting, TheBoxIsWindowModalAndReturnsAtOnceWhileTheWindowGoesOn)
{
    // The real box, whatever the tests before left in its place.
    ErrorReporter::instance().setPresenter({});
    TForm1 form;
    form.show();
    ErrorReporter::instance().report(QStringLiteral("Malformed number"));
    // Returned at once: the box is up over the window, whose timers and sockets are served.
    auto* box = form.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Malformed number");
    EXPECT_EQ(box->windowTitle(), QApplication::applicationDisplayName());
    bool served = false;
    QTimer::singleShot(0, [&] { served = true; });
    EXPECT_TRUE(waitUntil([&] { return served; }));

    // One at a time: the next failure goes to stderr while the box is up, a box after it closes.
    {
        const test::StderrCapture captured;
        ErrorReporter::instance().report(QStringLiteral("second"));
        EXPECT_EQ(captured.text(), "second\n");
    }
    box->accept();
    EXPECT_FALSE(box->isVisible());
    ErrorReporter::instance().report(QStringLiteral("third"));
    QMessageBox* next = nullptr;
    for (QMessageBox* shown : form.findChildren<QMessageBox*>())
        next = shown->isVisible() ? shown : next;
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->text(), "third");
    form.close(); // takes the box with it
}

TEST(ErrorReporting, AnExceptionDuringStartUpIsShownAndTheProcessEndsWithZero)
{
    QStringList shown;
    ErrorReporter::instance().setPresenter([&](const QString& message) { shown << message; });
    const int code = guardedStartup([] {
        TForm1 form;
        throw FloatingPointError(FloatingPointError::Kind::InvalidOperation);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shown, QStringList{"Invalid floating point operation"});
}
