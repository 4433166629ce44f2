#pragma once

#include "common/unique_fd.h"
#include "simcore/frames.h"
#include "simcore/listener.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vendrik::sim {

// Where and how fast the simulator serves unless told otherwise.
inline constexpr std::uint16_t kDefaultPort = 2222;
inline constexpr double kDefaultFramesPerSecond = 25;

struct ServerConfig {
    std::string bindAddress = "127.0.0.1";
    std::uint16_t port = kDefaultPort;                // 0 picks a free one
    double framesPerSecond = kDefaultFramesPerSecond; // 0: as fast as the clients take them
    double durationSeconds = 0;                       // 0: until stopped
    // When the duration began (the program's start, say); unset: when run() begins.
    std::optional<std::chrono::steady_clock::time_point> durationStart;
    std::size_t clientBufferLimit = std::size_t{1} << 20;
    std::ostream* record = nullptr; // also write every frame here as a playback log
    double stopGraceSeconds = 1;    // how long the last records may take to leave
};

// A single-threaded TCP server that sends every client the same frames, each
// through its own bounded buffer: a client that falls behind loses whole
// frames and never holds up the others.
class FeedServer {
public:
    // Binds and listens; throws SimError when that fails.
    FeedServer(const ServerConfig& config, FrameSource& source);
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    std::uint16_t port() const { return listener_.port; }
    // The listening address as "ADDR:PORT" ("[ADDR]:PORT" for IPv6).
    std::string endpoint() const { return listener_.endpoint(); }

    // Serves until the duration is over (clients then get everything produced)
    // or `stopFd` becomes readable (clients then get the end of the record in
    // flight only). Closes every client before it returns.
    void run(int stopFd);

private:
    struct Client {
        UniqueFd fd;
        std::string out;
        std::size_t sent = 0;
        char lastSent = '$';
        bool peerClosed = false;
    };

    void acceptClients();
    bool flush(Client& client); // false: the client is gone
    void sendAll();
    void dropClosed();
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
