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
