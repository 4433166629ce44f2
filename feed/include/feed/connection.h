#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/unique_fd.h"

namespace vendrik {

class FeedWindow;

// Connects to `host` (a name or a numeric address) on the low 16 bits of `port`, trying every
// address the name resolves to until one connects. While the name is looked up (see HostLookup)
// and while a connection is under way the window serves its events; the window's
// stopRequested(), or a stop of the run, abandons the attempt. Returns a connected,
// non-blocking TCP socket, or none after writing the failure's message to stderr (nothing is
// written when the attempt was abandoned). Nothing is left open on failure; `failure` then
// says why in English ("host HOST not found", "cannot connect to HOST:PORT (REASON)", ...).
UniqueFd connectToServer(const std::string& host, std::int32_t port, FeedWindow& window,
                         std::string& failure);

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
ReceiveStatus receiveChunk(int socket, std::string& buffer);

} // namespace vendrik
