// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <string_view>
#include <thread>

#include "platform/socket.h"

namespace vendrik::test {

// Connections a test server lets wait for their accept.
inline constexpr int kListenBacklog = 4;

// A TCP server on a loopback address and an ephemeral port, for one connection at a time.
// Until serve() is called, connections complete their handshake and wait unaccepted: a server
// that never sends anything. One made not `listening` refuses connections until listen().
class LoopbackServer {
public:
    explicit LoopbackServer(bool ipv6 = false, int backlog = kListenBacklog, bool listening = true);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    void listen(int backlog = kListenBacklog);
    // Accepts one connection on a thread of its own, until join() or for 4 x kPatience, and
    // runs `script` on it; the connection is closed when the script returns.
    void serve(std::function<void(platform::NativeSocket connection)> script);
    // Waits for the script to finish, no longer than 4 x kPatience: a script still running then
    // fails the test, and its connection is shut down so that it ends. A connection that has not
    // come by now is no longer waited for.
    void join();
    // Whether a connection is waiting to be accepted.
    bool hasPendingConnection() const;

private:
    platform::Socket listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::future<void> done_;                              // ready once the thread is about to end
    std::atomic<platform::NativeSocket> connection_ = -1; // the script's, while it runs
    platform::WakeUp stop_;                               // signalled: no more accepting
};

// A port on 127.0.0.1 that refuses connections, held for the life of the object.
class RefusingPort {
public:
    RefusingPort();
    std::uint16_t port() const { return port_; }

private:
    platform::Socket fd_;
    std::uint16_t port_ = 0;
};

// Sends all of `bytes`; stops quietly when the peer has gone or has taken nothing for kPatience.
void sendAll(platform::NativeSocket connection, std::string_view bytes);
// True when the peer closes the connection within kPatience (anything it still sends is read).
bool peerCloses(platform::NativeSocket connection);
// Makes the close of `connection` abortive (SO_LINGER 0): the peer is sent a reset.
void resetOnClose(platform::NativeSocket connection);
// Whether an abortive close reaches the peer as a reset here; Wine sends an orderly close.
bool abortiveCloseResets();
// A non-blocking socket that has begun connecting to `port` on 127.0.0.1, without waiting for
// the handshake to end.
platform::Socket startConnecting(std::uint16_t port);

} // namespace vendrik::test
