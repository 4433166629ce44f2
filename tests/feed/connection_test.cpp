// SPDX-License-Identifier: MIT
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "feed/connection.h"
#include "feed/host_lookup.h"
#include "support/fake_window.h"
#include "support/loopback.h"
#include "support/patience.h"
#include "support/stderr_capture.h"

namespace vendrik {
namespace {

using namespace std::string_literals;
using test::kPatience;

// Drives a connector to its end as the window's event loop would: polls what it waits for,
// bounded, each wait counted in `window`.
platform::Socket connectToServer(const std::string& host, std::int32_t port,
                                 test::FakeWindow& window, std::string& failure,
                                 const Resolver& resolver = {})
{
    NameLookups lookups(resolver);
    ServerConnector connector(host, port, lookups, true);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!connector.advance()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "waited " << kPatience.count() << " s to connect to " << host;
            return {};
        }
        window.countWait(connector.what());
        platform::SocketToWaitFor polled{connector.fd(), connector.what() == SocketWait::Writable};
        platform::waitForSockets(&polled, 1, std::chrono::milliseconds(50));
    }
    failure = connector.failure();
    return connector.take();
}

class Connection : public testing::Test {
protected:
    // True once the server's script has ended and its close has reached `fd`: then everything
    // it sent is waiting in `fd`.
    static bool allSentAndClosed(platform::NativeSocket fd, test::LoopbackServer& server)
    {
        server.join();
#if defined(_WIN32)
        // Windows cannot wait for the close alone; on loopback it follows the data at once.
        platform::SocketToWaitFor polled{fd};
        return platform::waitForSockets(&polled, 1, kPatience) == 1;
#else
        pollfd polled{fd, POLLRDHUP, 0};
        return poll(&polled, 1, int(std::chrono::milliseconds(kPatience).count())) == 1;
#endif
    }

    test::FakeWindow window_;
    std::string failure_; // why the last connection failed
};

TEST_F(Connection, PortTakesTheLow16Bits)
{
    test::LoopbackServer server;
    const std::int32_t port = server.port();
    for (const std::int32_t given :
         {port, port + 65536, port - 65536, std::int32_t(std::uint32_t(port) | 0xFFFF0000u)}) {
        server.serve([](int) {});
        const platform::Socket fd = connectToServer("127.0.0.1", given, window_, failure_);
        EXPECT_NE(fd.get(), -1) << given;
        server.join();
    }
}

TEST_F(Connection, ReachesTheServerByNameAndByNumericAddress)
{
    struct Case {
        bool ipv6;
        const char* host;
    };
    for (const Case c : {Case{false, "localhost"}, Case{false, "127.0.0.1"}, Case{true, "::1"}}) {
        test::LoopbackServer server(c.ipv6);
        server.serve([](int connection) { test::sendAll(connection, "hello"); });
        const platform::Socket fd = connectToServer(c.host, server.port(), window_, failure_);
        ASSERT_NE(fd.get(), -1) << c.host;
        ASSERT_TRUE(allSentAndClosed(fd.get(), server)) << c.host;
        std::string buffer;
        EXPECT_EQ(receiveChunk(fd.get(), buffer), ReceiveStatus::Received) << c.host;
        EXPECT_EQ(buffer, "hello") << c.host;
    }
}

// "localhost" may name ::1 before or instead of 127.0.0.1; every address is tried in turn.
TEST_F(Connection, LocalhostReachesAServerOnIpv6Loopback)
{
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo("localhost", nullptr, &hints, &found) != 0)
        GTEST_SKIP() << "localhost does not resolve to ::1 here";
    freeaddrinfo(found);
    test::LoopbackServer server(true);
    server.serve([](int) {});
    const platform::Socket fd = connectToServer("localhost", server.port(), window_, failure_);
    EXPECT_NE(fd.get(), -1);
}

#if defined(_WIN32)
// Windows has no per-process limit of open handles to run into, nor a list of them or of the
// threads to count.
constexpr bool kCounted = false;
int openDescriptors() { return 0; }
struct NoFreeDescriptors {};
#else
constexpr bool kCounted = true;
int openDescriptors()
{
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator()));
}

// Lowers the limit of open files to what is open now, so no new descriptor can be made.
class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = dup(0);
        close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = rlim_t(lowestFree);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};
#endif

