// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "feed/host_lookup.h"
#include "platform/handle.h"

namespace vendrik {

enum class SocketWait { Readable, Writable };

// Connects to `host` (a name or a numeric address) on the low 16 bits of `port`, trying every
// address the name resolves to until one connects, without ever blocking the thread that
// drives it: the name is looked up on a thread of its own (see HostLookup) and each connect is
// a non-blocking one. The caller waits for fd() to become ready for what() and calls advance()
// until it is done. Dropping the connector abandons the attempt, leaving nothing open.
// A failure writes its message to stderr (unless `tell` is false) and leaves none open;
// failure() then says why in English ("host HOST not found", "cannot connect to HOST:PORT
// (REASON)", ...).
class ServerConnector {
public:
    // A name is looked up by `lookups`. Throws std::system_error when no thread can be started
    // for the lookup.
    ServerConnector(const std::string& host, std::int32_t port, NameLookups& lookups, bool tell);
    ~ServerConnector();
    ServerConnector(const ServerConnector&) = delete;
    ServerConnector& operator=(const ServerConnector&) = delete;

    // What the attempt waits for; -1 once it is done.
    platform::NativeSocket fd() const;
    SocketWait what() const;
    // Goes on as far as it can without waiting; true once it is done.
    bool advance();
    bool done() const { return done_; }
    // Once done: the connected, non-blocking TCP socket, or none after a failure.
    platform::Socket take() { return std::move(socket_); }
    const std::string& failure() const { return failure_; }

private:
    void lookedUp();
    void tryNextAddress();
    void fail(const char* message, std::string reason);

    std::string host_;
    std::int32_t port_;
    bool tell_;
    std::unique_ptr<HostLookup> lookup_;
    LookupResult found_;
    const addrinfo* next_ = nullptr; // the address to try after the one under way
    bool created_ = false;           // a socket could be created for some address
    int error_ = 0;                  // why the last address tried failed
    platform::Socket socket_;        // the connect under way, then the connected socket
    bool connecting_ = false;
    bool done_ = false;
    std::string failure_;
};

// "HOST:PORT" as typed, and the port the connection really uses when that differs:
// "localhost:102538 (port 37002)".
std::string endpointText(const std::string& host, std::int32_t port);

inline constexpr std::size_t kChunkSize = 4096;

// What one receive gave. A failure is told apart from data by this, never by the bytes.
enum class ReceiveStatus {
    Received, // 1 to kChunkSize bytes were appended
    Closed,   // the peer closed the connection
    NotReady, // nothing is waiting yet on the non-blocking socket
    Failed,   // "Nelze přijmout data" was written to stderr
};

// One recv of at most kChunkSize bytes from `socket`, appended to `buffer` as they came,
// zero bytes included. A socket of -1 fails. After a failure errno tells why.
ReceiveStatus receiveChunk(platform::NativeSocket socket, std::string& buffer);

} // namespace vendrik
