// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <netdb.h>

namespace vendrik {

// getaddrinfo's shape, so that a test can stand in for a name server (one that never answers).
using Resolver = std::function<int(const char* host, const addrinfo* hints, addrinfo** found)>;

// The addresses a lookup found, as getaddrinfo gives them.
using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// What a lookup gave: getaddrinfo's code (0 when found), the addresses, and for EAI_SYSTEM the
// errno value that says why.
struct LookupResult {
    int code = EAI_AGAIN;
    AddressList addresses{nullptr, &freeaddrinfo};
    int error = 0;
};

// Looks up a host's TCP addresses without holding up the thread that asks: a numeric address
// is read at once, a name is looked up on a thread of its own, and readyFd() becomes readable
// when the answer is in. Dropping the lookup before then abandons it: the thread throws the
// answer away whenever it comes, so a name server that never answers keeps nobody waiting.
class HostLookup {
public:
    // `resolver` looks names up; empty: getaddrinfo. Without a free descriptor for the pipe it
    // is finished at once with EAI_SYSTEM; throws std::system_error when no thread can be
    // started.
    HostLookup(const std::string& host, const Resolver& resolver);
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // True once the answer is in; then take() gives it.
    bool finished() const;
    // Readable once the answer is in.
    int readyFd() const;
    // The answer, once finished(); taken only once, and the pipe behind readyFd() closed.
    LookupResult take();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace vendrik
