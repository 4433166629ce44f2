// SPDX-License-Identifier: MIT
#include "simcore/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ostream>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vendrik::sim {

namespace {

constexpr std::size_t kBatchBytes = 64 * 1024; // records handed to clients at once
constexpr std::size_t kBatchesPerSend = 16;
// Clients have nothing to say; what one sends anyway is read and dropped, at most this much of
// it a pass, so that a client that keeps sending cannot hold up the others.
constexpr std::size_t kReadPerPass = 16 * 1024;
constexpr double kMaxLagSeconds = 1.0; // further behind than this: skip, do not burst
constexpr double kMaxPollMs = 1 << 30; // a wait that poll() takes as an int

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int timeoutMs(double seconds)
{
    if (seconds <= 0)
        return 0;
    return static_cast<int>(std::min(std::ceil(seconds * 1000), kMaxPollMs));
}

} // namespace

FeedServer::FeedServer(const ServerConfig& config, FrameSource& source)
    : config_(config), source_(source), listener_(config_.bindAddress, config_.port)
{}

void FeedServer::acceptClients()
{
    for (;;) {
        UniqueFd fd = listener_.acceptOne();
        if (!fd)
            return;
        if (clients_.size() >= config_.maxClients) {
            // Its empty send buffer takes the line at once; then it is closed.
            [[maybe_unused]] const ssize_t told =
                send(fd.get(), kTooManyClients.data(), kTooManyClients.size(), MSG_NOSIGNAL);
            continue;
        }
        if (config_.sendBufferBytes > 0)
            setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &config_.sendBufferBytes,
                       sizeof config_.sendBufferBytes);
        clients_.push_back(Client{std::move(fd), {}, 0, 0, '$', false, Clock::now()});
    }
}

