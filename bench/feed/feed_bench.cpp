// SPDX-License-Identifier: MIT
// Speed of the live feed: reading values, handling a record, and whole runs over loopback.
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

// The window of a run without a screen: no events.
class BenchWindow final : public ViewerWindow, private LiveFeedObserver {
public:
    // Keeping the recent records, as the real window does, or not.
    explicit BenchWindow(bool keepRecentRecords) : keepRecentRecords_(keepRecentRecords) {}

    Canvas& canvas() override { return canvas_; }
    const View& view() const override { return view_; }
    RecentRecords* recentRecords() override { return keepRecentRecords_ ? &recent_ : nullptr; }
    bool memoryOn() const override { return false; }
    void processPendingEvents() override {}
    bool stopRequested() const override { return false; }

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

    PixelCanvas canvas_{1008, 720};
    bool keepRecentRecords_;
    View view_;
    RecentRecords recent_;
    LiveFeed feed_{{}, *this, *this};
};

// A record's way through the live feed, drawn in the window: with the argument 1 it is noted among
// the recent records as well, as in the real window, with 0 not, so that the cost shows.
void BM_ParseFillDraw(benchmark::State& state)
{
    const std::vector<std::string> records = typicalRecords();
    BenchWindow window(state.range(0) != 0);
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

// Whole runs: a server on 127.0.0.1 sends `state.range(0)` records and closes; the run
// receives, draws and records them in "data.txt" (in a scratch directory), and with
// `state.range(1)` also captures every receive, as --capture does.
void BM_LiveFeedRun(benchmark::State& state)
{
    const std::vector<std::string> records = typicalRecords();
    std::string payload;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        payload += records[std::size_t(i) % records.size()] + "$";

    test::LoopbackServer server;
    const auto previous = std::filesystem::current_path();
    const auto scratch = std::filesystem::temp_directory_path() / "vendrik-feed-bench";
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);

    BenchWindow window(true);
    if (state.range(1) != 0)
        window.feed().setCapturePath("bench.capture");
    long runAllocations = 0;
    for (auto _ : state) {
        server.serve([&](int connection) { test::sendAll(connection, payload); });
        countAllocations = true;
        allocations = 0;
        window.run("127.0.0.1", server.port());
        runAllocations = allocations;
        countAllocations = false;
        server.join();
    }
    state.SetItemsProcessed(state.range(0) * state.iterations());
    state.counters["allocations_per_run"] = double(runAllocations);
    state.counters["data_txt_MB"] = double(std::filesystem::file_size("data.txt")) / 1e6;

    std::filesystem::current_path(previous);
    std::filesystem::remove_all(scratch);
}
BENCHMARK(BM_LiveFeedRun)
    ->ArgNames({"records", "capture"})
    ->Args({1000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vendrik
