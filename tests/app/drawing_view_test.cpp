// SPDX-License-Identifier: MIT
// The view of the drawing in the real window: the readout under the pointer, robots out of
// sight, zoom with the keys and the wheel, a pan by dragging, a fit and the exact view again.
#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "command_line.h"
#include "interval_timer.h"
#include "main_window.h"
#include "memo_box.h"
#include "qt_test_support.h"
#include "robot/pixel_canvas.h"
#include "robot/recent_records.h"
#include "robot/robot.h"
#include "robot/view.h"
#include "robot/viewer.h"
#include "session.h"
#include "status_line.h"
#include "support/log_text.h"
#include "support/temp_directory.h"
#include "surface_view.h"

using namespace vendrik;

namespace {

robotProperties robotAt(float x, float y, std::int32_t tag = 0)
{
    robotProperties robot;
    robot.radius = 1;
    robot.tag = tag;
    robot.x = x;
    robot.y = y;
    robot.heading = 1.5708f;
    robot.colorRed = 255;
    robot.colorBlue = 128;
    return robot;
}

std::vector<std::uint32_t> pixelsOf(const PixelCanvas& canvas)
{
    return {canvas.bits(), canvas.bits() + canvas.width() * canvas.height()};
}

class DrawingView : public testing::Test {
protected:
    DrawingView()
    {
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        // Keys that are no text go to the window wherever the focus is but in a text box.
        form.listenButton->setFocus();
    }

    // A record drawn as a source draws it.
    void show(const robotProperties& robot) { showRobot(form.session().viewer(), robot); }

