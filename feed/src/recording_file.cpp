// SPDX-License-Identifier: MIT
#include "feed/recording_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "feed_internal.h"
#include "platform/error.h"

namespace vendrik {

namespace {

// A batch is handed to the writer once it holds this many bytes to write or parts (as many as
// one system call takes), or this many copied bytes, and at most kQueuedBatches wait for it:
// what waits in memory stays small, however long the lines are.
constexpr std::size_t kBatchBytes = std::size_t{2} << 20;
constexpr std::size_t kBatchParts = platform::kMostWriteParts;
constexpr std::size_t kBatchCopies = 32 * 1024;
constexpr std::size_t kQueuedBatches = 2;
// A line at least this long is copied as the source of the lines after it.
constexpr std::size_t kSourceFrom = 512;

} // namespace

// Writes the batches handed to it, in order, on a thread of its own. After the first failed
// write it writes nothing more.
class RecordingFile::Writer {
public:
    explicit Writer(const platform::File& file) : file_(file), thread_([this] { run(); }) {}
    ~Writer()
    {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Takes `batch`, waiting while kQueuedBatches wait, and leaves an empty one in its place;
    // the error of the first write that failed, or 0.
    int hand(Batch& batch)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < kQueuedBatches; });
        queue_.push_back(std::move(batch));
        batch = Batch{};
        if (!spare_.empty()) {
            // Its room is kept from an earlier round.
            batch = std::move(spare_.back());
            spare_.pop_back();
        }
        changed_.notify_all();
        return error_;
    }
    // Waits until all that was handed is written; the error of the first failed write, or 0.
    int drain()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.empty() && !writing_; });
        return error_;
    }
    // The error of the first write that failed, or 0.
    int error() const { return error_; }
    // What was handed and is not yet written is dropped.
    void discard()
    {
        const std::lock_guard lock(mutex_);
        queue_.clear();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            Batch batch = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            const int failed = error_;
            lock.unlock();
            const int error = failed != 0 ? failed : write(batch);
            batch.bytes.clear();
            batch.parts.clear();
            batch.size = 0;
            lock.lock();
            error_ = error;
            writing_ = false;
            spare_.push_back(std::move(batch));
            changed_.notify_all();
        }
    }

    // 0, or the errno of the write that failed.
    int write(const Batch& batch)
    {
        const auto& parts = batch.parts;
        for (std::size_t first = 0; first < parts.size(); first += kBatchParts) {
            const std::size_t count = std::min(parts.size() - first, kBatchParts);
            vectors_.resize(count);
            for (std::size_t i = 0; i < count; ++i)
                vectors_[i] = platform::WritePart{const_cast<char*>(batch.bytes.data()) +
                                                      parts[first + i].offset,
                                                  parts[first + i].size};
            platform::WritePart* part = vectors_.data();
            platform::WritePart* const end = part + count;
            while (part != end) {
                const std::ptrdiff_t result =
                    platform::writeParts(file_, part, static_cast<std::size_t>(end - part));
                if (result < 0) {
                    if (errno == EINTR)
                        continue;
                    return errno;
                }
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
        }
        return 0;
    }

    const platform::File& file_;
    std::vector<platform::WritePart> vectors_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_; // handed, not yet taken
    std::vector<Batch> spare_;
    bool writing_ = false;
    bool quit_ = false;
    std::atomic<int> error_ = 0;
    std::thread thread_; // last: it runs on the members above
};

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
    writer_ = std::make_unique<Writer>(fd_);
    checkSpace(openedAt);
}

RecordingFile::~RecordingFile()
{
    if (!recording_)
        return;
    writeAll();
    writer_.reset();
}

void RecordingFile::write(std::string_view bytes)
{
    if (recording_ && !append(bytes))
        stop(errno);
}

bool RecordingFile::append(std::string_view bytes)
{
    const std::size_t at = batch_.bytes.size();
    batch_.bytes.append(bytes);
    addPart(at, bytes.size());
    accepted_ += bytes.size();
    return handOverIfFull();
}

void RecordingFile::addPart(std::size_t offset, std::size_t size)
{
    batch_.size += size;
    // Bytes in a row are one part.
    if (!batch_.parts.empty() && batch_.parts.back().offset + batch_.parts.back().size == offset)
        batch_.parts.back().size += size;
    else
        batch_.parts.push_back({offset, size});
}

bool RecordingFile::handOverIfFull()
{
    return batch_.size < kBatchBytes && batch_.parts.size() < kBatchParts &&
                   batch_.bytes.size() < kBatchCopies
               ? true
               : handOver();
}

bool RecordingFile::handOver()
{
    // The source's copy leaves with the batch.
    sourceBegin_ = sourceEnd_ = nullptr;
    if (batch_.parts.empty())
        return true;
    const int error = writer_->hand(batch_);
    errno = error;
    return error == 0;
}

bool RecordingFile::writeAll()
{
    if (!handOver())
        return false;
    const int error = writer_->drain();
    errno = error;
    return error == 0;
}

void RecordingFile::writeLine(std::string_view text)
{
    if (!recording_)
        return;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (sourceEnd_ != nullptr && end == sourceEnd_ &&
        std::less_equal<const char*>{}(sourceBegin_, begin)) {
        // The rest of the source: the same bytes, and the line end copied after them.
        addPart(sourceOffset_ + static_cast<std::size_t>(begin - sourceBegin_), text.size() + 1);
    } else {
        const std::size_t at = batch_.bytes.size();
        batch_.bytes.append(text);
        batch_.bytes.push_back('\n');
        addPart(at, text.size() + 1);
        if (text.size() >= kSourceFrom) {
            sourceBegin_ = begin;
            sourceEnd_ = end;
            sourceOffset_ = at;
        }
    }
    accepted_ += text.size() + 1;
    if (!handOverIfFull())
        return stop(errno);
    afterWriting();
}

void RecordingFile::settle()
{
    sourceBegin_ = sourceEnd_ = nullptr;
    // A write that failed on the writer's thread is told from here, the feed's.
    if (recording_ && writer_->error() != 0)
        stop(writer_->error());
}

void RecordingFile::afterWriting()
{
    // A flood writes far more between two looks at the clock than the guard lets pass.
    if (guard_ && guard_->wroteEnough(accepted_))
        checkSpace(DiskGuard::Clock::now());
}

void RecordingFile::flush()
{
    if (recording_ && !writeAll())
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
    if (const std::string reason = guard_->check(now, accepted_); !reason.empty()) {
        // What already waits fits in the room that is left; the file ends with whole lines.
        writeAll();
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
    batch_ = Batch{};
    sourceBegin_ = sourceEnd_ = nullptr;
    if (writer_) {
        writer_->discard();
        writer_.reset();
    }
    recording_ = false;
    fd_.reset();
}

} // namespace vendrik
