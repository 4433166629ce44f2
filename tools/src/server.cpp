#include "simcore/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vendrik::sim {

namespace {

constexpr std::size_t kBatchBytes = 64 * 1024; // records handed to clients at once
constexpr std::size_t kMaxClients = 64;
constexpr double kMaxLagSeconds = 1.0; // further behind than this: skip, do not burst

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int timeoutMs(double seconds)
{
    if (seconds <= 0)
        return 0;
    return static_cast<int>(std::min(std::ceil(seconds * 1000), double{1 << 30}));
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

} // namespace

FeedServer::FeedServer(const ServerConfig& config, FrameSource& source)
    : config_(config), source_(source)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(config_.port);
    if (int error = getaddrinfo(config_.bindAddress.c_str(), portText.c_str(), &hints, &found);
        error != 0)
        throw SimError("cannot use the address " + config_.bindAddress + ": " +
                       gai_strerror(error));
    listenFd_ = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        freeaddrinfo(found);
        throw SimError(systemError("cannot create a socket"));
    }
    // Restarting right after a run must not wait for old connections to time out.
    int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int bound = bind(listenFd_, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (bound != 0 || listen(listenFd_, 16) != 0) {
        const std::string message =
            errno == EADDRINUSE
                ? "port " + portText + " on " + config_.bindAddress + " is already in use"
                : systemError("cannot listen on " + config_.bindAddress + " port " + portText);
        close(listenFd_);
        throw SimError(message);
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(local).sin_port);
}

FeedServer::~FeedServer()
{
    for (Client& client : clients_)
        if (client.fd >= 0)
            close(client.fd);
    close(listenFd_);
}

std::string FeedServer::endpoint() const
{
    const bool ipv6 = config_.bindAddress.find(':') != std::string::npos;
    return (ipv6 ? "[" + config_.bindAddress + "]" : config_.bindAddress) + ":" +
           std::to_string(port_);
}

void FeedServer::acceptClients()
{
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (clients_.size() >= kMaxClients) {
            close(fd);
            continue;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        clients_.push_back(Client{fd, {}, 0, '$', false});
    }
}

bool FeedServer::flush(Client& client)
{
    while (client.sent < client.out.size()) {
        ssize_t n = send(client.fd, client.out.data() + client.sent,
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
    } else if (client.sent >= kBatchBytes * 4) {
        client.out.erase(0, client.sent);
        client.sent = 0;
    }
    return true;
}

void FeedServer::dropClosed()
{
    std::erase_if(clients_, [](const Client& client) { return client.fd < 0; });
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
        if (client.fd >= 0 && !flush(client)) {
            close(client.fd);
            client.fd = -1;
        }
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
                fds.push_back({client.fd, POLLOUT, 0});
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (fds.empty() || left <= 0)
            break;
        poll(fds.data(), fds.size(), timeoutMs(left));
    }
    for (Client& client : clients_)
        close(client.fd);
    clients_.clear();
    if (config_.record && !config_.record->flush())
        throw SimError("cannot write the record file");
}

void FeedServer::run(int stopFd)
{
    const auto start = Clock::now();
    const double fps = config_.framesPerSecond;
    const bool flood = !(fps > 0);
    const double duration = config_.durationSeconds;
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
        fds.push_back({listenFd_, POLLIN, 0});
        for (const Client& client : clients_) {
            short events = client.peerClosed ? 0 : POLLIN;
            if (client.sent < client.out.size())
                events |= POLLOUT;
            fds.push_back({client.fd, events, 0});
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
                // Clients have nothing to say; a half-closed one may still be reading.
                char discard[4096];
                ssize_t n;
                while ((n = recv(client.fd, discard, sizeof discard, 0)) > 0) {}
                if (n == 0)
                    client.peerClosed = true;
                else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    gone = true;
            }
            if (gone) {
                close(client.fd);
                client.fd = -1;
            }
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
