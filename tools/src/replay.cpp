// SPDX-License-Identifier: MIT
#include "simcore/replay.h"

#include <algorithm>
#include <cerrno>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vendrik::sim {

namespace {

// Clients have nothing to say; what one sends anyway is read and dropped.
constexpr std::size_t kDiscardBytes = 16 * 1024;
// Comes to 86,400,000 ms, which fits an int; a longer wait is made of several polls.
constexpr auto kMaxPoll = std::chrono::hours(24); // a wait that poll() takes as an int
constexpr std::size_t kReadBytes = 64 * 1024;     // of the capture at a time
// Sent to one client before the others and a stop signal are looked at again.
constexpr std::size_t kSendsBetweenPolls = 256;
// Entries looked through between two looks for a stop signal while loading: a few MiB.
constexpr int kEntriesBetweenStopChecks = 1024;

UniqueFd openCapture(const std::string& path)
{
    // O_NONBLOCK keeps open() on a FIFO from waiting for a writer, and lets a read of an empty
    // pipe fail with EAGAIN instead of holding up the clients.
    UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        throw SimError(systemError("cannot open " + path));
    return file;
}

// Any event counts, a hangup or error included; a failed or interrupted poll() counts as not
// readable. A timeout of 0 looks without waiting.
bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && p.revents != 0;
}

} // namespace

ReplayServer::ReplayServer(const ReplayConfig& config, const std::string& path)
    : config_(config), path_(path), file_(openCapture(path)),
      listener_(config_.bindAddress, config_.port), buffer_(kReadBytes)
{
    struct stat status {};
    if (fstat(file_.get(), &status) != 0)
        throw SimError(systemError("cannot read " + path_));
    // A regular file is read with pread() at the offset kept in each Reading, so clients at
    // different places can share one descriptor. Anything else has a single position and is used
    // up by reading.
    rereadable_ = S_ISREG(status.st_mode);
    if (!rereadable_ && config_.loop)
        throw SimError(path_ + " is not a regular file: it can be read only once, and --loop "
                               "reads a capture again");
}

// Returns true once a read has succeeded, even at end of file, and false when a pipe has nothing
// for now.
bool ReplayServer::fill(Reading& reading)
{
    for (;;) {
        if (!rereadable_ && !reading.readable)
            return false;
        const ssize_t n = rereadable_ ? pread(file_.get(), buffer_.data(), buffer_.size(),
                                              static_cast<off_t>(reading.offset))
                                      : read(file_.get(), buffer_.data(), buffer_.size());
        reading.readable = false; // a pipe is asked again only once poll() says so
        // A regular file is read again at once; for a pipe the flag was just cleared, so the loop
        // returns false and the next poll() decides.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (n < 0)
            throw SimError(systemError("cannot read " + path_));
        reading.ended = n == 0;
        reading.offset += static_cast<std::uint64_t>(n);
        reading.reader.append({buffer_.data(), static_cast<std::size_t>(n)});
        return true;
    }
}

ReplayServer::Clock::duration ReplayServer::due(std::chrono::microseconds at, std::uint64_t line)
{
    // Set once and shared by all readings, so later passes and other clients measure from the same
    // entry. With a first time of 1,000,000 us and speed 2, an entry at 3,000,000 us is due after
    // 1 s.
    if (!first_)
        first_ = at;
    // Written as a negation so that NaN, like zero or less, means no waiting at all.
    if (!(config_.speed > 0))
        return Clock::duration::zero();
    // In floating point: a time of any size divided by any speed stays a number to compare.
    const std::chrono::duration<double, std::micro> wait(
        static_cast<double>((at - *first_).count()) / config_.speed);
    // Has to come before the cast below: a floating-point value too large for the clock's integer
    // count cannot be converted.
    if (wait > kMaxReplayWait) {
        std::ostringstream why;
        why << path_ << ": the time " << at.count() << " at line " << line << " lies more than "
            << kMaxReplayWait.count() / (24 * 365) << " years after the first entry at speed "
            << config_.speed;
        throw SimError(why.str());
    }
    return std::chrono::duration_cast<Clock::duration>(wait);
}

// Takes entries from the reader and fills it when it runs short. False means either the end of the
// capture or an empty pipe; callers tell them apart by reading.ended.
bool ReplayServer::nextEntry(Reading& reading)
{
    try {
        for (;;) {
            if (reading.reader.next(reading.entry, reading.ended)) {
                // Worked out for entries of every kind, so after the last one reading.due still
                // holds the length of the pass.
                reading.due = due(reading.entry.at, reading.reader.line());
                return true;
            }
            if (reading.ended || !fill(reading))
                return false;
        }
    } catch (const CaptureError& error) {
        throw SimError(path_ + ": " + error.what());
    }
}