bool FeedServer::flush(Client& client)
{
    while (client.owed > 0) {
        // Several batches a call: as much as the socket takes, as one long buffer would give.
        iovec pieces[kBatchesPerSend];
        std::size_t count = 0;
        for (const Batch& batch : client.queue) {
            const std::size_t skip = count == 0 ? client.sent : 0;
            pieces[count++] = {const_cast<char*>(batch->data()) + skip, batch->size() - skip};
            if (count == kBatchesPerSend)
                break;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        const ssize_t n = sendmsg(client.fd.get(), &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
            return false;
        auto left = static_cast<std::size_t>(n);
        client.owed -= left;
        client.tookLast = Clock::now();
        while (left > 0) {
            const std::string& batch = *client.queue.front();
            const std::size_t taken = std::min(left, batch.size() - client.sent);
            client.sent += taken;
            left -= taken;
            client.lastSent = batch[client.sent - 1];
            if (client.sent == batch.size()) {
                client.queue.pop_front();
                client.sent = 0;
            }
        }
    }
    return true;
}

double FeedServer::closeStalled()
{
    const auto now = Clock::now();
    double next = -1;
    for (Client& client : clients_) {
        if (client.owed == 0 || !client.fd)
            continue;
        const double left =
            config_.stallSeconds - std::chrono::duration<double>(now - client.tookLast).count();
        if (left <= 0)
            client.fd.reset();
        else if (next < 0 || left < next)
            next = left;
    }
    return next;
}

void FeedServer::dropClosed()
{
    std::erase_if(clients_, [](const Client& client) { return !client.fd; });
}

bool FeedServer::hungry(const Client& client) const
{
    return client.owed < config_.clientBufferLimit / 4;
}

void FeedServer::appendFrame()
{
    source_.nextFrame(frame_);
    ++frameNumber_;
    for (const RecordValues& record : frame_) {
        appendLiveRecord(batch_, record);
        if (config_.record)
            appendLogRecord(logText_, frameNumber_, record);
    }
}

void FeedServer::distribute()
{
    if (!batch_.empty()) {
        const auto batch = std::make_shared<const std::string>(std::move(batch_));
        batch_.clear(); // moved from: empty again, for certain, and room for the next
        batch_.reserve(kBatchBytes + kBatchBytes / 4);
        const auto now = Clock::now();
        for (Client& client : clients_) {
            // A hungry client takes a batch of any size, so a frame larger than the limit
            // is served too; a client that has more than that owed loses these whole records.
            if (!hungry(client) && client.owed + batch->size() > config_.clientBufferLimit)
                continue;
            if (client.owed == 0)
                client.tookLast = now; // owed nothing until now: nothing was waiting to be taken
            client.queue.push_back(batch);
            client.owed += batch->size();
        }
    }
    if (config_.record && !logText_.empty()) {
        // Written through as the frames are made, so that the file shows them with or
        // without a client, however slow the pace.
        config_.record->write(logText_.data(), static_cast<std::streamsize>(logText_.size()));
        config_.record->flush();
        logText_.clear();
        if (!*config_.record)
            throw SimError("cannot write the record file");
    }
}

bool FeedServer::anyClientHungry() const
{
    return std::any_of(clients_.begin(), clients_.end(),
                       [&](const Client& client) { return hungry(client); });
}

void FeedServer::sendAll()
{
    for (Client& client : clients_)
        if (client.fd && !flush(client))
            client.fd.reset();
    dropClosed();
}

void FeedServer::finish(bool cutAtRecord)
{
    if (cutAtRecord) {
        for (Client& client : clients_) {
            Batch rest;
            if (client.lastSent != '$') {
                // Batches hold whole records: the record in flight ends in the first batch.
                const std::string& first = *client.queue.front();
                const std::size_t end = first.find('$', client.sent);
                rest = std::make_shared<const std::string>(
                    first.substr(client.sent, end + 1 - client.sent));
            }
            client.queue.clear();
            client.sent = 0;
            client.owed = rest ? rest->size() : 0;
            if (rest)
                client.queue.push_back(std::move(rest));
        }
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(config_.stopGraceSeconds);
    std::vector<pollfd> fds;
    for (;;) {
        sendAll();
        fds.clear();
        for (const Client& client : clients_)
            if (client.owed > 0)
                fds.push_back({client.fd.get(), POLLOUT, 0});
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (fds.empty() || left <= 0)
            break;
        poll(fds.data(), fds.size(), timeoutMs(left));
    }
    clients_.clear();
    if (config_.record && !config_.record->flush())
        throw SimError("cannot write the record file");
}

void FeedServer::run(int stopFd)
{
    const auto start = Clock::now();
    const double fps = config_.framesPerSecond;
    const bool flood = !(fps > 0);
    double duration = config_.durationSeconds;
    if (duration > 0 && config_.durationStart) { // only what is left of it counts
        duration -= std::chrono::duration<double>(start - *config_.durationStart).count();
        if (duration <= 0) {
            finish(false);
            return;
        }
    }
    // Frame k is due k / fps seconds after the (re)base of the schedule.
    const std::int64_t totalFrames =
        !flood && duration > 0
            ? std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(duration * fps - 1e-9)))
            : -1;
    std::int64_t produced = 0, baseFrame = 0;
    double baseSeconds = 0;

    std::vector<pollfd> fds;
    for (;;) {
        int timeout = -1;
        if (!flood) {
            timeout = timeoutMs(baseSeconds + static_cast<double>(produced - baseFrame) / fps -
                                secondsSince(start));
        } else {
            if (anyClientHungry())
                timeout = 0;
            else if (duration > 0)
                timeout = timeoutMs(duration - secondsSince(start));
        }

        const double untilStall = closeStalled();
        dropClosed();
        if (untilStall >= 0) // woken in time to close the next client that stalls
            timeout =
                timeout < 0 ? timeoutMs(untilStall) : std::min(timeout, timeoutMs(untilStall));

        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listener_.fd.get(), POLLIN, 0});
        for (const Client& client : clients_) {
            short events = client.peerClosed ? 0 : POLLIN;
            if (client.owed > 0)
                events |= POLLOUT;
            fds.push_back({client.fd.get(), events, 0});
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            throw SimError(systemError("poll failed"));
        }
        if (fds[0].revents != 0) {
            finish(true);
            return;
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            Client& client = clients_[i - 2];
            bool gone = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            if (!gone && (fds[i].revents & POLLIN)) {
                // A half-closed client may still be reading.
                char discard[kReadPerPass];
                const ssize_t n = recv(client.fd.get(), discard, sizeof discard, 0);
                if (n == 0)
                    client.peerClosed = true;
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    gone = true;
            }
            if (gone)
                client.fd.reset();
        }
        dropClosed();
        if (fds[1].revents & POLLIN)
            acceptClients();

        const double now = secondsSince(start);
        if (!flood) {
            if (now - (baseSeconds + static_cast<double>(produced - baseFrame) / fps) >
                kMaxLagSeconds) {
                baseSeconds = now;
                baseFrame = produced;
            }
            std::int64_t due =
                baseFrame + static_cast<std::int64_t>(std::floor((now - baseSeconds) * fps)) + 1;
            if (totalFrames >= 0)
                due = std::min(due, totalFrames);
            for (; produced < due; ++produced) {
                appendFrame();
                if (batch_.size() >= kBatchBytes)
                    distribute();
            }
            distribute();
            if (produced == totalFrames) {
                finish(false);
                return;
            }
        } else {
            if (duration > 0 && now >= duration) {
                finish(false);
                return;
            }
            for (int round = 0; round < 4 && anyClientHungry(); ++round) {
                while (batch_.size() < kBatchBytes)
                    appendFrame();
                distribute();
            }
        }
        sendAll();
    }
}

} // namespace vendrik::sim
