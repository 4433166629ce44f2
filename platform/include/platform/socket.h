// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/handle.h"

// getaddrinfo's answer, the same struct on POSIX and Windows; only the layer looks inside.
struct addrinfo;

namespace vendrik::platform {

// A failure returns none (or -1) with errno telling why, numbered as <cerrno> names it: the
// socket errors of Windows are told as their POSIX counterparts.

// Starts the system's sockets, once for the process (Winsock; nothing on POSIX). The layer's own
// calls start them; code that opens sockets itself calls this first. False with errno when they
// cannot be used.
bool startSockets();

// getaddrinfo's shape, so that a test can stand in for a name server (one that never answers).
using Resolver = std::function<int(const char* host, const addrinfo* hints, addrinfo** found)>;

// getaddrinfo's codes that the feed tells apart; any other but 0 is a name not found.
extern const int kLookupAgain;
extern const int kLookupOutOfMemory;
// A system call failed; errno tells why.
extern const int kLookupSystemFailed;

// The addresses a lookup found, as getaddrinfo gives them; shared by all who asked for the name
// while it was looked up, so read only.
using AddressList = std::shared_ptr<const addrinfo>;

// What a lookup gave: getaddrinfo's code (0 when found), the addresses, and for
// kLookupSystemFailed the errno value that says why.
struct LookupResult {
    int code = kLookupAgain;
    AddressList addresses;
    int error = 0;
};

// The TCP addresses of `host`, through `resolver` (empty: the system's); `numericOnly` reads a
// numeric address and asks no name server.
LookupResult lookUpTcp(const std::string& host, bool numericOnly, const Resolver& resolver);
// The address after `address` in its list; null after the last.
const addrinfo* nextAddress(const addrinfo& address);

// A non-blocking TCP socket for `address`, not inherited by child processes.
Socket streamSocketFor(const addrinfo& address);
// Starts connecting `socket` to `address` on `port`: 0 once connected, else the errno value,
// EINPROGRESS while the peer has yet to answer.
int startConnect(const Socket& socket, const addrinfo& address, std::uint16_t port);
// How a connect under way ended: none while it is still under way, 0 when connected, else why
// it failed.
std::optional<int> connectOutcome(const Socket& socket);
// Up to `size` bytes from `socket`: 0 once the peer closed, -1 with EAGAIN when nothing waits.
std::ptrdiff_t receive(NativeSocket socket, void* into, std::size_t size);

// One socket (or wake-up) that waitForSockets() waits for.
struct SocketToWaitFor {
    NativeSocket socket = -1;
    bool writable = false; // else readable
    bool ready = false;    // set by the wait; a closed or failed socket is ready too
};
// Waits until one of `sockets` is ready or `timeout` has passed; how many are ready, -1 with
// errno.
int waitForSockets(SocketToWaitFor* sockets, std::size_t count, std::chrono::milliseconds timeout);

// Wakes a thread that waits for readable sockets: readable() becomes readable once signal() was
// called. A pipe on POSIX, a loopback socket pair on Windows (whose pipes cannot be waited for).
class WakeUp {
public:
    // Opening it can fail (no descriptors left): then it is not valid() and errno says why.
    WakeUp();
    bool valid() const { return bool(readEnd_); }
    NativeSocket readable() const { return readEnd_.get(); }
    // Safe from any thread once it is valid.
    void signal() const;
    // Takes what signal() wrote, so that readable() waits again; whether there was any.
    bool drain() const;

private:
#if defined(_WIN32)
    Socket readEnd_;
    Socket writeEnd_;
#else
    File readEnd_;
    File writeEnd_;
#endif
};

} // namespace vendrik::platform
