// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vendrik {

// A capture keeps a live session as it came: every chunk a receive gave, with its arrival time,
// and the start of every connection. The file is text framed by lengths, so any byte may be in
// a chunk:
//
//   vendrik-capture 1\n                  the first line: the format's name and version
//   connect MICROSECONDS LENGTH\n        a connection began; LENGTH bytes of "HOST:PORT" follow
//   chunk MICROSECONDS LENGTH\n          a receive gave LENGTH bytes; they follow as they came
//
// Each entry's bytes are followed by "\n". MICROSECONDS counts from the capture's start.
inline constexpr std::string_view kCaptureName = "vendrik-capture";
inline constexpr unsigned kCaptureVersion = 1;

enum class CaptureEntryKind { Connection, Chunk };

struct CaptureEntry {
    CaptureEntryKind kind;
    std::chrono::microseconds at; // since the capture's start
    std::string bytes;            // the endpoint of a connection, the bytes of a chunk

    bool operator==(const CaptureEntry&) const = default;
};

// The first line of a capture. False when the write failed (errno tells why).
bool writeCaptureHeader(std::FILE* file);
// One entry. False when the write failed (errno tells why).
bool writeCaptureEntry(std::FILE* file, CaptureEntryKind kind, std::chrono::microseconds at,
                       std::string_view bytes);

// Why a file cannot be read as a capture, in English: not a capture, of a newer version, or
// damaged at a byte offset.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every entry of a capture, in the file's order. An entry cut short at the end (a capture whose
// writer was killed) is left out. Throws CaptureError.
std::vector<CaptureEntry> readCapture(std::istream& in);

} // namespace vendrik
