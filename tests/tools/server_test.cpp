#include "simcore/server.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>

namespace vendrik::sim {
namespace {

using simtest::TestClient;

using RunningServer = simtest::RunningServer<FeedServer>;

// Everything one client receives from a timed run that starts with the client connected.
std::string receiveTimedRun(const ServerConfig& config, FrameSource& source)
{
    RunningServer server(config, source);
    TestClient client(server.port());
    EXPECT_TRUE(client.connected());
    server.start();
    EXPECT_TRUE(client.readToEnd());
    server.awaitEnd();
    return client.text;
}

TEST(SimServer, EveryClientGetsWholeRecordsOfTwentyFiveValuesFromAFrameStart)
{
    Fleet fleet(5, 1);
    ServerConfig config;
    config.framesPerSecond = 200;
    RunningServer server(config, fleet);
    server.start();
    TestClient first(server.port()), second(server.port());
    ASSERT_TRUE(first.connected() && second.connected());
    for (TestClient* client : {&first, &second}) {
        ASSERT_TRUE(client->readUntil(
            [](const std::string& text) { return simtest::countRecords(text) >= 100; }));
        const auto records = simtest::parseLiveRecords(client->text);
        EXPECT_TRUE(simtest::wholeFrames(records, 5));
        for (const auto& record : records) {
            EXPECT_TRUE(record.values[4] >= kVisibleArea.minX &&
                        record.values[4] <= kVisibleArea.maxX);
            EXPECT_TRUE(record.values[5] >= kVisibleArea.minY &&
                        record.values[5] <= kVisibleArea.maxY);
        }
    }
    server.stop();
    for (TestClient* client : {&first, &second}) {
        ASSERT_TRUE(client->readToEnd());
        EXPECT_EQ(client->text.back(), '$') << "the stop cut a record";
    }
}

TEST(SimServer, ASlowClientHoldsUpNobodyAndLosesOnlyWholeRecords)
{
    Fleet fleet(5, 2);
    ServerConfig config;
    config.framesPerSecond = 0; // flood
    config.stopGraceSeconds = 20;
    RunningServer server(config, fleet);
    TestClient slow(server.port(), 4096), fast(server.port());
    ASSERT_TRUE(slow.connected() && fast.connected());
    server.start();

    // Far more than the slow client's buffers can hold, in the server and the kernel.
    constexpr std::size_t kFastBytes = 32u << 20;
    ASSERT_TRUE(fast.readUntil([](const std::string& text) { return text.size() >= kFastBytes; }))
        << "the fast client was held up";
    // The slow client now reads far past what was queued for it while it
    // stalled, so that any half record queued then would reach it.
    std::thread fastReader([&] { EXPECT_TRUE(fast.readToEnd()); });
    EXPECT_TRUE(slow.readUntil([](const std::string& text) { return text.size() >= 16u << 20; }));
    // Both read on while the server stops, so both can take the record in flight.
    std::thread slowReader([&] { EXPECT_TRUE(slow.readToEnd()); });
    server.stop();
    slowReader.join();
    fastReader.join();

    EXPECT_EQ(slow.text.back(), '$');
    EXPECT_TRUE(simtest::wholeFrames(simtest::parseLiveRecords(slow.text), 5));
    EXPECT_EQ(fast.text.back(), '$');
    EXPECT_LT(slow.text.size(), fast.text.size()) << "the slow client lost nothing";
}

// Records a second that a new client gets over `window`, counted from its first record.
double recordsPerSecond(std::uint16_t port, std::chrono::milliseconds window)
{
    TestClient reader(port);
    EXPECT_TRUE(reader.connected());
    EXPECT_TRUE(
        reader.readUntil([](const std::string& text) { return simtest::countRecords(text) > 0; }));
    const std::size_t first = simtest::countRecords(reader.text);
    const auto begin = simtest::Clock::now();
    reader.readUntil([](const std::string&) { return false; }, window);
    const std::chrono::duration<double> spent = simtest::Clock::now() - begin;
    return static_cast<double>(simtest::countRecords(reader.text) - first) / spent.count();
}

// A client that sends as fast as the server takes it, until destroyed.
class GarbageSender {
public:
    explicit GarbageSender(std::uint16_t port) : client_(port)
    {
        EXPECT_TRUE(client_.connected());
        thread_ = std::thread([this] {
            const std::string junk(1 << 20, 'x');
            const timeval patience{0, 50000}; // a send blocks no longer: the stop is checked
            setsockopt(client_.fd(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
            // A deep send queue keeps the server's end readable: each read the server makes
            // pulls more of the queue in, so a server that reads until nothing is left never
            // gets to the other clients.
            const int queue = 4 << 20;
            setsockopt(client_.fd(), SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
            while (!stop_) {
                const ssize_t n = send(client_.fd(), junk.data(), junk.size(), MSG_NOSIGNAL);
                if (n > 0)
                    sent_ += static_cast<std::size_t>(n);
            }
        });
    }
    ~GarbageSender()
    {
        stop_ = true;
        thread_.join();
    }
    std::size_t sent() const { return sent_; }

private:
    TestClient client_;
    std::atomic<bool> stop_ = false;
    std::atomic<std::size_t> sent_ = 0;
    std::thread thread_;
};

TEST(SimServer, AClientThatKeepsSendingDoesNotSlowTheOthers)
{
    Fleet fleet(5, 4);
    RunningServer server(ServerConfig{}, fleet); // the default pace
    server.start();
    constexpr std::chrono::milliseconds kWindow{1500};
    const double alone = recordsPerSecond(server.port(), kWindow);
    GarbageSender garbage(server.port());
    const double besideGarbage = recordsPerSecond(server.port(), kWindow);
    EXPECT_GT(garbage.sent(), std::size_t{16} << 20) << "the server stopped reading the sender";
    EXPECT_GT(besideGarbage, 0.8 * alone) << "alone " << alone << " records/s";
    EXPECT_LT(besideGarbage, 1.2 * alone) << "alone " << alone << " records/s";
}

// The test holds both ends of every connection: the soft limit of descriptors is raised as far
// as `count`. False when the hard limit is lower.
bool allowDescriptors(rlim_t count)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < count &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= count)) {
        limit.rlim_cur = count;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= count);
}

TEST(SimServer, SixHundredClientsAtOnceAreAllServedWholeFrames)
{
    constexpr std::size_t kClients = 600;
    if (!allowDescriptors(2 * kClients + 64))
        GTEST_SKIP() << "the descriptor limit is below " << 2 * kClients + 64;
    Fleet fleet(5, 5);
    ServerConfig config;
    config.framesPerSecond = 50;
    RunningServer server(config, fleet);
    server.start();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TestClient>(server.port()));
        ASSERT_TRUE(clients.back()->connected()) << "client " << i;
    }
    std::size_t served = 0;
    for (auto& client : clients) {
        if (!client->readUntil(
                [](const std::string& text) { return simtest::countRecords(text) >= 10; }))
            continue;
        served += simtest::countRecords(client->text) >= 10 &&
                  simtest::wholeFrames(simtest::parseLiveRecords(client->text), 5);
    }
    EXPECT_EQ(served, kClients);
}