TEST_F(Connection, FailuresWriteTheirMessageAndGiveMinusOne)
{
    const test::RefusingPort refusing;
    struct Case {
        std::string host;
        std::int32_t port;
        bool noFreeDescriptors;
        std::string message;
        std::string failure; // for the window title
    };
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.port());
    const Case cases[] = {
        {"127.0.0.1", refusing.port(), false, "Nelze navázat spojení\n",
         "cannot connect to " + refused + " (connection refused)"},
        {"127.0.0.1", 0, false, "Nelze navázat spojení\n",
         "cannot connect to 127.0.0.1:0 (connection refused)"},
        {"nonexistent.invalid", 2222, false, "Špatná adresa\n",
         "host nonexistent.invalid not found"},
        {"127.0.0.1", 2222, true, "Nelze vytvořit soket\n",
         "cannot create a socket (too many open files)"},
        // A name is looked up beside the window, which takes descriptors of its own.
        {"nonexistent.invalid", 2222, true, "Nepodařilo se inicializovat sokety\n",
         "cannot look up nonexistent.invalid (too many open files)"},
    };
    for (const Case& c : cases) {
        if (c.noFreeDescriptors && !kCounted)
            continue; // no limit of open files to lower
        const test::StderrCapture captured;
        const int openBefore = openDescriptors();
        platform::Socket fd;
        {
            std::optional<NoFreeDescriptors> limit;
            if (c.noFreeDescriptors)
                limit.emplace();
            fd = connectToServer(c.host, c.port, window_, failure_);
        }
        EXPECT_EQ(fd.get(), -1) << c.host << ":" << c.port;
        EXPECT_EQ(captured.text(), c.message) << c.host << ":" << c.port;
        EXPECT_EQ(failure_, c.failure);
        EXPECT_EQ(openDescriptors(), openBefore) << c.host << ":" << c.port;
    }
}

// The name server answers only once the window has begun to serve its events while it waits.
TEST_F(Connection, ANameIsLookedUpWhileTheWindowServesItsEvents)
{
    test::LoopbackServer server;
    const struct {
        const char* name;
        int code;  // what the name server answers
        int error; // errno with EAI_SYSTEM
        std::string message;
        std::string failure;
    } cases[] = {
        {"found", 0, 0, "", ""},
        {"unknown", EAI_NONAME, 0, "Špatná adresa\n", "host robots.test not found"},
        {"system call failed", platform::kLookupSystemFailed, EMFILE,
         "Nepodařilo se inicializovat sokety\n",
         "cannot look up robots.test (too many open files)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeWindow window;
        const int waitsBefore = window.waits(SocketWait::Readable);
        const Resolver resolver = [&](const char* host, const addrinfo* hints, addrinfo** found) {
            EXPECT_STREQ(host, "robots.test");
            const bool windowWaits = window.awaitWaits(SocketWait::Readable, waitsBefore + 1);
            EXPECT_TRUE(windowWaits);
            if (c.code != 0) {
                errno = c.error;
                return c.code;
            }
            return getaddrinfo("127.0.0.1", nullptr, hints, found);
        };
        if (c.code == 0)
            server.serve([](int connection) { test::sendAll(connection, "hello"); });
        const test::StderrCapture captured;
        failure_.clear();
        const platform::Socket fd =
            connectToServer("robots.test", server.port(), window, failure_, resolver);
        EXPECT_EQ(fd.get() != -1, c.code == 0);
        EXPECT_EQ(captured.text(), c.message);
        EXPECT_EQ(failure_, c.failure);
        if (c.code == 0) {
            EXPECT_TRUE(allSentAndClosed(fd.get(), server));
        }
    }
}

#if defined(_WIN32)
int runningThreads() { return 0; } // no list of them to count
#else
int runningThreads()
{
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator()));
}
#endif

