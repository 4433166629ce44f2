// SPDX-License-Identifier: MIT
#include "support/loopback.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/patience.h"

namespace vendrik::test {

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
}

int patienceMs() { return static_cast<int>(std::chrono::milliseconds(kPatience).count()); }

sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::uint16_t boundPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    check(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

UniqueFd bindLoopback(bool ipv6)
{
    UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    check(bool(fd), "socket");
    int result;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        result = bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        const sockaddr_in address = loopbackAddress(0);
        result = bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    check(result == 0, "bind");
    return fd;
}

} // namespace

LoopbackServer::LoopbackServer(bool ipv6, int backlog, bool listening)
    : listener_(bindLoopback(ipv6)), port_(boundPort(listener_.get()))
{
    int ends[2];
    check(::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0, "pipe2");
    stopIn_.reset(ends[0]);
    stopOut_.reset(ends[1]);
    if (listening)
        listen(backlog);
}

void LoopbackServer::listen(int backlog)
{
    check(::listen(listener_.get(), backlog) == 0, "listen");
}

LoopbackServer::~LoopbackServer() { join(); }

void LoopbackServer::serve(std::function<void(int)> script)
{
    join();
    char drained[16];
    while (::read(stopIn_.get(), drained, sizeof drained) > 0) {}
    std::promise<void> done;
    done_ = done.get_future();
    thread_ = std::thread([this, script = std::move(script), done = std::move(done)]() mutable {
        pollfd polled[2] = {{listener_.get(), POLLIN, 0}, {stopIn_.get(), POLLIN, 0}};
        if (::poll(polled, 2, 4 * patienceMs()) > 0 && polled[0].revents != 0) {
            const UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            connection_ = connection.get();
            if (connection)
                script(connection.get());
            connection_ = -1;
        }
        done.set_value();
    });
}

void LoopbackServer::join()
{
    if (!thread_.joinable())
        return;
    const char stop = 's';
    [[maybe_unused]] const ssize_t written = ::write(stopOut_.get(), &stop, 1);
    if (done_.wait_for(4 * kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "the server's script still ran after " << 4 * kPatience.count() << " s";
        ::shutdown(connection_, SHUT_RDWR);
    }
    thread_.join();
}

bool LoopbackServer::hasPendingConnection() const
{
    pollfd polled{listener_.get(), POLLIN, 0};
    return ::poll(&polled, 1, 0) == 1;
}

RefusingPort::RefusingPort() : fd_(bindLoopback(false)), port_(boundPort(fd_.get())) {}

void sendAll(int connection, std::string_view bytes)
{
    while (!bytes.empty()) {
        // The socket blocks: a peer that takes nothing for kPatience is given up.
        pollfd polled{connection, POLLOUT, 0};
        if (::poll(&polled, 1, patienceMs()) != 1)
            return;
        const ssize_t sent =
            ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (sent <= 0)
            return; // the client has gone; the test's own checks tell what went wrong
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

bool peerCloses(int connection)
{
    char discarded[4096];
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd polled{connection, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) != 1)
            return false;
        const ssize_t received = ::recv(connection, discarded, sizeof discarded, 0);
        if (received <= 0)
            return true;
    }
}

UniqueFd startConnecting(std::uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    check(bool(fd), "socket");
    const sockaddr_in address = loopbackAddress(port);
    const int result =
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    check(result == 0 || errno == EINPROGRESS, "connect");
    return fd;
}

} // namespace vendrik::test
