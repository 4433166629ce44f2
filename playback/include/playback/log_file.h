// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace vendrik {

// Numbers in one record of a playback log, and the values of one record.
inline constexpr int kPlaybackRecordSize = 25;
using PlaybackValues = std::array<float, kPlaybackRecordSize>;

// The number grammar of a log, shared by the reader and the tick index.

// Whether `c` can be part of a number's text: a digit, ".", a sign or an exponent's letter.
bool mayBelongToNumber(char c);

// The outcome of reading one number from the text at `first`.
struct NumberText {
    enum class Kind { Converted, Overflowed, Malformed };
    Kind kind;
    const char* stop; // just past the number (Converted, Overflowed)
    float value;      // Converted: correctly rounded to single precision
};
// Reads the longest number at `first` (optional sign, digits with an optional "." and fraction,
// optional exponent); `runEnd` ends the whole run of characters there that can belong to a
// number. No number there, or a run of kLongestNumberRun characters or more: Malformed. A number
// too large for single precision: Overflowed. Too small: 0, converted.
NumberText parseNumber(const char* first, const char* runEnd);
// A frame number the user gives (the command line, a dialog): the whole text one number of the
// log's grammar. None otherwise.
std::optional<float> parseFrameNumber(std::string_view text);
// The longest run of number characters that is still read (the reader's buffer holds it whole).
inline constexpr std::size_t kLongestNumberRun = 64 * 1024 - 1;

// What tells one version of a file from another: the file itself (its device and inode), its
// size, and when it was last written.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileVersion&) const = default;
};
// The version of the file `name` names now; none when it cannot be looked at.
std::optional<FileVersion> fileVersion(const std::string& name);

// A playback log opened for reading: whitespace-separated decimal numbers, always read with
// "." whatever the user's locale. Reads through a buffer of its own; the end-of-file indicator
// is set by a read that meets the end, as a C stream's is. Closed when destroyed.
class LogFile {
public:
    enum class ReadResult { Converted, Overflowed, Nothing };

    // Opens `name` for reading; null when it cannot be opened (missing, unreadable) or is not a
    // regular file (a folder, a pipe, a device). Then `failure`, if given, says why in English:
    // "no such file or directory", "not a regular file", ...
    static std::unique_ptr<LogFile> open(const std::string& name, std::string* failure = nullptr);

    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // One read: skips whitespace, then converts the longest number there (optional sign, digits
    // with an optional "." and fraction, optional exponent), correctly rounded to single precision.
    // Converted: stored in `value`. Overflowed: the number was consumed but is too large for
    // single precision, `value` is untouched. Nothing: `value` is untouched because the read met
    // the end of the file or text that cannot begin a number; once that happens every later read
    // converts nothing as well.
    ReadResult read(float& value);

    // Reads on from byte `offset` of the file, as if freshly opened and read up to there: the
    // end, a malformed number and a read error are forgotten.
    void seek(std::uint64_t offset);

    // A read has met the end of the file (also one that converted a number running up to it).
    bool eof() const { return eof_; }
    // No further read can convert anything: the end of the file, unreadable data or a malformed
    // number stops the stream.
    bool exhausted() const { return eof_ || !malformed_.empty(); }
    // What the user should be told about why the stream stopped, for a message box, every
    // character shown visibly; empty after a clean end.
    std::string problem() const;
    // The same for the title, in short and as it is: "malformed number "12abc"", "cannot read
    // (REASON)"; empty after a clean end.
    std::string stopReason() const;
    const std::string& name() const { return name_; }
    // For reads at given offsets (pread) that leave this reader's own position alone.
    const platform::File& descriptor() const { return fd_; }
    // The file's size when it was opened, in bytes.
    std::uint64_t size() const { return version_.size; }
    // The file as it was when opened.
    const FileVersion& version() const { return version_; }
    // How far the reads have got into the file, in bytes: what was read ahead into the buffer
    // does not count.
    std::uint64_t bytesRead() const { return fetched_ - static_cast<std::uint64_t>(end_ - pos_); }

    // The size of the read buffer: it holds the longest run of number characters whole.
    static constexpr std::size_t kBufferSize = kLongestNumberRun + 1;

private:
    LogFile(platform::File fd, std::string name, const FileVersion& version);
    bool refill();
    void markMalformed(const char* first);

    platform::File fd_;
    std::string name_;
    FileVersion version_;
    std::uint64_t fetched_ = 0; // bytes taken from the descriptor so far
    std::unique_ptr<char[]> buffer_;
    const char* pos_;
    const char* end_;
    bool drained_ = false; // the descriptor has nothing more to give
    bool eof_ = false;
    int readError_ = 0;
    // The start of the offending text, up to the next whitespace; an ellipsis ends it when the
    // text goes on.
    std::string malformed_;
    static constexpr std::size_t kMalformedQuote = 32; // bytes of it quoted
};

// Makes `count` reads from `file` into first[0..count-1], in order; a read that converts nothing
// leaves its number as it was. Returns how many numbers were converted. A number too large for
// single precision raises FloatingPointError(Overflow) only after all `count` reads are made, so
// that the file stays aligned on record boundaries.
int readValues(LogFile& file, int count, float* first);

} // namespace vendrik