TEST(SimServer, ClientsThatNeverReadSlowNoReaderAndLoseTheirPlacesWhenTheyStall)
{
    constexpr int kSilent = 100;
    constexpr int kRobots = 20;
    constexpr double kFramesPerSecond = 50;
    Fleet fleet(kRobots, 6);
    ServerConfig config;
    config.framesPerSecond = kFramesPerSecond;
    config.maxClients = kSilent + 1; // every place but one taken by a client that never reads
    config.stallSeconds = 1;
    config.sendBufferBytes = 16 * 1024; // and the server's side for them soon too
    RunningServer server(config, fleet);
    server.start();
    std::vector<std::unique_ptr<TestClient>> silent;
    for (int i = 0; i < kSilent; ++i) {
        // A small receive window: what a client that never reads holds fills up soon.
        silent.push_back(std::make_unique<TestClient>(server.port(), 4096));
        ASSERT_TRUE(silent.back()->connected());
    }
    const double rate = recordsPerSecond(server.port(), std::chrono::milliseconds(1500));
    EXPECT_GT(rate, 0.8 * kRobots * kFramesPerSecond);
    EXPECT_LT(rate, 1.2 * kRobots * kFramesPerSecond);

    // Once they have taken nothing for the stall time, the places they held are free again:
    // two new clients at once are both served.
    EXPECT_TRUE(simtest::newClientsAreServed(server.port(), 2))
        << "the clients that never read kept their places";
    // Dropped: what was queued for them comes, then the end.
    EXPECT_TRUE(silent.front()->readToEnd());
    EXPECT_TRUE(silent.back()->readToEnd());
}

