// SPDX-License-Identifier: MIT
// What the robot list and its aids cost in the real window: 100 robots circling, their records
// drawn as fast as the window takes them (a wipe every 100, as the live feed wipes), the event
// loop served between bursts so that the showings, the title and the list run as they would.
// Plain (the list hidden, nothing selected, no trails) and with everything on (the list shown,
// a robot ringed and followed, 10 s trails) are taken in turn over a few rounds of the same run;
// prints the records per processor second of each way in each round, and the share the aids
// cost: the median of the rounds' shares, each from two runs a moment apart, so that the
// machine's speed drifting over the run (as a shared virtual machine's does by a third) weighs
// on both ways of a round alike.
// Then the cost of a showing with 100 robots' 10 s trails: the trails, ring and scale bar drawn
// and the bitmap repainted.
//
// Usage: robot_list_bench [--seconds S] [--rounds N]
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "drawing_aids.h"
#include "main_window.h"
#include "robot/pixel_canvas.h"
#include "robot/robot.h"
#include "robot/roster.h"
#include "robot/viewer.h"
#include "robot_list.h"
#include "session.h"
#include "surface_view.h"

using namespace vendrik;

namespace {

constexpr int kRobots = 100;
constexpr int kBurst = 500; // records between passes of the event loop

// Robot `n % 100` at its place at record `n`: circles of 5 units about centres spread over the
// drawing, at 60 records a second per robot as time goes.
robotProperties record(long n)
{
    const int tag = int(n % kRobots);
    const double seconds = double(n) / (kRobots * 60.0);
    const double angle = tag + 1.2 * seconds;
    robotProperties robot;
    robot.radius = 1;
    robot.tag = tag;
    robot.colorRed = 40 + tag * 2;
    robot.colorGreen = 200 - tag;
    robot.colorBlue = 90;
    // About the exact view's centre (10.4, -4), where robot 55 circles: followed, it keeps the
    // others about where the exact view has them, so both ways draw as much.
    robot.x = float((tag % 10 - 5) * 9 + 10.4 + 5 * std::cos(angle));
    robot.y = float((tag / 10 - 5) * 6 - 4 + 5 * std::sin(angle));
    robot.heading = float(angle + 1.5707963);
    return robot;
}

// Records drawn per second of the process's time on the processors, for `seconds`, the event
// loop served between bursts: the machine's other load does not count.
double feed(MainWindow& form, double seconds, long& next)
{
    ViewerWindow& viewer = form.session().viewer();
    QElapsedTimer elapsed;
    elapsed.start();
    const std::clock_t start = std::clock();
    long drawn = 0;
    const auto limit = std::int64_t(seconds * 1e9);
    while (elapsed.nsecsElapsed() < limit) {
        for (int i = 0; i < kBurst; ++i, ++next, ++drawn) {
            if (next % 100 == 0)
                wipeSurface(viewer);
            showRobot(viewer, record(next));
        }
        QCoreApplication::processEvents();
    }
    return double(drawn) / (double(std::clock() - start) / CLOCKS_PER_SEC);
}

// Notes the records before record `next` of the last `span` of time, as if they had come then.
void notePast(Roster& roster, long next, std::chrono::seconds span)
{
    const long count = kRobots * 60L * span.count();
    const CoarseClock::time_point start = CoarseClock::now() - span;
    for (long n = std::max(0L, next - count); n < next; ++n)
        roster.note(record(n), {start + std::chrono::nanoseconds((n - next + count) *
                                                                 1'000'000'000L / (kRobots * 60L)),
                                std::nullopt});
}

void setAids(MainWindow& form, bool on, long next)
{
    DrawingAids& aids = form.aids();
    form.setRobotListShown(on);
    aids.setTrails(on ? TrailLength::Long : TrailLength::Off);
    if (on) {
        // Trails start afresh when switched on: they are given their whole 10 s at once, or a
        // round would measure trails only as long as itself.
        notePast(*form.session().roster(), next, std::chrono::seconds(10));
        aids.follow(55);
    } else {
        aids.endFollowing();
        aids.select(std::nullopt);
        form.drawing->setView(View{});
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Short rounds taken in turn, so that the machine's other load weighs on both ways alike.
    double seconds = 1;
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    }
    QApplication application(argc, argv);
    MainWindow form;
    form.show();
    QCoreApplication::processEvents();

    long next = 0;
    feed(form, 0.5, next); // every robot listed, caches warm
    std::vector<double> plain, aided, costs;
    for (int round = 0; round < rounds; ++round) {
        setAids(form, false, next);
        plain.push_back(feed(form, seconds, next));
        setAids(form, true, next);
        aided.push_back(feed(form, seconds, next));
        costs.push_back((1 - aided.back() / plain.back()) * 100);
        std::printf("round %d: plain %.0f, with the aids %.0f records/s (%.1f %%)\n", round + 1,
                    plain.back(), aided.back(), costs.back());
    }
    std::printf("100 robots, %d rounds of %.1f s each way (medians)\n", rounds, seconds);
    std::printf("  plain:                                %10.0f records/s\n", median(plain));
    std::printf("  list + ring + follow + 10 s trails:   %10.0f records/s\n", median(aided));
    std::printf("  cost of the aids:                     %9.1f %% of records/s\n", median(costs));

    // A showing with 100 robots' 10 s trails: 10 s of records noted, then the trails drawn into
    // their layer and the bitmap painted with them, as each showing does.
    setAids(form, true, next);
    form.drawing->overlayChanged();
    while (form.drawing->showingDue())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    PixelCanvas under(form.drawing->canvas().width(), form.drawing->canvas().height());
    PixelCanvas over(under.width(), under.height());
    std::vector<double> trails, showings;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer timer;
        timer.start();
        // What a showing draws, then the bitmap painted with its layers.
        form.aids().drawUnder(under);
        trails.push_back(double(timer.nsecsElapsed()) / 1e6);
        form.aids().drawOver(over);
        form.drawing->repaint();
        showings.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("100 robots' 10 s trails: drawn in %.2f ms; with the ring, the scale bar and the "
                "repaint of the bitmap %.2f ms a showing (medians of 50)\n",
                median(trails), median(showings));
    return 0;
}
