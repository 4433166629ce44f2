// SPDX-License-Identifier: MIT
#include "feed/host_lookup.h"

#include <cerrno>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace vendrik {

namespace {

addrinfo tcpHints(int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    return hints;
}

LookupResult lookUp(const char* host, const addrinfo& hints, const Resolver& resolver)
{
    addrinfo* found = nullptr;
    LookupResult result;
    result.code =
        resolver ? resolver(host, &hints, &found) : ::getaddrinfo(host, nullptr, &hints, &found);
    result.error = errno; // read before anything else can change it
    result.addresses.reset(found);
    return result;
}

} // namespace

// What the asking thread and the looking-up thread share; whichever lets go last frees it.
struct HostLookup::Shared {
    std::mutex mutex;
    bool finished = false;
    LookupResult result;
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

HostLookup::HostLookup(const std::string& host, const Resolver& resolver)
    : shared_(std::make_shared<Shared>())
{
    // A numeric address needs no name server.
    LookupResult numeric = lookUp(host.c_str(), tcpHints(AI_NUMERICHOST), {});
    if (numeric.code == 0) {
        shared_->result = std::move(numeric);
        shared_->finished = true;
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Told as a lookup whose system call failed.
        shared_->result.code = EAI_SYSTEM;
        shared_->result.error = errno;
        shared_->finished = true;
        return;
    }
    shared_->readEnd.reset(ends[0]);
    shared_->writeEnd.reset(ends[1]);
    std::thread([shared = shared_, host, resolver] {
        LookupResult answer = lookUp(host.c_str(), tcpHints(0), resolver);
        const std::lock_guard lock(shared->mutex);
        shared->result = std::move(answer);
        shared->finished = true;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(shared->writeEnd.get(), &byte, 1);
    }).detach();
}

bool HostLookup::finished() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->finished;
}

int HostLookup::readyFd() const { return shared_->readEnd.get(); }

LookupResult HostLookup::take()
{
    const std::lock_guard lock(shared_->mutex);
    // The thread is done with the pipe; it may still be on its way out, holding the rest.
    shared_->readEnd.reset();
    shared_->writeEnd.reset();
    return std::move(shared_->result);
}

} // namespace vendrik
