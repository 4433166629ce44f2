// SPDX-License-Identifier: MIT
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/signals.h"
#include "platform/socket.h"

namespace vendrik {

namespace {

// The same English texts as on Linux, for the numbers the layer gives.
struct ErrorName {
    int error;
    const char* text;
};
// errorText() searches this table from the top. A POSIX number newly returned by fromWin32() or
// fromWinsock() needs a row here, or users see just "error" and the number.
constexpr ErrorName kErrorTexts[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "No such device or address"},
    {EBADF, "Bad file descriptor"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EEXIST, "File exists"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {EMFILE, "Too many open files"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {EROFS, "Read-only file system"},
    {EPIPE, "Broken pipe"},
    {ENAMETOOLONG, "File name too long"},
    {ENOSYS, "Function not implemented"},
    {ENOTSOCK, "Socket operation on non-socket"},
    {EAFNOSUPPORT, "Address family not supported by protocol"},
    {EADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
    {ENETDOWN, "Network is down"},
    {ENETUNREACH, "Network is unreachable"},
    {ECONNABORTED, "Software caused connection abort"},
    {ECONNRESET, "Connection reset by peer"},
    {ENOBUFS, "No buffer space available"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {ETIMEDOUT, "Connection timed out"},
    {ECONNREFUSED, "Connection refused"},
    {EHOSTUNREACH, "No route to host"},
    {EINPROGRESS, "Operation now in progress"},
};

// A Win32 error as its POSIX counterpart; errno then tells it as on POSIX.
int fromWin32(DWORD error)
{
    // Several Win32 errors share one POSIX number, so the exact cause is lost here. Callers that
    // need a finer distinction, as openFailure() does, must look at the Win32 error first.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED:
    // A file held by another process without sharing, or a locked range, is told as a lack of
    // permission.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NO_UNICODE_TRANSLATION: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_BROKEN_PIPE:
    // ERROR_NO_DATA is what a write gets when the pipe's other end is closing, hence the same
    // answer as for a broken pipe.
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DIRECTORY: return ENOTDIR;
    // Anything not listed becomes a general input/output error, so the result is never 0.
    default: return EIO;
    }
}

// Translates failures only: 0 would fall through to EIO, which is why connectOutcome() tests for 0
// before it calls this.
int fromWinsock(int error)
{
    switch (error) {
    // The usual meaning is that no data waits. For a connect the same Winsock code means that it
    // is under way, so startConnect() handles it before coming here.
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAEINTR: return EINTR;
    case WSAEINPROGRESS:
    case WSAEALREADY: return EINPROGRESS;
    case WSAEBADF: return EBADF;
    case WSAEACCES: return EACCES;
    case WSAEINVAL:
    case WSAEFAULT: return EINVAL;
    case WSAEMFILE: return EMFILE;
    case WSAENOTSOCK: return ENOTSOCK;
    case WSAEAFNOSUPPORT:
    case WSAEPFNOSUPPORT: return EAFNOSUPPORT;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAENETDOWN:
    // WSASYSNOTREADY comes from WSAStartup, through startSockets().
    case WSASYSNOTREADY: return ENETDOWN;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAECONNRESET:
    case WSAENETRESET: return ECONNRESET;
    case WSAENOBUFS: return ENOBUFS;
    case WSAENOTCONN: return ENOTCONN;
    // Sending after the socket's own sending side was shut down is EPIPE on POSIX.
    case WSAESHUTDOWN: return EPIPE;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN: return EHOSTUNREACH;
    case WSA_NOT_ENOUGH_MEMORY: return ENOMEM;
    default: return EIO;
    }
}

// Must directly follow the failed call, since another Win32 call in between may replace the last
// error. The same holds for failWinsock().
void failWin32() { errno = fromWin32(::GetLastError()); }
void failWinsock() { errno = fromWinsock(::WSAGetLastError()); }

HANDLE handleOf(const platform::File& file) { return reinterpret_cast<HANDLE>(file.get()); }
SOCKET socketOf(platform::NativeSocket socket) { return static_cast<SOCKET>(socket); }

// An empty result stands for an empty name as well as for bytes that are not valid UTF-8 or a
// failed conversion; openHandle() tells the two apart by looking at the name again.
std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    // The first call only measures, the second one fills the string. The length is in UTF-16
    // units, not bytes: a two-byte "é" followed by ".txt" is 6 bytes and gives 5 units. As the
    // size is passed explicitly, no terminating zero is counted.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                             int(utf8.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring text(std::size_t(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), text.data(),
                          length);
    return text;
}

} // namespace

std::string errorText(int error)
{
    const auto found = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                                    [error](const ErrorName& name) { return name.error == error; });
    // A number without a row becomes "error 9999", say. The first letter is then made lower case,
    // so that EACCES reads "permission denied" and fits into a longer message.
    std::string text =
        found != std::end(kErrorTexts) ? found->text : "error " + std::to_string(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

namespace platform {

std::chrono::nanoseconds coarseMonotonicNow() noexcept
{
    // The count is in milliseconds since the system started and advances in steps of roughly 10 to
    // 16 ms, so two calls close together can give the same time.
    return std::chrono::milliseconds(::GetTickCount64());
}

void closeFile(NativeFile file) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }
void closeSocket(NativeSocket socket) noexcept { ::closesocket(socketOf(socket)); }

namespace {

// Shared so that a file may be renamed or deleted while open, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isDirectory(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A path that does not exist or cannot be examined counts as no directory. The invalid value
    // has all bits set, so without the first test it would pass as one.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Why `path` could not be opened, told as POSIX tells it: a directory opened for writing, or a
// regular file where a folder of the path should be, has an error of its own there.
int openFailure(const std::wstring& path, DWORD error)
{
    // Windows denies the access; Wine says that the file exists.
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_FILE_EXISTS ||
         error == ERROR_ALREADY_EXISTS) &&
        isDirectory(path))
        return EISDIR;
    // Windows reports a missing folder and a file in a folder's place alike, so the path is walked
    // upwards to the nearest part that exists.
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) {
        for (std::wstring folder = path; !folder.empty();) {
            const std::size_t slash = folder.find_last_of(L"\\/");
            // Stops at a path without a separator left or at a leading one; the plain translation
            // below then answers.
            if (slash == std::wstring::npos || slash == 0)
                break;
            folder.resize(slash);
            const DWORD attributes = ::GetFileAttributesW(folder.c_str());
            // For "a\b\c.txt" with "a\b" a regular file, the first step finds "a\b" and gives
            // ENOTDIR. If "a\b" is missing, the next step finds the folder "a" and gives ENOENT.
            if (attributes != INVALID_FILE_ATTRIBUTES)
                return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ENOENT : ENOTDIR;
        }
    }
    return fromWin32(error);
}

