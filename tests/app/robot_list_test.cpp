// SPDX-License-Identifier: MIT
// The robot list beside the drawing and what it does there: the rows, the ring around the robot
// selected, following one, hiding one, trails, the scale bar and a measured line.
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_line.h"
#include "drawing_aids.h"
#include "live_run.h"
#include "main_window.h"
#include "qt_test_support.h"
#include "robot/overlays.h"
#include "robot/pixel_canvas.h"
#include "robot/robot.h"
#include "robot/roster.h"
#include "robot/view.h"
#include "robot/viewer.h"
#include "robot_list.h"
#include "session.h"
#include "status_line.h"
#include "support/feed_text.h"
#include "support/log_text.h"
#include "support/loopback.h"
#include "support/robot_at.h"
#include "support/temp_directory.h"
#include "surface_view.h"

using namespace vendrik;
using namespace std::chrono_literals;

namespace {

// Drives a real window by its keys, mouse and list model, then checks the texts and pixels that
// result. Robots come in through the viewer, straight into the roster, or from a loopback feed or
// a log. A test then lets the list read the roster before it looks at rows, and lets the drawing
// finish showing before it looks at pixels. Most pixel positions follow from the exact view, where
// x = 0 lies at pixel 400 and a unit is 10 pixels, so x = 20 lies at pixel 600. Tests that zoom or
// follow ask the drawing for its current view instead.
constexpr std::uint32_t kWhitePixel = 0xFFFFFFFFu;

// The default colour matters to callers: a test that counts pixels of (255, 0, 128) is looking for
// robots made without a colour of their own.
robotProperties robotAt(std::int32_t tag, float x, float y, std::int32_t red = 255,
                        std::int32_t green = 0, std::int32_t blue = 128)
{
    return test::robotAt(tag, x, y, red, green, blue);
}

// Gives each test a fresh window that is shown, active and has the focus on a button. The
// directory is declared before the window, so it is made first and destroyed last, after the
// window has gone.
class RobotListWindow : public testing::Test {
protected:
    RobotListWindow()
    {
        form.show();
        form.activateWindow();
        // press() sends keys to the application's focus widget, which exists only while a window
        // is active, so nothing may be typed before this wait is over.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        // A button takes no text, so single-letter keys such as C, T or B reach the window instead
        // of landing in an edit field.
        form.listenButton->setFocus();
    }

    void show(const robotProperties& robot) { showRobot(form.session().viewer(), robot); }
    Roster& roster() { return *form.session().roster(); }
    QAbstractItemModel& rows() { return *form.robotList->table()->model(); }

    // The row counts in the table's present sort order, not in the order the robots came. A role
    // without data gives an empty string.
    QString cell(int row, RosterColumn column, int role = Qt::DisplayRole)
    {
        return rows().data(rows().index(row, int(column)), role).toString();
    }

    // The robot list reads the roster now, as its timer does.
    void refreshList() { form.robotList->refresh(); }

