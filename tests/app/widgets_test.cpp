// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "interval_timer.h"
#include "memo_box.h"
#include "qt_test_support.h"
#include "robot/robot.h"
#include "screen_pace.h"
#include "surface_view.h"

using namespace vendrik;

// Exercises a periodic timer, a line box, a bitmap view and the pacing of screen updates, mostly
// through a live Qt event loop, so a QApplication must exist before the widgets are built. Tests
// that expect something to happen poll for it with a deadline, while tests that expect nothing can
// only let time pass. Those that count paints first let the initial show settle and clear the
// recorder, then draw. Three of the pacing tests replace real time with a hand-moved clock, which
// makes their limits exact to the microsecond.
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

    // The new interval arrives while the timer is on, but it is switched off before events are
    // served again, so no tick can slip in. The 30 ms wait would otherwise fit about six.
    timer.setInterval(5);
    timer.setEnabled(false);
    QTest::qWait(30);
    EXPECT_EQ(ticks, before);
}

TEST(IntervalTimer, SameValueKeepsThePeriodAndANewValueStartsAFullOne)
{
    IntervalTimer timer([] {}, 10'000);
    timer.setEnabled(true);
    // Lets more than 10 ms of the period pass first; without that, a wrongly restarted period
    // could not be told from one left running.
    EXPECT_TRUE(waitUntil([&] { return timer.remainingTimeMs() < 9'990; }));
    const auto running = timer.remainingTimeMs();

    timer.setEnabled(true);
    timer.setInterval(10'000);
    EXPECT_LE(timer.remainingTimeMs(), running) << "setting a value it has changes nothing";

    timer.setInterval(20'000);
    // The 100 ms of slack allows for a slow machine between the call and the reading.
    EXPECT_GT(timer.remainingTimeMs(), 19'900) << "a new value starts a full new period";
}

TEST(IntervalTimer, IntervalsBeyondQTimersRangeRunWithoutOverflow)
{
    int ticks = 0;
    IntervalTimer timer([&] { ++ticks; }, 40);
    timer.setEnabled(true);
    timer.setInterval(std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(timer.interval(), std::numeric_limits<std::uint32_t>::max());
    // 4294967295 ms is about twice what an int holds, and forced into one it would typically
    // become -1. The remaining time must therefore be reported in a wider type.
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
    // Read without a final flush, so the result has to include the queued lines. Of 1250 lines the
    // oldest 250 are dropped, leaving 250 to 1249.
    const QStringList lines = memo.lines();
    ASSERT_EQ(lines.size(), 1000);
    EXPECT_EQ(lines.front(), QString::number(total - MemoBox::kMaxLines));
    EXPECT_EQ(lines.back(), QString::number(total - 1));
}

TEST(MemoBox, LinesAddedInOneEventPassReachTheBoxBeforeTheThreadWaits)
{
    MemoBox memo(nullptr);
    bool added = false;
    // Adding from a zero timer puts both lines inside an event pass, as real handlers would,
    // instead of before the loop starts.
    QTimer::singleShot(0, [&] {
        memo.addLine("1 2 3");
        memo.addLine("4,5 6");
        added = true;
    });
    EXPECT_TRUE(shownBeforeTheThreadWaits([&] { return added; },
                                          [&] { return memo.toPlainText() == "1 2 3\n4,5 6"; }));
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

// Grabbing makes the widget paint itself, so call this only after reading a paint recorder. RGB32
// has no alpha, which lets pixels compare equal to opaque named colours.
QImage shown(SurfaceView& view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(SurfaceView, ShowsTheBitmapUnscaledAtTheTopLeftWhiteAroundOrClipped)
{
    QWidget window;
    SurfaceView view(&window);
    view.setGeometry(0, 0, 100, 80);
    // The bitmap takes the view's size at this moment, 100 by 80, and keeps it through the later
    // resizes.
    view.createSurface();
    PixelCanvas& canvas = view.canvas();
    canvas.setPenColor(kBlack);
    // The red byte is the lowest one in this colour format, so 0x0000FF is red, not blue.
    canvas.setBrushColor(0x0000FF);
    // Right and bottom are exclusive: the frame's last column is 99 and its last row 79.
    canvas.rectangle(0, 0, 100, 80); // red inside a black frame: every edge is visible

    view.resize(140, 100); // larger: white to the right and below, the pixels where they were
    QImage image = shown(view);
    EXPECT_EQ(view.surfaceOrigin(), QPoint(0, 0));
    EXPECT_EQ(image.pixelColor(0, 50), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(1, 50), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(99, 50), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(100, 50), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(50, 79), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(50, 80), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(139, 99), QColor(Qt::white));

    view.resize(60, 40); // smaller: clipped on the right and below
    image = shown(view);
    EXPECT_EQ(view.surfaceOrigin(), QPoint(0, 0));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black));
    // Red here proves clipping, since a bitmap scaled down to 60 by 40 would have its black corner
    // at this pixel.
    EXPECT_EQ(image.pixelColor(59, 39), QColor(Qt::red));
    EXPECT_EQ(canvas.width(), 100) << "resizing keeps the bitmap";
}

TEST(SurfaceView, RepaintsOnlyWhatADrawingChangedBeforeTheThreadWaits)
{
    const struct {
        const char* name;
        std::function<void(PixelCanvas&)> drawing;
        QRect repainted; // in the widget, whose bitmap starts at its top left
    } cases[] = {
        {"a robot",
         [](PixelCanvas& canvas) { drawRobot(0, 0, 0, 255, 0, 0, canvas, 1); },
         {390, 390, 21, 20}},
        {"a wipe", [](PixelCanvas& canvas) { clearSurface(canvas); }, {0, 0, 1008, 720}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SurfaceView view(nullptr);
        view.resize(1008, 720);
        view.createSurface();
        // Growing the widget after the bitmap exists leaves a 20 pixel margin to the right and
        // below, which even a full wipe must not repaint.
        view.resize(1028, 740);
        view.show();
        PaintRecorder recorder(view);
        ASSERT_TRUE(waitUntil([&] { return recorder.paints > 0; })) << "the first show";
        waitUntil([] { return false; }, 50); // and whatever follows it
        recorder.clear();

        bool drawn = false;
        QTimer::singleShot(0, [&] {
            test.drawing(view.canvas());
            drawn = true;
        });
        EXPECT_TRUE(
            shownBeforeTheThreadWaits([&] { return drawn; }, [&] { return recorder.paints > 0; }));
        // Compares the exact region, so repainting too much fails just as repainting too little
        // does.
        EXPECT_EQ(recorder.painted, QRegion(test.repainted));
        // Comes after the region check because the grab itself causes painting. Pixel (400, 405)
        // lies within the robot's rectangle, which spans 390 to 410 across and 390 to 409 down.
        EXPECT_EQ(shown(view).pixelColor(400, 405),
                  QColor(test.name == std::string("a robot") ? Qt::red : Qt::white));
    }
}

TEST(SurfaceView, RepaintsABurstOfDrawingAtMostEverySixteenMilliseconds)
{
    SurfaceView view(nullptr);
    view.resize(1008, 720);
    view.createSurface();
    view.show();
    PaintRecorder recorder(view);
    waitUntil([] { return false; }, 50); // the first show's paints are not counted
    recorder.clear();

    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < 20'000; ++i) {
        drawRobot(float(i % 50), 0, 0, 255, 0, 0, view.canvas(), 1);
        // Serving events after each drawing gives the view a chance to repaint every time, so only
        // its own pacing keeps the count low.
        QCoreApplication::processEvents();
    }
    const qint64 ms = elapsed.elapsed();
    EXPECT_TRUE(waitUntil([&] { return recorder.paints > 0; })) << "the last drawing is shown";
    // The 2 extra cover a paint at the very start and one after the time was taken. At a 16 ms
    // pace, a loop of 1600 ms allows 102 paints.
    EXPECT_LE(recorder.paints, ms / kScreenPaceMs + 2);
}

namespace {

// A clock that moves only when told.
struct FakeClock {
    // Starts well past the clock's zero point, so a default time point lies many periods back.
    ScreenPace::Clock::time_point now{std::chrono::hours(1)};
    std::function<ScreenPace::Clock::time_point()> reader()
    {
        // The reader points at this object, so the clock must outlive the pace using it and stay
        // where it is; the tests declare it first for that reason.
        return [this] { return now; };
    }
};

} // namespace

TEST(ScreenPace, AChangeAfterAQuietSpellIsShownWhenItsPassEnds)
{
    FakeClock clock;
    int shows = 0;
    ScreenPace pace([&] { ++shows; }, clock.reader());
    EXPECT_FALSE(pace.due()) << "nothing pending";
    pace.changed();
    pace.changed();
    EXPECT_EQ(shows, 0) << "not in the middle of the pass that changes";
    // Two changes leave a single showing pending, due at once because none came within the last
    // period.
    EXPECT_EQ(pace.due(), clock.now);
    pace.passEnded();
    EXPECT_EQ(shows, 1);
    pace.passEnded();
    EXPECT_EQ(shows, 1) << "nothing more to show";

    clock.now += ScreenPace::kPeriod;
    pace.changed();
    pace.passEnded();
    EXPECT_EQ(shows, 2) << "a period after the last showing counts as quiet";
}

TEST(ScreenPace, ChangesWithinThePeriodAreGatheredAndShownWhenItIsUp)
{
    FakeClock clock;
    int shows = 0;
    ScreenPace pace([&] { ++shows; }, clock.reader());
    pace.changed();
    pace.passEnded();
    const auto shown = clock.now;

    clock.now += std::chrono::milliseconds(5);
    for (int i = 0; i < 3; ++i) {
        pace.changed();
        pace.passEnded();
    }
    EXPECT_EQ(shows, 1);
    // The due time counts from the last showing, not from the changes 5 ms later, so further
    // changes cannot push it back.
    EXPECT_EQ(pace.due(), shown + ScreenPace::kPeriod);
    clock.now = shown + ScreenPace::kPeriod - std::chrono::microseconds(1);
    pace.passEnded();
    EXPECT_EQ(shows, 1);
    // The limit is inclusive: one microsecond earlier nothing is shown, exactly at the period it
    // is.
    clock.now = shown + ScreenPace::kPeriod;
    pace.passEnded();
    EXPECT_EQ(shows, 2) << "the burst in one showing";

    clock.now += std::chrono::milliseconds(1);
    pace.changed();
    pace.showNow();
    EXPECT_EQ(shows, 3) << "shown now when asked, whatever the pace";
    // The first call used up the pending change, so a second one has nothing to show.
    pace.showNow();
    EXPECT_EQ(shows, 3);
}

TEST(ScreenPace, AFloodIsShownAboutSixtyTimesASecondEachChangeWithinAPeriod)
{
    FakeClock clock;
    const auto start = clock.now;
    int shows = 0;
    std::optional<ScreenPace::Clock::time_point> waiting; // the oldest change not shown
    ScreenPace::Clock::duration longestWait{};
    ScreenPace pace(
        [&] {
            ++shows;
            // Reading the optional is valid only because a showing always follows a change, and
            // the loop sets it before reporting that change.
            longestWait = std::max(longestWait, clock.now - *waiting);
            waiting.reset();
        },
        clock.reader());
    // A change every 100 us for a second; a pass ends after every fifth.
    for (int i = 0; i < 10'000; ++i) {
        clock.now = start + i * std::chrono::microseconds(100);
        if (!waiting)
            waiting = clock.now;
        pace.changed();
        // Passes end every 500 us. With a 16 ms period the first showing falls at 0.4 ms, the next
        // at 16.4 ms, and so on, which makes 63 in the second.
        if (i % 5 == 4)
            pace.passEnded();
    }
    EXPECT_LE(shows, 1000 / 16 + 1) << "once in 16 ms at most";
    EXPECT_GE(shows, 1000 / 16 - 1);
    EXPECT_LE(longestWait, ScreenPace::kPeriod);
}

TEST(ScreenPace, ChangesAreShownAlsoWhenTheThreadNeverWaits)
{
    int shows = 0;
    // Uses the real clock, and the test never ends a pass itself, so the showing has to come out
    // of the events served below.
    ScreenPace pace([&] { ++shows; });
    pace.changed();
    QElapsedTimer elapsed;
    elapsed.start();
    // Events are served, but the thread never waits for them, as under a flood.
    while (shows == 0 && elapsed.elapsed() < 10'000)
        QCoreApplication::processEvents();
    EXPECT_EQ(shows, 1);
}
