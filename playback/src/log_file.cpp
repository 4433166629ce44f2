// SPDX-License-Identifier: MIT
#include "playback/log_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/c_locale.h"
#include "common/visible_text.h"
#include "platform/error.h"
#include "robot/fp_error.h"

namespace vendrik {

namespace {

// Whether an unsigned number text that lies outside the single-precision range is too large
// (rather than too small): the decimal exponent of its leading non-zero digit is not negative.
bool isTooLarge(const char* first, const char* last)
{
    std::int64_t integerDigits = 0;
    std::int64_t leadingZeros = 0;
    bool inFraction = false;
    bool seenNonZero = false;
    const char* p = first;
    for (; p != last && (isCDigit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            inFraction = true;
            continue;
        }
        if (!inFraction)
            ++integerDigits;
        if (!seenNonZero && *p == '0')
            ++leadingZeros;
        else
            seenNonZero = true;
    }
    std::int64_t exponent = integerDigits - leadingZeros - 1;
    if (p != last) {
        ++p; // 'e' or 'E'
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        std::int64_t written = 0;
        for (; p != last; ++p)
            written = std::min<std::int64_t>(written * 10 + (*p - '0'), 1'000'000'000);
        exponent += negative ? -written : written;
    }
    return exponent >= 0;
}

} // namespace

bool mayBelongToNumber(char c)
{
    return isCDigit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

NumberText parseNumber(const char* first, const char* runEnd)
{
    const char* digits = first;
    const bool negative = *digits == '-';
    if (*digits == '+' || *digits == '-')
        ++digits;
    const bool startsNumber =
        digits != runEnd &&
        (isCDigit(*digits) || (*digits == '.' && digits + 1 != runEnd && isCDigit(digits[1])));
    if (!startsNumber || static_cast<std::size_t>(runEnd - first) > kLongestNumberRun)
        return {NumberText::Kind::Malformed, first, 0};

    float magnitude = 0;
    const auto [stop, error] =
        std::from_chars(digits, runEnd, magnitude, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        if (isTooLarge(digits, stop))
            return {NumberText::Kind::Overflowed, stop, 0};
        magnitude = 0; // underflow passes silently
    }
    return {NumberText::Kind::Converted, stop, negative ? -magnitude : magnitude};
}

std::optional<float> parseFrameNumber(std::string_view text)
{
    const char* const end = text.data() + text.size();
    const char* runEnd = text.data();
    while (runEnd != end && mayBelongToNumber(*runEnd))
        ++runEnd;
    if (text.empty())
        return std::nullopt;
    const NumberText number = parseNumber(text.data(), runEnd);
    if (number.kind != NumberText::Kind::Converted || number.stop != end)
        return std::nullopt;
    return number.value;
}

namespace {

FileVersion versionOf(const platform::FileStatus& info)
{
    return {info.device, info.id, info.size, info.modifiedNs};
}

} // namespace

std::unique_ptr<LogFile> LogFile::open(const std::string& name, std::string* failure)
{
    auto fail = [failure](std::string why) {
        if (failure)
            *failure = std::move(why);
        return nullptr;
    };
    if (name.empty() || name.find('\0') != std::string::npos)
        return fail(errorText(name.empty() ? ENOENT : EINVAL));
    // A FIFO without a writer cannot hang the open.
    platform::File fd = platform::openForReading(name);
    if (!fd)
        return fail(errorText(errno));
    // Only a regular file: a read from a pipe or a device can wait without end, and the tick
    // reads on the window's thread.
    const std::optional<platform::FileStatus> info = platform::fileStatus(fd);
    if (!info)
        return fail(errorText(errno));
    if (info->kind != platform::FileKind::Regular)
        return fail("not a regular file");
    return std::unique_ptr<LogFile>(new LogFile(std::move(fd), name, versionOf(*info)));
}

std::optional<FileVersion> fileVersion(const std::string& name)
{
    const std::optional<platform::FileStatus> info = platform::fileStatus(name);
    if (!info)
        return std::nullopt;
    return versionOf(*info);
}

LogFile::LogFile(platform::File fd, std::string name, const FileVersion& version)
    : fd_(std::move(fd)), name_(std::move(name)), version_(version), buffer_(new char[kBufferSize]),
      pos_(buffer_.get()), end_(buffer_.get())
{}

std::string LogFile::problem() const
{
    if (!malformed_.empty())
        return "Malformed number \"" + visibleText(malformed_) + "\" in " + visibleFileName(name_) +
               ". Playback stopped.";
    if (readError_ != 0)
        return "Cannot read " + visibleFileName(name_) + ": " +
               std::generic_category().message(readError_) + ". Playback stopped.";
    return {};
}

std::string LogFile::stopReason() const
{
    if (!malformed_.empty())
        return "malformed number \"" + malformed_ + "\"";
    if (readError_ != 0)
        return "cannot read (" + errorText(readError_) + ")";
    return {};
}

// Keeps the unread text, moved to the start of the buffer, and appends what the file gives.
// False when nothing was added: the file is drained, or the unread text fills the buffer.
bool LogFile::refill()
{
    if (drained_)
        return false;
    const auto kept = static_cast<std::size_t>(end_ - pos_);
    if (kept == kBufferSize)
        return false;
    char* const base = buffer_.get();
    std::memmove(base, pos_, kept);
    pos_ = base;
    end_ = base + kept;
    for (;;) {
        const std::ptrdiff_t got = platform::readFile(fd_, base + kept, kBufferSize - kept);
        if (got > 0) {
            end_ += got;
            fetched_ += static_cast<std::uint64_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // A file that shrank or failed ends here, like one that was read to its end.
        if (got < 0)
            readError_ = errno;
        drained_ = true;
        return false;
    }
}

void LogFile::markMalformed(const char* first)
{
    const char* last = std::find_if(first, end_, isCSpace);
    const std::size_t length = static_cast<std::size_t>(last - first);
    malformed_.assign(first, std::min(length, kMalformedQuote));
    if (length > kMalformedQuote)
        malformed_ += "\xE2\x80\xA6"; // an ellipsis: the text goes on
}

LogFile::ReadResult LogFile::read(float& value)
{
    if (exhausted())
        return ReadResult::Nothing;
    for (;;) {
        while (pos_ != end_ && isCSpace(*pos_))
            ++pos_;
        if (pos_ != end_)
            break;
        if (!refill()) {
            eof_ = true;
            return ReadResult::Nothing;
        }
    }

    // The whole run of characters that could belong to the number must be in the buffer,
    // so that the conversion sees where it really ends.
    const char* runEnd = pos_;
    for (;;) {
        while (runEnd != end_ && mayBelongToNumber(*runEnd))
            ++runEnd;
        if (runEnd != end_ || drained_)
            break;
        const auto scanned = runEnd - pos_;
        const bool added = refill(); // moves the unread text either way
        runEnd = pos_ + scanned;
        if (!added)
            break;
    }

    const NumberText number = parseNumber(pos_, runEnd);
    if (number.kind == NumberText::Kind::Malformed) {
        markMalformed(pos_);
        return ReadResult::Nothing;
    }
    pos_ = number.stop;
    if (pos_ == end_ && drained_)
        eof_ = true; // looking past the number met the end, as a C stream's read does
    if (number.kind == NumberText::Kind::Overflowed)
        return ReadResult::Overflowed;
    value = number.value;
    return ReadResult::Converted;
}

void LogFile::seek(std::uint64_t offset)
{
    if (!platform::seekFile(fd_, offset)) {
        readError_ = errno;
        drained_ = true;
        return;
    }
    fetched_ = offset;
    pos_ = end_ = buffer_.get();
    drained_ = false;
    eof_ = false;
    readError_ = 0;
    malformed_.clear();
}

int readValues(LogFile& file, int count, float* first)
{
    int converted = 0;
    bool overflowed = false;
    for (int i = 0; i < count; ++i) {
        switch (file.read(first[i])) {
        case LogFile::ReadResult::Converted: ++converted; break;
        case LogFile::ReadResult::Overflowed: overflowed = true; break;
        case LogFile::ReadResult::Nothing: break;
        }
    }
    if (overflowed)
        throw FloatingPointError(FloatingPointError::Kind::Overflow);
    return converted;
}

} // namespace vendrik
