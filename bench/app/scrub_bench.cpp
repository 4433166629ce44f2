// SPDX-License-Identifier: MIT
// A drag along the playback bar's scrubber across a large log, in the real window: the pointer
// moves a pixel every 8 ms (a mouse's pace) from the first tick to the last. Prints how many
// ticks reached the screen a second and the slowest showing: the time from a move of the
// pointer to the first tick shown at or past the one under it. Argument: the log's size in MB
// (default 1024).
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "main_window.h"
#include "playback/playback.h"
#include "playback_bar.h"
#include "session.h"

namespace {

// Ticks of four robots each, frame after frame, until the log holds `bytes`.
void writeLog(const QString& path, std::uint64_t bytes)
{
    std::ofstream log(path.toStdString(), std::ios::binary);
    std::string chunk;
    std::uint64_t written = 0;
    for (long frame = 1; written < bytes; ++frame) {
        for (int robot = 0; robot < 4; ++robot)
            chunk += std::to_string(frame) + ' ' + std::to_string(robot) + ' ' +
                     std::to_string(frame % 90 - 35) + ".25 " + std::to_string(robot * 10 - 20) +
                     ".5 0.785 20 40 1 2 3 4 5 6 7 8 0 0 0 0 0 0 0 0 0 0\n";
        if (chunk.size() > (1 << 20)) {
            log << chunk;
            written += chunk.size();
            chunk.clear();
        }
    }
    log << chunk;
}

void sendMouse(QWidget* to, QEvent::Type type, int x)
{
    const QPointF local(x, to->height() / 2);
    QMouseEvent event(type, local, to->mapToGlobal(local), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(to, &event);
}

} // namespace

int main(int argc, char* argv[])
{
    using Clock = std::chrono::steady_clock;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    QApplication application(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("large.log");
    writeLog(path, megabytes << 20);

    vendrik::MainWindow form;
    form.show();
    vendrik::Session& session = form.session();
    session.setInterval(3'600'000); // nothing plays but the drag
    session.chooseLog(path);
    session.play();
    QElapsedTimer indexing;
    indexing.start();
    while (!session.playback().index->indexed()) {
        session.playback().index->waitUntilIndexed(std::chrono::milliseconds(100));
        QCoreApplication::processEvents();
    }
    form.playbackBar->refresh();
    const std::size_t ticks = session.playback().index->size();
    std::printf("log: %llu MB, %zu ticks, indexed in %.1f s\n",
                static_cast<unsigned long long>(megabytes), ticks,
                double(indexing.elapsed()) / 1000);

    vendrik::TickScrubber* track = form.playbackBar->scrubber;
    struct Move {
        Clock::time_point at;
        int tick;
        bool alreadyShown; // the tick under the pointer, or one past it, was on the screen
    };
    struct Showing {
        Clock::time_point at;
        std::size_t tick;
    };
    std::vector<Move> moves;
    std::vector<Showing> showings;
    std::optional<std::size_t> shown;
    const auto note = [&] {
        const std::optional<std::size_t> now = vendrik::currentTick(session.playback());
        if (now && now != shown)
            showings.push_back({Clock::now(), *now + 1});
        shown = now;
    };
    constexpr auto kMovePace = std::chrono::milliseconds(8);
    const Clock::time_point start = Clock::now();
    sendMouse(track, QEvent::MouseButtonPress, 0);
    const auto moved = [&](int x) {
        const int tick = track->tickAt({x, track->height() / 2});
        moves.push_back({Clock::now(), tick, shown && *shown + 1 >= std::size_t(tick)});
    };
    moved(0);
    for (int x = 1; x < track->width(); ++x) {
        const Clock::time_point due = start + x * kMovePace;
        while (Clock::now() < due) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            note();
        }
        sendMouse(track, QEvent::MouseMove, x);
        moved(x);
        note();
    }
    sendMouse(track, QEvent::MouseButtonRelease, track->width() - 1);
    const Clock::time_point released = Clock::now();
    while (shown != std::size_t(moves.back().tick - 1) &&
           Clock::now() - released < std::chrono::seconds(10)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        note();
    }
    const double seconds = std::chrono::duration<double>(released - start).count();

    // Each move's wait: until a tick at or past the one under the pointer was shown.
    double slowest = 0;
    std::size_t unshown = 0;
    for (const Move& move : moves) {
        if (move.alreadyShown)
            continue;
        const auto reached = std::find_if(showings.begin(), showings.end(), [&](const Showing& s) {
            return s.at >= move.at && s.tick >= std::size_t(move.tick);
        });
        if (reached == showings.end()) {
            ++unshown;
            continue;
        }
        slowest = std::max(
            slowest, std::chrono::duration<double, std::milli>(reached->at - move.at).count());
    }
    std::printf("drag across %d px in %.2f s: %zu moves, %zu ticks shown = %.1f showings/s\n",
                track->width(), seconds, moves.size(), showings.size(),
                double(showings.size()) / seconds);
    std::printf("slowest showing: %.1f ms after its move (target 20 ms); moves never shown: %zu\n",
                slowest, unshown);
    return 0;
}
