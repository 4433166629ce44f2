// SPDX-License-Identifier: MIT
#pragma once

#include "feed/capture.h"
#include "platform/handle.h"
#include "simcore/listener.h"
#include "simcore/server.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vendrik::sim {

// The speeds a replay takes besides 0 (no waiting): slow enough to study a capture, fast
// enough to run through one.
inline constexpr double kMinReplaySpeed = 0.01;
inline constexpr double kMaxReplaySpeed = 1000;

// The longest a chunk may wait after the start of a pass, at the speed asked for: a later time
// is refused, so that no time overflows the clock.
inline constexpr std::chrono::hours kMaxReplayWait{24 * 365 * 100};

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
//
// The capture is read as it is served, an entry ahead of each client, never held whole: a
// regular file is read anew for every client; anything else (a pipe) can be read only once, so
// it serves its first client only and the server ends with that client.
class ReplayServer {
public:
    // Opens the capture at `path` (without waiting for a pipe's writer), binds and listens;
    // throws SimError when that fails.
    ReplayServer(const ReplayConfig& config, const std::string& path);
    ReplayServer(const ReplayServer&) = delete;
    ReplayServer& operator=(const ReplayServer&) = delete;

    // Checks the capture before anything is served: a regular file through to its end, a pipe
    // as far as its first line. False when `stopFd` became readable first. Throws SimError
    // saying the line where the capture is damaged, or its time cannot be waited for.
    bool load(int stopFd);

    std::uint16_t port() const { return listener_.port; }
    std::string endpoint() const { return listener_.endpoint(); }
    // Whether each client reads the capture anew; false for a pipe.
    bool rereadable() const { return rereadable_; }
    // Of a regular file once loaded: its chunks, and how long one pass over them takes at the
    // speed asked for.
    std::size_t chunks() const { return chunks_; }
    std::chrono::steady_clock::duration passLength() const { return passLength_; }

    // Serves until `stopFd` becomes readable, or a pipe's one client is done; closes every
    // client before it returns. Throws SimError when the capture turns out damaged.
    void run(int stopFd);

private:
    using Clock = std::chrono::steady_clock;

    // One reading of the capture: how far it got, what it holds of the entries to come, and
    // the last entry read (its room kept for the next).
    struct Reading {
        CaptureReader reader;
        std::uint64_t offset = 0; // of the next byte, in a regular file
        bool ended = false;       // the file's end was read
        bool readable = false;    // a pipe has bytes (or its end) waiting
        CaptureEntry entry{};     // the last entry read
        Clock::duration due{};    // when it is due after the start of a pass
    };
    struct Client {
        UniqueFd fd;
        Reading reading;
        Clock::time_point passStart;
        bool chunkRead = false;   // reading.entry is a chunk still to send
        std::size_t sent = 0;     // of it, when a send took only part
        bool chunkInPass = false; // the pass so far held a chunk
        bool blocked = false;     // waits until the socket takes more
    };

    // Reads more of the file into the reading; false when nothing can be read now (a pipe
    // without bytes waiting).
    bool fill(Reading& reading);
    // Reads the next entry into reading.entry; false at the end of the file, or until a pipe
    // has more.
    bool nextEntry(Reading& reading);
    // When an entry at `at` is due after the start of a pass; throws SimError past the longest
    // wait.
    Clock::duration due(std::chrono::microseconds at, std::uint64_t line);
    // Sends what is due by `now`; false once the client is done with or gone.
    bool serve(Client& client, Clock::time_point now);
    // When the client has something to send next; max() when it waits for the socket or for
    // the pipe.
    Clock::time_point nextDue(const Client& client) const;
    bool waitsForPipe(const Client& client) const;
    void accept();

    ReplayConfig config_;
    std::string path_;
    UniqueFd file_;
    bool rereadable_ = false;
    Listener listener_;
    std::vector<char> buffer_;
    std::optional<std::chrono::microseconds> first_; // the time of the capture's first entry
    std::size_t chunks_ = 0;
    Clock::duration passLength_{};
    std::optional<Reading> pipeReading_; // a pipe's one reading, until its client takes it
    bool pipeTaken_ = false;
    std::vector<Client> clients_;
};

} // namespace vendrik::sim
