// SPDX-License-Identifier: MIT
#include "feed/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/error_text.h"
#include "feed/host_lookup.h"
#include "feed_internal.h"

namespace vendrik {

namespace {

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

} // namespace

std::string endpointText(const std::string& host, std::int32_t port)
{
    std::string text = host + ":" + std::to_string(port);
    if (const auto used = static_cast<std::uint16_t>(port); used != port)
        text += " (port " + std::to_string(used) + ")";
    return text;
}

ServerConnector::ServerConnector(const std::string& host, std::int32_t port,
                                 const Resolver& resolver, bool tell)
    : host_(host), port_(port), tell_(tell)
{
    try {
        lookup_ = std::make_unique<HostLookup>(host, resolver);
    } catch (const std::system_error& error) {
        found_.code = EAI_SYSTEM;
        found_.error = error.code().value();
        lookedUp();
        return;
    }
    advance();
}

ServerConnector::~ServerConnector() = default;

int ServerConnector::fd() const
{
    if (done_)
        return -1;
    return connecting_ ? socket_.get() : lookup_->readyFd();
}

SocketWait ServerConnector::what() const
{
    return connecting_ ? SocketWait::Writable : SocketWait::Readable;
}

bool ServerConnector::advance()
{
    if (done_)
        return true;
    if (!connecting_) {
        if (!lookup_->finished())
            return false;
        found_ = lookup_->take();
        lookup_.reset();
        lookedUp();
        return done_;
    }
    pollfd polled{socket_.get(), POLLOUT, 0};
    if (::poll(&polled, 1, 0) != 1)
        return false;
    socklen_t length = sizeof error_;
    if (getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error_, &length) != 0)
        error_ = errno;
    if (error_ == 0) {
        connecting_ = false;
        done_ = true;
        return true;
    }
    socket_.reset();
    tryNextAddress();
    return done_;
}

void ServerConnector::lookedUp()
{
    if (found_.code != 0) {
        // Running out of memory or a failing system call is the resolver library failing,
        // not the address.
        const bool libraryFailed = found_.code == EAI_MEMORY || found_.code == EAI_SYSTEM;
        fail(libraryFailed ? "Nepodařilo se inicializovat sokety\n" : "Špatná adresa\n",
             !libraryFailed
                 ? "host " + host_ + " not found"
                 : "cannot look up " + host_ + " (" +
                       (found_.code == EAI_SYSTEM ? errorText(found_.error) : "out of memory") +
                       ")");
        return;
    }
    next_ = found_.addresses.get();
    tryNextAddress();
}

void ServerConnector::tryNextAddress()
{
    connecting_ = false;
    const in_port_t networkPort = htons(static_cast<std::uint16_t>(port_));
    while (next_ != nullptr) {
        const addrinfo& address = *next_;
        next_ = next_->ai_next;
        UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             address.ai_protocol));
        if (!fd) {
            error_ = created_ ? error_ : errno;
            continue;
        }
        created_ = true;
        const sockaddr_storage target = withPort(address, networkPort);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), address.ai_addrlen) ==
            0) {
            socket_ = std::move(fd);
            done_ = true;
            return;
        }
        error_ = errno;
        if (error_ == EINPROGRESS || error_ == EINTR) {
            // The peer answers later: fd() becomes writable then.
            socket_ = std::move(fd);
            connecting_ = true;
            return;
        }
    }
    if (created_)
        fail("Nelze navázat spojení\n",
             "cannot connect to " + endpointText(host_, port_) + " (" + errorText(error_) + ")");
    else
        fail("Nelze vytvořit soket\n", "cannot create a socket (" + errorText(error_) + ")");
}

void ServerConnector::fail(const char* message, std::string reason)
{
    if (tell_)
        reportToStderr(message);
    failure_ = std::move(reason);
    socket_.reset();
    connecting_ = false;
    done_ = true;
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
