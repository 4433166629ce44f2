#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

#include "interval_timer.h"
#include "memo_box.h"
#include "qt_test_support.h"
#include "robot/robot.h"
#include "screen_pace.h"
#include "surface_view.h"

using namespace vendrik;

TEST(IntervalTimer, TicksEveryIntervalOnlyWhileOnWithANonZeroInterval)
{
    int ticks = 0;
    IntervalTimer timer([&] { ++ticks; }, 5);
    EXPECT_EQ(timer.remainingTimeMs(), -1) << "off at first";
    timer.setEnabled(true);
    EXPECT_TRUE(waitUntil([&] { return ticks >= 3; }));

    timer.setInterval(0);
    EXPECT_TRUE(timer.enabled()) << "interval 0 counts as on";
    EXPECT_EQ(timer.remainingTimeMs(), -1) << "but runs no period";
    const int before = ticks;
    QTest::qWait(50); // absence of ticks: nothing to wait for but time
    EXPECT_EQ(ticks, before);

    timer.setInterval(5);
    timer.setEnabled(false);
    QTest::qWait(30);
    EXPECT_EQ(ticks, before);
}

TEST(IntervalTimer, SameValueKeepsThePeriodAndANewValueStartsAFullOne)
{
    IntervalTimer timer([] {}, 10'000);
    timer.setEnabled(true);
    EXPECT_TRUE(waitUntil([&] { return timer.remainingTimeMs() < 9'990; }));
    const auto running = timer.remainingTimeMs();

    timer.setEnabled(true);
    timer.setInterval(10'000);
    EXPECT_LE(timer.remainingTimeMs(), running) << "setting a value it has changes nothing";

    timer.setInterval(20'000);
    EXPECT_GT(timer.remainingTimeMs(), 19'900) << "a new value starts a full new period";
}

TEST(IntervalTimer, IntervalsBeyondQTimersRangeRunWithoutOverflow)
{
    int ticks = 0;
    IntervalTimer timer([&] { ++ticks; }, 40);
    timer.setEnabled(true);
    timer.setInterval(std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(timer.interval(), std::numeric_limits<std::uint32_t>::max());
    EXPECT_GT(timer.remainingTimeMs(), std::int64_t(std::numeric_limits<int>::max()));
    EXPECT_LE(timer.remainingTimeMs(), std::int64_t(std::numeric_limits<std::uint32_t>::max()));
    QTest::qWait(20);
    EXPECT_EQ(ticks, 0);
}

TEST(MemoBox, KeepsTheNewestLinesInOrder)
{
    MemoBox memo(nullptr);
    const int total = MemoBox::kMaxLines + 250;
    for (int i = 0; i < total; ++i) {
        memo.addLine(std::to_string(i));
        if (i % 300 == 0)
            memo.flush(); // some lines reach the box early, others wait in the queue
    }
    const QStringList lines = memo.lines();
    ASSERT_EQ(lines.size(), MemoBox::kMaxLines);
    EXPECT_EQ(lines.front(), QString::number(total - MemoBox::kMaxLines));
    EXPECT_EQ(lines.back(), QString::number(total - 1));
}

TEST(MemoBox, QueuedLinesReachTheBoxWithoutAnExplicitFlush)
{
    MemoBox memo(nullptr);
    memo.addLine("1 2 3");
    memo.addLine("4,5 6");
    EXPECT_TRUE(waitUntil([&] { return memo.toPlainText() == "1 2 3\n4,5 6"; }));
}

TEST(MemoBox, LinesCanBeSelectedAndCopied)
{
    MemoBox memo(nullptr);
    memo.show();
    memo.addLine("first line");
    memo.addLine("second line");
    memo.flush();
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nsecond line");
}

namespace {

QImage shown(SurfaceView& view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(SurfaceView, ShowsTheBitmapUnscaledCentredWhiteAroundOrClipped)
{
    QWidget window;
    SurfaceView view(&window);
    view.setGeometry(0, 0, 100, 80);
    view.createSurface();
    PixelCanvas& canvas = view.canvas();
    canvas.setPenColor(kBlack);
    canvas.setBrushColor(0x0000FF);
    canvas.rectangle(0, 0, 100, 80); // red inside a black frame: every edge is visible

    view.resize(140, 100); // larger: 20 px of white left and right, 10 above and below
    QImage image = shown(view);
    EXPECT_EQ(view.surfaceOrigin(), QPoint(20, 10));
    EXPECT_EQ(image.pixelColor(19, 50), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(20, 50), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(21, 50), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(119, 50), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(120, 50), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(70, 9), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(70, 10), QColor(Qt::black));

    view.resize(60, 40); // smaller: clipped on all sides, the frame is out of sight
    image = shown(view);
    EXPECT_EQ(view.surfaceOrigin(), QPoint(-20, -20));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(59, 39), QColor(Qt::red));
    EXPECT_EQ(canvas.width(), 100) << "resizing keeps the bitmap";
}

TEST(SurfaceView, RepaintsABurstOfDrawingAtMostEverySixteenMilliseconds)
{
    SurfaceView view(nullptr);
    view.resize(1008, 720);
    view.createSurface();
    view.show();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    view.installEventFilter(&counter);
    waitUntil([] { return false; }, 50); // the first show's paints are not counted
    counter.paints = 0;

    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < 20'000; ++i) {
        drawRobot(float(i % 50), 0, 0, 255, 0, 0, view.canvas(), 1);
        QCoreApplication::processEvents();
    }
    const qint64 ms = elapsed.elapsed();
    EXPECT_TRUE(waitUntil([&] { return counter.paints > 0; })) << "the last drawing is shown";
    EXPECT_LE(counter.paints, ms / kScreenPaceMs + 2);
}