// Reads a regular file through once, so that a malformed entry or a time too far off throws here
// and not in the middle of serving. Returns false if a stop signal came first.
bool ReplayServer::load(int stopFd)
{
    Reading reading;
    if (!rereadable_) {
        // Nothing more is read than the first line until a client takes the pipe: a writer
        // that never ends waits for the client.
        try {
            while (!reading.reader.readHeader()) {
                if (reading.ended)
                    reading.reader.next(reading.entry, true); // says why it is no capture
                pollfd fds[] = {{stopFd, POLLIN, 0}, {file_.get(), POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 && errno != EINTR)
                    throw SimError(systemError("poll failed"));
                if (fds[0].revents != 0)
                    return false;
                // After an interrupted poll() both revents are still the zero they started with,
                // so nothing is read and the loop waits again.
                reading.readable = fds[1].revents != 0;
                fill(reading);
            }
        } catch (const CaptureError& error) {
            throw SimError(path_ + ": " + error.what());
        }
        // Bytes already taken from the pipe cannot be read twice, so the reading is kept whole for
        // the client that gets it.
        pipeReading_ = std::move(reading);
        return true;
    }
    for (int entries = 0; nextEntry(reading); ++entries) {
        if (reading.entry.kind == CaptureEntryKind::Chunk)
            ++chunks_;
        if (entries % kEntriesBetweenStopChecks == 0 && readable(stopFd, 0))
            return false;
    }
    passLength_ = reading.due;
    return !readable(stopFd, 0);
}

// The maximum stands for no timed wait: a blocked client is woken by POLLOUT, one without a chunk
// by the pipe.
ReplayServer::Clock::time_point ReplayServer::nextDue(const Client& client) const
{
    if (client.blocked || !client.chunkRead)
        return Clock::time_point::max();
    return client.passStart + client.reading.due;
}

bool ReplayServer::waitsForPipe(const Client& client) const
{
    return !rereadable_ && !client.chunkRead && !client.reading.ended;
}

// Sends the chunks due by now; false means the client is finished with or its socket failed, and
// run() drops it.
bool ReplayServer::serve(Client& client, Clock::time_point now)
{
    for (std::size_t sends = 0;; ++sends) {
        while (!client.chunkRead) {
            if (nextEntry(client.reading)) {
                client.chunkRead = client.reading.entry.kind == CaptureEntryKind::Chunk;
                continue;
            }
            if (!client.reading.ended)
                return true; // the pipe has nothing more yet
            // A pass without a chunk would start over at once, forever.
            if (!config_.loop || !client.chunkInPass)
                return false;
            // The next pass starts when the last entry was due, not when it was sent, so delays do
            // not add up: a pass begun at 10 s whose last entry is due after 4 s is followed by
            // one at 14 s.
            client.passStart += client.reading.due;
            client.reading = Reading{};
            client.chunkInPass = false;
        }
        // At the send limit the next chunk is already due, so run() polls with a timeout of 0 and
        // soon returns here.
        if (nextDue(client) > now || sends == kSendsBetweenPolls)
            return true;
        const std::string& bytes = client.reading.entry.bytes;
        const ssize_t n = send(client.fd.get(), bytes.data() + client.sent,
                               bytes.size() - client.sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // A full socket gives -1, counted here as 0 bytes taken. If 600 of 1000 bytes went, the
        // next send starts at byte 600.
        client.sent += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        if (client.sent < bytes.size()) {
            client.blocked = true; // the rest goes once the socket takes more
            return true;
        }
        client.sent = 0;
        client.chunkRead = false;
        client.chunkInPass = true;
    }
}

void ReplayServer::accept()
{
    // Connections over the limit are accepted too and then dropped; left in the queue, they would
    // make poll() return at once each time.
    while (UniqueFd fd = listener_.acceptOne()) {
        if (clients_.size() >= config_.maxClients)
            continue;
        if (!rereadable_ && pipeTaken_)
            continue;
        Client& client = clients_.emplace_back();
        client.fd = std::move(fd);
        client.passStart = Clock::now();
        if (!rereadable_) {
            // Relies on load() having returned true before, which is what fills pipeReading_.
            client.reading = std::move(*pipeReading_);
            pipeReading_.reset();
            pipeTaken_ = true;
        }
    }
}

void ReplayServer::run(int stopFd)
{
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        std::erase_if(clients_, [&](Client& client) { return !serve(client, now); });
        if (pipeTaken_ && clients_.empty())
            return; // a pipe is served once

        auto wake = Clock::time_point::max();
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listener_.fd.get(), POLLIN, 0});
        const bool pipeWanted =
            std::any_of(clients_.begin(), clients_.end(),
                        [&](const Client& client) { return waitsForPipe(client); });
        // poll() ignores a descriptor of -1, so the slot stays and clients still begin at index 3.
        // A pipe with data that no client wants yet would otherwise keep waking the loop.
        fds.push_back({pipeWanted ? file_.get() : -1, POLLIN, 0});
        constexpr std::size_t kFirstClient = 3;
        for (const Client& client : clients_) {
            // POLLOUT is asked for only while blocked, since a socket with room would report it at
            // once.
            fds.push_back({client.fd.get(), short(POLLIN | (client.blocked ? POLLOUT : 0)), 0});
            wake = std::min(wake, nextDue(client));
        }
        int timeout = -1;
        if (wake != Clock::time_point::max()) {
            // Rounded up: 0.4 ms left becomes 1 ms, where 0 would spin until the chunk is due. A
            // time already past becomes 0 below.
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
        for (std::size_t i = kFirstClient; i < fds.size(); ++i) {
            Client& client = clients_[i - kFirstClient];
            bool gone = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
            if (fds[i].revents & POLLOUT)
                client.blocked = false;
            // Just marks the pipe as ready; the read happens in serve() on the next round. A
            // hangup counts too, so that the end of the pipe is noticed.
            if (fds[2].revents != 0 && waitsForPipe(client))
                client.reading.readable = true;
            if (!gone && (fds[i].revents & (POLLIN | POLLHUP))) {
                char discard[kDiscardBytes];
                const ssize_t n = recv(client.fd.get(), discard, sizeof discard, 0);
                gone =
                    n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            }
            // Only closed here: erasing inside the loop would shift clients_ against fds.
            if (gone)
                client.fd.reset();
        }
        std::erase_if(clients_, [](const Client& client) { return !client.fd; });
        // New clients are added last, after the indices into fds are done with, and are first
        // served at the top of the next round.
        if (fds[1].revents & POLLIN)
            accept();
    }
}

} // namespace vendrik::sim
