// SPDX-License-Identifier: MIT
#include "feed/recording_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "feed_internal.h"
#include "platform/error.h"

namespace vendrik {

namespace {

// What waits before it is written: copies of short texts up to kBufferSize, and at most
// kWaitingBytes in all or kWaitingParts parts, as one system call takes them.
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kWaitingBytes = std::size_t{1} << 20;
constexpr std::size_t kWaitingParts = platform::kMostWriteParts;
// A line at least this long is written from where it lies rather than copied.
constexpr std::size_t kReferFrom = 512;

} // namespace

SpaceSource DiskGuard::spaceOf(const platform::File& file)
{
    return [&file]() -> std::optional<FileSystemSpace> {
        const std::optional<platform::Space> space = platform::spaceOf(file);
        if (!space)
            return std::nullopt;
        return FileSystemSpace{space->availableBytes, space->totalBytes};
    };
}

std::string DiskGuard::check(Clock::time_point now, std::uint64_t written)
{
    if (lastAsked_ && now - *lastAsked_ < kCheckPeriod && !wroteEnough(written))
        return {};
    lastAsked_ = now;
    writtenWhenAsked_ = written;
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
    fd_ = platform::createForWriting(name_);
    const std::optional<platform::FileStatus> what =
        fd_ ? platform::fileStatus(fd_) : std::optional<platform::FileStatus>();
    if (!what) {
        const int error = errno;
        reportToStderr(messages_.cannotCreate);
        const std::optional<platform::FileStatus> named =
            error == ENXIO ? platform::fileStatus(name_) : std::nullopt;
        const bool noReader = named && named->kind == platform::FileKind::Fifo;
        problem_ = noReader ? name_ + " is a pipe with no reader"
                            : name_ + " cannot be created (" + errorText(error) + ")";
        fd_.reset();
        return;
    }
    pipe_ = what->kind == platform::FileKind::Fifo;
    if (what->kind == platform::FileKind::Regular)
        guard_.emplace(space ? space : DiskGuard::spaceOf(fd_));
    recording_ = true;
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    waiting_.reserve(kWaitingParts);
    checkSpace(openedAt);
}

RecordingFile::~RecordingFile()
{
    if (recording_)
        writeWaiting();
}

void RecordingFile::write(std::string_view bytes)
{
    if (recording_ && !append(bytes))
        stop(errno);
}

bool RecordingFile::append(std::string_view bytes)
{
    if (buffered_ + bytes.size() > kBufferSize || waiting_.size() == kWaitingParts) {
        if (!writeWaiting())
            return false;
        if (bytes.size() > kBufferSize) {
            refer(bytes);
            return writeWaiting();
        }
    }
    char* const at = buffer_.get() + buffered_;
    std::memcpy(at, bytes.data(), bytes.size());
    buffered_ += bytes.size();
    waitingBytes_ += bytes.size();
    // Copies in a row are one part.
    if (!waiting_.empty() &&
        static_cast<char*>(waiting_.back().iov_base) + waiting_.back().iov_len == at)
        waiting_.back().iov_len += bytes.size();
    else
        waiting_.push_back(platform::WritePart{at, bytes.size()});
    return true;
}

void RecordingFile::refer(std::string_view bytes)
{
    waiting_.push_back(platform::WritePart{const_cast<char*>(bytes.data()), bytes.size()});
    waitingBytes_ += bytes.size();
    waitingReferred_ = true;
}

bool RecordingFile::writeWaiting()
{
    platform::WritePart* part = waiting_.data();
    platform::WritePart* const end = part + waiting_.size();
    bool written = true;
    while (part != end) {
        const std::ptrdiff_t result = platform::writeParts(
            fd_, part, std::size_t(std::min<std::ptrdiff_t>(end - part, kWaitingParts)));
        if (result < 0) {
            if (errno == EINTR)
                continue;
            written = false;
            break;
        }
        written_ += static_cast<std::uint64_t>(result);
        // Past the parts written whole, into the one written in part.
        for (auto left = static_cast<std::size_t>(result); left > 0;) {
            const std::size_t taken = std::min(left, part->iov_len);
            part->iov_base = static_cast<char*>(part->iov_base) + taken;
            part->iov_len -= taken;
            left -= taken;
            if (part->iov_len == 0)
                ++part;
        }
        while (part != end && part->iov_len == 0)
            ++part;
    }
    const int error = errno;
    waiting_.clear();
    waitingBytes_ = 0;
    waitingReferred_ = false;
    buffered_ = 0;
    errno = error;
    return written;
}

void RecordingFile::writeLine(std::string_view text)
{
    if (!recording_)
        return;
    bool written = true;
    if (text.size() >= kReferFrom) {
        if (waiting_.size() + 2 > kWaitingParts)
            written = writeWaiting();
        refer(text);
        written = written && append("\n");
    } else {
        written = append(text) && append("\n");
    }
    if (written && waitingBytes_ >= kWaitingBytes)
        written = writeWaiting();
    if (!written)
        return stop(errno);
    afterWriting();
}

void RecordingFile::settle()
{
    if (recording_ && waitingReferred_) {
        if (!writeWaiting())
            return stop(errno);
        afterWriting();
    }
}

void RecordingFile::afterWriting()
{
    // A flood writes far more between two looks at the clock than the guard lets pass.
    if (guard_ && guard_->wroteEnough(written_))
        checkSpace(DiskGuard::Clock::now());
}

void RecordingFile::flush()
{
    if (recording_ && !writeWaiting())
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
    if (!recording_ || !guard_)
        return;
    if (const std::string reason = guard_->check(now, written_); !reason.empty()) {
        // What already waits fits in the room that is left; the file ends with whole lines.
        writeWaiting();
        stopBecause(name_ + " cannot be written (" + reason + ")");
    }
}

void RecordingFile::stopBecause(const std::string& reason)
{
    if (!recording_)
        return;
    reportToStderr(messages_.cannotWrite);
    problem_ = reason;
    // What still waits would only fail again.
    waiting_.clear();
    waitingBytes_ = 0;
    waitingReferred_ = false;
    buffered_ = 0;
    recording_ = false;
    fd_.reset();
}

} // namespace vendrik