// The way in for both kinds of opening and for fileStatus() by name. The result is empty on
// failure, with errno set. No security attributes are given, so child processes do not inherit the
// handle.
File openHandle(const std::string& name, DWORD access, DWORD disposition)
{
    const std::wstring path = wide(name);
    if (path.empty()) {
        // An empty name is ENOENT, as open() has it; a name that could not be converted is EINVAL.
        errno = name.empty() ? ENOENT : EINVAL;
        return {};
    }
    // Backup semantics open a directory too, so that it is told as one.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The last error is passed by value, as openFailure() makes further calls that may replace
        // it.
        errno = openFailure(path, ::GetLastError());
        return {};
    }
    return File(reinterpret_cast<NativeFile>(handle));
}

std::int64_t nanoseconds(const FILETIME& time)
{
    return std::int64_t((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime) * 100;
}

} // namespace

File openForReading(const std::string& name)
{
    return openHandle(name, GENERIC_READ, OPEN_EXISTING);
}

File createForWriting(const std::string& name)
{
    // CREATE_ALWAYS empties an existing file, the counterpart of O_CREAT with O_TRUNC.
    return openHandle(name, GENERIC_WRITE, CREATE_ALWAYS);
}

std::optional<FileStatus> fileStatus(const File& file)
{
    FileStatus status;
    // The remote flag may be set alongside the type and would keep the cases from matching.
    switch (::GetFileType(handleOf(file)) & ~DWORD{FILE_TYPE_REMOTE}) {
    // Pipes have no size, identity or time to ask for, so the other fields keep their defaults.
    case FILE_TYPE_PIPE: status.kind = FileKind::Fifo; return status;
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_UNKNOWN:
        // FILE_TYPE_UNKNOWN is both a real answer and the sign of a failure; only the last error
        // tells which.
        if (::GetLastError() != NO_ERROR) {
            failWin32();
            return std::nullopt;
        }
        return status;
    default: return status;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handleOf(file), &info)) {
        failWin32();
        return std::nullopt;
    }
    // Needed because a directory is of disk type too, and openHandle() can open one.
    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory
                                                                     : FileKind::Regular;
    // The size arrives in two 32-bit halves: a high half of 1 and a low half of 5 are
    // 4,294,967,301 bytes. The widening must come before the shift.
    status.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.device = info.dwVolumeSerialNumber;
    // The file index is unique only within its volume, so it identifies a file just together with
    // `device`.
    status.id = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.modifiedNs = nanoseconds(info.ftLastWriteTime);
    return status;
}