    // The point of the widget where the world point (x, y) is drawn.
    QPoint widgetPoint(double x, double y) const
    {
        const View& view = form.drawing->view();
        return QPoint(int(std::floor(view.pixelX(x))), int(std::floor(view.pixelY(y)))) +
               form.drawing->surfaceOrigin();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    // What the status line says of the view and at the pointer, the parts that say something
    // joined by " | "; the title leaves both to it.
    QString status()
    {
        form.title().refresh();
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Vendrik"));
        form.statusLine->refresh();
        QStringList said;
        for (const char* part : {"view", "pointer"})
            if (const QString text = form.statusLine->part(part)->text(); !text.isEmpty())
                said << text;
        return said.join(QStringLiteral(" | "));
    }

    // What the tooltip over `at` says; empty when none shows. A tooltip takes a moment to go,
    // and the application shows one of its own where the pointer rests, whenever its timer
    // comes (late on a busy machine): each is sent away until none shows.
    QString tooltipAt(QPoint at)
    {
        EXPECT_TRUE(waitUntil([] {
            QToolTip::hideText();
            return !QToolTip::isVisible();
        }));
        QHelpEvent help(QEvent::ToolTip, at, form.drawing->mapToGlobal(at));
        QApplication::sendEvent(form.drawing, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    void wheel(QPoint at, int delta, Qt::KeyboardModifiers modifiers)
    {
        QWheelEvent event(at, form.drawing->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form.drawing, &event);
    }

    test::TempDirectory directory;
    MainWindow form;
};

TEST_F(DrawingView, ThePointerOnARobotReadsItOutInATooltipAndInTheStatusLine)
{
    show(robotAt(5, -3, 17));
    show(robotAt(5.5f, -3, 18)); // drawn over the first, a little to the right
    const QRegularExpression readout18(QStringLiteral(
        "^robot 18 at 5.5, -3 · heading 1.5708 · colour 255 0 128 · \\d+\\.\\d s ago$"));

    const QPoint onBoth = widgetPoint(5.2, -3);
    QTest::mouseMove(form.drawing, onBoth);
    EXPECT_TRUE(readout18.match(tooltipAt(onBoth)).hasMatch()) << tooltipAt(onBoth).toStdString();
    const QString withReadout = status();
    EXPECT_TRUE(withReadout.startsWith(QStringLiteral("robot 18 at 5.5, -3 · ")))
        << withReadout.toStdString();

    const QPoint onlyTheFirst = widgetPoint(4.2, -3);
    EXPECT_TRUE(tooltipAt(onlyTheFirst).startsWith(QStringLiteral("robot 17 at 5, -3 · ")));

    const QPoint empty = widgetPoint(-20, 20);
    QTest::mouseMove(form.drawing, empty);
    EXPECT_EQ(tooltipAt(empty), QString());
    EXPECT_EQ(status(), QString());

    // A wipe takes them off the surface, and out of the readout.
    QTest::mouseMove(form.drawing, onBoth);
    press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(tooltipAt(onBoth), QString());
    EXPECT_EQ(status(), QString());
}

TEST_F(DrawingView, FShowsARobotOffTheSurfaceAndZeroDrawsTheNextRecordWhereItWasBefore)
{
    show(robotAt(0, 0));
    PixelCanvas exact(1008, 720);
    drawRobot(robotAt(0, 0), exact);
    EXPECT_EQ(pixelsOf(form.drawing->canvas()), pixelsOf(exact)) << "the exact view as it was";

    show(robotAt(100, 100, 1));
    EXPECT_EQ(status(), QStringLiteral("1 robot off the surface (F fits)"));
    press(Qt::Key_F);
    EXPECT_TRUE(status().startsWith(QStringLiteral("zoom "))) << status().toStdString();
    EXPECT_FALSE(status().contains(QStringLiteral("off the surface")));
    // Both robots show, clear of the controls along the top and the text box along the bottom.
    const View& fit = form.drawing->view();
    for (const double world : {0.0, 100.0}) {
        EXPECT_GE(fit.pixelX(world - 1), 0);
        EXPECT_LE(fit.pixelX(world + 1), 1008);
        EXPECT_GE(fit.pixelY(world - 1), 34);
        EXPECT_LE(fit.pixelY(world + 1), 648);
    }
    show(robotAt(100, 100, 1));
    EXPECT_EQ(form.drawing->canvas().pixel(fit.toPixelX(100) - 3, fit.toPixelY(100)), 0x8000FFu);

    press(Qt::Key_0);
    EXPECT_EQ(status(), QStringLiteral("1 robot off the surface (F fits)"));
    show(robotAt(0, 0));
    clearSurface(exact);
    drawRobot(robotAt(0, 0), exact);
    EXPECT_EQ(pixelsOf(form.drawing->canvas()), pixelsOf(exact))
        << "a change of view wipes, and the exact view draws as before";
}

TEST_F(DrawingView, PlusAndMinusZoomAboutTheCentreAndTheWheelAboutThePointer)
{
    const struct {
        const char* name;
        std::vector<Qt::Key> keys;
        const char* status;
    } cases[] = {
        {"+", {Qt::Key_Plus}, "zoom 125 %"},
        {"=", {Qt::Key_Equal}, "zoom 125 %"},
        {"+ +", {Qt::Key_Plus, Qt::Key_Plus}, "zoom 156 %"},
        {"-", {Qt::Key_Minus}, "zoom 80 %"},
        {"+ -", {Qt::Key_Plus, Qt::Key_Minus}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        press(Qt::Key_0);
        for (const Qt::Key key : c.keys)
            press(key);
        EXPECT_EQ(status(), QString::fromUtf8(c.status));
        // The world point at the surface's centre stays there.
        EXPECT_NEAR(form.drawing->view().pixelX(10.4), 504, 1e-9);
        EXPECT_NEAR(form.drawing->view().pixelY(-4), 360, 1e-9);
    }

    // The wheel, with Ctrl or without: world (30, -20) was under the pointer, and still is; the
    // centre has moved.
    for (const Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ControlModifier}) {
        press(Qt::Key_0);
        const QPoint pointer(700, 200);
        wheel(pointer, 120, modifiers);
        EXPECT_EQ(status(), QStringLiteral("zoom 125 %, centre 14.32, -7.2"));
        wheel(pointer, -240, modifiers);
        EXPECT_EQ(status(), QStringLiteral("zoom 80 %, centre 5.5, 0"));
        EXPECT_NEAR(form.drawing->view().pixelX(30), 700, 1e-9);
        EXPECT_NEAR(form.drawing->view().pixelY(-20), 200, 1e-9);
    }
    press(Qt::Key_0);
    EXPECT_TRUE(form.drawing->view().exact());
    EXPECT_EQ(status(), QString());
}

TEST_F(DrawingView, DraggingWithTheLeftButtonPansAndWipes)
{
    show(robotAt(0, 0));
    const std::vector<std::uint32_t> before = pixelsOf(form.drawing->canvas());
    QTest::mousePress(form.drawing, Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(form.drawing, QPoint(320, 290));
    QTest::mouseMove(form.drawing, QPoint(330, 280));
    QTest::mouseRelease(form.drawing, Qt::LeftButton, {}, QPoint(330, 280));
    const View& view = form.drawing->view();
    EXPECT_EQ(view.pixelX(0), 430);
    EXPECT_EQ(view.pixelY(0), 380);
    EXPECT_EQ(status(), QStringLiteral("zoom 100 %, centre 7.4, -2"));
    PixelCanvas wiped(1008, 720);
    clearSurface(wiped);
    EXPECT_EQ(pixelsOf(form.drawing->canvas()), pixelsOf(wiped));
    EXPECT_NE(pixelsOf(form.drawing->canvas()), before);

    // Moving without a button held changes nothing.
    QTest::mouseMove(form.drawing, QPoint(100, 100));
    EXPECT_EQ(form.drawing->view().pixelX(0), 430);
}

TEST_F(DrawingView, KeysTypedIntoATextBoxStayThere)
{
    const struct {
        QWidget* box;
        std::function<QString()> text;
    } boxes[] = {
        {form.hostEdit, [this] { return form.hostEdit->text(); }},
        {form.logEdit, [this] { return form.logEdit->text(); }},
        {form.echoBox, [this] { return form.echoBox->toPlainText(); }},
        {form.portSpin, [this] { return form.portSpin->text(); }},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.box->metaObject()->className());
        b.box->setFocus();
        const QString before = b.text();
        QTest::keyClicks(b.box, QStringLiteral("0+-=fF"));
        EXPECT_TRUE(form.drawing->view().exact());
        EXPECT_EQ(status(), QString());
        if (b.box != form.portSpin)
            EXPECT_EQ(b.text(), before + QStringLiteral("0+-=fF"));
        else
            EXPECT_NE(b.text(), before) << "the port box took what it accepts";
    }
    form.hostEdit->setFocus();
    form.hostEdit->setText(QStringLiteral("host"));
    QTest::keyClick(form.hostEdit, Qt::Key_Plus);
    EXPECT_EQ(form.hostEdit->text(), QStringLiteral("host+"));
    form.openButton->setFocus();
    press(Qt::Key_Plus);
    EXPECT_EQ(status(), QStringLiteral("zoom 125 %")) << "elsewhere the key zooms";
}

TEST_F(DrawingView, FWhileALogIsPausedFitsTheCurrentTickAlone)
{
    // Tick 1 draws a robot at (0, 0), tick 2 one at (200, 50) and one at (210, 60).
    const std::string log =
        test::logRecord({"1", "0", "0", "0"}) + test::logRecord({"1", "1", "200", "50"}) +
        test::logRecord({"2", "2", "210", "60"}) + test::logRecord({"3", "3", "0", "0"});
    EXPECT_TRUE(answerFileDialog([this] { form.openButton->click(); },
                                 QString::fromStdString(directory.write("walk.log", log))));
    form.session().timer().setInterval(3'600'000);
    form.playButton->click();
    form.session().tick();
    form.session().tick();
    form.pauseButton->click(); // pause
    form.listenButton->setFocus();
    press(Qt::Key_F);
    const View& view = form.drawing->view();
    EXPECT_LT(view.pixelX(0), 0) << "the first tick's robot is left out";
    EXPECT_NEAR(view.pixelX(205), 504, 1e-6);
    EXPECT_NEAR(view.pixelY(55), (33 + 648) / 2.0, 1e-6); // between the controls and the text box
}

TEST(DrawingViewCommandLine, ViewStartsZoomedAboutAWorldPoint)
{
    const CommandLine good = parseCommandLine({"vendrik", "--view", "2.5,100,-20"});
    ASSERT_TRUE(good.runWindow) << good.error.toStdString();
    EXPECT_EQ(good.options.view, (StartView{2.5, 100, -20}));
    MainWindow form;
    applyStartOptions(form, good.options);
    EXPECT_DOUBLE_EQ(form.drawing->view().scale, 25);
    EXPECT_DOUBLE_EQ(form.drawing->view().pixelX(100), 504);
    EXPECT_DOUBLE_EQ(form.drawing->view().pixelY(-20), 360);
    form.statusLine->refresh();
    EXPECT_EQ(form.statusLine->part("view")->text(), QStringLiteral("zoom 250 %, centre 100, -20"));

    MainWindow exact;
    applyStartOptions(exact, parseCommandLine({"vendrik", "--view", "1,10.4,-4"}).options);
    EXPECT_TRUE(exact.drawing->view().exact());

    for (const char* bad :
         {"2", "2,1", "2,1,1,1", "0,1,1", "-1,0,0", "1e6,0,0", "1,inf,0", "1,nan,0", "x,0,0", ""}) {
        const CommandLine answer = parseCommandLine({"vendrik", "--view", bad});
        EXPECT_FALSE(answer.runWindow) << bad;
        EXPECT_EQ(answer.exitCode, 2) << bad;
        EXPECT_TRUE(answer.error.startsWith(QStringLiteral("vendrik: --view takes SCALE,X,Y")))
            << answer.error.toStdString();
    }
}

} // namespace
