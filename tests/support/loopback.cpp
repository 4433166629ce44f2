// SPDX-License-Identifier: MIT
#include "support/loopback.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

#include "support/patience.h"

namespace vendrik::test {

namespace {

#if defined(_WIN32)
// Gives network tests real TCP peers on the loopback interface. A server binds to a port the
// system picks, then serve() accepts one connection on a thread and runs the test's script on it,
// while join() ends the wait for a connection and bounds the wait for the script. The thread and
// join() share the wake-up, the future and the number of the current connection. The free
// functions act on single connections, and their waits are bounded by kPatience. Failed set-up
// calls throw, whereas a vanished peer just ends a send.
constexpr int kNoSignal = 0; // Windows raises none
constexpr int kShutBoth = SD_BOTH;
using SendLength = int;
SOCKET raw(platform::NativeSocket socket) { return static_cast<SOCKET>(socket); }
bool wouldBlock() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
std::string lastError() { return "Winsock error " + std::to_string(::WSAGetLastError()); }
#else
// Without this flag, sending to a connection the peer has closed raises SIGPIPE, which by default
// ends the whole test program.
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutBoth = SHUT_RDWR;
using SendLength = std::size_t;
int raw(platform::NativeSocket socket) { return socket; }
// An interrupted call counts too, since the answer to it is the same: try again.
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
std::string lastError() { return std::strerror(errno); }
#endif

// Reads the socket layer's last error, so it must directly follow the call it judges, before
// another call overwrites that error.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + " failed: " + lastError());
}

const std::chrono::milliseconds kPatienceMs(kPatience);

// A timeout and a failed wait both give false. A zero timeout makes it a plain poll, as
// hasPendingConnection() uses it.
bool waitFor(platform::NativeSocket socket, bool writable, std::chrono::milliseconds timeout)
{
    platform::SocketToWaitFor polled{socket, writable};
    return platform::waitForSockets(&polled, 1, timeout) == 1;
}

sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Finds the port the system chose for a socket bound to port 0. sockaddr_storage has room for
// either family, and the family filled in tells which layout to read.
std::uint16_t boundPort(platform::NativeSocket fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    check(getsockname(raw(fd), reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

platform::Socket bindLoopback(bool ipv6)
{
    check(platform::startSockets(), "starting the sockets");
    platform::Socket fd(
        platform::NativeSocket(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0)));
    check(bool(fd), "socket");
    int result;
    if (ipv6) {
        // Zeroed, so the port is 0 and the system picks a free one, as with loopbackAddress(0)
        // below.
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        result = bind(raw(fd.get()), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        const sockaddr_in address = loopbackAddress(0);
        result = bind(raw(fd.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    check(result == 0, "bind");
    return fd;
}

} // namespace

// port_ is read from listener_, so listener_ must stay declared before it: members are made in the
// order of their declaration.
LoopbackServer::LoopbackServer(bool ipv6, int backlog, bool listening)
    : listener_(bindLoopback(ipv6)), port_(boundPort(listener_.get()))
{
    check(stop_.valid(), "a wake-up");
    if (listening)
        listen(backlog);
}

void LoopbackServer::listen(int backlog)
{
    check(::listen(raw(listener_.get()), backlog) == 0, "listen");
}

LoopbackServer::~LoopbackServer() { join(); }

// The script must not throw, as an exception leaving the thread's function would end the program.
void LoopbackServer::serve(std::function<void(platform::NativeSocket)> script)
{
    join();
    // Clears the signal an earlier join() left behind; otherwise the new thread would stop waiting
    // at once.
    stop_.drain();
    std::promise<void> done;
    done_ = done.get_future();
    thread_ = std::thread([this, script = std::move(script), done = std::move(done)]() mutable {
        platform::SocketToWaitFor polled[2] = {{listener_.get()}, {stop_.readable()}};
        // The listener's flag decides, not the stop's, so a connection found ready together with
        // the stop signal is still served. With a kPatience of 5 s, the wait ends after 20 s.
        if (platform::waitForSockets(polled, 2, 4 * kPatienceMs) > 0 && polled[0].ready) {
            const platform::Socket connection(
                platform::NativeSocket(::accept(raw(listener_.get()), nullptr, nullptr)));
            // Published before the script starts, so that join() can shut down the connection of a
            // script that hangs.
            connection_ = connection.get();
            if (connection)
                script(connection.get());
            connection_ = -1;
        }
        // Set on every normal way out, also when no connection came, so that join() need not sit
        // out its limit.
        done.set_value();
    });
}

void LoopbackServer::join()
{
    if (!thread_.joinable())
        return;
    // Ends only the wait for a connection; a script already running doesn't notice it.
    stop_.signal();
    // std::thread has no timed join, so the future carries the time limit. The final join has
    // none: a script must end once its connection is shut down.
    if (done_.wait_for(4 * kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "the server's script still ran after " << 4 * kPatience.count() << " s";
        ::shutdown(raw(connection_), kShutBoth);
    }
    thread_.join();
}

bool LoopbackServer::hasPendingConnection() const { return waitFor(listener_.get(), false, {}); }

// The socket is bound but never listens, so connecting to it is refused while the port stays
// taken.
RefusingPort::RefusingPort() : fd_(bindLoopback(false)), port_(boundPort(fd_.get())) {}

void sendAll(platform::NativeSocket connection, std::string_view bytes)
{
    while (!bytes.empty()) {
        // A peer that takes nothing for kPatience is given up. No more is sent at once than
        // surely fits, so the send never waits (Windows has no per-call non-blocking send).
        if (!waitFor(connection, true, kPatienceMs))
            return;
        // A send may take less than offered, so the loop drops only what was taken. If each send
        // takes its full share, 40000 bytes go out as 16384, 16384 and 7232.
        const auto sent =
            ::send(raw(connection), bytes.data(),
                   static_cast<SendLength>(std::min<std::size_t>(bytes.size(), 16384)), kNoSignal);
        if (sent < 0 && wouldBlock())
            continue;
        if (sent <= 0)
            return; // the client has gone; the test's own checks tell what went wrong
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

bool peerCloses(platform::NativeSocket connection)
{
    char discarded[4096];
    // Fixed once, so a peer that keeps sending can't stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitFor(connection, false, left))
            return false;
        const auto received = ::recv(raw(connection), discarded, sizeof discarded, 0);
        // 0 is an orderly close; an error such as a reset counts as closed too.
        if (received <= 0)
            return true;
    }
}

void resetOnClose(platform::NativeSocket connection)
{
    // Lingering switched on with a time of 0 seconds is what turns the close into a reset.
    const linger abort{1, 0};
    check(setsockopt(raw(connection), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                     sizeof abort) == 0,
          "setting SO_LINGER");
}

bool abortiveCloseResets()
{
    // Tried out once on a real connection, then remembered. If a check throws, nothing is stored
    // and the next call tries again.
    static const bool resets = [] {
        const platform::Socket listener = bindLoopback(false);
        check(::listen(raw(listener.get()), 1) == 0, "listen");
        const platform::Socket client = startConnecting(boundPort(listener.get()));
        if (!waitFor(listener.get(), false, kPatienceMs))
            return false;
        {
            const platform::Socket accepted(
                platform::NativeSocket(::accept(raw(listener.get()), nullptr, nullptr)));
            check(bool(accepted), "accept");
            resetOnClose(accepted.get());
        }
        // The accepted socket was closed at the end of the block above, so the client's next read
        // shows how that close arrived.
        char byte = 0;
        return waitFor(client.get(), false, kPatienceMs) &&
               platform::receive(client.get(), &byte, 1) < 0 && errno == ECONNRESET;
    }();
    return resets;
}

platform::Socket startConnecting(std::uint16_t port)
{
    const platform::LookupResult loopback = platform::lookUpTcp("127.0.0.1", true, {});
    check(loopback.code == 0, "looking up 127.0.0.1");
    platform::Socket fd = platform::streamSocketFor(*loopback.addresses);
    check(bool(fd), "socket");
    const int result = platform::startConnect(fd, *loopback.addresses, port);
    // EINPROGRESS is the usual result for a non-blocking socket: the handshake goes on by itself.
    check(result == 0 || result == EINPROGRESS, "connect");
    return fd;
}

} // namespace vendrik::test
