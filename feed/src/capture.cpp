// SPDX-License-Identifier: MIT
#include "feed/capture.h"

#include <charconv>
#include <cinttypes>
#include <optional>

namespace vendrik {

namespace {

constexpr std::string_view kConnectionWord = "connect";
constexpr std::string_view kChunkWord = "chunk";
// Longer than any line the writer makes, so that a file that is not a capture (one long line of
// text, say) is turned away without being read whole.
constexpr std::size_t kMaxLineLength = 64;
// A chunk is what one receive gave: far less than this. A larger length is damage, not a chunk
// to allocate for.
constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{1} << 30;

// The next line without its "\n"; none at the end of the file, or when no "\n" comes within
// kMaxLineLength bytes (`complete` false then, unless the file ended).
std::optional<std::string> readLine(std::istream& in, bool& complete)
{
    std::string line;
    complete = false;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        if (c == '\n') {
            complete = true;
            return line;
        }
        if (line.size() == kMaxLineLength)
            return line;
        line.push_back(static_cast<char>(c));
    }
    return line.empty() ? std::nullopt : std::optional(line);
}

template <typename Number>
bool parseWhole(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

std::string damagedAt(std::streamoff offset, const std::string& why)
{
    return "the capture is damaged at byte " + std::to_string(offset) + ": " + why;
}

} // namespace

bool writeCaptureHeader(std::FILE* file)
{
    return std::fprintf(file, "%.*s %u\n", int(kCaptureName.size()), kCaptureName.data(),
                        kCaptureVersion) > 0;
}

bool writeCaptureEntry(std::FILE* file, CaptureEntryKind kind, std::chrono::microseconds at,
                       std::string_view bytes)
{
    const std::string_view word = kind == CaptureEntryKind::Chunk ? kChunkWord : kConnectionWord;
    return std::fprintf(file, "%.*s %" PRId64 " %zu\n", int(word.size()), word.data(),
                        static_cast<std::int64_t>(at.count()), bytes.size()) > 0 &&
           std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
           std::fputc('\n', file) != EOF;
}

std::vector<CaptureEntry> readCapture(std::istream& in)
{
    bool complete = false;
    const std::optional<std::string> header = readLine(in, complete);
    const std::string_view name = header ? std::string_view(*header) : std::string_view();
    unsigned version = 0;
    if (!complete || !name.starts_with(kCaptureName) || name.size() <= kCaptureName.size() ||
        name[kCaptureName.size()] != ' ' ||
        !parseWhole(name.substr(kCaptureName.size() + 1), version) || version == 0)
        throw CaptureError("not a capture: its first line is not \"" + std::string(kCaptureName) +
                           " VERSION\"");
    if (version > kCaptureVersion)
        throw CaptureError("the capture's version " + std::to_string(version) +
                           " is newer than this program reads (" +
                           std::to_string(kCaptureVersion) + ")");

    std::vector<CaptureEntry> entries;
    for (;;) {
        const std::streamoff offset = in.tellg();
        const std::optional<std::string> line = readLine(in, complete);
        if (!line)
            return entries;
        if (!complete) {
            if (in.eof())
                return entries; // the writer was stopped within the line
            throw CaptureError(damagedAt(offset, "an entry line is too long"));
        }
        const std::string_view text = *line;
        const std::size_t firstSpace = text.find(' ');
        const std::size_t secondSpace = text.find(' ', firstSpace + 1);
        const std::string_view word = text.substr(0, firstSpace);
        std::int64_t at = 0;
        std::uint64_t length = 0;
        if ((word != kChunkWord && word != kConnectionWord) || secondSpace == std::string::npos ||
            !parseWhole(text.substr(firstSpace + 1, secondSpace - firstSpace - 1), at) ||
            at < 0 || !parseWhole(text.substr(secondSpace + 1), length) ||
            length > kMaxEntryBytes)
            throw CaptureError(damagedAt(offset, "\"chunk TIME LENGTH\" or \"connect TIME "
                                                 "LENGTH\" expected"));
        CaptureEntry entry{word == kChunkWord ? CaptureEntryKind::Chunk
                                              : CaptureEntryKind::Connection,
                           std::chrono::microseconds(at), std::string(length, '\0')};
        in.read(entry.bytes.data(), static_cast<std::streamsize>(length));
        if (static_cast<std::uint64_t>(in.gcount()) != length)
            return entries; // cut short by a writer that was stopped
        if (const int end = in.get(); end != '\n' && end != std::char_traits<char>::eof())
            throw CaptureError(damagedAt(offset, "the entry's bytes do not end where its length "
                                                 "says"));
        entries.push_back(std::move(entry));
    }
}

} // namespace vendrik