TEST(SimServer, AFrameOfMoreThanAMebibyteIsServedWhole)
{
    constexpr std::size_t kLarge = 40'000; // about 1.5 MiB of live records
    std::vector<RecordValues> log;
    for (std::size_t i = 0; i < kLarge; ++i)
        log.push_back({1, static_cast<double>(i % 1000), 1.5, -2.25, 0.5});
    log.push_back({2, 7});
    LogReplay replay(log);
    ServerConfig config;
    config.framesPerSecond = 10;
    config.durationSeconds = 0.15; // two frames: the large one, then the small one
    const std::string text = receiveTimedRun(config, replay);
    EXPECT_GT(text.size(), std::size_t{1} << 20);
    const auto received = simtest::parseLiveRecords(text);
    ASSERT_EQ(received.size(), kLarge + 1);
    for (std::size_t i = 0; i < kLarge; ++i)
        ASSERT_EQ(received[i].values[0], static_cast<double>(i % 1000)) << "record " << i;
    EXPECT_EQ(received.back().values[0], 7);
}

TEST(SimServer, ATimedRunDeliversAndRecordsEveryFrameAsAPlayableLog)
{
    Fleet fleet(5, 3);
    std::ostringstream log;
    ServerConfig config;
    config.framesPerSecond = 100;
    config.durationSeconds = 0.5;
    config.record = &log;
    const auto received = simtest::parseLiveRecords(receiveTimedRun(config, fleet));
    ASSERT_EQ(received.size(), 250u);
    EXPECT_TRUE(simtest::wholeFrames(received, 5));
    std::istringstream in(log.str());
    const auto recorded = simtest::readLog(in);
    ASSERT_EQ(recorded.size(), 250u);
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        // Frames rise by exactly one from 1, every robot of a step sharing its number.
        EXPECT_EQ(recorded[i][0], static_cast<double>(i / 5 + 1));
        const RecordValues drawn = liveFromLog(recorded[i]);
        for (std::size_t v = 0; v <= 6; ++v)
            EXPECT_NEAR(drawn[v], received[i].values[v], 1e-4) << "record " << i << " value " << v;
    }
}

TEST(SimServer, AReplayedLogIsSentFrameByFrameInTheViewersColours)
{
    // Frames 1 (two robots), 2 (one robot); reductions chosen to cover the low-8-bit rule.
    std::vector<RecordValues> log(3, RecordValues{});
    log[0] = {1, 0, -3.5, 12.25, 1.5, 0, 0};
    log[1] = {1, 1, 20, -30, -2, 192, 192};
    log[2] = {2, 0, -3.25, 12, 1.25, 200, 0.5};
    LogReplay replay(log);
    ServerConfig config;
    config.framesPerSecond = 100;
    config.durationSeconds = 0.03; // three frames: the log, then its first frame again
    const auto received = simtest::parseLiveRecords(receiveTimedRun(config, replay));
    const std::vector<std::vector<double>> expected = {
        {0, 192, 192, 255, -3.5, 12.25, 1.5}, {1, 0, 0, 255, 20, -30, -2},
        {0, 248, 191, 255, -3.25, 12, 1.25},  {0, 192, 192, 255, -3.5, 12.25, 1.5},
        {1, 0, 0, 255, 20, -30, -2},
    };
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_TRUE(received[i].clean && received[i].values.size() == 25);
        EXPECT_EQ(std::vector<double>(received[i].values.begin(), received[i].values.begin() + 7),
                  expected[i])
            << "record " << i;
    }
}

} // namespace
} // namespace vendrik::sim