    // What the screen shows of the drawing once everything drawn so far has been shown.
    QImage shown()
    {
        // Asks for the overlay to be shown again before waiting, so that a ring, trail or bar just
        // changed is part of the picture. The wait serves events, so timers may run meanwhile.
        form.drawing->overlayChanged();
        EXPECT_TRUE(waitUntil([&] { return !form.drawing->showingDue(); }))
            << "waited for the drawing to be shown";
        // In RGB32 every pixel reads with an alpha of 0xFF, which lets callers compare it directly
        // with kWhitePixel or with the canvas bitmap.
        return form.drawing->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // What the status line says of the view.
    QString view()
    {
        // Refreshed by hand, so the text reflects the last key or mouse event and not an earlier
        // refresh.
        form.statusLine->refresh();
        return form.statusLine->part("view")->text();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Needs a focus widget: a test that has clicked in the table or the drawing first puts the
        // focus back on the button.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    test::TempDirectory directory;
    MainWindow form;
};

// How many pixels `image` shows in `color` (0xRRGGBB).
int count(const QImage& image, QRgb color)
{
    int n = 0;
    // Compares without the alpha byte, so a colour matches whether or not it carries one; each
    // match adds 1.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
    return n;
}

// Pixels of `image` in black and in white, on the circle of `radius` pixels about (x, y).
std::pair<int, int> blackAndWhiteAround(const QImage& image, double x, double y, double radius)
{
    int black = 0, white = 0;
    // Takes one sample per degree, so the counts are samples and not distinct pixels: a circle of
    // radius 15 is about 94 pixels long but gives 360 samples. A ring dashed half black and half
    // white would give about 180 of each. The whole circle must lie inside the image.
    for (int step = 0; step < 360; ++step) {
        const double angle = step * 3.14159265358979 / 180;
        const QRgb pixel = image.pixel(int(std::floor(x + radius * std::cos(angle))),
                                       int(std::floor(y + radius * std::sin(angle))));
        black += (pixel & 0xFFFFFF) == 0;
        white += (pixel & 0xFFFFFF) == 0xFFFFFF;
    }
    return {black, white};
}

// Fills the roster with three robots in mixed order and expects the rows by tag. Robot 7 comes
// twice, so four sightings must make three rows.
TEST_F(RobotListWindow, ListsEachRobotOnceWithItsColourPlaceAndAgeSortableByEachColumn)
{
    show(robotAt(7, 3, -2, 255, 0, 0));
    show(robotAt(2, -5, 4.5f, 0, 128, 0));
    show(robotAt(7, 4, -2, 255, 0, 0)); // seen again: the same row, its new place
    // Noted directly in the roster, because this sighting needs a time of its own: three seconds
    // back is enough to count as stale, while the two shown just now are not.
    roster().note(robotAt(5, 1, 1, 0, 0, 255), {CoarseClock::now() - 3s, std::nullopt});
    refreshList();

    ASSERT_EQ(rows().rowCount(), 3);
    const struct {
        std::int32_t tag;
        QRgb colour;
        const char *x, *y;
        bool stale;
    } expected[] = {{2, qRgb(0, 128, 0), "-5.0", "4.5", false},
                    {5, qRgb(0, 0, 255), "1.0", "1.0", true},
                    {7, qRgb(255, 0, 0), "4.0", "-2.0", false}};
    for (int row = 0; row < 3; ++row) {
        const auto& e = expected[row];
        SCOPED_TRACE(e.tag);
        EXPECT_EQ(cell(row, RosterColumn::Tag), QString::number(e.tag));
        EXPECT_EQ(rows()
                      .data(rows().index(row, int(RosterColumn::Colour)), Qt::DecorationRole)
                      .value<QColor>()
                      .rgb(),
                  e.colour);
        EXPECT_EQ(cell(row, RosterColumn::X), QString::fromLatin1(e.x));
        EXPECT_EQ(cell(row, RosterColumn::Y), QString::fromLatin1(e.y));
        EXPECT_TRUE(cell(row, RosterColumn::LastSeen).endsWith(QStringLiteral(" s ago")));
        // Only a stale row supplies a text colour; for the others the model gives an invalid value
        // and the view uses its normal colour.
        EXPECT_EQ(rows().data(rows().index(row, 0), Qt::ForegroundRole).isValid(), e.stale)
            << "greyed when not seen for a while";
        EXPECT_EQ(cell(row, RosterColumn::Tag, Qt::AccessibleTextRole),
                  QStringLiteral("robot %1").arg(e.tag));
    }
    EXPECT_EQ(form.robotList->summary(), QStringLiteral("3 robots"));

    // Descending by x gives 4.0, 1.0, -5.0, that is robots 7, 5 and 2.
    form.robotList->table()->sortByColumn(int(RosterColumn::X), Qt::DescendingOrder);
    EXPECT_EQ(cell(0, RosterColumn::Tag), QStringLiteral("7"));
    EXPECT_EQ(cell(2, RosterColumn::Tag), QStringLiteral("2"));
    // Ascending goes by the time of the sighting, not by its age, so the earliest time, three
    // seconds ago, comes first.
    form.robotList->table()->sortByColumn(int(RosterColumn::LastSeen), Qt::AscendingOrder);
    refreshList();
    EXPECT_EQ(cell(0, RosterColumn::Tag), QStringLiteral("5")) << "the one seen longest ago";
}

// Checks the selection in both directions: from the list to the ring, then from a click in the
// drawing back to the list.
TEST_F(RobotListWindow, ARowSelectedIsRingedAndAClickOnARobotSelectsItsRow)
{
    show(robotAt(1, 0, 0));
    show(robotAt(2, 20, 10));
    refreshList();
    const View exact;
    // The ring lies kSelectionGap pixels outside the circle of 10 pixels.
    const double ring = exact.pixelRadius(1) + kSelectionGap + 1;
    // The baseline: without a selection nothing black lies on that circle, so black found there
    // later comes from the ring.
    const auto [blackBefore, whiteBefore] = blackAndWhiteAround(shown(), 400, 400, ring);
    EXPECT_EQ(blackBefore, 0);

    form.robotList->table()->selectRow(0);
    EXPECT_EQ(form.aids().selected(), 1);
    const QImage ringed = shown();
    // 90 is half of the roughly 180 samples an even dash pattern gives, which leaves room for
    // dashes that fall unevenly on pixels.
    const auto [black, white] = blackAndWhiteAround(ringed, 400, 400, ring);
    EXPECT_GT(black, 90) << "black dashes";
    EXPECT_GT(white, 90) << "and white ones";
    EXPECT_EQ(blackAndWhiteAround(ringed, 600, 500, ring).first, 0) << "the other has none";

    // Within a few pixels of the other robot's circle.
    QTest::mouseClick(form.drawing, Qt::LeftButton, {}, QPoint(600 + 12, 500));
    // The click was 12 pixels from the centre, 2 outside the circle of 10, so a near miss selects
    // too.
    EXPECT_EQ(form.aids().selected(), 2);
    const QModelIndexList selected = form.robotList->table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(cell(selected.first().row(), RosterColumn::Tag), QStringLiteral("2"));
    EXPECT_GT(blackAndWhiteAround(shown(), 600, 500, ring).first, 90);
}

TEST_F(RobotListWindow, ARingAndAScaleBarFarApartShowOverAnUntouchedDrawingAndARingMovesOn)
{
    show(robotAt(1, 50, 30)); // top right
    show(robotAt(2, -20, -10));
    refreshList();
    form.aids().setScaleBar(true); // bottom left
    form.aids().select(1);
    const QImage image = shown();
    const View exact;
    const double ring = exact.pixelRadius(1) + kSelectionGap + 1;
    EXPECT_GT(blackAndWhiteAround(image, exact.pixelX(50), exact.pixelY(30), ring).first, 90);
    // Rows 520 to 647, so the corner ends where the open part of the drawing does, at 648.
    const QRect corner(0, 520, 200, 128);
    EXPECT_NE(count(image.copy(corner), qRgb(0, 0, 0)), 0) << "the bar";
    // Between them, the drawing as it is drawn.
    const PixelCanvas& drawn = form.drawing->canvas();
    // Wraps the canvas's own memory without copying it, so it is good only while that canvas
    // lives, and it would show later drawing too. The overlay is not in these bits, which makes
    // them the reference for an untouched area.
    const QImage bitmap(reinterpret_cast<const uchar*>(drawn.bits()), drawn.width(), drawn.height(),
                        QImage::Format_RGB32);
    // Columns 250 to 699 stay clear of both robots, at x pixels 900 and 200, and of the bar's
    // corner.
    const QRect between(250, 200, 450, 300);
    EXPECT_EQ(image.copy(between), bitmap.copy(between));

    form.aids().select(2);
    const QImage moved = shown();
    EXPECT_EQ(blackAndWhiteAround(moved, exact.pixelX(50), exact.pixelY(30), ring).first, 0)
        << "the old ring gone";
    EXPECT_GT(blackAndWhiteAround(moved, exact.pixelX(-20), exact.pixelY(-10), ring).first, 90);
}

TEST_F(RobotListWindow, ACellShowsItsTextWhereTheStyleWouldAndAgainWhenItChanges)
{
    show(robotAt(7, 3, -2));
    refreshList();
    QTableView& table = *form.robotList->table();
    const QRect x = table.visualRect(rows().index(0, int(RosterColumn::X)));
    // The columns of a cell's dark pixels.
    auto ink = [&](const QImage& image) {
        // Starts with the bounds crossed, so a cell without dark pixels gives a right edge of -1,
        // which the check on the first picture catches.
        int left = image.width(), right = -1;
        for (int row = x.top(); row <= x.bottom(); ++row)
            for (int column = x.left(); column <= x.right(); ++column)
                if (qGray(image.pixel(column, row)) < 128) {
                    left = std::min(left, column);
                    right = std::max(right, column);
                }
        return std::pair(left, right);
    };
    const auto fast = ink(table.viewport()->grab().toImage());
    ASSERT_GE(fast.second, 0) << "the text shown";
    // The view does not own its delegates: setting this one leaves the old one alive to be put
    // back, and it must be put back before this local goes.
    QStyledItemDelegate styled;
    QAbstractItemDelegate* own = table.itemDelegate();
    table.setItemDelegate(&styled);
    const auto asStyled = ink(table.viewport()->grab().toImage());
    table.setItemDelegate(own);
    // What the change of delegate left to lay out and paint.
    table.doItemsLayout();
    // Paints at once, before the recorder below is installed, so this repaint is not mistaken for
    // one caused by the new place.
    table.viewport()->repaint();
    EXPECT_NEAR(fast.first, asStyled.first, 1);
    EXPECT_NEAR(fast.second, asStyled.second, 1) << "right-aligned as the style does";

    // Only the cells that read differently are shown anew: this one is.
    PaintRecorder paints(*table.viewport());
    // The same tag, so the row stays and only its place changes, to a longer text.
    show(robotAt(7, -123.4f, -2));
    refreshList();
    EXPECT_TRUE(waitUntil([&] { return paints.painted.contains(x); }))
        << "waited for the cell's repaint";
    // The region gathers every paint since the recorder was installed, so one repaint of the whole
    // row would fail this.
    EXPECT_FALSE(
        paints.painted.intersects(table.visualRect(rows().index(0, int(RosterColumn::Tag)))))
        << "the tag reads the same";
}

// Follows a robot from the list, moves it far past the edge, then ends the following by a drag and
// by each key that does so.
TEST_F(RobotListWindow, FollowingKeepsARobotAtTheCentrePastTheEdgeUntilADragEndsIt)
{
    show(robotAt(4, 0, 0));
    show(robotAt(9, 5, 5));
    refreshList();
    QTableView& table = *form.robotList->table();
    table.setFocus();
    table.setCurrentIndex(rows().index(1, 0)); // robot 9
    // Sent to the table itself. In the rest of the window Enter starts a live run, which is why
    // the run is checked next.
    QTest::keyClick(&table, Qt::Key_Return);
    ASSERT_EQ(form.aids().followed(), 9);
    EXPECT_FALSE(form.session().live().runActive()) << "Enter in the list is not the window's";
    EXPECT_TRUE(form.robotList->summary().endsWith(QStringLiteral("following robot 9")));
    EXPECT_TRUE(view().contains(QStringLiteral("following robot 9"))) << view().toStdString();

    // The centre is that of the visible part, which is what following aims at, not that of the
    // whole canvas.
    const PixelArea area = form.drawing->visibleArea();
    const double centreX = area.left + area.width / 2.0, centreY = area.top + area.height / 2.0;
    // Across the surface and far past its right edge (60 units at the exact scale).
    for (float x = 5; x <= 150; x += 7.5f) {
        // Twenty places from 5 to 147.5; 65 is the first past the edge. Robot 4 is shown each time
        // as well, so a record of another robot must not pull the view away.
        show(robotAt(9, x, 5 + x / 10));
        show(robotAt(4, 0, 0));
        shown();
        const View& view = form.drawing->view();
        EXPECT_NEAR(view.pixelX(x), centreX, 2) << x;
        EXPECT_NEAR(view.pixelY(5 + x / 10), centreY, 2) << x;
    }
    // Both robots have this colour, but with robot 9 centred at x = 147.5 robot 4 lies some 1475
    // pixels to the left, out of the picture. What is found is robot 9.
    EXPECT_NE(count(shown(), qRgb(255, 0, 128)), 0) << "drawn where it is followed";

    QTest::mousePress(form.drawing, Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(form.drawing, QPoint(320, 300));
    QTest::mouseRelease(form.drawing, Qt::LeftButton, {}, QPoint(320, 300));
    EXPECT_FALSE(form.aids().followed());
    // Taken after the drag, so it holds the panned view. Comparing exactly afterwards is right,
    // since a view that is not moved gives the same number.
    const double panned = form.drawing->view().pixelX(150);
    show(robotAt(9, 160, 20));
    shown();
    EXPECT_EQ(form.drawing->view().pixelX(150), panned) << "no longer followed";
    EXPECT_FALSE(view().contains(QStringLiteral("following")));

    // C follows the robot selected; 0 ends it, and so does Esc.
    form.listenButton->setFocus();
    // Each round follows again first, so each key is tested on a robot that is being followed.
    // Robot 9 is still the selected row, which is what C goes by.
    for (const Qt::Key end : {Qt::Key_0, Qt::Key_Escape, Qt::Key_F}) {
        press(Qt::Key_C);
        EXPECT_EQ(form.aids().followed(), 9);
        press(end);
        EXPECT_FALSE(form.aids().followed()) << end;
    }
}

// Hides robot 2 before a live run, then checks that the run leaves it out of the drawing alone:
// the recording, the rows and the last place still include it.
TEST_F(RobotListWindow, AHiddenRobotIsNotDrawnButStillRecordedListedAndCounted)
{
    // Builds a record of 25 numbers: tag, red, green, blue 0, then x, the rest zero. The same text
    // serves to send a record and to find it in the recording.
    const auto feedRecord = [](int tag, int red, int green, double x) {
        return test::record({double(tag),
                             double(red),
                             double(green),
                             0,
                             x,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0});
    };
    show(robotAt(2, 0, 0, 0, 200, 0));
    refreshList();
    ASSERT_EQ(rows().rowCount(), 1);
    // Sets the check state through the model, as ticking the box does. The robot had to be shown
    // once before, so that there is a row to tick.
    ASSERT_TRUE(rows().setData(rows().index(0, int(RosterColumn::Hidden)), Qt::Checked,
                               Qt::CheckStateRole));
    EXPECT_EQ(count(shown(), qRgb(0, 200, 0)), 0) << "taken off at once";

    test::LoopbackServer server;
    form.hostEdit->setText(QStringLiteral("127.0.0.1"));
    form.portSpin->setValue(server.port());
    // Both robots visit the same ten places, robot 2 after robot 1 each time, so its green would
    // lie over the red if it were drawn.
    server.serve([&](int connection) {
        for (int i = 0; i < 10; ++i)
            test::sendAll(connection, feedRecord(1, 200, 0, i) + feedRecord(2, 0, 200, i));
    });
    listenUntilTheRunEnds(form);
    // The serving code uses locals of this test by reference, so it must have finished before the
    // test goes on to its end.
    server.join();

    const QImage drawing = shown();
    EXPECT_EQ(count(drawing, qRgb(0, 200, 0)), 0) << "robot 2 is not drawn";
    EXPECT_NE(count(drawing, qRgb(200, 0, 0)), 0) << "robot 1 is";
    std::ifstream recording("data.txt");
    const std::string recorded{std::istreambuf_iterator<char>(recording), {}};
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(recorded.find(feedRecord(2, 0, 200, i)), std::string::npos)
            << "the hidden robot's record " << i << " is recorded too";
    refreshList();
    EXPECT_EQ(rows().rowCount(), 2);
    EXPECT_EQ(form.robotList->summary(), QStringLiteral("2 robots · 1 hidden"));
    // Finds robot 2 by its tag, so the check does not depend on the row order.
    const int row = cell(0, RosterColumn::Tag) == QStringLiteral("2") ? 0 : 1;
    EXPECT_EQ(cell(row, RosterColumn::X), QStringLiteral("9.0")) << "listed where it went";
    EXPECT_EQ(cell(row, RosterColumn::Hidden, Qt::AccessibleTextRole), QStringLiteral("hidden"));
}

// Notes a straight walk with times in the past, so that the trail has points on both sides of the
// two-second limit without waiting for them.
TEST_F(RobotListWindow, TrailsOfTwoSecondsFadeOutAfterThemAndOutliveAZoom)
{
    form.aids().setTrails(TrailLength::Short);
    const auto now = CoarseClock::now();
    // Noted along y = 0 from x = -20 three seconds ago to x = 20 now.
    for (int age = 30; age >= 1; --age)
        roster().note(robotAt(3, 20 - float(age) * 4 / 3.0f, 0), {now - age * 100ms, std::nullopt});
    // Only this last place is drawn as a robot; note() merely records. Colour at 0 or 6.7, well
    // away from x = 20, therefore comes from the trail.
    show(robotAt(3, 20, 0));
    const View exact;
    auto at = [](const QImage& image, const View& view, double x) {
        return image.pixel(int(view.pixelX(x)), int(view.pixelY(0))) | 0xFF000000u;
    };
    const QImage trails = shown();
    // 3 s old at x = -20, 2.5 s at -13.3, 1.5 s at 0, 1 s at 6.7.
    EXPECT_EQ(at(trails, exact, -20), kWhitePixel);
    EXPECT_EQ(at(trails, exact, -13.3), kWhitePixel);
    // This point was 1.5 s old when noted and time really passes here, so it has half a second
    // left for the checks on it. Slow steps put before them would let it fade.
    EXPECT_NE(at(trails, exact, 0), kWhitePixel);
    EXPECT_NE(at(trails, exact, 6.7), kWhitePixel);

    form.listenButton->setFocus();
    press(Qt::Key_Plus);
    const QImage zoomed = shown();
    EXPECT_NE(at(zoomed, form.drawing->view(), 6.7), kWhitePixel) << "drawn again, not wiped";
    EXPECT_NE(at(zoomed, form.drawing->view(), 0), kWhitePixel);

    press(Qt::Key_T); // long
    press(Qt::Key_T); // off
    EXPECT_EQ(form.aids().trails(), TrailLength::Off);
    // Two presses take the trails from short through long to off, and the place that was coloured
    // at this zoom must be white again.
    EXPECT_EQ(at(shown(), form.drawing->view(), 6.7), kWhitePixel);
}

// Uses a bare drawing and its own aids instead of a window, so that the clock can be passed in and
// fading is tested without real waiting.
TEST(LiveTrails, FadeAsTimePassesWithoutANewRecordAndStopWhenGone)
{
    // The trails' clock, which only the test moves.
    CoarseClock::time_point now = CoarseClock::now();
    SurfaceView drawing(nullptr);
    // Large enough for the points looked at: x = -10 and x = 8 lie at pixel columns 300 and 480,
    // in row 400.
    drawing.resize(600, 500);
    drawing.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&drawing));
    drawing.createSurface();
    Roster roster;
    // Keeps references to the drawing and the roster and reads the clock through the lambda, so
    // all three are declared before it and outlive it.
    DrawingAids aids(
        drawing, roster, [&] { return drawing.visibleArea(); }, nullptr, [&] { return now; });
    drawing.setOverlay(&aids);
    aids.setTrails(TrailLength::Short);
    // Along y = 0 from x = -20, 1.5 s ago, to x = 10 now; the robot itself is not drawn.
    for (int tenths = 15; tenths >= 0; --tenths)
        roster.note(robotAt(3, 10 - 2.0f * float(tenths), 0), {now - tenths * 100ms, std::nullopt});
    const View exact;
    auto shownAt = [&](double x) {
        const QImage image = drawing.grab().toImage().convertToFormat(QImage::Format_RGB32);
        return image.pixel(int(exact.pixelX(x)), int(exact.pixelY(0))) | 0xFF000000u;
    };
    drawing.overlayChanged();
    ASSERT_TRUE(waitUntil([&] { return !drawing.showingDue(); })) << "waited for a showing";
    ASSERT_NE(shownAt(-10), kWhitePixel) << "1 s old";
    // Kept for comparison: this point is 0.1 s old, near full colour, and must look different once
    // the clock has moved.
    const QRgb newest = shownAt(8);

    now += 1500ms; // no record since
    // Nothing is noted or asked to redraw here; serving events while waiting must be enough for
    // the trail to fade.
    EXPECT_TRUE(waitUntil([&] { return shownAt(-10) == kWhitePixel; }))
        << "waited for the point now 2.5 s old to fade out";
    EXPECT_NE(shownAt(8), kWhitePixel) << "1.7 s old";
    EXPECT_NE(shownAt(8), newest) << "paler than when new";

    now += 1s;
    // After both moves of the clock, 2.5 s in all, even the newest point at x = 10 is past the two
    // seconds.
    EXPECT_TRUE(waitUntil([&] { return shownAt(8) == kWhitePixel; }))
        << "waited for the whole trail to fade out";
    EXPECT_FALSE(aids.underMoves()) << "nothing left to fade: nothing is drawn again";
}

TEST_F(RobotListWindow, TheScaleBarShowsARoundLengthAtEachZoomAndNotInTheExactView)
{
    // The bottom left corner of the open part of the drawing, above the text box.
    const QRect corner(0, 520, 200, 128);
    // Draws the bar alone on a canvas of the drawing's size and cuts out the same corner. The
    // comparison is pixel by pixel, so no robot may be shown in this test.
    auto expected = [&](const View& view) {
        PixelCanvas canvas(1008, 720);
        if (!view.exact())
            clearSurface(canvas); // as a change of view wipes the drawing
        // The open part runs from row 33 to 648, which makes it 615 high.
        drawScaleBar(canvas, view, {0, 33, 1008, 648 - 33});
        // The image only borrows the canvas's memory, and the canvas ends with this lambda; copy()
        // gives the caller pixels of its own.
        return QImage(reinterpret_cast<const uchar*>(canvas.bits()), 1008, 720,
                      QImage::Format_RGB32)
            .copy(corner);
    };
    const QImage exact = shown().copy(corner);
    EXPECT_EQ(count(exact, qRgb(0, 0, 0)), 0) << "no bar in the exact view";

    form.listenButton->setFocus();
    const struct {
        std::vector<Qt::Key> keys;
        const char* length;
    } cases[] = {
        {{Qt::Key_B}, "10"},
        {{Qt::Key_B, Qt::Key_Plus, Qt::Key_Plus, Qt::Key_Plus, Qt::Key_Plus}, "5"},
        {{Qt::Key_Minus, Qt::Key_Minus, Qt::Key_Minus, Qt::Key_Minus, Qt::Key_Minus}, "50"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // All cases run in the same window, so each starts with 0 to make its zoom steps count
        // from the same view.
        press(Qt::Key_0);
        for (const Qt::Key key : c.keys)
            press(key);
        const View& view = form.drawing->view();
        EXPECT_EQ(scaleBar(view).length.text(), c.length);
        EXPECT_EQ(shown().copy(corner), expected(view)) << "its bar and its number shown";
    }
}

// Drags 100 pixels straight to the right: at 10 pixels a unit that is length 10, direction 0°.
TEST_F(RobotListWindow, ShiftAndADragMeasureUntilTheNextClick)
{
    QTest::mousePress(form.drawing, Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 300));
    QTest::mouseMove(form.drawing, QPoint(400, 300));
    EXPECT_TRUE(form.drawing->view().exact()) << "no pan";
    QTest::mouseRelease(form.drawing, Qt::LeftButton, Qt::ShiftModifier, QPoint(400, 300));
    EXPECT_EQ(view(), QStringLiteral("length 10 · direction 0°"));
    const QImage line = shown();
    // Halfway between the two ends of the drag, so it lies on the line itself.
    EXPECT_EQ(line.pixel(350, 300) & 0xFFFFFF, 0u) << "the line is drawn";

    QTest::mouseClick(form.drawing, Qt::LeftButton, {}, QPoint(500, 500));
    EXPECT_EQ(view(), QString());
    EXPECT_EQ(shown().pixel(350, 300), kWhitePixel);
}

TEST_F(RobotListWindow, RKeyHidesTheListAndTheWindowNarrowsByIt)
{
    const int wide = form.width();
    form.listenButton->setFocus();
    // R without a modifier; with Ctrl the same key switches reconnecting.
    press(Qt::Key_R);
    EXPECT_FALSE(form.robotList->isVisible());
    EXPECT_EQ(form.width(), wide - RobotList::kWidth);
    // The window gives up exactly the list's width, so hiding the list must neither stretch nor
    // shrink the drawing.
    EXPECT_EQ(form.drawing->visibleArea().width, 1008) << "the drawing keeps its size";
    press(Qt::Key_R);
    EXPECT_TRUE(form.robotList->isVisible());
    EXPECT_EQ(form.width(), wide);
}

TEST_F(RobotListWindow, AFollowedRobotStaysCentredThroughTheStepsAndSeeksOfALog)
{
    // Robot 5 walks 12 units a frame, past the right edge by the end; robot 6 stays.
    std::string log;
    // Robot 5 goes from x = 12 to x = 144 and passes the edge, near 60, in frame 6 at 72.
    for (int frame = 1; frame <= 12; ++frame) {
        log += test::logRecord({std::to_string(frame), "5", std::to_string(frame * 12), "3"});
        log += test::logRecord({std::to_string(frame), "6", "0", "0"});
    }
    form.session().chooseLog(QString::fromStdString(directory.write("walk.log", log)));
    // An hour between ticks, so the timer does not step in during the test and the frames move
    // only by the calls to tick() and the keys.
    form.session().timer().setInterval(3'600'000);
    form.playButton->click();
    form.session().tick();
    form.session().tick();
    form.pauseButton->click();
    refreshList();
    ASSERT_EQ(rows().rowCount(), 2);
    EXPECT_EQ(cell(0, RosterColumn::LastSeen), QStringLiteral("frame 2")) << "a frame, not an age";
    form.aids().follow(5);

    const PixelArea area = form.drawing->visibleArea();
    form.listenButton->setFocus();
    // Mixes single steps with jumps, forward and back, so the followed robot also leaps between
    // far places, such as from the last frame to the first.
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_End, Qt::Key_Home,
                              Qt::Key_PageDown, Qt::Key_Left}) {
        press(key);
        shown();
        // Looked up again after each key, since the step may have changed the roster; the view is
        // then compared with where the robot stands now.
        const RobotSighting* robot = roster().find(5);
        ASSERT_NE(robot, nullptr);
        const View& view = form.drawing->view();
        EXPECT_NEAR(view.pixelX(robot->x), area.left + area.width / 2.0, 1) << key;
        EXPECT_NEAR(view.pixelY(robot->y), area.top + area.height / 2.0, 1) << key;
    }
    EXPECT_EQ(form.aids().followed(), 5) << "steps and seeks keep following";
}