std::optional<FileStatus> fileStatus(const std::string& name)
{
    // Opened for its attributes only: no access, so nothing can be in its way.
    const File file = openHandle(name, 0, OPEN_EXISTING);
    if (!file)
        return std::nullopt;
    return fileStatus(file);
}

std::ptrdiff_t readFile(const File& file, void* into, std::size_t size)
{
    DWORD got = 0;
    // ReadFile takes a 32-bit count. Without the limit a request for exactly 4 GiB would be cut to
    // 0 and look like the end of the file; with it the caller gets at most 1 GiB and reads on.
    if (!::ReadFile(handleOf(file), into, DWORD(std::min<std::size_t>(size, 1u << 30)), &got,
                    nullptr)) {
        // A pipe whose writer has closed is an error on Windows, but on POSIX it is the end of the
        // data, which 0 stands for.
        if (::GetLastError() == ERROR_HANDLE_EOF || ::GetLastError() == ERROR_BROKEN_PIPE)
            return 0;
        failWin32();
        return -1;
    }
    return std::ptrdiff_t(got);
}

std::ptrdiff_t readFileAt(const File& file, void* into, std::size_t size, std::uint64_t offset)
{
    // A read at an offset moves a Windows file's position: it is put back, as pread leaves it.
    LARGE_INTEGER position{};
    // Moving by 0 from the current position changes nothing and returns the position to restore
    // later.
    if (!::SetFilePointerEx(handleOf(file), LARGE_INTEGER{}, &position, FILE_CURRENT)) {
        failWin32();
        return -1;
    }
    OVERLAPPED at{};
    // The offset is split into two 32-bit halves: 4,294,967,301 becomes Offset 5 and OffsetHigh 1.
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    const bool read =
        ::ReadFile(handleOf(file), into, DWORD(std::min<std::size_t>(size, 1u << 30)), &got, &at);
    // Taken before the position is restored, as that call may replace the error. It means
    // something only if the read failed.
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(handleOf(file), position, nullptr, FILE_BEGIN);
    if (!read) {
        // With an explicit offset, reading at or past the end fails with this code, where pread
        // returns 0.
        if (error == ERROR_HANDLE_EOF)
            return 0;
        errno = fromWin32(error);
        return -1;
    }
    return std::ptrdiff_t(got);
}

bool seekFile(const File& file, std::uint64_t offset)
{
    LARGE_INTEGER to{};
    // Absolute from the start of the file. A position past the end is accepted; the file grows
    // only when something is written there.
    to.QuadPart = LONGLONG(offset);
    if (!::SetFilePointerEx(handleOf(file), to, nullptr, FILE_BEGIN)) {
        failWin32();
        return false;
    }
    return true;
}

// Does the work of writev with one WriteFile per part, so the parts do not reach the file as a
// single operation.
std::ptrdiff_t writeParts(const File& file, const WritePart* parts, std::size_t count)
{
    std::ptrdiff_t written = 0;
    for (const WritePart* part = parts; part != parts + count; ++part) {
        DWORD wrote = 0;
        if (!::WriteFile(handleOf(file), part->iov_base, DWORD(part->iov_len), &wrote, nullptr)) {
            failWin32();
            // What was already written must be reported, or the caller would write it twice. With
            // parts of 10 and 20 bytes and a failure on the second, the result is 10; -1 is
            // returned only if nothing was written.
            return written > 0 ? written : -1;
        }
        written += std::ptrdiff_t(wrote);
        // After a short write the next part must not follow, as it would leave a gap in the data.
        // If 5 of the second part's 20 bytes went out, the result is 15 and the caller goes on
        // from there.
        if (wrote != part->iov_len)
            break;
    }
    return written;
}

// The free space is asked for by directory, not by handle, so the handle is turned into its path
// and the path into the root of its volume.
std::optional<Space> spaceOf(const File& file)
{
    wchar_t path[MAX_PATH * 4];
    wchar_t volume[MAX_PATH * 4];
    const DWORD length = ::GetFinalPathNameByHandleW(handleOf(file), path, DWORD(std::size(path)),
                                                     FILE_NAME_NORMALIZED);
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    // A buffer that is too small makes the length the size needed, so a length that reaches the
    // array's size means that `path` was not filled. The calls run in this order because each uses
    // the result of the one before.
    if (length == 0 || length >= std::size(path) ||
        !::GetVolumePathNameW(path, volume, DWORD(std::size(volume))) ||
        !::GetDiskFreeSpaceExW(volume, &available, &total, nullptr)) {
        failWin32();
        return std::nullopt;
    }
    // The available bytes are those the calling user may use, so a quota can make them fewer than
    // the volume has free.
    return Space{available.QuadPart, total.QuadPart};
}

