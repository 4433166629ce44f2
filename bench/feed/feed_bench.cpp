// SPDX-License-Identifier: MIT
// Speed of the live feed: reading values, handling a record, whole runs over loopback, and a
// flood recorded in "data.txt" on tmpfs and on disk beside what those file systems take.
//
// Usage: feed_bench [--benchmark_filter=Recording|WriteBlocks]
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <poll.h>

#include <benchmark/benchmark.h>

#include "feed/live_feed.h"
#include "feed/records.h"
#include "robot/pixel_canvas.h"
#include "robot/recent_records.h"
#include "robot/robot.h"
#include "support/loopback.h"
#include "support/pixel_window.h"

// Allocations made on a thread that asked to be counted.
namespace {
thread_local bool countAllocations = false;
thread_local long allocations = 0;
} // namespace

// GCC takes the malloc/free pair below for a mismatch with the operator new it replaces.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (countAllocations)
        ++allocations;
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace vendrik {
namespace {

// Robots as a simulator sends them: colours, a position and heading with decimals, carried
// integers, two flags.
std::vector<std::string> typicalRecords()
{
    std::vector<std::string> records;
    for (int i = 0; i < 16; ++i) {
        const std::string x = std::to_string(i * 3 - 20) + ".25";
        const std::string y = "-" + std::to_string(i) + ".5";
        records.push_back("17;" + std::to_string(i * 15) + ";128;64;" + x + ";" + y +
                          ";1.5707963;12;7;3;0;250;-1;0;42;0;0;0;0;0;0;0;0;1;0;");
    }
    return records;
}

// A live feed's run in a window without a screen (no events), which keeps the recent records as
// the real window does.
class BenchRun final : private LiveFeedObserver {
public:
    BenchRun() { window_.recentInUse = &recent_; }

    // A run from the start to its end, the feed driven as an event loop drives it, waiting with
    // poll().
    void run(const std::string& host, std::int32_t port)
    {
        feed_.start(host, port);
        while (feed_.runActive()) {
            const FeedWait wait = feed_.wait();
            pollfd polled{wait.fd, short(wait.what == SocketWait::Readable ? POLLIN : POLLOUT), 0};
            if (wait.fd >= 0)
                ::poll(&polled, 1, -1);
            feed_.onEvent();
        }
    }
    LiveFeed& feed() { return feed_; }

private:
    void feedStatusChanged() override {}
    void feedFailed(const std::string& message) override
    {
        std::fprintf(stderr, "the run failed: %s\n", message.c_str());
    }

    test::PixelWindow window_;
    RecentRecords recent_;
    LiveFeed feed_{{}, window_, *this};
};

// A record's way through the live feed, drawn in the window: with the argument 1 it is noted among
// the recent records as well, as in the real window, with 0 not, so that the cost shows.
void BM_ParseFillDraw(benchmark::State& state)
{
    const std::vector<std::string> records = typicalRecords();
    test::PixelWindow window;
    RecentRecords recent;
    if (state.range(0) != 0)
        window.recentInUse = &recent;
    std::array<float, 32> values{};
    robotProperties robot;
    std::size_t i = 0;
    for (auto _ : state) {
        parseValues(values, records[i++ % records.size()]);
        fillRobotFromValues(robot, values);
        showRobot(window, robot);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseFillDraw)->Arg(0)->Arg(1)->Repetitions(9)->ReportAggregatesOnly(true);

// The feed's own share of the above.
void BM_ParseValues(benchmark::State& state)
{
    const std::vector<std::string> records = typicalRecords();
    std::array<float, 32> values{};
    std::size_t i = 0;
    for (auto _ : state) {
        parseValues(values, records[i++ % records.size()]);
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseValues);

void BM_ToNumber(benchmark::State& state)
{
    const std::vector<std::string> texts = {"123.456", "-0.5",   "3e2",       "255",
                                            "12.75",   "-40.05", "1.5707963", "0"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& text : texts)
            benchmark::DoNotOptimize(toNumber(text));
    }
    for (const std::string& text : texts)
        bytes += text.size();
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
    state.SetItemsProcessed(std::int64_t(texts.size()) * state.iterations());
}
BENCHMARK(BM_ToNumber);

// `count` typical records, each ended by "$", as a server sends them.
std::string payloadOf(std::int64_t count)
{
    const std::vector<std::string> records = typicalRecords();
    std::string payload;
    for (std::int64_t i = 0; i < count; ++i)
        payload += records[std::size_t(i) % records.size()] + "$";
    return payload;
}

// A fresh folder that is the working directory, where "data.txt" goes, for the object's life.
class ScratchFolder {
public:
    explicit ScratchFolder(std::filesystem::path path)
        : previous_(std::filesystem::current_path()), path_(std::move(path))
    {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        std::filesystem::current_path(path_);
    }
    ~ScratchFolder()
    {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

private:
    std::filesystem::path previous_, path_;
};

// Whole runs: a server on 127.0.0.1 sends `state.range(0)` records and closes; the run
// receives, draws and records them in "data.txt" (in a scratch directory), and with
// `state.range(1)` also captures every receive, as --capture does.
void BM_LiveFeedRun(benchmark::State& state)
{
    const std::string payload = payloadOf(state.range(0));
    test::LoopbackServer server;
    const ScratchFolder scratch(std::filesystem::temp_directory_path() / "vendrik-feed-bench");

    BenchRun feedRun;
    if (state.range(1) != 0)
        feedRun.feed().setCapturePath("bench.capture");
    long runAllocations = 0;
    for (auto _ : state) {
        server.serve([&](int connection) { test::sendAll(connection, payload); });
        countAllocations = true;
        allocations = 0;
        feedRun.run("127.0.0.1", server.port());
        runAllocations = allocations;
        countAllocations = false;
        server.join();
    }
    state.SetItemsProcessed(state.range(0) * state.iterations());
    state.counters["allocations_per_run"] = double(runAllocations);
    state.counters["data_txt_MB"] = double(std::filesystem::file_size("data.txt")) / 1e6;
}
BENCHMARK(BM_LiveFeedRun)
    ->ArgNames({"records", "capture"})
    ->Args({1000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// Where "data.txt" goes in BM_Recording and where BM_WriteBlocks writes.
enum RecordingPlace : std::int64_t { kNowhere, kTmpfs, kDisk };

std::filesystem::path folderFor(std::int64_t place)
{
    // /dev/shm is a tmpfs on Linux; the temporary folder is taken for a disk.
    return place == kTmpfs ? std::filesystem::path("/dev/shm")
                           : std::filesystem::temp_directory_path();
}

// A flood recorded: a server on 127.0.0.1 sends `state.range(1)` records as fast as loopback
// takes them, and the run records "data.txt" on tmpfs, on disk or nowhere (a folder of that name
// stands in its way), so that the recording's cost shows beside the run without it. Each
// receive is at most a chunk, so every record writes the rest of its receive again: about 2 KB
// a record.
void BM_Recording(benchmark::State& state)
{
    const std::string payload = payloadOf(state.range(1));
    test::LoopbackServer server;
    const ScratchFolder scratch(folderFor(state.range(0)) / "vendrik-recording-bench");
    if (state.range(0) == kNowhere)
        std::filesystem::create_directory("data.txt");

    BenchRun feedRun;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        server.serve([&](int connection) { test::sendAll(connection, payload); });
        feedRun.run("127.0.0.1", server.port());
        server.join();
        state.PauseTiming();
        std::error_code error;
        bytes += std::filesystem::is_regular_file("data.txt")
                     ? std::filesystem::file_size("data.txt")
                     : 0;
        // Gigabytes at full speed: gone before the next run.
        if (state.range(0) != kNowhere)
            std::filesystem::remove("data.txt", error);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.range(1) * state.iterations());
    state.SetBytesProcessed(std::int64_t(bytes));
    state.counters["data_txt_bytes_per_record"] =
        double(bytes) / double(state.range(1) * state.iterations());
}
BENCHMARK(BM_Recording)
    ->ArgNames({"place", "records"})
    ->Args({kNowhere, 500000})
    ->Args({kTmpfs, 500000})
    ->Args({kDisk, 500000})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the file systems above take as `dd bs=1M` writes: 1 MiB blocks, `state.range(1)` MiB in
// all, into a new file (no sync, as the recording does none).
void BM_WriteBlocks(benchmark::State& state)
{
    const auto name = folderFor(state.range(0)) / "vendrik-write-blocks-bench";
    const std::vector<char> block(std::size_t{1} << 20, 'x');
    for (auto _ : state) {
        std::FILE* file = std::fopen(name.c_str(), "wb");
        if (!file) {
            state.SkipWithError("cannot create the file");
            return;
        }
        std::setvbuf(file, nullptr, _IONBF, 0);
        for (std::int64_t i = 0; i < state.range(1); ++i)
            std::fwrite(block.data(), 1, block.size(), file);
        std::fclose(file);
        state.PauseTiming();
        std::filesystem::remove(name);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.range(1) * std::int64_t(block.size()) * state.iterations());
}
BENCHMARK(BM_WriteBlocks)
    ->ArgNames({"place", "MiB"})
    ->Args({kTmpfs, 1024})
    ->Args({kDisk, 1024})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace vendrik
