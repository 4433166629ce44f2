// SPDX-License-Identifier: MIT
#include "feed/connection.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "feed/host_lookup.h"
#include "feed_internal.h"
#include "platform/error.h"

namespace vendrik {

std::string endpointText(const std::string& host, std::int32_t port)
{
    // Only the low 16 bits of the port are used to connect, and the text shows them when they
    // differ: 65616 gives "HOST:65616 (port 80)".
    std::string text = host + ":" + std::to_string(port);
    if (const auto used = static_cast<std::uint16_t>(port); used != port)
        text += " (port " + std::to_string(used) + ")";
    return text;
}

ServerConnector::ServerConnector(const std::string& host, std::int32_t port, NameLookups& lookups,
                                 bool tell)
    : host_(host), port_(port), tell_(tell)
{
    // A lookup that cannot even start is turned into a failed result, so it takes the same way
    // through lookedUp() as any other failure. The connector may thus be done as soon as it is
    // made.
    try {
        lookup_ = std::make_unique<HostLookup>(host, lookups);
    } catch (const std::system_error& error) {
        found_.code = platform::kLookupSystemFailed;
        found_.error = error.code().value();
        lookedUp();
        return;
    }
    advance();
}

ServerConnector::~ServerConnector() = default;

platform::NativeSocket ServerConnector::fd() const
{
    // The descriptor changes from the lookup's to a socket, and again with each further address,
    // so callers must ask for it and for what() anew after every advance().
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
    // True means over, not connected: a failure ends here too.
    if (done_)
        return true;
    if (!connecting_) {
        if (!lookup_->finished())
            return false;
        // The result is taken out before the lookup goes. From then on the connector is either
        // connecting or done, so fd() does not reach for the missing lookup.
        found_ = lookup_->take();
        lookup_.reset();
        lookedUp();
        return done_;
    }
    const std::optional<int> outcome = platform::connectOutcome(socket_);
    if (!outcome)
        return false;
    // 0 means connected, and the socket is kept. Any other outcome closes it and the next address
    // gets its turn.
    error_ = *outcome;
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
        const bool libraryFailed = found_.code == platform::kLookupOutOfMemory ||
                                   found_.code == platform::kLookupSystemFailed;
        fail(libraryFailed ? "Nepodařilo se inicializovat sokety\n" : "Špatná adresa\n",
             !libraryFailed
                 ? "host " + host_ + " not found"
                 : "cannot look up " + host_ + " (" +
                       (found_.code == platform::kLookupSystemFailed ? errorText(found_.error)
                                                                     : "out of memory") +
                       ")");
        return;
    }
    // This points into the list that `found_` owns, so `found_` must stay untouched while
    // addresses are left to try.
    next_ = found_.addresses.get();
    tryNextAddress();
}

void ServerConnector::tryNextAddress()
{
    connecting_ = false;
    while (next_ != nullptr) {
        const addrinfo& address = *next_;
        // Moved on before the attempt, so that a connect failing later resumes at the following
        // address.
        next_ = platform::nextAddress(address);
        platform::Socket fd = platform::streamSocketFor(address);
        if (!fd) {
            // Once a socket was made, a failure to make another does not hide the connect error:
            // if the first address refuses and the second gets no socket, the refusal is reported.
            error_ = created_ ? error_ : errno;
            continue;
        }
        created_ = true;
        error_ = platform::startConnect(fd, address, static_cast<std::uint16_t>(port_));
        if (error_ == 0) {
            socket_ = std::move(fd);
            done_ = true;
            return;
        }
        if (error_ == EINPROGRESS) {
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
    // Only the message depends on `tell_`; the reason is kept either way.
    if (tell_)
        reportToStderr(message);
    failure_ = std::move(reason);
    socket_.reset();
    connecting_ = false;
    done_ = true;
}

ReceiveStatus receiveChunk(platform::NativeSocket socket, std::string& buffer)
{
    const std::size_t before = buffer.size();
    // The buffer is grown for a full chunk and then cut to what came: with 100 bytes held and 300
    // received it ends at 400. On a close or an error it is back at its old length.
    buffer.resize(before + kChunkSize);
    const std::ptrdiff_t received = platform::receive(socket, buffer.data() + before, kChunkSize);
    // Saved at once and put back at the end, since the calls in between may change errno and the
    // caller reads it after Failed.
    const int error = errno;
    buffer.resize(before + (received > 0 ? static_cast<std::size_t>(received) : 0));
    if (received > 0)
        return ReceiveStatus::Received;
    if (received == 0)
        return ReceiveStatus::Closed;
    if (error == EAGAIN || error == EINTR)
        return ReceiveStatus::NotReady;
    reportToStderr("Nelze přijmout data\n");
    errno = error;
    return ReceiveStatus::Failed;
}

} // namespace vendrik
