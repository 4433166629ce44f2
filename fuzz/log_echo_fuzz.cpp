// SPDX-License-Identifier: MIT
// The playback log reader on arbitrary file text, each record echoed as the tick echoes it, and
// the echo of arbitrary bit patterns. Input: an options byte, two bytes of offset, the file text.
//   options bit 0: the text starts `offset % 4096` bytes before the end of the reader's first
//                  buffer, so that numbers straddle a refill; bit 1: the padding in front is
//                  a run of "0" (one long number) instead of blanks;
//   options bits 2-3: the decimal separator of the echo: ".", ",", U+066B or ".".

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "playback/echo.h"
#include "playback/log_file.h"
#include "playback/playback.h"
#include "robot/fp_error.h"
#include "support/reference_echo.h"

namespace {

using vendrik::FloatingPointError;
using vendrik::kEchoedValueCount;
using vendrik::LogFile;
using vendrik::fuzz::require;
using vendrik::test::referenceEcho;

constexpr int kRecordSize = vendrik::kPlaybackRecordSize;

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The reads a C stream makes with "%f" in the "C" locale, by strtof, with the reader's
// documented limits: only decimal numbers (no words, no hexadecimal), no number text longer
// than the reader's buffer, and a read that cannot convert stops every later one.
class ReferenceLog {
public:
    enum class Result { Converted, Overflowed, Nothing };

    explicit ReferenceLog(std::string_view text) : text_(text) {}

    Result read(float& value)
    {
        if (stopped_)
            return Result::Nothing;
        while (pos_ != text_.size() && isBlank(text_[pos_]))
            ++pos_;
        if (pos_ == text_.size()) {
            eof_ = stopped_ = true;
            return Result::Nothing;
        }
        std::size_t run = pos_;
        while (run != text_.size() && (isDigit(text_[run]) || std::strchr(".+-eE", text_[run])) &&
               text_[run] != '\0')
            ++run;
        const std::size_t end = numberEnd(run);
        if (end == pos_ || run - pos_ >= LogFile::kBufferSize) {
            stopped_ = true;
            return Result::Nothing;
        }
        const std::string number(text_.substr(pos_, end - pos_));
        const float converted = std::strtof(number.c_str(), nullptr);
        pos_ = end;
        if (pos_ == text_.size())
            eof_ = stopped_ = true; // looking past the number met the end
        if (std::isinf(converted))
            return Result::Overflowed;
        value = converted;
        return Result::Converted;
    }

    bool eof() const { return eof_; }
    bool stopped() const { return stopped_; }

private:
    // The end of the longest number at the read position within [pos_, run), or pos_ if none:
    // a sign, digits with at most one ".", an exponent if digits follow its "e".
    std::size_t numberEnd(std::size_t run) const
    {
        std::size_t p = pos_;
        if (p != run && (text_[p] == '+' || text_[p] == '-'))
            ++p;
        std::size_t digits = 0;
        for (; p != run && isDigit(text_[p]); ++p)
            ++digits;
        if (p != run && text_[p] == '.')
            for (++p; p != run && isDigit(text_[p]); ++p)
                ++digits;
        if (digits == 0)
            return pos_;
        if (p != run && (text_[p] == 'e' || text_[p] == 'E')) {
            std::size_t q = p + 1;
            if (q != run && (text_[q] == '+' || text_[q] == '-'))
                ++q;
            if (q != run && isDigit(text_[q])) {
                while (q != run && isDigit(text_[q]))
                    ++q;
                return q;
            }
        }
        return p;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool stopped_ = false;
};

void checkEcho(std::span<const float, kEchoedValueCount> values, std::string_view separator)
{
    std::string line;
    vendrik::formatEchoLine(line, values, separator);
    std::string_view rest = line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t blank = rest.find(' ');
        require((blank == std::string_view::npos) == (i + 1 == values.size()),
                "fifteen fields between single blanks");
        const std::string_view field = rest.substr(0, blank);
        rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
        require(field == referenceEcho(values[i], separator),
                "a field is the value to 15 significant digits");
        if (std::isfinite(values[i])) {
            std::string number(field);
            if (const auto at = number.find(separator); at != std::string::npos)
                number.replace(at, separator.size(), ".");
            require(std::strtof(number.c_str(), nullptr) == values[i],
                    "a field reads back as the float it came from");
        }
    }
}

// The log as a file the reader can open by name, kept in memory.
std::unique_ptr<LogFile> openLog(std::string_view text)
{
    static const int fd = memfd_create("vendrik-fuzz-log", MFD_CLOEXEC);
    require(fd >= 0 && ftruncate(fd, 0) == 0, "the in-memory log can be made");
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t got =
            pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
        require(got > 0, "the in-memory log can be written");
        written += static_cast<std::size_t>(got);
    }
    auto file = LogFile::open("/proc/self/fd/" + std::to_string(fd));
    require(file != nullptr, "the in-memory log opens");
    return file;
}

// Reads the log record by record as the tick does, each read checked against the reference.
void checkLog(std::string_view text, std::string_view separator)
{
    const auto file = openLog(text);
    ReferenceLog reference(text);
    const auto values =
        std::make_unique<float[]>(kRecordSize); // exactly a record: ASan sees past it
    std::fill(values.get(), values.get() + kRecordSize, 0.0f);
    std::array<float, kRecordSize> expected{};

    for (std::size_t records = 0; !file->exhausted(); ++records) {
        require(records <= text.size(), "every record read consumes text or stops the file");
        int converted = 0;
        bool overflowed = false;
        for (float& value : expected) {
            switch (reference.read(value)) {
            case ReferenceLog::Result::Converted: ++converted; break;
            case ReferenceLog::Result::Overflowed: overflowed = true; break;
            case ReferenceLog::Result::Nothing: break;
            }
        }
        try {
            require(vendrik::readValues(*file, kRecordSize, values.get()) == converted,
                    "readValues counts the numbers it converted");
            require(!overflowed, "a number beyond single precision raises an overflow");
        } catch (const FloatingPointError& error) {
            require(error.kind() == FloatingPointError::Kind::Overflow && overflowed,
                    "reading fails only by overflow, on a number beyond single precision");
        }
        for (std::size_t i = 0; i < expected.size(); ++i)
            require(sameBits(values[i], expected[i]),
                    "each value is what %f reads; a read that converts nothing leaves it");
        require(file->eof() == reference.eof() && file->exhausted() == reference.stopped(),
                "the end of the file is met where a C stream meets it");
        checkEcho(std::span<const float, kEchoedValueCount>(values.get(), kEchoedValueCount),
                  separator);
    }
    require(reference.stopped(), "the reader stops where the reference stops");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint8_t options = data[0];
    const std::size_t offset = (data[1] | std::size_t(data[2]) << 8) % 4096;
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    constexpr std::string_view separators[] = {".", ",", "\xD9\xAB", "."};
    const std::string_view separator = separators[options >> 2 & 3];

    std::array<float, kEchoedValueCount> bits{};
    std::memcpy(bits.data(), text.data(), std::min(text.size(), sizeof bits));
    checkEcho(bits, separator);

    if (options & 1) {
        std::string padded(LogFile::kBufferSize - offset, options & 2 ? '0' : ' ');
        padded += text;
        checkLog(padded, separator);
    } else {
        checkLog(text, separator);
    }
    return 0;
}
