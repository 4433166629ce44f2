// SPDX-License-Identifier: MIT
#include "feed/capture.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <string>

namespace vendrik {

namespace {

// Turns timed chunks and connection starts into a byte format and reads it back. Writing puts a
// version line first, then for each entry a text line with its kind, time and length, the raw
// bytes and a line end. CaptureReader undoes this from pieces of any size: append() adds bytes,
// then next() is called until it returns false, meaning that more is needed. readCapture() runs
// that loop over a whole stream.
constexpr std::string_view kConnectionWord = "connect";
constexpr std::string_view kChunkWord = "chunk";
// Longer than any line the writer makes, so that a file that is not a capture (one long line of
// text, say) is turned away without being read whole.
constexpr std::size_t kMaxLineLength = 64;
// What readCapture reads at a time.
constexpr std::size_t kReadBytes = 64 * 1024;

// True when the whole text is one number that fits the type: "12x", " 12", "+12" and an empty text
// fail, and an unsigned type refuses a minus sign.
template <typename Number>
bool parseWhole(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

} // namespace

std::string captureHeader()
{
    return std::string(kCaptureName) + " " + std::to_string(kCaptureVersion) + "\n";
}

std::string captureEntryStart(CaptureEntryKind kind, std::chrono::microseconds at, std::size_t size)
{
    const std::string_view word = kind == CaptureEntryKind::Chunk ? kChunkWord : kConnectionWord;
    return std::string(word) + " " + std::to_string(std::int64_t{at.count()}) + " " +
           std::to_string(size) + "\n";
}

bool writeCaptureHeader(std::FILE* file)
{
    const std::string header = captureHeader();
    return std::fwrite(header.data(), 1, header.size(), file) == header.size();
}

// A write that fails part way leaves a cut entry behind, which next() treats as one still to come.
// True means that stdio took the bytes; a buffered error may still show at a later flush or close.
bool writeCaptureEntry(std::FILE* file, CaptureEntryKind kind, std::chrono::microseconds at,
                       std::string_view bytes)
{
    const std::string start = captureEntryStart(kind, at, bytes.size());
    return std::fwrite(start.data(), 1, start.size(), file) == start.size() &&
           std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
           std::fputc('\n', file) != EOF;
}

void CaptureReader::append(std::string_view bytes)
{
    // The bytes given out go once they are most of the buffer: moved seldom, held briefly.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        erased_ += start_;
        start_ = 0;
    }
    buffer_.append(bytes);
}

void CaptureReader::damaged(const std::string& why) const
{
    throw CaptureError("the capture is damaged at line " + std::to_string(line_) + ": " + why);
}

bool CaptureReader::readHeader()
{
    if (header_)
        return true;
    const std::string_view held = std::string_view(buffer_).substr(start_);
    const std::size_t end = held.substr(0, kMaxLineLength + 1).find('\n');
    // With 64 bytes or fewer the line may still be unfinished; 65 without a line end are refused
    // below.
    if (end == std::string_view::npos && held.size() <= kMaxLineLength)
        return false;
    const std::string_view name = held.substr(0, end);
    unsigned version = 0;
    if (end == std::string_view::npos || !name.starts_with(kCaptureName) ||
        name.size() <= kCaptureName.size() || name[kCaptureName.size()] != ' ' ||
        !parseWhole(name.substr(kCaptureName.size() + 1), version) || version == 0)
        throw CaptureError("not a capture: its first line is not \"" + std::string(kCaptureName) +
                           " VERSION\"");
    if (version > kCaptureVersion)
        throw CaptureError("the capture's version " + std::to_string(version) +
                           " is newer than this program reads (" + std::to_string(kCaptureVersion) +
                           ")");
    start_ += end + 1;
    header_ = true;
    line_ = nextLine_ = 2;
    return true;
}

bool CaptureReader::next(CaptureEntry& entry, bool fileEnded)
{
    if (!readHeader()) {
        if (fileEnded)
            throw CaptureError("not a capture: its first line is not \"" +
                               std::string(kCaptureName) + " VERSION\"");
        return false;
    }
    const std::string_view held = std::string_view(buffer_).substr(start_);
    if (held.empty())
        return false;
    line_ = nextLine_;
    const std::size_t lineEnd = held.substr(0, kMaxLineLength + 1).find('\n');
    if (lineEnd == std::string_view::npos) {
        if (held.size() > kMaxLineLength)
            damaged("an entry line is too long");
        return false; // to come, or cut short by a writer that was stopped
    }
    const std::string_view text = held.substr(0, lineEnd);
    const std::size_t firstSpace = text.find(' ');
    // Without a first space, firstSpace + 1 wraps to 0 and this finds nothing either, so the line
    // is refused before its fields are cut. A third space ends up in the length, which
    // parseWhole() rejects.
    const std::size_t secondSpace = text.find(' ', firstSpace + 1);
    const std::string_view word = text.substr(0, firstSpace);
    std::int64_t at = 0;
    std::uint64_t length = 0;
    if ((word != kChunkWord && word != kConnectionWord) || secondSpace == std::string::npos ||
        !parseWhole(text.substr(firstSpace + 1, secondSpace - firstSpace - 1), at) || at < 0 ||
        !parseWhole(text.substr(secondSpace + 1), length))
        damaged("\"chunk TIME LENGTH\" or \"connect TIME LENGTH\" expected");
    // Checked before the length enters a sum, and before the reader waits for that many bytes.
    if (length > kMaxCaptureEntryBytes)
        damaged("an entry holds at most " + std::to_string(kMaxCaptureEntryBytes) + " bytes, not " +
                std::to_string(length));
    if (std::chrono::microseconds(at) < last_)
        damaged("the time " + std::to_string(at) + " runs backwards (the entry before is at " +
                std::to_string(last_.count()) + ")");
    const std::size_t bytesStart = lineEnd + 1;
    const std::size_t entryEnd = bytesStart + static_cast<std::size_t>(length);
    // For "chunk 5 3", lineEnd is 9 and the bytes fill 10 to 12, so 14 bytes are needed with the
    // closing line end. At the end of the file 13 will do.
    if (held.size() < entryEnd + 1 && !(fileEnded && held.size() == entryEnd))
        return false; // to come, or cut short
    if (held.size() > entryEnd && held[entryEnd] != '\n')
        damaged("the entry's bytes do not end where its length says");
    entry.kind = word == kChunkWord ? CaptureEntryKind::Chunk : CaptureEntryKind::Connection;
    entry.at = std::chrono::microseconds(at);
    entry.bytes.assign(held.substr(bytesStart, static_cast<std::size_t>(length)));
    // Taken before start_ moves on: where the bytes lie, counted from the first byte ever
    // appended.
    bytesOffset_ = erased_ + start_ + bytesStart;
    start_ += std::min(entryEnd + 1, held.size());
    nextLine_ +=
        2 + static_cast<std::uint64_t>(std::count(entry.bytes.begin(), entry.bytes.end(), '\n'));
    last_ = entry.at;
    return true;
}

std::vector<CaptureEntry> readCapture(std::istream& in)
{
    CaptureReader reader;
    std::vector<CaptureEntry> entries;
    std::string block(kReadBytes, '\0');
    for (bool ended = false; !ended;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        reader.append(std::string_view(block).substr(0, static_cast<std::size_t>(in.gcount())));
        // A short read ends the stream yet may have brought bytes, so they are appended before
        // this is looked at.
        ended = !in;
        for (CaptureEntry entry; reader.next(entry, ended);)
            entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace vendrik
