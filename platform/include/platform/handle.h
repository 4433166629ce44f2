// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <utility>

namespace vendrik::platform {

// What the system hands out for an open file and a socket: a descriptor on POSIX, a HANDLE
// and a SOCKET on Windows. -1 is none on both (INVALID_HANDLE_VALUE, INVALID_SOCKET).
#if defined(_WIN32)
using NativeFile = std::intptr_t;
using NativeSocket = std::intptr_t;
#else
using NativeFile = int;
using NativeSocket = int;
#endif

void closeFile(NativeFile file) noexcept;
void closeSocket(NativeSocket socket) noexcept;

// An owned file or socket, closed when the owner goes; -1 means none.
template <typename Native, void (*Close)(Native) noexcept>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Native handle) noexcept : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Native get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != -1; }
    // Gives up ownership without closing.
    Native release() noexcept { return std::exchange(handle_, Native(-1)); }
    void reset(Native handle = -1) noexcept
    {
        if (handle_ != -1)
            Close(handle_);
        handle_ = handle;
    }

private:
    Native handle_ = -1;
};

using File = UniqueHandle<NativeFile, &closeFile>;
using Socket = UniqueHandle<NativeSocket, &closeSocket>;

} // namespace vendrik::platform

namespace vendrik {
#if !defined(_WIN32)
// Any descriptor, for the POSIX-only parts (the viewer, the simulator).
using UniqueFd = platform::File;
#endif
} // namespace vendrik
