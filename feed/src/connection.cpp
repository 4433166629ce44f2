#include "feed/connection.h"

#include <cerrno>
#include <memory>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "feed_internal.h"

namespace vendrik {

namespace {

enum class Attempt { Connected, Failed, Abandoned };

void setPort(addrinfo& address, in_port_t networkPort)
{
    if (address.ai_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(address.ai_addr)->sin_port = networkPort;
    else if (address.ai_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address.ai_addr)->sin6_port = networkPort;
}

// A non-blocking connect, so the window stays responsive while the peer answers.
Attempt connectTo(int fd, const addrinfo& address, FeedWindow& window)
{
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return Attempt::Connected;
    if (errno != EINPROGRESS && errno != EINTR)
        return Attempt::Failed;
    if (!awaitSocket(window, fd, SocketWait::Writable))
        return Attempt::Abandoned;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return Attempt::Failed;
    return Attempt::Connected;
}

} // namespace

UniqueFd connectToServer(const std::string& host, std::int32_t port, FeedWindow& window)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (const int failure = getaddrinfo(host.c_str(), nullptr, &hints, &found); failure != 0) {
        // Running out of memory or a failing system call is the resolver library failing,
        // not the address.
        const bool libraryFailed = failure == EAI_MEMORY || failure == EAI_SYSTEM;
        reportToStderr(libraryFailed ? "Nepodařilo se inicializovat sokety\n" : "Špatná adresa\n");
        return {};
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

    const in_port_t networkPort = htons(static_cast<std::uint16_t>(port));
    bool created = false;
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        setPort(*address, networkPort);
        UniqueFd fd(::socket(address->ai_family,
                             address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             address->ai_protocol));
        if (!fd)
            continue;
        created = true;
        const Attempt attempt = connectTo(fd.get(), *address, window);
        if (attempt == Attempt::Connected)
            return fd;
        if (attempt == Attempt::Abandoned)
            return {};
    }
    reportToStderr(created ? "Nelze navázat spojení\n" : "Nelze vytvořit soket\n");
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
    return ReceiveStatus::Failed;
}

} // namespace vendrik
