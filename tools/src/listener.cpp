// SPDX-License-Identifier: MIT
#include "simcore/listener.h"

#include "simcore/frames.h"

#include <cerrno>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace vendrik::sim {

Listener::Listener(const std::string& address, std::uint16_t wantedPort) : bindAddress(address)
{
    addrinfo hints{};
    // Lets the address text decide between IPv4 and IPv6.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(wantedPort);
    if (int error = getaddrinfo(bindAddress.c_str(), portText.c_str(), &hints, &found); error != 0)
        throw SimError("cannot use the address " + bindAddress + ": " + gai_strerror(error));
    // Non-blocking, so that acceptOne returns at once when no connection waits.
    fd.reset(socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        freeaddrinfo(found);
        throw SimError(systemError("cannot create a socket"));
    }
    // Restarting right after a run must not wait for old connections to time out.
    int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int bound = bind(fd.get(), found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    // Many clients may connect at once: the longest queue the system allows.
    if (bound != 0 || listen(fd.get(), SOMAXCONN) != 0) {
        const std::string message =
            errno == EADDRINUSE
                ? "port " + portText + " on " + bindAddress + " is already in use"
                : systemError("cannot listen on " + bindAddress + " port " + portText);
        throw SimError(message);
    }
    // Has room for an address of either family. Asking the socket is what reveals the port when
    // port 0 was wanted.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(local).sin_port);
}

std::string Listener::endpoint() const
{
    // Only an IPv6 address holds colons; the brackets set it apart from the port, as in
    // "[::1]:2222".
    const bool ipv6 = bindAddress.find(':') != std::string::npos;
    return (ipv6 ? "[" + bindAddress + "]" : bindAddress) + ":" + std::to_string(port);
}

UniqueFd Listener::acceptOne() const
{
    UniqueFd client;
    // An interrupted call or a connection given up while it waited says nothing about the next
    // one, so these two try again. Other errors, an empty queue among them, return an empty
    // UniqueFd.
    do
        client.reset(accept4(fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    while (!client && (errno == EINTR || errno == ECONNABORTED));
    if (client) {
        int on = 1;
        // Without this the system may hold small sends back to join them, which would upset the
        // pace of the records.
        setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return client;
}

} // namespace vendrik::sim
