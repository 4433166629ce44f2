// SPDX-License-Identifier: MIT
// The replay of a capture: each chunk one send at its captured time, every client from the
// start, closed after the last chunk or served again from the start.
#include "simcore/replay.h"

#include "support/temp_directory.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace vendrik::sim {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using simtest::Clock;
using simtest::TestClient;

CaptureEntry connection(std::chrono::microseconds at)
{
    return {CaptureEntryKind::Connection, at, "127.0.0.1:2222"};
}
CaptureEntry chunk(std::chrono::microseconds at, std::string bytes)
{
    return {CaptureEntryKind::Chunk, at, std::move(bytes)};
}

// A capture file of these entries in a directory of its own.
class CaptureFile {
public:
    explicit CaptureFile(const std::vector<CaptureEntry>& entries)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_TRUE(file && writeCaptureHeader(file));
        for (const CaptureEntry& entry : entries)
            EXPECT_TRUE(writeCaptureEntry(file, entry.kind, entry.at, entry.bytes));
        EXPECT_EQ(std::fclose(file), 0);
    }

    test::TempDirectory directory;
    const std::string path = "session.capture";
};

// A replay of the capture, loaded.
class RunningReplay : public simtest::RunningServer<ReplayServer> {
public:
    RunningReplay(const ReplayConfig& config, const std::vector<CaptureEntry>& entries)
        : RunningReplay(config, std::make_unique<CaptureFile>(entries))
    {}

private:
    RunningReplay(const ReplayConfig& config, std::unique_ptr<CaptureFile> file)
        : RunningServer(config, file->path)
    {
        EXPECT_TRUE(server().load(-1));
    }
};

struct Arrival {
    Clock::duration after; // the connection
    std::string bytes;
};

// Every receive of a new client until the server closes it (or kProcessPatience passes).
std::vector<Arrival> receiveAll(std::uint16_t port)
{
    const auto connected = Clock::now();
    TestClient client(port);
    EXPECT_TRUE(client.connected());
    std::vector<Arrival> arrivals;
    const auto deadline = connected + simtest::kProcessPatience;
    char buffer[1 << 16];
    while (Clock::now() < deadline) {
        pollfd p{client.fd(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(client.fd(), buffer, sizeof buffer, 0);
        if (n <= 0)
            return arrivals;
        arrivals.push_back({Clock::now() - connected, std::string(buffer, std::size_t(n))});
    }
    ADD_FAILURE() << "the replay did not close the connection";
    return arrivals;
}

TEST(Replay, EachChunkArrivesOnItsOwnAtItsCapturedTimeThenTheConnectionCloses)
{
    // Times count from the first entry; a second connection follows with its pause kept.
    const std::vector<CaptureEntry> capture = {
        connection(1000us),         chunk(1000us, "1;2;$3"), chunk(41'000us, ";4;$"),
        chunk(81'000us, "5;\0;$"s), connection(200'000us),   chunk(261'000us, "7;$"),
    };
    RunningReplay server(ReplayConfig{}, capture);
    server.start();
    for (int client = 0; client < 2; ++client) { // each from the start
        const std::vector<Arrival> arrivals = receiveAll(server.port());
        ASSERT_EQ(arrivals.size(), 4u);
        const std::pair<std::chrono::milliseconds, std::string> expected[] = {
            {0ms, "1;2;$3"}, {40ms, ";4;$"}, {80ms, "5;\0;$"s}, {260ms, "7;$"}};
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            EXPECT_EQ(arrivals[i].bytes, expected[i].second) << "chunk " << i;
            EXPECT_GE(arrivals[i].after, expected[i].first) << "chunk " << i << " came early";
        }
    }
}

TEST(Replay, SpeedZeroSendsWithoutWaitingAndALoopStartsOverWithoutClosing)
{
    const std::vector<CaptureEntry> capture = {chunk(0us, "a;$"), chunk(3'600'000'000us, "b;$")};
    ReplayConfig config;
    config.speed = 0; // an hour of capture
    RunningReplay fast(config, capture);
    fast.start();
    std::string received;
    for (const Arrival& arrival : receiveAll(fast.port()))
        received += arrival.bytes;
    EXPECT_EQ(received, "a;$b;$");

    config.speed = 1;
    config.loop = true;
    const std::vector<CaptureEntry> shortCapture = {chunk(0us, "a;$"), chunk(5'000us, "b;$")};
    RunningReplay looping(config, shortCapture);
    looping.start();
    TestClient client(looping.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.readUntil([](const std::string& text) { return text.size() >= 18; }));
    EXPECT_TRUE(client.text.starts_with("a;$b;$a;$b;$a;$b;$"));
    EXPECT_FALSE(client.closed);
}

TEST(Replay, ASpeedDividesTheCapturedTimes)
{
    const std::vector<CaptureEntry> capture = {chunk(0us, "a;$"), chunk(400'000us, "b;$")};
    ReplayConfig config;
    config.speed = 2;
    RunningReplay server(config, capture);
    server.start();
    const std::vector<Arrival> arrivals = receiveAll(server.port());
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_GE(arrivals[1].after, 200ms);
    // A pass over the capture takes half its time: what --loop waits between passes.
    EXPECT_EQ(server.server().passLength(), 200ms);
}

} // namespace
} // namespace vendrik::sim
