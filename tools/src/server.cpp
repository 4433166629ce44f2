#include "simcore/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ostream>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vendrik::sim {

namespace {

constexpr std::size_t kBatchBytes = 64 * 1024; // records handed to clients at once
// Sent text is dropped from a client's buffer once this much of it has gone, not on every send.
constexpr std::size_t kCompactBytes = 4 * kBatchBytes;
constexpr std::size_t kMaxClients = 64;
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
        if (clients_.size() >= kMaxClients)
            continue;
        clients_.push_back(Client{std::move(fd), {}, 0, '$', false});
    }
}

bool FeedServer::flush(Client& client)
{
    while (client.sent < client.out.size()) {
        ssize_t n = send(client.fd.get(), client.out.data() + client.sent,
                         client.out.size() - client.sent, MSG_NOSIGNAL);
        if (n > 0) {
            client.sent += static_cast<std::size_t>(n);
            client.lastSent = client.out[client.sent - 1];
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return false;
        }
    }
    if (client.sent == client.out.size()) {
        client.out.clear();
        client.sent = 0;
    } else if (client.sent >= kCompactBytes) {
        client.out.erase(0, client.sent);
        client.sent = 0;
    }
    return true;
}

void FeedServer::dropClosed()
{
    std::erase_if(clients_, [](const Client& client) { return !client.fd; });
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
    for (Client& client : clients_)
        if (client.out.size() - client.sent + batch_.size() <= config_.clientBufferLimit)
            client.out += batch_; // otherwise this client loses these whole records
    batch_.clear();
    if (config_.record) {
        config_.record->write(logText_.data(), static_cast<std::streamsize>(logText_.size()));
        logText_.clear();
        if (!*config_.record)
            throw SimError("cannot write the record file");
    }
}

bool FeedServer::anyClientHungry() const
{
    const std::size_t lowWater = config_.clientBufferLimit / 4;
    return std::any_of(clients_.begin(), clients_.end(), [&](const Client& client) {
        return client.out.size() - client.sent < lowWater;
    });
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
            // Batches hold whole records, so a record in flight has its "$" queued.
            const std::size_t end =
                client.lastSent == '$' ? std::string::npos : client.out.find('$', client.sent);
            client.out.resize(end == std::string::npos ? client.sent : end + 1);
        }
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(config_.stopGraceSeconds);
    std::vector<pollfd> fds;
    for (;;) {
        sendAll();
        fds.clear();
        for (const Client& client : clients_)
            if (client.sent < client.out.size())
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

        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listener_.fd.get(), POLLIN, 0});
        for (const Client& client : clients_) {
            short events = client.peerClosed ? 0 : POLLIN;
            if (client.sent < client.out.size())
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
