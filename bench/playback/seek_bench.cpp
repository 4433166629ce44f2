// SPDX-License-Identifier: MIT
// Moving about in big logs: how fast the tick index is built, how long a step or a jump takes to
// show its tick, how soon the first tick shows after "play", and the index's memory per tick.
// Usage: seek_bench FOLDER MB... (each log is generated in FOLDER and removed afterwards).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "playback/controls.h"
#include "playback/tick_index.h"
#include "support/heap_peak.h"
#include "support/pixel_playback_window.h"

namespace {

using namespace vendrik;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's processor time: what the machine gives it when other programs load it.
double threadCpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A log as the simulator records one: five robots a frame, frames 1, 2, 3, ...
void writeLog(const std::string& name, std::uint64_t bytes)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> x(-40, 60), heading(-3.2f, 3.2f), shade(0, 192);
    std::vector<std::string> bodies(4096);
    for (std::string& body : bodies) {
        char text[160];
        std::snprintf(text, sizeof text,
                      " %.4f %.4f %.4f %.0f %.0f 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
                      double(x(random)), double(x(random)), double(heading(random)),
                      double(shade(random)), double(shade(random)));
        body = text;
    }
    std::ofstream out(name, std::ios::binary);
    std::string block;
    std::uint64_t written = 0;
    for (std::uint64_t record = 0; written < bytes; ++record) {
        char frame[24];
        block.append(frame, std::to_chars(frame, frame + sizeof frame, record / 5 + 1).ptr);
        block += ' ';
        block.append(frame, std::to_chars(frame, frame + sizeof frame, record % 5).ptr);
        block += bodies[record % bodies.size()];
        if (block.size() > (1 << 20)) {
            out << block;
            written += block.size();
            block.clear();
        }
    }
    out << block;
}

void warmPageCache(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {}
}

void measure(const std::string& name)
{
    const auto bytes = std::filesystem::file_size(name);
    const double megabytes = double(bytes) / 1e6;
    warmPageCache(name);

    // Indexing on this thread, the scan alone: best of three.
    double best = 1e300;
    double bestCpu = 1e300;
    for (int round = 0; round < 3; ++round) {
        const auto started = Clock::now();
        const double cpuStarted = threadCpuMilliseconds();
        auto scanner = TickScanner::open(name, PlaybackValues{});
        while (scanner->scan(~std::uint64_t{0}) == TickScanner::Progress::Going) {}
        best = std::min(best, millisecondsSince(started));
        bestCpu = std::min(bestCpu, threadCpuMilliseconds() - cpuStarted);
    }

    // The first tick after "play", while the index is built beside it.
    std::vector<double> firstTick;
    for (int round = 0; round < 5; ++round) {
        test::PixelPlaybackWindow window;
        const auto started = Clock::now();
        playLogFile(name, window.timer(), window.playbackState());
        window.tick();
        firstTick.push_back(millisecondsSince(started));
    }

    // The whole index as the window builds it, and the heap it holds at its peak.
    test::PixelPlaybackWindow window;
    PlaybackState& state = window.playbackState();
    const test::HeapPeak heap;
    const auto started = Clock::now();
    playLogFile(name, window.timer(), state);
    state.index->waitUntilIndexed(std::chrono::minutes(10));
    const double indexMs = millisecondsSince(started);
    const std::size_t ticks = state.index->size();
    const double bytesPerTick = double(heap.growth()) / double(ticks);

    // Steps to the next tick and jumps to random ones, after indexing.
    std::vector<double> steps;
    std::vector<double> jumps;
    std::mt19937 random(5);
    std::uniform_int_distribution<std::size_t> anyTick(0, ticks - 1);
    for (int round = 0; round < 200; ++round) {
        const std::size_t target = anyTick(random);
        const std::size_t linesBefore = window.lines();
        auto shown = Clock::now();
        const bool jumped = window.step(target);
        jumps.push_back(millisecondsSince(shown));
        shown = Clock::now();
        const bool stepped = window.step(std::min(target + 1, ticks - 1));
        steps.push_back(millisecondsSince(shown));
        if (!jumped || !stepped || window.lines() < linesBefore + 2) {
            std::fprintf(stderr, "a step or a jump did not show its tick\n");
            std::exit(1);
        }
    }

    std::printf("%.0f MB, %zu ticks: index %.0f MB/s (scan alone, best of 3; %.0f MB/s of its "
                "processor time; in the background %.0f MB/s), step %.3f ms, jump %.3f ms "
                "(medians of 200), first tick %.2f ms (median of 5), index heap %.2f B/tick\n",
                megabytes, ticks, megabytes / (best / 1000), megabytes / (bestCpu / 1000),
                megabytes / (indexMs / 1000), median(steps), median(jumps), median(firstTick),
                bytesPerTick);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: seek_bench FOLDER MB...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string name = (std::filesystem::path(argv[1]) /
                                  ("vendrik-seek-bench-" + std::string(argv[i]) + ".log"))
                                     .string();
        writeLog(name, std::uint64_t(std::atof(argv[i]) * 1e6));
        measure(name);
        std::filesystem::remove(name);
    }
    return 0;
}
