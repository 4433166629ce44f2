// SPDX-License-Identifier: MIT
// The viewer's only system calls outside the platform layer: a Unix socket for Wayland, and
// libxcb's stderr caught in a pipe. They ask Linux's own display servers.
#include "display_probe.h"

#if defined(__linux__)

#include <QByteArray>

#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform/handle.h"

namespace vendrik {

namespace {

// Whether a Unix stream socket answers at `path`; an abstract socket when it starts with '@'.
bool socketAnswers(const QByteArray& path)
{
    sockaddr_un address{};
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    socklen_t length = sizeof address;
    if (path.startsWith('@')) {
        address.sun_path[0] = '\0';
        length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(path.size()));
    }
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

} // namespace

bool waylandReachable()
{
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return false;
    if (name.startsWith('/'))
        return socketAnswers(name);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && socketAnswers(runtime + '/' + name);
}

XAnswer askXServer()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return {};
    // libxcb writes a refusing server's reason straight to stderr: it is caught in a pipe, so
    // that the one line of ours can tell it.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return {};
    const UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    const UniqueFd savedStderr(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!savedStderr || ::dup2(writeEnd.get(), STDERR_FILENO) < 0)
        return {};
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    XAnswer answer{xcb_connection_has_error(connection) == 0, {}};
    xcb_disconnect(connection);
    ::dup2(savedStderr.get(), STDERR_FILENO);

    char said[1024];
    const ssize_t length = ::read(readEnd.get(), said, sizeof said);
    for (ssize_t i = 0; i < length; ++i)
        answer.refusal +=
            said[i] >= ' ' && said[i] <= '~' ? QLatin1Char(said[i]) : QLatin1Char(' ');
    answer.refusal = answer.refusal.simplified();
    return answer;
}

} // namespace vendrik

#else

namespace vendrik {

bool waylandReachable() { return false; }
XAnswer askXServer() { return {}; }

} // namespace vendrik

#endif
