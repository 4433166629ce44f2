// SPDX-License-Identifier: MIT
#include "file_names.h"

#include <cstdint>

namespace vendrik {

namespace {

// Converts file names between bytes and QString so that a decoded name encodes to the same bytes.
// decodeFileName asks utf8Sequence for each sequence and maps a byte that starts none to a lone
// low surrogate at this base, so 0xE9 alone becomes U+DCE9; encodeFileName takes the base off
// again and writes other code points with appendUtf8. This works only because utf8Sequence refuses
// encoded surrogates, which would otherwise look like escaped bytes.
constexpr char32_t kEscapeBase = 0xDC00; // + a byte of 0x80..0xFF that is not UTF-8

// The code point of the well-formed UTF-8 sequence at bytes[i], and its length; 0 when none
// starts there (a stray byte, a sequence cut short, too long a form, a surrogate).
int utf8Sequence(std::string_view bytes, std::size_t i, char32_t& point)
{
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    const std::uint8_t lead = byte(i);
    int length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        // The least code point that needs this length: C0 AF would give 0x2F, which fits one byte,
        // so it is refused and its bytes are escaped.
        least = 0x80;
        point = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        least = 0x800;
        point = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        least = 0x10000;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    // Checked before the loop, which reads the following bytes without a bound of its own.
    if (i + static_cast<std::size_t>(length) > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const std::uint8_t next = byte(i + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (next & 0x3Fu);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

void appendUtf8(std::string& out, char32_t point)
{
    const auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
    if (point < 0x80) {
        put(point);
    } else if (point < 0x800) {
        put(0xC0 | point >> 6);
        put(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        put(0xE0 | point >> 12);
        put(0x80 | (point >> 6 & 0x3F));
        put(0x80 | (point & 0x3F));
    } else {
        put(0xF0 | point >> 18);
        put(0x80 | (point >> 12 & 0x3F));
        put(0x80 | (point >> 6 & 0x3F));
        put(0x80 | (point & 0x3F));
    }
}

} // namespace

QString decodeFileName(std::string_view bytes)
{
    QString name;
    name.reserve(qsizetype(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t point = 0;
        const int length = utf8Sequence(bytes, i, point);
        // Only one byte is escaped and reading resumes at the next: E2 82 41 becomes U+DCE2,
        // U+DC82 and then A.
        if (length == 0) {
            point = kEscapeBase + static_cast<std::uint8_t>(bytes[i]);
            name += QChar(static_cast<char16_t>(point));
            ++i;
            continue;
        }
        name += QString::fromUcs4(&point, 1);
        i += static_cast<std::size_t>(length);
    }
    return name;
}

std::string encodeFileName(const QString& name)
{
    std::string bytes;
    bytes.reserve(std::size_t(name.size()));
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        // Pairs are tested first: the low half of a real pair may lie in the escape range and must
        // not be taken for a byte.
        if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            appendUtf8(bytes, QChar::surrogateToUcs4(unit, name[i + 1].unicode()));
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            bytes += static_cast<char>(unit - kEscapeBase);
        } else {
            appendUtf8(bytes, unit); // other lone surrogates come from no name: as they are
        }
    }
    return bytes;
}

} // namespace vendrik
