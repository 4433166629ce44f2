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

// One mutex guards the table and every asker's side. Shared by the owner and each thread, so
// that a thread still waiting for a name server may finish after its owner is gone.
struct NameLookups::Table {
    explicit Table(Resolver lookingUp) : resolver(std::move(lookingUp)) {}
    const Resolver resolver;
    std::mutex mutex;
    std::map<std::string, std::vector<std::weak_ptr<HostLookup::Shared>>> askersByName;
};

NameLookups::NameLookups(Resolver resolver) : table_(std::make_shared<Table>(std::move(resolver)))
{}

NameLookups::~NameLookups() = default;

HostLookup::HostLookup(const std::string& host, NameLookups& lookups)
    : table_(lookups.table_), shared_(std::make_shared<Shared>())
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

    const std::lock_guard lock(table_->mutex);
    const auto [entry, first] = table_->askersByName.try_emplace(host);
    std::erase_if(entry->second, [](const auto& asker) { return asker.expired(); });
    entry->second.push_back(shared_);
    if (!first)
        return; // the name's thread answers this one too
    try {
        std::thread([host, table = table_] {
            const LookupResult answer = platform::lookUpTcp(host, false, table->resolver);
            const std::lock_guard threadLock(table->mutex);
            const auto found = table->askersByName.find(host);
            for (const auto& weakAsker : found->second) {
                if (const std::shared_ptr<Shared> asker = weakAsker.lock()) {
                    asker->result = answer;
                    asker->finished = true;
                    asker->ready->signal();
                }
            }
            table->askersByName.erase(found);
        }).detach();
    } catch (...) {
        table_->askersByName.erase(entry);
        throw;
    }
}

HostLookup::~HostLookup()
{
    // Its wake-up closes now, not when the thread gets an answer, if ever.
    const std::lock_guard lock(table_->mutex);
    shared_.reset();
}

bool HostLookup::finished() const
{
    const std::lock_guard lock(table_->mutex);
    return shared_->finished;
}

platform::NativeSocket HostLookup::readyFd() const
{
    return shared_->ready ? shared_->ready->readable() : platform::NativeSocket(-1);
}

LookupResult HostLookup::take()
{
    const std::lock_guard lock(table_->mutex);
    shared_->ready.reset();
    return std::move(shared_->result);
}

} // namespace vendrik
