// SPDX-License-Identifier: MIT
#include "feed/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/error_text.h"
#include "feed/host_lookup.h"
#include "feed_internal.h"

namespace vendrik {

namespace {

enum class Attempt { Connected, Failed, Abandoned };

// The address with the port set; a copy, as the lookup's answer is shared.
sockaddr_storage withPort(const addrinfo& address, in_port_t networkPort)
{
    sockaddr_storage copy{};
    std::memcpy(&copy, address.ai_addr, std::min<std::size_t>(address.ai_addrlen, sizeof copy));
    if (address.ai_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&copy)->sin_port = networkPort;
    else if (address.ai_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&copy)->sin6_port = networkPort;
    return copy;
}

// A non-blocking connect, so the window stays responsive while the peer answers. A failure
// leaves its reason in `error`.
Attempt connectTo(int fd, const addrinfo& address, in_port_t networkPort, FeedWindow& window,
                  int& error)
{
    const sockaddr_storage target = withPort(address, networkPort);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), address.ai_addrlen) == 0)
        return Attempt::Connected;
    error = errno;
    if (error != EINPROGRESS && error != EINTR)
        return Attempt::Failed;
    if (!awaitSocket(window, fd, SocketWait::Writable))
        return Attempt::Abandoned;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
        return Attempt::Failed;
    }
    return error == 0 ? Attempt::Connected : Attempt::Failed;
}

} // namespace

std::string endpointText(const std::string& host, std::int32_t port)
{
    std::string text = host + ":" + std::to_string(port);
    if (const auto used = static_cast<std::uint16_t>(port); used != port)
        text += " (port " + std::to_string(used) + ")";
    return text;
}

UniqueFd connectToServer(const std::string& host, std::int32_t port, FeedWindow& window,
                         std::string& failure)
{
    LookupResult found;
    try {
        HostLookup lookup(host, window.feedState().resolver);
        if (!lookup.finished() && !awaitSocket(window, lookup.readyFd(), SocketWait::Readable)) {
            failure = "feed stopped";
            return {};
        }
        found = lookup.take();
    } catch (const std::system_error& error) {
        found.code = EAI_SYSTEM;
        found.error = error.code().value();
    }
    if (found.code != 0) {
        // Running out of memory or a failing system call is the resolver library failing,
        // not the address.
        const bool libraryFailed = found.code == EAI_MEMORY || found.code == EAI_SYSTEM;
        reportFailure(window,
                      libraryFailed ? "Nepodařilo se inicializovat sokety\n" : "Špatná adresa\n");
        failure = !libraryFailed
                      ? "host " + host + " not found"
                      : "cannot look up " + host + " (" +
                            (found.code == EAI_SYSTEM ? errorText(found.error) : "out of memory") +
                            ")";
        return {};
    }

    const in_port_t networkPort = htons(static_cast<std::uint16_t>(port));
    bool created = false;
    int error = 0; // of the last address tried
    for (const addrinfo* address = found.addresses.get(); address != nullptr;
         address = address->ai_next) {
        UniqueFd fd(::socket(address->ai_family,
                             address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             address->ai_protocol));
        if (!fd) {
            error = created ? error : errno;
            continue;
        }
        created = true;
        const Attempt attempt = connectTo(fd.get(), *address, networkPort, window, error);
        if (attempt == Attempt::Connected)
            return fd;
        if (attempt == Attempt::Abandoned) {
            failure = "feed stopped";
            return {};
        }
    }
    reportFailure(window, created ? "Nelze navázat spojení\n" : "Nelze vytvořit soket\n");
    failure = created
                  ? "cannot connect to " + endpointText(host, port) + " (" + errorText(error) + ")"
                  : "cannot create a socket (" + errorText(error) + ")";
    return {};
}

ReceiveStatus receiveChunk(int socket, std::string& buffer)
{
    const std::size_t before = buffer.size();
    buffer.resize(before + kChunkSize);
    const ssize_t received = ::recv(socket, buffer.data() + before, kChunkSize, 0);
    const int error = errno;
    buffer.resize(before + (received > 0 ? static_cast<std::size_t>(received) : 0));
    if (received > 0)
        return ReceiveStatus::Received;
    if (received == 0)
        return ReceiveStatus::Closed;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return ReceiveStatus::NotReady;
    reportToStderr("Nelze přijmout data\n");
    errno = error;
    return ReceiveStatus::Failed;
}

} // namespace vendrik
