// SPDX-License-Identifier: MIT
#include "feed/host_lookup.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vendrik {

// One asker's side: its answer once in, and the wake-up that tells it so. Dropped by the asker at
// any time; the looking-up thread then finds it gone.
struct HostLookup::Shared {
    bool finished = false;
    LookupResult result;
    std::optional<platform::WakeUp> ready;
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
    LookupResult numeric = platform::lookUpTcp(host, true, {});
    if (numeric.code == 0) {
        shared_->result = std::move(numeric);
        shared_->finished = true;
        return;
    }
    shared_->ready.emplace();
    if (!shared_->ready->valid()) {
        // Told as a lookup whose system call failed.
        shared_->result.code = platform::kLookupSystemFailed;
        shared_->result.error = errno;
        shared_->finished = true;
        shared_->ready.reset();
        return;
    }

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
            const LookupResult answer = platform::lookUpTcp(key.first, false, resolver);
            RunningLookups& table = runningLookups();
            const std::lock_guard threadLock(table.mutex);
            const auto found = table.askersByName.find(key);
            for (const auto& weakAsker : found->second) {
                if (const std::shared_ptr<Shared> asker = weakAsker.lock()) {
                    asker->result = answer;
                    asker->finished = true;
                    asker->ready->signal();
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
    // Its wake-up closes now, not when the thread gets an answer, if ever.
    const std::lock_guard lock(runningLookups().mutex);
    shared_.reset();
}

bool HostLookup::finished() const
{
    const std::lock_guard lock(runningLookups().mutex);
    return shared_->finished;
}

platform::NativeSocket HostLookup::readyFd() const
{
    return shared_->ready ? shared_->ready->readable() : platform::NativeSocket(-1);
}

LookupResult HostLookup::take()
{
    const std::lock_guard lock(runningLookups().mutex);
    shared_->ready.reset();
    return std::move(shared_->result);
}

} // namespace vendrik
