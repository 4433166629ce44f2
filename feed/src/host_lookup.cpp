// SPDX-License-Identifier: MIT
#include "feed/host_lookup.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
    if (found)
        result.addresses = AddressList(found, &freeaddrinfo);
    return result;
}

} // namespace

// One asker's side: its answer once in, and the pipe that tells it so. Dropped by the asker at
// any time; the looking-up thread then finds it gone.
struct HostLookup::Shared {
    bool finished = false;
    LookupResult result;
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

namespace {

// The names being looked up, each by one thread, with everyone waiting for its answer. A name
// server that never answers thus holds one thread per name, however often the name is asked
// for and abandoned. One mutex guards the table and every asker's side.
struct Running {
    std::vector<std::weak_ptr<HostLookup::Shared>> askers;
};
using RunningKey = std::pair<std::string, const Resolver*>;
std::mutex runningMutex;
std::map<RunningKey, std::shared_ptr<Running>>& runningLookups()
{
    static std::map<RunningKey, std::shared_ptr<Running>> lookups;
    return lookups;
}

} // namespace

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

    // Lookups through a stand-in are told apart by where it lives: a test's resolver answers
    // only its own.
    const RunningKey key(host, resolver ? &resolver : nullptr);
    const std::lock_guard lock(runningMutex);
    auto& running = runningLookups()[key];
    if (running) {
        std::erase_if(running->askers, [](const auto& asker) { return asker.expired(); });
        running->askers.push_back(shared_);
        return;
    }
    running = std::make_shared<Running>();
    running->askers.push_back(shared_);
    try {
        std::thread([key, resolver] {
            const LookupResult answer = lookUp(key.first.c_str(), tcpHints(0), resolver);
            const std::lock_guard threadLock(runningMutex);
            auto found = runningLookups().find(key);
            for (const auto& weakAsker : found->second->askers) {
                if (const std::shared_ptr<Shared> asker = weakAsker.lock()) {
                    asker->result = answer;
                    asker->finished = true;
                    const char byte = 1;
                    [[maybe_unused]] const ssize_t written =
                        ::write(asker->writeEnd.get(), &byte, 1);
                }
            }
            runningLookups().erase(found);
        }).detach();
    } catch (...) {
        runningLookups().erase(key);
        throw;
    }
}

HostLookup::~HostLookup()
{
    // Its pipe closes now, not when the thread gets an answer, if ever.
    const std::lock_guard lock(runningMutex);
    shared_.reset();
}

bool HostLookup::finished() const
{
    const std::lock_guard lock(runningMutex);
    return shared_->finished;
}

int HostLookup::readyFd() const { return shared_->readEnd.get(); }

LookupResult HostLookup::take()
{
    const std::lock_guard lock(runningMutex);
    shared_->readEnd.reset();
    shared_->writeEnd.reset();
    return std::move(shared_->result);
}

} // namespace vendrik
