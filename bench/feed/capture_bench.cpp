// SPDX-License-Identifier: MIT
// Playing big captures: how fast the index is built and what it holds in memory, how soon the
// first chunk shows after "play", and how long a step or a move shows its chunk.
// Usage: capture_bench FOLDER MB... (each capture is generated in FOLDER and removed afterwards).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "feed/capture.h"
#include "feed/capture_playback.h"
#include "support/heap_peak.h"
#include "support/pixel_window.h"

namespace {

using namespace vendrik;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class Quiet final : public CapturePlaybackObserver {
    void capturePlaybackChanged() override {}
    void captureRecordFailed(const std::string&) override {}
};

// A capture of a flood from the simulator: five robots a frame, 25 values a record, received
// in chunks of any size up to a receive's 4096 bytes, records split between them, 1 ms apart.
void writeCapture(const std::string& name, std::uint64_t bytes)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> place(-40, 60), heading(-3.2f, 3.2f);
    std::uniform_int_distribution<int> colour(0, 255), length(200, 4096);
    std::string stream;
    for (int i = 0; i < 20000; ++i) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "%d;%d;%d;%d;%.4f;%.4f;%.4f;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;$", i % 5,
                      colour(random), colour(random), colour(random), double(place(random)),
                      double(place(random)), double(heading(random)));
        stream += text;
    }
    std::FILE* file = std::fopen(name.c_str(), "wb");
    writeCaptureHeader(file);
    writeCaptureEntry(file, CaptureEntryKind::Connection, std::chrono::microseconds(0),
                      "localhost:2222");
    std::uint64_t written = 0, at = 0;
    std::size_t from = 0;
    while (written < bytes) {
        const std::size_t size = std::size_t(length(random));
        if (from + size > stream.size())
            from = 0;
        writeCaptureEntry(file, CaptureEntryKind::Chunk, std::chrono::microseconds(at += 1000),
                          std::string_view(stream).substr(from, size));
        from += size;
        written += size + 20;
    }
    std::fclose(file);
}

void measure(const std::string& name)
{
    const double megabytes = double(std::filesystem::file_size(name)) / 1e6;
    vendrik::test::PixelWindow window;
    Quiet quiet;
    const vendrik::test::HeapPeak heap;

    // The first chunk on the screen: opened, played as fast as it goes.
    const Clock::time_point opened = Clock::now();
    CapturePlayback playback(name, {}, window, quiet);
    playback.setSpeed(0);
    playback.play();
    while (!playback.position())
        playback.onEvent();
    const double first = millisecondsSince(opened);
    playback.pause();
    if (!playback.waitUntilIndexed(std::chrono::minutes(10))) {
        std::printf("%.0f MB: not indexed within 10 minutes\n", megabytes);
        return;
    }
    const double indexing = millisecondsSince(opened);
    const std::uint64_t chunks = playback.chunkCount();
    std::printf("%.0f MB, %llu chunks: first chunk shown after %.1f ms; indexed in %.2f s "
                "(%.0f MB/s); heap %.1f MB (%.1f bytes a chunk)\n",
                megabytes, static_cast<unsigned long long>(chunks), first, indexing / 1e3,
                megabytes / (indexing / 1e3), double(heap.growth()) / 1e6,
                double(heap.growth()) / double(chunks));

    // Moves to chunks anywhere, each until its chunk is on the screen.
    std::mt19937_64 random(5);
    std::vector<double> seeks;
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t target = random() % chunks;
        const Clock::time_point start = Clock::now();
        playback.seekToChunk(target);
        while (playback.position() != target)
            playback.onEvent();
        seeks.push_back(millisecondsSince(start));
    }
    // Steps back and forth deep in the capture.
    playback.seekToChunk(chunks - chunks / 7);
    while (playback.position() != chunks - chunks / 7)
        playback.onEvent();
    std::vector<double> back, forward;
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t target = *playback.position() - 1;
        const Clock::time_point start = Clock::now();
        playback.stepBack();
        while (playback.position() != target)
            playback.onEvent();
        back.push_back(millisecondsSince(start));
    }
    for (int i = 0; i < 200; ++i) {
        const Clock::time_point start = Clock::now();
        playback.stepForward();
        forward.push_back(millisecondsSince(start));
    }
    const auto report = [](const char* what, const std::vector<double>& times) {
        std::printf("  %-22s median %.2f ms, slowest %.2f ms (%zu)\n", what, median(times),
                    *std::max_element(times.begin(), times.end()), times.size());
    };
    report("seek to any chunk", seeks);
    report("step back", back);
    report("step forward", forward);
    std::printf("  heap after the moves %.1f MB\n", double(heap.growth()) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: capture_bench FOLDER MB...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string name = (std::filesystem::path(argv[1]) /
                                  ("vendrik-capture-bench-" + std::string(argv[i]) + ".capture"))
                                     .string();
        writeCapture(name, std::uint64_t(std::atof(argv[i]) * 1e6));
        measure(name);
        std::filesystem::remove(name);
    }
    return 0;
}
