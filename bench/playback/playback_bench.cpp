// SPDX-License-Identifier: MIT
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "playback/controls.h"
#include "playback/echo.h"
#include "playback/log_file.h"
#include "playback/playback.h"
#include "support/pixel_playback_window.h"

namespace {

using namespace vendrik;

// Fixed notation without an exponent. to_chars writes no terminating null, so the string is built
// from the end pointer it returns. The values passed here stay within 1000 in size, so even
// "-1000.00" leaves most of the 32 characters free.
std::string formatted(float value, int decimals)
{
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

// A log of `records` records that all carry frame 7, so that one tick reads the whole file:
// robots on the surface, colours, and the uninterpreted values as short decimals.
const std::string& logFile(int records)
{
    // The last log written is kept between calls: the same count returns at once, while another
    // count rewrites the file under the same name. Only one log exists at a time, so a caller must
    // finish with it before asking for another size.
    static std::string name;
    static int written = 0;
    if (written != records) {
        name = (std::filesystem::temp_directory_path() /
                ("vendrik-playback-bench-" + std::to_string(::getpid()) + ".txt"))
                   .string();
        // Seeded anew for each log, so a given count gives the same records again.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> x(-40, 60), y(-40, 31), heading(-3.2f, 3.2f),
            shade(0, 192), other(-1000, 1000);
        std::ofstream out(name, std::ios::binary);
        std::string line;
        for (int i = 0; i < records; ++i) {
            line = "7 " + std::to_string(i % 20) + ' ' + formatted(x(random), 3) + ' ' +
                   formatted(y(random), 3) + ' ' + formatted(heading(random), 4) + ' ' +
                   formatted(shade(random), 1) + ' ' + formatted(shade(random), 1);
            // Seven values are already on the line (frame, robot, position, heading, two shades),
            // so filling starts at index 7 and brings the record to kPlaybackRecordSize values.
            for (int k = 7; k < kPlaybackRecordSize; ++k)
                line += ' ' + formatted(other(random), 2);
            line += '\n';
            out << line;
        }
        written = records;
        // Constructed after `name` and therefore destroyed before it at exit, so the destructor
        // can still read the path. Being static, it is set up once however often the log is
        // rewritten.
        static const struct Cleanup {
            ~Cleanup() { std::filesystem::remove(name); }
        } cleanup;
    }
    return name;
}

// A high-water mark that never falls, in kilobytes on Linux.
long peakResidentKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One tick that reads, echoes and draws a whole log: the records per second, and how much the
// process's peak memory grew while the log played.
void tickThroughLog(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const std::string& name = logFile(records);
    test::PixelPlaybackWindow window;
    // Taken after the log is written and the window built, so their memory does not count as
    // growth. Playing shows up only where it exceeds the highest peak so far.
    const long peakBefore = peakResidentKilobytes();
    for (auto _ : state) {
        window.resetState();
        playLogFile(name, window.timer(), window.playbackState());
        window.tick();
        // All records share one frame, so a single tick must exhaust the log, leaving no open file
        // and a stopped timer.
        if (window.playbackState().playbackFile || window.timer().enabled())
            state.SkipWithError("the tick did not reach the end of the log");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * records);
    state.counters["records/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * records, benchmark::Counter::kIsRate);
    state.counters["peak_growth_kB"] = static_cast<double>(peakResidentKilobytes() - peakBefore);
    // Lines add up over the iterations: three passes over 100'000 records must give 300'000.
    if (window.lines() !=
        static_cast<std::size_t>(state.iterations()) * static_cast<std::size_t>(records))
        state.SkipWithError("not every record was echoed once");
}
// The smaller log runs first, since the peak reached by the larger one would hide its growth.
BENCHMARK(tickThroughLog)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Values as a log holds them: positions and headings with a few decimals, colours, counters,
// and some of every magnitude.
std::vector<float> echoSamples()
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> wide(-1000, 1000);
    std::uniform_int_distribution<int> exponent(-40, 38);
    std::vector<float> values;
    for (int i = 0; i < 4096; ++i) {
        switch (i % 4) {
        case 0: values.push_back(static_cast<float>(i % 500)); break;
        // Going through text and back gives the float a reader gets from a short decimal, such as
        // 123.457.
        case 1: values.push_back(std::stof(formatted(wide(random), 3))); break;
        case 2: values.push_back(std::stof(formatted(wide(random), 1))); break;
        default:
            // Exponents from -40 to 38 reach from subnormal floats up to products beyond float's
            // range, which become infinity.
            values.push_back(wide(random) * std::pow(10.0f, static_cast<float>(exponent(random))));
            break;
        }
    }
    return values;
}

void echoNumber(benchmark::State& state)
{
    const std::vector<float> values = echoSamples();
    std::string out;
    std::size_t i = 0;
    for (auto _ : state) {
        // Clearing keeps the capacity in practice, so later rounds time the formatting and not
        // allocation.
        out.clear();
        appendEchoNumber(out, values[i], ".");
        benchmark::DoNotOptimize(out.data());
        i = (i + 1) % values.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(echoNumber);

// The C library's nearest format, for scale (it rounds halves to even and writes "E-07").
void printfG15ForComparison(benchmark::State& state)
{
    const std::vector<float> values = echoSamples();
    char out[64];
    std::size_t i = 0;
    for (auto _ : state) {
        std::snprintf(out, sizeof out, "%.15G", static_cast<double>(values[i]));
        benchmark::DoNotOptimize(out);
        i = (i + 1) % values.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(printfG15ForComparison);

// Reading alone: numbers per second through readValues, 25 at a time.
void readLog(benchmark::State& state)
{
    const int records = 100'000;
    const std::string& name = logFile(records);
    std::array<float, kPlaybackRecordSize> values{};
    for (auto _ : state) {
        // Opened again for each pass, because the inner loop reads until readValues returns 0 at
        // the end; the opening is part of the time.
        auto file = LogFile::open(name);
        while (readValues(*file, kPlaybackRecordSize, values.data()) != 0) {}
        benchmark::DoNotOptimize(values.data());
    }
    // Counts numbers, not records: 100'000 records of 25 make 2'500'000 a pass. The product is
    // 64-bit from its first factor, as 1000 passes would already overflow an int.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * records *
                            kPlaybackRecordSize);
}
BENCHMARK(readLog)->Unit(benchmark::kMillisecond);

} // namespace
