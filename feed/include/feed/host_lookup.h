// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/socket.h"

namespace vendrik {

using platform::AddressList;
using platform::LookupResult;
using platform::Resolver;

// The names being looked up through one resolver, each by one thread, with everyone waiting
// for its answer: a name asked for again while its lookup runs waits for that lookup's answer
// instead of starting another thread, so a name server that never answers holds one thread per
// name, not one per attempt. A thread blocked in the resolver cannot be stopped: dropped, this
// owner lets its threads finish on their own (at most one per name asked for), each keeping
// what it needs until then.
class NameLookups {
public:
    // `resolver` looks names up; empty: getaddrinfo.
    explicit NameLookups(Resolver resolver = {});
    ~NameLookups();
    NameLookups(const NameLookups&) = delete;
    NameLookups& operator=(const NameLookups&) = delete;

private:
    friend class HostLookup;
    struct Table;
    std::shared_ptr<Table> table_;
};

// Looks up a host's TCP addresses without holding up the thread that asks: a numeric address
// is read at once, a name is looked up by `lookups`, and readyFd() becomes readable when the
// answer is in. Dropping the lookup abandons it and closes its wake-up at once; the thread
// throws the answer away whenever it comes.
class HostLookup {
public:
    // Without a free descriptor for the wake-up it is finished at once with
    // kLookupSystemFailed; throws std::system_error when no thread can be started.
    HostLookup(const std::string& host, NameLookups& lookups);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // True once the answer is in; then take() gives it.
    bool finished() const;
    // Readable once the answer is in.
    platform::NativeSocket readyFd() const;
    // The answer, once finished(); taken only once, and the wake-up behind readyFd() closed.
    LookupResult take();

    // One asker's side of the lookup, reached by the thread that looks the name up.
    struct Shared;

private:
    std::shared_ptr<NameLookups::Table> table_;
    std::shared_ptr<Shared> shared_;
};

} // namespace vendrik
