// SPDX-License-Identifier: MIT
#pragma once

#include "platform/handle.h"

#include <cstdint>
#include <string>

namespace vendrik::sim {

// A non-blocking TCP socket listening on `bindAddress` (a numeric address) and `port` (0 picks
// a free one), with the port it got. Throws SimError when that fails.
struct Listener {
    Listener(const std::string& bindAddress, std::uint16_t port);

    // The listening address as "ADDR:PORT" ("[ADDR]:PORT" for IPv6).
    std::string endpoint() const;
    // The next waiting connection, non-blocking and sending without delay; none when no
    // connection waits.
    UniqueFd acceptOne() const;

    std::string bindAddress;
    UniqueFd fd;
    std::uint16_t port = 0;
};

} // namespace vendrik::sim
