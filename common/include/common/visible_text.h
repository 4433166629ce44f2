// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vendrik {

// The character that some UTF-8 text starts with.
struct Utf8Char {
    bool valid;         // false: the first byte starts no well-formed character
    std::size_t length; // bytes taken: the character's, or the one byte when not valid
    char32_t code;      // the character, when valid
};

// Decodes the character at the start of `text` (not empty) by the strict rules: a sequence cut
// short, an overlong form, a surrogate (U+D800 to U+DFFF) or anything above U+10FFFF is not
// valid, and only its first byte is taken.
constexpr Utf8Char decodeUtf8(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    constexpr Utf8Char invalid{false, 1, 0};
    if (lead < 0x80)
        return {true, 1, lead};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t lowest = 0; // below this, a shorter form exists
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        lowest = 0x10000;
    } else {
        return invalid;
    }
    if (text.size() < length)
        return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return invalid;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return invalid;
    return {true, length, code};
}

// Characters that do not show as themselves, or that change how the text around them reads:
// controls, line and paragraph separators, format characters (direction overrides and
// isolates, zero-width characters, the byte order mark, tags) and blank-looking fillers.
constexpr bool isDisguising(char32_t c)
{
    constexpr struct {
        char32_t first, last;
    } kRanges[] = {
        {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
        {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
        {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x180E, 0x180E},   {0x200B, 0x200F},
        {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFEFF, 0xFEFF},
        {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& range : kRanges)
        if (c >= range.first && c <= range.last)
            return true;
    return false;
}

namespace detail {

inline std::string visibleText(std::string_view text, bool escapeBackslash)
{
    constexpr char kHex[] = "0123456789abcdef";
    const auto appendHex = [&](std::string& out, char32_t value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            out += kHex[(value >> shift) & 0xFu];
    };
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Char c = decodeUtf8(text);
        if (!c.valid || c.code < 0x80) {
            const auto byte = static_cast<unsigned char>(text[0]);
            if (byte == '\\') {
                out += escapeBackslash ? "\\\\" : "\\";
            } else if (byte == '\n') {
                out += "\\n";
            } else if (byte == '\r') {
                out += "\\r";
            } else if (byte == '\t') {
                out += "\\t";
            } else if (!c.valid || isDisguising(byte)) {
                out += "\\x";
                appendHex(out, byte, 2);
            } else {
                out += text[0];
            }
        } else if (isDisguising(c.code)) {
            out += c.code > 0xFFFF ? "\\U" : "\\u";
            appendHex(out, c.code, c.code > 0xFFFF ? 8 : 4);
        } else {
            out.append(text.substr(0, c.length));
        }
        text.remove_prefix(c.length);
    }
    return out;
}

} // namespace detail

// `text` as it may be shown to a person without being misread: a backslash becomes "\\", line
// feed, carriage return and tab "\n", "\r", "\t", other disguising characters below U+0080
// "\x1b" (two hex digits), the others "\u202e" (four) or "\U000e0001" (eight), and every byte
// that is not part of well-formed UTF-8 "\xff". Everything else stays as it is. Different texts
// always give different results.
inline std::string visibleText(std::string_view text) { return detail::visibleText(text, true); }

// A file's name as visibleText() shows it, except that on Windows the backslash between its
// folders stays single: doubled, every name there would read wrong, and no Windows name holds a
// control character that a kept "\x1b" could be taken for.
inline std::string visibleFileName(std::string_view name)
{
#if defined(_WIN32)
    return detail::visibleText(name, false);
#else
    return detail::visibleText(name, true);
#endif
}

} // namespace vendrik
