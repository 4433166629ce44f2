// SPDX-License-Identifier: MIT
#pragma once

#include "platform/handle.h"
#include "simcore/frames.h"
#include "simcore/listener.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrik::sim {

// Where and how fast the simulator serves unless told otherwise.
inline constexpr std::uint16_t kDefaultPort = 2222;
inline constexpr double kDefaultFramesPerSecond = 25;
inline constexpr std::size_t kDefaultMaxClients = 1024;

// What a client past the most clients is sent before it is closed.
inline constexpr std::string_view kTooManyClients =
    "vendrik-sim: too many clients, try again later\n";

struct ServerConfig {
    std::string bindAddress = "127.0.0.1";
    std::uint16_t port = kDefaultPort;                // 0 picks a free one
    double framesPerSecond = kDefaultFramesPerSecond; // 0: as fast as the clients take them
    double durationSeconds = 0;                       // 0: until stopped
    // When the duration began (the program's start, say); unset: when run() begins.
    std::optional<std::chrono::steady_clock::time_point> durationStart;
    // What a client may be owed; a batch of frames larger than this still goes to a client
    // that is owed nothing.
    std::size_t clientBufferLimit = std::size_t{1} << 20;
    // Clients served at once; one more is sent kTooManyClients and closed. Each takes a file
    // descriptor: the process's limit must allow them.
    std::size_t maxClients = kDefaultMaxClients;
    // A client that is owed records and takes none for this long (its buffers full: it does not
    // read) is dropped, so that it cannot keep a place from a client that reads.
    double stallSeconds = 10;
    // The system's send buffer of each client's socket, in bytes; 0 leaves the system's own size
    // (which grows with the connection's pace).
    int sendBufferBytes = 0;
    std::ostream* record = nullptr; // also write every frame here as a playback log
    double stopGraceSeconds = 1;    // how long the last records may take to leave
};

// A single-threaded TCP server that sends every client the same frames, each
// through its own bounded queue of shared batches: a client that falls behind
// loses whole frames and never holds up the others, and the clients that are
// behind by the same frames hold one copy of them.
class FeedServer {
public:
    // Binds and listens; throws SimError when that fails.
    FeedServer(const ServerConfig& config, FrameSource& source);
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    std::uint16_t port() const { return listener_.port; }
    // Clients being served now (for tests; the server's own thread only, or after run()).
    std::size_t clientCount() const { return clients_.size(); }
    // The listening address as "ADDR:PORT" ("[ADDR]:PORT" for IPv6).
    std::string endpoint() const { return listener_.endpoint(); }

    // Serves until the duration is over (clients then get everything produced)
    // or `stopFd` becomes readable (clients then get the end of the record in
    // flight only). Closes every client before it returns.
    void run(int stopFd);

private:
    using Batch = std::shared_ptr<const std::string>; // whole records
    using Clock = std::chrono::steady_clock;
    struct Client {
        UniqueFd fd;
        std::deque<Batch> queue; // owed, the first partly sent
        std::size_t sent = 0;    // of the first batch
        std::size_t owed = 0;    // bytes in the queue not sent yet
        char lastSent = '$';
        bool peerClosed = false;
        Clock::time_point tookLast; // when it last took data or was owed nothing
    };

    void acceptClients();
    bool flush(Client& client); // false: the client is gone
    void sendAll();
    // Closes the clients that took nothing for the stall time while owed records; returns the
    // seconds until the next one may stall, negative when no client is owed anything.
    double closeStalled();
    void dropClosed();
    bool hungry(const Client& client) const;
    void appendFrame();
    void distribute();
    bool anyClientHungry() const;
    // Delivers what the clients are owed (all, or the rest of the record in
    // flight) within the grace time, then closes them and flushes the record.
    void finish(bool cutAtRecord);

    ServerConfig config_;
    FrameSource& source_;
    Listener listener_;
    std::vector<Client> clients_;
    std::vector<RecordValues> frame_;
    std::string batch_;
    std::string logText_;
    std::int64_t frameNumber_ = 0;
};

} // namespace vendrik::sim
