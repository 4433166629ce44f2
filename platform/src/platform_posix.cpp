// SPDX-License-Identifier: MIT
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/signals.h"
#include "platform/socket.h"

namespace vendrik {

// Carries out the platform layer's clock, file, socket and wake-up calls with direct POSIX calls,
// leaving errno as the reason when one fails. A connection runs from lookUpTcp() to
// streamSocketFor() and startConnect(), then waitForSockets() and connectOutcome() tell how it
// ended. The stop signals join in through a pipe: the handler finds a WakeUp in stopWakeUp and
// writes to it, which makes a waiting poll return. Other than errno and the signal dispositions,
// that pointer is the state shared between calls.
std::string errorText(int error)
{
    const char* description = ::strerrordesc_np(error);
    // strerrordesc_np gives null for a number it does not know, which then reads as "error 9999",
    // say.
    std::string text = description ? description : "error " + std::to_string(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

namespace platform {

std::chrono::nanoseconds coarseMonotonicNow() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void closeFile(NativeFile file) noexcept { ::close(file); }
void closeSocket(NativeSocket socket) noexcept { ::close(socket); }

namespace {

FileStatus statusOf(const struct stat& info)
{
    FileStatus status;
    status.kind = S_ISREG(info.st_mode)    ? FileKind::Regular
                  : S_ISFIFO(info.st_mode) ? FileKind::Fifo
                  : S_ISDIR(info.st_mode)  ? FileKind::Directory
                                           : FileKind::Other;
    // A negative off_t would become a huge unsigned size, so it is raised to 0 first.
    status.size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.id = static_cast<std::uint64_t>(info.st_ino);
    // Whole seconds are scaled in 64 bits before the rest is added: 2 s and 5 ns give
    // 2,000,000,005.
    status.modifiedNs = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    return status;
}

// Opens non-blocking, so that a pipe's other end need not be there, then lets a regular file
// block again: its reads and writes then take all they are given.
File openWithoutWaiting(const std::string& name, int flags)
{
    // A pipe opened for writing while nobody reads it fails at once with ENXIO instead of waiting.
    // The mode 0666 counts only when O_CREAT makes the file, and the umask narrows it.
    File file(::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
    const auto failed = [&file] {
        const int error = errno; // closing must not change it
        file.reset();
        errno = error;
        return File();
    };
    struct stat info {};
    // When open itself failed, fstat is not called, so errno is still the one open set.
    if (!file || ::fstat(file.get(), &info) != 0)
        return failed();
    // Pipes and devices keep O_NONBLOCK, so their reads and writes can fail with EAGAIN.
    if (S_ISREG(info.st_mode)) {
        const int current = ::fcntl(file.get(), F_GETFL);
        if (current < 0 || ::fcntl(file.get(), F_SETFL, current & ~O_NONBLOCK) != 0)
            return failed();
    }
    return file;
}

} // namespace

File openForReading(const std::string& name) { return openWithoutWaiting(name, O_RDONLY); }

File createForWriting(const std::string& name)
{
    // An existing file loses its contents as soon as it is opened.
    return openWithoutWaiting(name, O_WRONLY | O_CREAT | O_TRUNC);
}

std::optional<FileStatus> fileStatus(const File& file)
{
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return std::nullopt;
    return statusOf(info);
}

std::optional<FileStatus> fileStatus(const std::string& name)
{
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0)
        return std::nullopt;
    return statusOf(info);
}

std::ptrdiff_t readFile(const File& file, void* into, std::size_t size)
{
    return ::read(file.get(), into, size);
}

std::ptrdiff_t readFileAt(const File& file, void* into, std::size_t size, std::uint64_t offset)
{
    return ::pread(file.get(), into, size, static_cast<off_t>(offset));
}

bool seekFile(const File& file, std::uint64_t offset)
{
    return ::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::ptrdiff_t writeParts(const File& file, const WritePart* parts, std::size_t count)
{
    // May write less than the parts hold together; the caller has to go on from the returned
    // count.
    return ::writev(file.get(), parts, static_cast<int>(count));
}

std::optional<Space> spaceOf(const File& file)
{
    struct statvfs info {};
    if (::fstatvfs(file.get(), &info) != 0)
        return std::nullopt;
    // f_bavail leaves out the blocks reserved for privileged users. Both counts are in units of
    // f_frsize: 1000 blocks of 4096 bytes are 4,096,000 bytes.
    return Space{std::uint64_t{info.f_bavail} * info.f_frsize,
                 std::uint64_t{info.f_blocks} * info.f_frsize};
}

bool startSockets() { return true; }

const int kLookupAgain = EAI_AGAIN;
const int kLookupOutOfMemory = EAI_MEMORY;
const int kLookupSystemFailed = EAI_SYSTEM;

LookupResult lookUpTcp(const std::string& host, bool numericOnly, const Resolver& resolver)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list an address once for each type it supports.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    LookupResult result;
    result.code = resolver ? resolver(host.c_str(), &hints, &found)
                           : ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // Means something only when the code is kLookupSystemFailed; otherwise it is whatever errno
    // happened to hold.
    result.error = errno; // read before anything else can change it
    // The last owner frees the list with freeaddrinfo, so a custom resolver must hand out a list
    // that freeaddrinfo can release.
    if (found)
        result.addresses = AddressList(found, &freeaddrinfo);
    return result;
}

const addrinfo* nextAddress(const addrinfo& address) { return address.ai_next; }

Socket streamSocketFor(const addrinfo& address)
{
    // The flags are set as the socket is made, leaving no moment in which a child process could
    // inherit it. On failure the -1 becomes an empty Socket.
    return Socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address.ai_protocol));
}

int startConnect(const Socket& socket, const addrinfo& address, std::uint16_t port)
{
    // A copy with the port set, as the lookup's answer is shared.
    sockaddr_storage target{};
    std::memcpy(&target, address.ai_addr, std::min<std::size_t>(address.ai_addrlen, sizeof target));
    if (address.ai_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
    else if (address.ai_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), address.ai_addrlen) ==
        0)
        return 0;
    // Interrupted, the connect goes on as if it were non-blocking.
    return errno == EINTR ? EINPROGRESS : errno;
}

std::optional<int> connectOutcome(const Socket& socket)
{
    // A zero timeout makes this a mere look. poll reports errors and hang-ups unasked, so a failed
    // connect ends the wait too.
    pollfd polled{socket.get(), POLLOUT, 0};
    if (::poll(&polled, 1, 0) != 1)
        return std::nullopt;
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so the caller should keep the outcome instead of asking
    // again.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return error;
}

std::ptrdiff_t receive(NativeSocket socket, void* into, std::size_t size)
{
    const ssize_t received = ::recv(socket, into, size, 0);
    // POSIX lets the two numbers differ; callers need to test for EAGAIN only.
    if (received < 0 && errno == EWOULDBLOCK)
        errno = EAGAIN;
    return received;
}

WakeUp::WakeUp()
{
    int ends[2];
    // Both ends must be non-blocking: signal() may not stall on a full pipe, and drain() ends when
    // a read finds the pipe empty. On failure the ends stay -1 and valid() is false.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd_.reset(ends[0]);
    writeEnd_.reset(ends[1]);
}

void WakeUp::signal() const
{
    // The interrupted code may be about to read errno from its own failed call.
    const int saved = errno; // may run in a signal handler
    const char byte = 1;
    // A full pipe already holds a wake-up: nothing is lost by a failed write.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd_.get(), &byte, 1);
    errno = saved;
}

bool WakeUp::drain() const
{
    char drained[64];
    bool any = false;
    // After 100 signals this reads 64 bytes, then 36, then fails with EAGAIN, and the answer is
    // true.
    while (::read(readEnd_.get(), drained, sizeof drained) > 0)
        any = true;
    return any;
}

int waitForSockets(SocketToWaitFor* sockets, std::size_t count, std::chrono::milliseconds timeout)
{
    constexpr std::size_t kMost = 8;
    pollfd polled[kMost];
    // One call covers at most eight entries; `ready` is not updated for later ones.
    count = std::min(count, kMost);
    for (std::size_t i = 0; i < count; ++i)
        polled[i] = {sockets[i].socket, short(sockets[i].writable ? POLLOUT : POLLIN), 0};
    // A timeout of 0 only looks, a negative one waits without limit. A signal makes poll return -1
    // with EINTR even though its handler was installed with SA_RESTART.
    const int ready = ::poll(polled, count, int(timeout.count()));
    // After a timeout or a failure every polled entry is set to not ready, so no flag survives
    // from an earlier wait.
    for (std::size_t i = 0; i < count; ++i)
        sockets[i].ready = ready > 0 && polled[i].revents != 0;
    return ready;
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The one mutable global: all a signal handler can reach. Written by onStopSignals() and
// ignoreStopSignals() only.
std::atomic<const WakeUp*> stopWakeUp = nullptr;
// A lock inside the atomic could deadlock a handler that interrupts its holder.
static_assert(std::atomic<const WakeUp*>::is_always_lock_free);

void onStopSignal(int)
{
    if (const WakeUp* const wakeUp = stopWakeUp.load())
        wakeUp->signal();
}

} // namespace

void onStopSignals(const WakeUp& wakeUp)
{
    // Set before the handlers are installed, so that the first signal already finds it.
    stopWakeUp = &wakeUp;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // The handler stays: a second signal while the first one's close is under way must not end
    // the process before "data.txt" is complete.
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals)
        ::sigaction(signal, &action, nullptr);
}

void ignoreStopSignals()
{
    // The signals are ignored before the pointer is cleared, so one that arrives in between the
    // steps still finds its wake-up.
    for (const int signal : kStopSignals)
        std::signal(signal, SIG_IGN);
    stopWakeUp = nullptr;
}

// The write then fails with EPIPE. An ignored signal stays ignored in a program started by exec.
void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

} // namespace platform
} // namespace vendrik
