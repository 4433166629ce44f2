// SPDX-License-Identifier: MIT
#include "feed/recording_file.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "common/error_text.h"
#include "common/unique_fd.h"
#include "feed_internal.h"

namespace vendrik {

namespace {

// Fewer write calls for the long lines of a feed's recording.
constexpr std::size_t kRecordingBuffer = 64 * 1024;

} // namespace

SpaceSource DiskGuard::spaceOf(int fd)
{
    return [fd]() -> std::optional<FileSystemSpace> {
        struct statvfs info {};
        if (::fstatvfs(fd, &info) != 0)
            return std::nullopt;
        return FileSystemSpace{std::uint64_t{info.f_bavail} * info.f_frsize,
                               std::uint64_t{info.f_blocks} * info.f_frsize};
    };
}

std::string DiskGuard::check(Clock::time_point now)
{
    if (lastAsked_ && now - *lastAsked_ < kCheckPeriod)
        return {};
    lastAsked_ = now;
    const std::optional<FileSystemSpace> space = source_ ? source_() : std::nullopt;
    if (!space)
        return {};
    const std::uint64_t minimum =
        std::max(kMinimumFree, space->totalBytes / 100 * kMinimumFreePercent);
    if (space->availableBytes >= minimum)
        return {};
    return "only " + std::to_string(space->availableBytes >> 20) + " MiB left on its file system";
}

RecordingFile::RecordingFile(std::string name, RecordingMessages messages, std::string& problem,
                             const SpaceSource& space, DiskGuard::Clock::time_point openedAt)
    : name_(std::move(name)), messages_(messages), problem_(problem)
{
    // Without O_NONBLOCK, opening a pipe waits until someone opens it for reading.
    UniqueFd fd(::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat what {};
    if (!fd || ::fstat(fd.get(), &what) != 0) {
        const int error = errno;
        reportToStderr(messages_.cannotCreate);
        const bool noReader =
            error == ENXIO && ::stat(name_.c_str(), &what) == 0 && S_ISFIFO(what.st_mode);
        problem_ = noReader ? name_ + " is a pipe with no reader"
                            : name_ + " cannot be created (" + errorText(error) + ")";
        return;
    }
    pipe_ = S_ISFIFO(what.st_mode);
    if (S_ISREG(what.st_mode)) {
        // A regular file never makes a writer wait long; its writes then take all they are given.
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        guard_.emplace(space ? space : DiskGuard::spaceOf(fd.get()));
    }
    file_ = ::fdopen(fd.get(), "w");
    if (!file_) {
        const int error = errno;
        reportToStderr(messages_.cannotCreate);
        problem_ = name_ + " cannot be created (" + errorText(error) + ")";
        return;
    }
    fd.release();
    // Given no buffer, glibc ignores the size asked of setvbuf and keeps one of 4 KiB: a write
    // call for every two lines or so.
    buffer_ = std::make_unique_for_overwrite<char[]>(kRecordingBuffer);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kRecordingBuffer);
    checkSpace(openedAt);
}

RecordingFile::~RecordingFile()
{
    if (file_)
        std::fclose(file_);
}

void RecordingFile::flush()
{
    if (file_ && std::fflush(file_) != 0)
        stop(errno);
}

void RecordingFile::stop(int error)
{
    // A pipe's reader that falls behind fills the pipe: the write would have to wait for it.
    const bool readerBehind = pipe_ && (error == EAGAIN || error == EWOULDBLOCK);
    stopBecause(name_ + " cannot be written (" +
                (readerBehind ? "its reader does not keep up" : errorText(error)) + ")");
}

void RecordingFile::checkSpace(DiskGuard::Clock::time_point now)
{
    if (!file_ || !guard_)
        return;
    if (const std::string reason = guard_->check(now); !reason.empty()) {
        // What is already buffered fits in the room that is left; the file ends with whole lines.
        std::fflush(file_);
        stopBecause(name_ + " cannot be written (" + reason + ")");
    }
}

void RecordingFile::stopBecause(const std::string& reason)
{
    if (!file_)
        return;
    reportToStderr(messages_.cannotWrite);
    problem_ = reason;
    // What the buffer still holds would only fail again when the file is closed.
    __fpurge(file_);
    std::fclose(file_);
    file_ = nullptr;
}

} // namespace vendrik