// A name server that answers nothing until the test lets it: abandoned lookups cost neither a
// thread nor a descriptor each, and those still waiting share the one answer, also once the
// owner of the lookups has gone.
TEST_F(Connection, LookupsOfANameThatIsNotAnsweredShareOneThreadAndLeaveNoDescriptors)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool answer = false;
    std::map<std::string, int> asked; // by name
    const Resolver silent = [&](const char* host, const addrinfo* hints, addrinfo** found) {
        std::unique_lock lock(mutex);
        ++asked[host];
        changed.notify_all();
        changed.wait(lock, [&] { return answer; });
        return getaddrinfo("127.0.0.1", nullptr, hints, found);
    };
    const auto settled = [&](auto condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, condition);
    };
    const int threadsBefore = runningThreads();
    const int descriptorsBefore = openDescriptors();

    std::optional<NameLookups> lookups(std::in_place, silent);
    for (int i = 0; i < 400; ++i)
        HostLookup abandoned("silent.test", *lookups);
    ASSERT_TRUE(settled([&] { return asked["silent.test"] == 1; })) << "the lookup's thread";
    if (kCounted) {
        EXPECT_EQ(runningThreads(), threadsBefore + 1);
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
    }

    // Another name has a thread of its own; the name again joins the one under way.
    HostLookup other("other.test", *lookups);
    HostLookup first("silent.test", *lookups);
    HostLookup second("silent.test", *lookups);
    ASSERT_TRUE(settled([&] { return asked["other.test"] == 1; })) << "the other name's thread";
    if (kCounted) {
        EXPECT_EQ(runningThreads(), threadsBefore + 2);
    }
    EXPECT_EQ(asked["silent.test"], 1);
    EXPECT_FALSE(first.finished());

    lookups.reset(); // the feed closes while its lookups wait
    {
        const std::lock_guard lock(mutex);
        answer = true;
    }
    changed.notify_all();
    for (HostLookup* lookup : {&other, &first, &second}) {
        platform::SocketToWaitFor ready{lookup->readyFd()};
        ASSERT_EQ(platform::waitForSockets(&ready, 1, kPatience), 1) << "an answer for each lookup";
        ASSERT_TRUE(lookup->finished());
        const LookupResult result = lookup->take();
        EXPECT_EQ(result.code, 0);
        ASSERT_NE(result.addresses, nullptr);
        EXPECT_EQ(result.addresses->ai_family, AF_INET);
    }
    EXPECT_EQ(asked["silent.test"], 1);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (runningThreads() != threadsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (kCounted) {
        EXPECT_EQ(runningThreads(), threadsBefore) << "the lookups' threads end with their answer";
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
    }
}

TEST_F(Connection, ReceiveTakesAtMostOneChunkAndKeepsZeroBytes)
{
    std::string sent(5000, 'x');
    sent[10] = '\0';
    sent[4999] = '\0';
    test::LoopbackServer server;
    server.serve([&](int connection) { test::sendAll(connection, sent); });
    const platform::Socket fd = connectToServer("127.0.0.1", server.port(), window_, failure_);
    ASSERT_NE(fd.get(), -1);
    ASSERT_TRUE(allSentAndClosed(fd.get(), server));

    std::string buffer;
    EXPECT_EQ(receiveChunk(fd.get(), buffer), ReceiveStatus::Received);
    EXPECT_EQ(buffer, sent.substr(0, 4096));
    EXPECT_EQ(receiveChunk(fd.get(), buffer), ReceiveStatus::Received);
    EXPECT_EQ(buffer, sent);
}

TEST_F(Connection, ReceiveTellsDataFromFailureAndClose)
{
    test::LoopbackServer server;
    server.serve([](int connection) { test::sendAll(connection, "error"); });
    const platform::Socket fd = connectToServer("127.0.0.1", server.port(), window_, failure_);
    ASSERT_NE(fd.get(), -1);
    ASSERT_TRUE(allSentAndClosed(fd.get(), server));

    const test::StderrCapture captured;
    std::string buffer = "kept ";
    EXPECT_EQ(receiveChunk(fd.get(), buffer), ReceiveStatus::Received);
    EXPECT_EQ(buffer, "kept error");
    // The server has closed: every further receive says so at once, without a message.
    EXPECT_EQ(receiveChunk(fd.get(), buffer), ReceiveStatus::Closed);
    EXPECT_EQ(receiveChunk(fd.get(), buffer), ReceiveStatus::Closed);
    EXPECT_EQ(buffer, "kept error");
    EXPECT_EQ(captured.text(), "");
}

TEST_F(Connection, ReceiveOnNoSocketFails)
{
    const test::StderrCapture captured;
    std::string buffer;
    EXPECT_EQ(receiveChunk(-1, buffer), ReceiveStatus::Failed);
    EXPECT_EQ(buffer, "");
    EXPECT_EQ(captured.text(), "Nelze přijmout data\n");
}

} // namespace
} // namespace vendrik