// Runs parsed options through to a window, once with both options and once with none, then checks
// the values that are refused.
TEST(RobotListCommandLine, TrailsAndTheListAsTheCommandLineAsks)
{
    const CommandLine line = parseCommandLine({"vendrik", "--trails", "10s", "--no-robot-list"});
    ASSERT_TRUE(line.runWindow) << line.error.toStdString();
    MainWindow form;
    const int wide = form.width();
    applyStartOptions(form, line.options);
    EXPECT_EQ(form.aids().trails(), TrailLength::Long);
    // The window is not shown here, so isVisible() would be false in any case; isVisibleTo() tells
    // whether the list would appear with it.
    EXPECT_FALSE(form.robotList->isVisibleTo(&form));
    EXPECT_EQ(form.width(), wide - RobotList::kWidth);

    MainWindow plain;
    applyStartOptions(plain, parseCommandLine({"vendrik"}).options);
    EXPECT_EQ(plain.aids().trails(), TrailLength::Off);
    EXPECT_TRUE(plain.robotList->isVisibleTo(&plain));

    // Numbers without their unit and the wrong case are refused, each with exit code 2 and a
    // message that names the accepted values.
    for (const char* bad : {"5", "2", "", "OFF"}) {
        const CommandLine answer = parseCommandLine({"vendrik", "--trails", bad});
        EXPECT_EQ(answer.exitCode, 2) << bad;
        EXPECT_TRUE(
            answer.error.startsWith(QStringLiteral("vendrik: --trails takes off, 2s or 10s")))
            << answer.error.toStdString();
    }
}

} // namespace
