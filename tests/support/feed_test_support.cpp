/*
 * Lets a test run a live feed against a scripted peer inside one process. LoopbackServer plays the
 * script on its own thread, while the run draws through a FakeWindow onto a RecordingCanvas, which
 * stamps each drawing with the number of waits for data begun so far. The two threads meet in
 * awaitWaits(), which lets a script hold back bytes until the run is waiting, and in postClose(),
 * whose byte in a pipe becomes a stop request when the window serves its events. Failed system
 * calls during set-up throw through check().
 */
#include "support/feed_test_support.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vendrik::test {

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
}

int pollMilliseconds() { return static_cast<int>(std::chrono::milliseconds(kPatience).count()); }

std::uint16_t boundPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    check(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// The port is left at 0, so the kernel picks a free one, which boundPort() reads back. The caller
// owns the descriptor returned.
int bindLoopback(bool ipv6)
{
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd != -1, "socket");
    int result;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0)
        ::close(fd);
    check(result == 0, "bind");
    return fd;
}

} // namespace

void RecordingCanvas::ellipse(int x1, int y1, int, int)
{
    events_.push_back({false, brush_, x1, y1, readableWaits_});
}

void RecordingCanvas::rectangle(int, int, int, int)
{
    events_.push_back({true, brush_, 0, 0, readableWaits_});
}

int RecordingCanvas::robotCount() const
{
    return static_cast<int>(
        std::count_if(events_.begin(), events_.end(), [](const Event& e) { return !e.wipe; }));
}

int RecordingCanvas::wipeCount() const { return static_cast<int>(events_.size()) - robotCount(); }

FakeWindow::FakeWindow(bool& stopRequested) : stopRequested_(stopRequested)
{
    // Non-blocking, because serveEvents() reads until the pipe is empty; with a blocking pipe that
    // last read would hang the run.
    check(pipe2(eventPipe_, O_CLOEXEC | O_NONBLOCK) == 0, "pipe2");
}

FakeWindow::~FakeWindow()
{
    ::close(eventPipe_[0]);
    ::close(eventPipe_[1]);
}

void FakeWindow::serveEvents()
{
    char posted[64];
    while (::read(eventPipe_[0], posted, sizeof posted) > 0)
        stopRequested_ = true; // the only event posted is the close box
}

void FakeWindow::processPendingEvents()
{
    ++drawnRecords_;
    if (afterRecord)
        afterRecord(drawnRecords_);
    serveEvents();
}

bool FakeWindow::waitForSocket(int fd, SocketWait what)
{
    {
        // The lock is for waits_, which awaitWaits() reads from other threads; readableWaits_
        // repeats one of its counts for the canvas, which reads it without locking.
        const std::lock_guard lock(mutex_);
        ++waits_[static_cast<int>(what)];
        if (what == SocketWait::Readable)
            ++readableWaits_;
    }
    // Told before poll() begins, so a script may send first; poll() reports data that is already
    // there, and nothing is missed.
    changed_.notify_all();
    pollfd polled[2] = {{fd, short(what == SocketWait::Readable ? POLLIN : POLLOUT), 0},
                        {eventPipe_[0], POLLIN, 0}};
    // No time-out: the wait ends on the socket or on a posted event, as the real window's does.
    while (::poll(polled, 2, -1) < 0 && errno == EINTR) {}
    serveEvents();
    // An error or hang-up on the socket also counts as ready, so the run goes on to meet it; false
    // means a window event alone ended the wait.
    return polled[0].revents != 0;
}

void FakeWindow::postClose()
{
    const char event = 'c';
    check(::write(eventPipe_[1], &event, 1) == 1, "write");
}

bool FakeWindow::awaitWaits(SocketWait what, int count)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience,
                             [&] { return waits_[static_cast<int>(what)] >= count; });
}

LoopbackServer::LoopbackServer(bool ipv6, int backlog) : listener_(bindLoopback(ipv6))
{
    check(listen(listener_, backlog) == 0, "listen");
    port_ = boundPort(listener_);
}

LoopbackServer::~LoopbackServer()
{
    // The thread still uses the listener, so it must end before the descriptor is closed.
    join();
    ::close(listener_);
}

