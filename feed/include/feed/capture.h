// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "feed/connection.h"

namespace vendrik {

// A capture keeps a live session as it came: every chunk a receive gave, with its arrival time,
// and the start of every connection. The file is text framed by lengths, so any byte may be in
// a chunk:
//
//   vendrik-capture 1\n                  the first line: the format's name and version
//   connect MICROSECONDS LENGTH\n        a connection began; LENGTH bytes of "HOST:PORT" follow
//   chunk MICROSECONDS LENGTH\n          a receive gave LENGTH bytes; they follow as they came
//
// Each entry's bytes are followed by "\n". MICROSECONDS counts from the capture's start and
// never runs backwards.
inline constexpr std::string_view kCaptureName = "vendrik-capture";
inline constexpr unsigned kCaptureVersion = 1;

enum class CaptureEntryKind { Connection, Chunk };

struct CaptureEntry {
    CaptureEntryKind kind;
    std::chrono::microseconds at; // since the capture's start
    std::string bytes;            // the endpoint of a connection, the bytes of a chunk

    bool operator==(const CaptureEntry&) const = default;
};

// The first line of a capture.
std::string captureHeader();
// The line that starts an entry of `size` bytes; the bytes and a line end follow it.
std::string captureEntryStart(CaptureEntryKind kind, std::chrono::microseconds at,
                              std::size_t size);

// The first line of a capture, written to a stream opened in binary mode. False when the write
// failed (errno tells why).
bool writeCaptureHeader(std::FILE* file);
// One entry. False when the write failed (errno tells why).
bool writeCaptureEntry(std::FILE* file, CaptureEntryKind kind, std::chrono::microseconds at,
                       std::string_view bytes);

// The most bytes an entry holds: a chunk is what one receive gave, and an endpoint is far
// shorter.
inline constexpr std::size_t kMaxCaptureEntryBytes = kChunkSize;

// Why a file cannot be read as a capture, in English: not a capture, of a newer version, or
// damaged at a line (lines counted as a text editor counts them, the chunks' bytes included).
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a capture from its bytes given piece by piece, split anywhere, and holds no more than
// what it was given beyond the entry it gives next: a capture of any size, or from a pipe that
// never ends, is read in bounded memory.
class CaptureReader {
public:
    // Takes the next bytes of the file.
    void append(std::string_view bytes);
    // True once the first line has been read and found to be this version's; throws
    // CaptureError when it is not. False while it has not come whole.
    bool readHeader();
    // Puts the next entry into `entry` (its room kept for the next) and returns true, or
    // returns false until more bytes come. With `fileEnded` no more bytes come: an entry that
    // lacks only its closing "\n" is given, one cut short earlier (a capture whose writer was
    // killed) is left out. Throws CaptureError on damage, as soon as the bytes that show it are
    // there: a length beyond kMaxCaptureEntryBytes, a time before the one before it.
    bool next(CaptureEntry& entry, bool fileEnded = false);
    // The line the last entry given (or the damage found) begins on.
    std::uint64_t line() const { return line_; }
    // Where the bytes of the last entry given begin, counted from the first byte appended.
    std::uint64_t bytesOffset() const { return bytesOffset_; }

private:
    [[noreturn]] void damaged(const std::string& why) const;

    std::string buffer_;
    std::size_t start_ = 0;    // where the unread bytes begin in buffer_
    std::uint64_t erased_ = 0; // bytes taken off the front of buffer_ so far
    std::uint64_t bytesOffset_ = 0;
    bool header_ = false;
    std::uint64_t line_ = 1, nextLine_ = 1;
    std::chrono::microseconds last_{0}; // the time of the entry before
};

// Every entry of a capture, in the file's order. An entry cut short at the end (a capture whose
// writer was killed) is left out. Throws CaptureError.
std::vector<CaptureEntry> readCapture(std::istream& in);

} // namespace vendrik