// Winsock is started once, before the first socket or lookup, and left running.
bool startSockets()
{
    // A function's static is initialised once even when several threads arrive together; the
    // others wait for it. A failure is remembered as well: later calls do not try again.
    static const int started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        errno = fromWinsock(started);
    return started == 0;
}

namespace {

// Not inherited by child processes, and non-blocking.
Socket prepared(SOCKET raw)
{
    // Lets callers pass the result of ::socket or ::accept straight in. Nothing may come between
    // that call and this one that changes Winsock's last error.
    if (raw == INVALID_SOCKET) {
        failWinsock();
        return {};
    }
    // Owned from here on, so the failure return below closes it.
    Socket socket(static_cast<NativeSocket>(raw));
    ::SetHandleInformation(reinterpret_cast<HANDLE>(raw), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    if (::ioctlsocket(raw, static_cast<long>(FIONBIO), &nonBlocking) != 0) {
        failWinsock();
        return {};
    }
    return socket;
}

} // namespace

const int kLookupAgain = EAI_AGAIN;
const int kLookupOutOfMemory = EAI_MEMORY;
// Winsock has no such code: its calls fail with codes of their own, told by errno.
const int kLookupSystemFailed = -11;

LookupResult lookUpTcp(const std::string& host, bool numericOnly, const Resolver& resolver)
{
    LookupResult result;
    // Comes before the resolver is chosen, so a custom one also runs with Winsock started. The
    // failure is told in the form of a system error, with the reason in `error`.
    if (!startSockets()) {
        result.code = kLookupSystemFailed;
        result.error = errno;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // With AI_NUMERICHOST a host that is not a numeric address is refused without any query being
    // sent.
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    result.code = resolver ? resolver(host.c_str(), &hints, &found)
                           : ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // Only of use when a resolver returned kLookupSystemFailed; for other codes the number has no
    // meaning.
    result.error = errno;
    // The shared pointer releases the whole list through freeaddrinfo, so what a custom resolver
    // hands out must suit that function.
    if (found)
        result.addresses = AddressList(found, &freeaddrinfo);
    return result;
}

const addrinfo* nextAddress(const addrinfo& address) { return address.ai_next; }

Socket streamSocketFor(const addrinfo& address)
{
    if (!startSockets())
        return {};
    // Unlike on Linux, the non-blocking mode is no part of the socket type and is set by
    // prepared() afterwards.
    return prepared(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
}

int startConnect(const Socket& socket, const addrinfo& address, std::uint16_t port)
{
    // The port goes into a local copy, because the address list is shared and read only. The
    // lookup names no service, so the addresses carry no port of their own.
    sockaddr_storage target{};
    std::memcpy(&target, address.ai_addr, std::min<std::size_t>(address.ai_addrlen, sizeof target));
    if (address.ai_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
    else if (address.ai_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(port);
    if (::connect(socketOf(socket.get()), reinterpret_cast<const sockaddr*>(&target),
                  int(address.ai_addrlen)) == 0)
        return 0;
    const int error = ::WSAGetLastError();
    // A non-blocking connect that has begun reports WSAEWOULDBLOCK here, which fromWinsock() would
    // turn into EAGAIN. Callers expect EINPROGRESS, as on POSIX.
    return error == WSAEWOULDBLOCK ? EINPROGRESS : fromWinsock(error);
}

std::optional<int> connectOutcome(const Socket& socket)
{
    // A failed connect shows in the exceptions, not as writable.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socketOf(socket.get()), &writable);
    FD_SET(socketOf(socket.get()), &failed);
    // A zero time makes select look without waiting. Its first argument is ignored by Winsock.
    timeval now{};
    if (::select(0, nullptr, &writable, &failed, &now) < 1)
        return std::nullopt;
    int error = 0;
    int length = sizeof error;
    // SO_ERROR holds the reason of a failed connect, as a Winsock number. Reading it resets it, so
    // the caller should keep the outcome.
    if (::getsockopt(socketOf(socket.get()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &length) != 0)
        return fromWinsock(::WSAGetLastError());
    // The 0 of a finished connect must bypass fromWinsock(), which has no case for it and would
    // answer EIO.
    return error == 0 ? 0 : fromWinsock(error);
}

std::ptrdiff_t receive(NativeSocket socket, void* into, std::size_t size)
{
    // recv takes its size as an int; 1 GiB fits, while a larger size could turn negative in the
    // conversion.
    const int received = ::recv(socketOf(socket), static_cast<char*>(into),
                                int(std::min<std::size_t>(size, 1u << 30)), 0);
    if (received == SOCKET_ERROR) {
        failWinsock();
        return -1;
    }
    return received;
}

WakeUp::WakeUp()
{
    // A loopback pair: the listener lives only until its one peer is in.
    if (!startSockets())
        return;
    // Left blocking, unlike the sockets that go through prepared(): the accept below then waits
    // until the peer's connection is in.
    const Socket listener(static_cast<NativeSocket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!listener) {
        failWinsock();
        return;
    }
    // The port stays 0, so that the system picks a free one; getsockname then writes the chosen
    // port into `address` for the connect below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    const SOCKET listening = socketOf(listener.get());
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 1) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        failWinsock();
        return;
    }
    // Non-blocking, so that signal() never stalls on a full send buffer.
    Socket writing = prepared(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!writing)
        return;
    // WSAEWOULDBLOCK is the normal course for a non-blocking connect; the accept that follows
    // completes the pair.
    if (::connect(socketOf(writing.get()), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
        failWinsock();
        return;
    }
    Socket reading = prepared(::accept(listening, nullptr, nullptr));
    if (!reading)
        return;
    // Without this, small sends can be held back until earlier ones are acknowledged, and a
    // one-byte wake-up would come late.
    BOOL noDelay = TRUE;
    ::setsockopt(socketOf(writing.get()), IPPROTO_TCP, TCP_NODELAY,
                 reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    // Stored only once both ends are ready, so each early return above leaves valid() false.
    readEnd_ = std::move(reading);
    writeEnd_ = std::move(writing);
}

void WakeUp::signal() const
{
    // The caller's errno survives a wake-up, as on POSIX.
    const int saved = errno;
    const char byte = 1;
    // A full buffer already holds a wake-up: nothing is lost by a failed send.
    ::send(socketOf(writeEnd_.get()), &byte, 1, 0);
    errno = saved;
}

bool WakeUp::drain() const
{
    char drained[64];
    bool any = false;
    // Ends when the non-blocking recv finds nothing more and returns an error, which is expected
    // and not passed on to errno.
    while (::recv(socketOf(readEnd_.get()), drained, sizeof drained, 0) > 0)
        any = true;
    return any;
}

int waitForSockets(SocketToWaitFor* sockets, std::size_t count, std::chrono::milliseconds timeout)
{
    constexpr std::size_t kMost = 8;
    WSAPOLLFD polled[kMost];
    // One call covers at most eight entries; `ready` is not updated for later ones.
    count = std::min(count, kMost);
    for (std::size_t i = 0; i < count; ++i)
        polled[i] = {socketOf(sockets[i].socket), short(sockets[i].writable ? POLLOUT : POLLIN), 0};
    // A timeout of 0 only looks, and a negative one waits without limit.
    const int ready = ::WSAPoll(polled, ULONG(count), int(timeout.count()));
    if (ready < 0)
        failWinsock();
    // Any event counts, including an error or hang-up that was not asked for, so the caller learns
    // of it from its next call on that socket. After a timeout or failure the polled entries are
    // all set to not ready.
    for (std::size_t i = 0; i < count; ++i)
        sockets[i].ready = ready > 0 && polled[i].revents != 0;
    return ready;
}

namespace {

// The one mutable global: all a signal handler can reach. Written by onStopSignals() and
// ignoreStopSignals() only.
std::atomic<const WakeUp*> stopWakeUp = nullptr;
static_assert(std::atomic<const WakeUp*>::is_always_lock_free);

// Windows runs this on a thread of its own instead of interrupting one, so it works beside the
// thread that it wakes.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (const WakeUp* const wakeUp = stopWakeUp.load())
            wakeUp->signal();
        // Says that the event was dealt with, even when no wake-up is set; otherwise the default
        // handler would end the process on Ctrl+C. Events not listed here are left to the next
        // handler.
        return TRUE;
    default: return FALSE;
    }
}

} // namespace

void onStopSignals(const WakeUp& wakeUp)
{
    // Set before the handler is registered, so that the first event already finds it.
    stopWakeUp = &wakeUp;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void ignoreStopSignals()
{
    // An event that still reaches onConsoleEvent() after this finds null and wakes nothing, yet is
    // answered as dealt with.
    stopWakeUp = nullptr;
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    ::SetConsoleCtrlHandler(nullptr, TRUE);
}

// There is no such signal to turn off: the failed write is told as EPIPE by fromWin32() or as the
// matching socket error by fromWinsock().
void ignoreBrokenPipes() {}

} // namespace platform
} // namespace vendrik
