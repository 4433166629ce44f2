// SPDX-License-Identifier: MIT
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#ifdef VENDRIK_BENCH_QPAINTER
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#endif

#include <benchmark/benchmark.h>

#include "robot/pixel_canvas.h"
#include "robot/recent_records.h"
#include "robot/robot.h"
#include "robot/roster.h"
#include "robot/viewer.h"
#include "support/pixel_window.h"

namespace {

using namespace vendrik;

constexpr int kWidth = 1008;
constexpr int kHeight = 720;
constexpr int kRepetitions = 15;

struct Pose {
    float x, y, heading;
    std::uint8_t red, green, blue;
};

// Robots anywhere on the surface: pixel = world * 10 + 400 lies in 0..1007 x 0..719.
const std::vector<Pose>& poses()
{
    static const std::vector<Pose> all = [] {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> x(-40.0f, 60.0f), y(-40.0f, 31.0f),
            heading(-3.2f, 3.2f);
        std::uniform_int_distribution<int> byte(0, 255);
        std::vector<Pose> result(4096);
        for (Pose& pose : result)
            pose = {x(random),
                    y(random),
                    heading(random),
                    std::uint8_t(byte(random)),
                    std::uint8_t(byte(random)),
                    std::uint8_t(byte(random))};
        return result;
    }();
    return all;
}

void drawRobotOnPixelCanvas(benchmark::State& state)
{
    PixelCanvas canvas(kWidth, kHeight);
    const std::vector<Pose>& all = poses();
    std::size_t i = 0;
    for (auto _ : state) {
        const Pose& p = all[i++ % all.size()];
        benchmark::DoNotOptimize(
            drawRobot(p.x, p.y, p.heading, p.red, p.green, p.blue, canvas, 1.0f));
    }
    benchmark::DoNotOptimize(canvas.bits());
}
BENCHMARK(drawRobotOnPixelCanvas)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void clearSurfaceOnPixelCanvas(benchmark::State& state)
{
    PixelCanvas canvas(kWidth, kHeight);
    for (auto _ : state) {
        // A diagonal touches every row and column, so each wipe repaints the whole surface.
        canvas.moveTo(0, 0);
        canvas.lineTo(kWidth, kHeight);
        clearSurface(canvas);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(canvas.bits());
}
BENCHMARK(clearSurfaceOnPixelCanvas)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// What each drawn record costs on top of its drawing: the clock read and the copy into the ring
// of recent records.
void noteRecentRecord(benchmark::State& state)
{
    RecentRecords recent;
    robotProperties robot;
    const std::vector<Pose>& all = poses();
    std::size_t i = 0;
    for (auto _ : state) {
        const Pose& p = all[i++ % all.size()];
        robot.x = p.x;
        robot.y = p.y;
        recent.add(robot, RecentRecords::Clock::now());
    }
    benchmark::DoNotOptimize(recent.count());
}
BENCHMARK(noteRecentRecord)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// A feed of 100 robots at 60 records a second each, every robot circling at 60 pixels a second
// about its own centre, as the records a live feed of `seconds` brings, 1/6000 s apart.
constexpr int kFeedRobots = 100;
constexpr int kRecordsPerRobotSecond = 60;
const CoarseClock::time_point kFeedStart{std::chrono::hours(1)};

CoarseClock::time_point feedTime(std::int64_t record)
{
    return kFeedStart + std::chrono::nanoseconds(record * 1'000'000'000 /
                                                 (kFeedRobots * kRecordsPerRobotSecond));
}

robotProperties feedRecord(std::int64_t record)
{
    const Pose& centre = poses()[std::size_t(record % kFeedRobots)];
    const double seconds = double(record) / (kFeedRobots * kRecordsPerRobotSecond);
    // 5 units about the centre at 1.2 rad/s: 6 units, 60 pixels, a second.
    const double angle = centre.heading + 1.2 * seconds;
    robotProperties robot;
    robot.radius = 1;
    robot.tag = std::int32_t(record % kFeedRobots);
    robot.colorRed = centre.red;
    robot.colorGreen = centre.green;
    robot.colorBlue = centre.blue;
    robot.x = float(centre.x + 5 * std::cos(angle));
    robot.y = float(centre.y + 5 * std::sin(angle));
    robot.heading = float(angle + 1.5707963);
    return robot;
}

// What listing robots and keeping their trails costs on each record: the roster's lookup and
// the trail's sample, for 100 robots, trails off, 2 s and 10 s.
void noteInRoster(benchmark::State& state)
{
    Roster roster;
    roster.setTrailLength(TrailLength(state.range(0)));
    std::vector<robotProperties> feed;
    for (std::int64_t i = 0; i < kFeedRobots * 64; ++i)
        feed.push_back(feedRecord(i));
    std::int64_t n = 0;
    for (auto _ : state) {
        robotProperties& robot = feed[std::size_t(n % std::int64_t(feed.size()))];
        benchmark::DoNotOptimize(roster.hidden(robot.tag));
        roster.note(robot, {feedTime(n), std::nullopt});
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(noteInRoster)
    ->ArgName("trail")
    ->Arg(int(TrailLength::Off))
    ->Arg(int(TrailLength::Short))
    ->Arg(int(TrailLength::Long))
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// The whole per-record path, drawing included, without and with the roster keeping 10 s trails:
// the records a second that the list and the trails cost.
void showRecord(benchmark::State& state)
{
    // Keeping recent records as the real window does, and a roster if asked.
    test::PixelWindow window;
    RecentRecords recent;
    Roster roster;
    roster.setTrailLength(TrailLength::Long);
    window.recentInUse = &recent;
    window.rosterInUse = state.range(0) != 0 ? &roster : nullptr;
    std::vector<robotProperties> feed;
    for (std::int64_t i = 0; i < kFeedRobots * 64; ++i)
        feed.push_back(feedRecord(i));
    std::size_t n = 0;
    for (auto _ : state) {
        const robotProperties& robot = feed[n++ % feed.size()];
        if (n % 100 == 0)
            wipeSurface(window);
        showRobot(window, robot);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(showRecord)
    ->ArgName("roster")
    ->Arg(0)
    ->Arg(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Redrawing every trail, as after a zoom or at each showing: 100 robots after 10 s of the feed.
void redrawTrails(benchmark::State& state)
{
    Roster roster;
    roster.setTrailLength(TrailLength(state.range(0)));
    const std::int64_t records = std::int64_t(kFeedRobots) * kRecordsPerRobotSecond * 10;
    for (std::int64_t i = 0; i < records; ++i)
        roster.note(feedRecord(i), {feedTime(i), std::nullopt});
    PixelCanvas canvas(kWidth, kHeight);
    for (auto _ : state) {
        roster.drawTrails(canvas, View{}, feedTime(records - 1));
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(canvas.bits());
}
BENCHMARK(redrawTrails)
    ->ArgName("trail")
    ->Arg(int(TrailLength::Short))
    ->Arg(int(TrailLength::Long))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

#ifdef VENDRIK_BENCH_QPAINTER
int toPixel(double world) { return int(std::trunc(world * 10.0 + 400.0)); }

// The same robot through QPainter: a filled ellipse with a 1-pixel black outline and a line.
void drawRobotWithQPainter(benchmark::State& state)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 1));
    const std::vector<Pose>& all = poses();
    std::size_t i = 0;
    for (auto _ : state) {
        const Pose& p = all[i++ % all.size()];
        const int x1 = toPixel(p.x - 1.0), y1 = toPixel(p.y - 1.0);
        const int x2 = toPixel(p.x + 1.0), y2 = toPixel(p.y + 1.0);
        painter.setBrush(QColor(p.red, p.green, p.blue));
        painter.setPen(Qt::black);
        // QPainter outlines a QRect one pixel beyond its width and height.
        painter.drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
        painter.drawLine(toPixel(p.x), toPixel(p.y), toPixel(p.x + std::cos(double(p.heading))),
                         toPixel(p.y + std::sin(double(p.heading))));
    }
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
}
BENCHMARK(drawRobotWithQPainter)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
#endif

} // namespace
