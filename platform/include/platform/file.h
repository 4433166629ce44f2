// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/handle.h"

#if !defined(_WIN32)
#include <climits>

#include <sys/uio.h>
#endif

namespace vendrik::platform {

// Names are UTF-8 on every system; files are read and written as bytes, never as text. A
// failure returns none (or -1) with errno telling why.

enum class FileKind { Regular, Fifo, Directory, Other };

// What tells one version of a file from another, and what it is.
struct FileStatus {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t id = 0; // the inode, or the file index on Windows
    std::int64_t modifiedNs = 0;
};

// Opens `name` for reading. Never waits for a pipe's writer; a regular file then reads with
// waits as any file does. Another process may still rename or delete the file while it is open.
File openForReading(const std::string& name);
// Creates `name` or empties it, for writing. Never waits for a pipe's reader, and a file that is
// not a regular one (a pipe, a device) stays non-blocking: a write that would wait fails with
// EAGAIN. Opening a pipe that no one reads fails with ENXIO.
File createForWriting(const std::string& name);

std::optional<FileStatus> fileStatus(const File& file);
std::optional<FileStatus> fileStatus(const std::string& name);

// Up to `size` bytes from where the file stands; 0 at its end.
std::ptrdiff_t readFile(const File& file, void* into, std::size_t size);
// Up to `size` bytes from `offset`, leaving where the file stands alone.
std::ptrdiff_t readFileAt(const File& file, void* into, std::size_t size, std::uint64_t offset);
bool seekFile(const File& file, std::uint64_t offset);

// The parts of one gathered write, as the system takes them.
#if defined(_WIN32)
struct WritePart {
    void* iov_base;
    std::size_t iov_len;
};
inline constexpr std::size_t kMostWriteParts = 1024;
#else
using WritePart = ::iovec;
inline constexpr std::size_t kMostWriteParts = IOV_MAX;
#endif
// Writes the parts in order, at most kMostWriteParts; the bytes written, perhaps fewer.
std::ptrdiff_t writeParts(const File& file, const WritePart* parts, std::size_t count);

// The room on the file system that holds an open file.
struct Space {
    std::uint64_t availableBytes = 0; // to a writer without privileges
    std::uint64_t totalBytes = 0;
};
std::optional<Space> spaceOf(const File& file);

} // namespace vendrik::platform
