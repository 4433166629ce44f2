// SPDX-License-Identifier: MIT
#pragma once

#include "common/unique_fd.h"
#include "feed/capture.h"
#include "simcore/listener.h"
#include "simcore/server.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vendrik::sim {

struct ReplayConfig {
    std::string bindAddress = "127.0.0.1";
    std::uint16_t port = kDefaultPort; // 0 picks a free one
    double speed = 1;                  // 1: the captured pace, 2: twice as fast, 0: no waiting
    bool loop = false;                 // from the start again after the last chunk
    std::size_t maxClients = kDefaultMaxClients; // more are closed at once
};

// Serves a capture to every client that connects, each from the capture's start: each captured
// chunk as one send, at its captured time after the connection (divided by the speed). The
// connections of a capture follow each other on the one connection, the pauses between them
// kept. Without a loop the client is closed after the last chunk. Single-threaded.
class ReplayServer {
public:
    // Binds and listens; throws SimError when that fails.
    ReplayServer(const ReplayConfig& config, const std::vector<CaptureEntry>& capture);
    ReplayServer(const ReplayServer&) = delete;
    ReplayServer& operator=(const ReplayServer&) = delete;

    std::uint16_t port() const { return listener_.port; }
    std::string endpoint() const { return listener_.endpoint(); }
    // The captured chunks and how long one pass over them takes at the speed asked for.
    std::size_t chunks() const { return chunks_.size(); }
    std::chrono::steady_clock::duration passLength() const { return passLength_; }

    // Serves until `stopFd` becomes readable; closes every client before it returns.
    void run(int stopFd);

private:
    using Clock = std::chrono::steady_clock;

    struct Chunk {
        Clock::duration due; // after the start of a pass
        std::string bytes;
    };
    struct Client {
        UniqueFd fd;
        Clock::time_point passStart;
        std::size_t next = 0; // the chunk to send
        std::size_t sent = 0; // of it, when a send took only part
        bool blocked = false; // waits until the socket takes more
    };

    // Sends what is due by `now`; false once the client is done with or gone.
    bool serve(Client& client, Clock::time_point now) const;
    // When the client has something to send next; max() when it waits for the socket.
    Clock::time_point nextDue(const Client& client) const;

    ReplayConfig config_;
    Listener listener_;
    std::vector<Chunk> chunks_;
    Clock::duration passLength_{};
    std::vector<Client> clients_;
};

} // namespace vendrik::sim
