// SPDX-License-Identifier: MIT
#include "simcore/replay.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

namespace vendrik::sim {

namespace {

// Clients have nothing to say; what one sends anyway is read and dropped.
constexpr std::size_t kDiscardBytes = 16 * 1024;
constexpr auto kMaxPoll = std::chrono::hours(24); // a wait that poll() takes as an int

} // namespace

ReplayServer::ReplayServer(const ReplayConfig& config, const std::vector<CaptureEntry>& capture)
    : config_(config), listener_(config_.bindAddress, config_.port)
{
    if (capture.empty())
        return;
    const std::chrono::microseconds start = capture.front().at;
    auto scaled = [&](std::chrono::microseconds at) {
        if (!(config_.speed > 0))
            return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::micro>(static_cast<double>((at - start).count()) /
                                                      config_.speed));
    };
    for (const CaptureEntry& entry : capture)
        if (entry.kind == CaptureEntryKind::Chunk)
            chunks_.push_back({scaled(entry.at), entry.bytes});
    passLength_ = scaled(capture.back().at);
}

ReplayServer::Clock::time_point ReplayServer::nextDue(const Client& client) const
{
    if (client.blocked)
        return Clock::time_point::max();
    return client.passStart + chunks_[client.next].due;
}

bool ReplayServer::serve(Client& client, Clock::time_point now) const
{
    while (client.next < chunks_.size() && nextDue(client) <= now) {
        const std::string& bytes = chunks_[client.next].bytes;
        const ssize_t n = send(client.fd.get(), bytes.data() + client.sent,
                               bytes.size() - client.sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        client.sent += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        if (client.sent < bytes.size()) {
            client.blocked = true; // the rest goes once the socket takes more
            return true;
        }
        client.sent = 0;
        if (++client.next == chunks_.size() && config_.loop) {
            client.next = 0;
            client.passStart += passLength_;
        }
    }
    return client.next < chunks_.size() || (config_.loop && !chunks_.empty());
}

void ReplayServer::run(int stopFd)
{
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        std::erase_if(clients_, [&](Client& client) { return !serve(client, now); });

        auto wake = Clock::time_point::max();
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listener_.fd.get(), POLLIN, 0});
        for (const Client& client : clients_) {
            fds.push_back({client.fd.get(), short(POLLIN | (client.blocked ? POLLOUT : 0)), 0});
            wake = std::min(wake, nextDue(client));
        }
        int timeout = -1;
        if (wake != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                std::min<Clock::duration>(wake - Clock::now(), kMaxPoll));
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            throw SimError(systemError("poll failed"));
        }
        if (fds[0].revents != 0) {
            clients_.clear();
            return;
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            Client& client = clients_[i - 2];
            bool gone = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
            if (fds[i].revents & POLLOUT)
                client.blocked = false;
            if (!gone && (fds[i].revents & (POLLIN | POLLHUP))) {
                char discard[kDiscardBytes];
                const ssize_t n = recv(client.fd.get(), discard, sizeof discard, 0);
                gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
                                  errno != EINTR);
            }
            if (gone)
                client.fd.reset();
        }
        std::erase_if(clients_, [](const Client& client) { return !client.fd; });
        if (fds[1].revents & POLLIN) {
            while (UniqueFd fd = listener_.acceptOne()) {
                if (clients_.size() < config_.maxClients)
                    clients_.push_back({std::move(fd), Clock::now()});
            }
        }
    }
}

} // namespace vendrik::sim
