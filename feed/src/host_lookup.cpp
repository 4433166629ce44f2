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
using RunningKey = std::pair<std::string, const Resolver*>;
struct RunningLookups {
    std::mutex mutex;
    std::map<RunningKey, std::vector<std::weak_ptr<HostLookup::Shared>>> askersByName;
};
// Never destroyed: a thread still waiting for a name server may finish after the process has
// begun to exit.
RunningLookups& runningLookups()
{
    static auto* const lookups = new RunningLookups;
    return *lookups;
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
    RunningLookups& lookups = runningLookups();
    const std::lock_guard lock(lookups.mutex);
    const auto [entry, first] = lookups.askersByName.try_emplace(key);
    std::erase_if(entry->second, [](const auto& asker) { return asker.expired(); });
    entry->second.push_back(shared_);
    if (!first)
        return; // the name's thread answers this one too
    try {
        std::thread([key, resolver] {
            const LookupResult answer = lookUp(key.first.c_str(), tcpHints(0), resolver);
            RunningLookups& table = runningLookups();
            const std::lock_guard threadLock(table.mutex);
            const auto found = table.askersByName.find(key);
            for (const auto& weakAsker : found->second) {
                if (const std::shared_ptr<Shared> asker = weakAsker.lock()) {
                    asker->result = answer;
                    asker->finished = true;
                    const char byte = 1;
                    [[maybe_unused]] const ssize_t written =
                        ::write(asker->writeEnd.get(), &byte, 1);
                }
            }
            table.askersByName.erase(found);
        }).detach();
    } catch (...) {
        lookups.askersByName.erase(entry);
        throw;
    }
}

HostLookup::~HostLookup()
{
    // Its pipe closes now, not when the thread gets an answer, if ever.
    const std::lock_guard lock(runningLookups().mutex);
    shared_.reset();
}

bool HostLookup::finished() const
{
    const std::lock_guard lock(runningLookups().mutex);
    return shared_->finished;
}

int HostLookup::readyFd() const { return shared_->readEnd.get(); }

LookupResult HostLookup::take()
{
    const std::lock_guard lock(runningLookups().mutex);
    shared_->readEnd.reset();
    shared_->writeEnd.reset();
    return std::move(shared_->result);
}

} // namespace vendrik