void LoopbackServer::serve(std::function<void(int)> script)
{
    // An earlier script is finished first: assigning over a std::thread that is still joinable
    // would terminate the program.
    join();
    thread_ = std::thread([this, script = std::move(script)] {
        pollfd polled{listener_, POLLIN, 0};
        // Bounded, so join() does not hang when the client never connects; the script is then not
        // run.
        if (::poll(&polled, 1, pollMilliseconds()) != 1)
            return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection == -1)
            return;
        script(connection);
        ::close(connection);
    });
}

void LoopbackServer::join()
{
    if (thread_.joinable())
        thread_.join();
}

bool LoopbackServer::hasPendingConnection() const
{
    // A zero time-out makes this a look at the queue, and the connection stays there to be
    // accepted.
    pollfd polled{listener_, POLLIN, 0};
    return ::poll(&polled, 1, 0) == 1;
}

void sendAll(int connection, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could kill the test process. send() may take a part, say 4 of 10 bytes, and the
        // loop then offers the other 6.
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return; // the client has gone; the test's own checks tell what went wrong
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

bool peerCloses(int connection)
{
    char discarded[4096];
    // Fixed once for the whole loop, so a peer that keeps sending cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd polled{connection, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) != 1)
            return false;
        const ssize_t received = ::recv(connection, discarded, sizeof discarded, 0);
        // Both an orderly end (0) and an error such as a reset (-1) count as closed.
        if (received <= 0)
            return true;
    }
}

// The socket is bound but never listens, so connections to it are refused, and holding it keeps
// the port from being given to another socket. fd_ is declared before port_, hence ready when
// boundPort() uses it.
RefusingPort::RefusingPort() : fd_(bindLoopback(false)), port_(boundPort(fd_)) {}

RefusingPort::~RefusingPort() { ::close(fd_); }

StderrCapture::StderrCapture()
{
    std::fflush(stderr);
    char name[] = "/tmp/feed-stderr-XXXXXX";
    // The name is removed right after opening; the file itself lives until its last descriptor is
    // closed.
    file_ = mkstemp(name);
    check(file_ != -1, "mkstemp");
    ::unlink(name);
    saved_ = ::dup(2);
    check(saved_ != -1 && ::dup2(file_, 2) != -1, "dup2");
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(file_);
}

std::string StderrCapture::text() const
{
    std::fflush(stderr);
    std::string text;
    char block[4096];
    for (off_t at = 0;;) {
        // Descriptor 2 shares its file offset with file_, so a plain read would shift where the
        // next message lands; pread() leaves the offset alone.
        const ssize_t read = ::pread(file_, block, sizeof block, at);
        if (read <= 0)
            return text;
        text.append(block, static_cast<std::size_t>(read));
        at += read;
    }
}

TempDirectory::TempDirectory()
{
    char here[4096];
    check(getcwd(here, sizeof here) != nullptr, "getcwd");
    previous_ = here;
    char name[] = "/tmp/feed-test-XXXXXX";
    check(mkdtemp(name) != nullptr, "mkdtemp");
    path_ = name;
    check(chdir(path_.c_str()) == 0, "chdir");
}

TempDirectory::~TempDirectory()
{
    // The process leaves the directory before removing it. rmdir() takes an empty directory, so a
    // file other than data.txt left by a test keeps it in place.
    if (chdir(previous_.c_str()) == 0) {
        std::remove((path_ + "/data.txt").c_str());
        ::rmdir(path_.c_str());
    }
}

std::string readFile(const std::string& name)
{
    std::ifstream file(name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string record(std::initializer_list<double> values)
{
    std::string text;
    for (const double value : values) {
        char digits[32];
        // to_chars gives the shortest digits that read back as the same value, with a point in any
        // locale: {0, 1.5} becomes "0;1.5;$".
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        text.append(digits, written.ptr);
        text += ';';
    }
    return text + '$';
}

std::string robotRecord(int red, double x, double y)
{
    // Red is the second value, x and y the fifth and sixth: robotRecord(200, 3, 4) begins
    // "0;200;0;0;3;4;".
    return record(
        {0, double(red), 0, 0, x, y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

} // namespace vendrik::test
