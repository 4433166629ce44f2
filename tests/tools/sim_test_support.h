// SPDX-License-Identifier: MIT
#pragma once

// Loopback client, live stream and log parsing shared by the simulator's tests.

#include "platform/handle.h"
#include "simcore/frames.h"
#include "simcore/server.h"
#include "support/patience.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vendrik::simtest {

using Clock = std::chrono::steady_clock;
// The simulator runs in processes of their own on a loaded machine: more of the one patience.
inline constexpr auto kProcessPatience = 4 * test::kPatience;

// A server of the simulator (FeedServer, ReplayServer) on a free loopback port, run on its own
// thread until stopped.
template <typename Server>
class RunningServer {
public:
    template <typename Config, typename... More>
    explicit RunningServer(Config config, More&&... more)
        : server_(onFreePort(std::move(config)), std::forward<More>(more)...)
    {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        stopReader_.reset(ends[0]);
        stopWriter_.reset(ends[1]);
    }
    ~RunningServer() { stop(); }
    std::uint16_t port() const { return server_.port(); }
    // Clients that connect before start() are served from the start.
    void start()
    {
        thread_ = std::thread([this] {
            try {
                server_.run(stopReader_.get());
            } catch (const sim::SimError& error) {
                ADD_FAILURE() << error.what();
            }
        });
    }
    void stop()
    {
        if (thread_.joinable()) {
            [[maybe_unused]] ssize_t n = write(stopWriter_.get(), "", 1);
            thread_.join();
        }
    }
    void awaitEnd() { thread_.join(); }
    Server& server() { return server_; }

private:
    template <typename Config>
    static Config onFreePort(Config config)
    {
        config.port = 0;
        return config;
    }

    Server server_;
    UniqueFd stopReader_, stopWriter_;
    std::thread thread_;
};

// A connected loopback socket, closed on destruction.
class TestClient {
public:
    explicit TestClient(std::uint16_t port, int receiveBuffer = 0)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (receiveBuffer > 0)
            setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool connected() const { return connected_; }
    int fd() const { return fd_.get(); }

    // Reads until `done` holds for what was read, the peer closes, or the
    // deadline passes; false on the deadline.
    bool readUntil(const std::function<bool(const std::string&)>& done,
                   Clock::duration patience = kProcessPatience)
    {
        const auto deadline = Clock::now() + patience;
        char chunk[1 << 16];
        while (!done(text) && !closed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd_.get(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
            if (n > 0)
                text.append(chunk, static_cast<std::size_t>(n));
            else
                closed = true;
        }
        return true;
    }
    bool readToEnd()
    {
        return readUntil([](const std::string&) { return false; }) && closed;
    }

    std::string text;
    bool closed = false;

private:
    UniqueFd fd_;
    bool connected_ = false;
};

inline std::size_t countRecords(std::string_view text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '$'));
}

// Connects `count` new clients at once, again and again, until each is served a record (a
// place may take a moment to come free); false when that did not happen within the patience.
// A client that is not served must be told why in the server's one line.
inline bool newClientsAreServed(std::uint16_t port, int count)
{
    const auto servedOrTold = [](const std::string& text) {
        return countRecords(text) > 0 || text.find('\n') != std::string::npos;
    };
    for (const auto deadline = Clock::now() + kProcessPatience; Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        std::vector<std::unique_ptr<TestClient>> clients;
        for (int i = 0; i < count; ++i)
            clients.push_back(std::make_unique<TestClient>(port));
        bool allServed = true;
        for (auto& client : clients) {
            EXPECT_TRUE(client->readUntil(servedOrTold));
            if (countRecords(client->text) == 0) {
                allServed = false;
                EXPECT_EQ(client->text, sim::kTooManyClients);
            }
        }
        if (allServed)
            return true;
    }
    return false;
}

struct LiveRecord {
    std::vector<double> values;
    bool clean = true; // every value a whole number text, nothing after the last ";"
};

// The complete records of a live stream (text after the last "$" is left out).
inline std::vector<LiveRecord> parseLiveRecords(std::string_view text)
{
    std::vector<LiveRecord> records;
    for (std::size_t end; (end = text.find('$')) != std::string_view::npos;
         text.remove_prefix(end + 1)) {
        LiveRecord record;
        std::string_view body = text.substr(0, end);
        for (std::size_t semi; (semi = body.find(';')) != std::string_view::npos;
             body.remove_prefix(semi + 1)) {
            double value = 0;
            auto [ptr, error] = std::from_chars(body.data(), body.data() + semi, value);
            record.clean = record.clean && error == std::errc{} && ptr == body.data() + semi;
            record.values.push_back(value);
        }
        record.clean = record.clean && body.empty();
        records.push_back(std::move(record));
    }
    return records;
}

// Every record has 25 clean values and the tags run 0, 1, ..., robots - 1 over
// and over, starting with 0: what a client sees when only whole frames are lost.
inline ::testing::AssertionResult wholeFrames(const std::vector<LiveRecord>& records,
                                              std::size_t robots)
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i].clean || records[i].values.size() != 25)
            return ::testing::AssertionFailure() << "record " << i << " is not 25 clean values";
        if (records[i].values[0] != static_cast<double>(i % robots))
            return ::testing::AssertionFailure()
                   << "record " << i << " has tag " << records[i].values[0];
    }
    return ::testing::AssertionSuccess();
}

// A whole playback log from a stream, as the simulator reads one.
inline std::vector<sim::RecordValues> readLog(std::istream& in)
{
    sim::LogReader reader;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        reader.append({chunk, static_cast<std::size_t>(in.gcount())});
    return reader.finish();
}

} // namespace vendrik::simtest
