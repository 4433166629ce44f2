// SPDX-License-Identifier: MIT
// Names shown to people: the strict UTF-8 decoding against the table of well-formed byte
// sequences, and the escapes that make controls, direction marks and stray bytes visible.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/visible_text.h"
#include "support/random_bytes.h"

namespace vendrik {
namespace {

using namespace std::string_literals;

// The well-formed UTF-8 byte sequences, row by row as the Unicode Standard tabulates them: each
// byte lies in its column's range.
struct ByteRange {
    unsigned first, last;
};
const std::vector<std::vector<ByteRange>> kWellFormed = {
    {{0x00, 0x7F}},
    {{0xC2, 0xDF}, {0x80, 0xBF}},
    {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}},
    {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}},
    {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}},
};

// How long the well-formed sequence at the start of `bytes` is by the table; 0 for none.
std::size_t wellFormedLength(std::string_view bytes)
{
    for (const auto& row : kWellFormed) {
        bool matches = bytes.size() >= row.size();
        for (std::size_t i = 0; matches && i < row.size(); ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            matches = byte >= row[i].first && byte <= row[i].last;
        }
        if (matches)
            return row.size();
    }
    return 0;
}

TEST(Utf8, AcceptsExactlyTheWellFormedSequencesOfTheTable)
{
    // Every first and second byte; the later bytes at the edges of the continuation range,
    // where the only differences the table makes for them lie.
    const unsigned char edges[] = {0x00, 0x7F, 0x80, 0xA5, 0xBF, 0xC0, 0xFF};
    std::string bytes(4, '\0');
    std::size_t mismatches = 0;
    const auto check = [&](std::size_t size) {
        const std::string_view view(bytes.data(), size);
        const Utf8Char decoded = decodeUtf8(view);
        const std::size_t expected = wellFormedLength(view);
        if (decoded.valid != (expected != 0) || decoded.length != (expected ? expected : 1)) {
            if (++mismatches <= 10)
                ADD_FAILURE() << "bytes " << testing::PrintToString(view) << ": valid "
                              << decoded.valid << ", length " << decoded.length;
        }
    };
    for (unsigned b0 = 0; b0 < 256; ++b0) {
        bytes[0] = static_cast<char>(b0);
        check(1);
        for (unsigned b1 = 0; b1 < 256; ++b1) {
            bytes[1] = static_cast<char>(b1);
            check(2);
            for (unsigned char b2 : edges) {
                bytes[2] = static_cast<char>(b2);
                check(3);
                for (unsigned char b3 : edges) {
                    bytes[3] = static_cast<char>(b3);
                    check(4);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Encodes a scalar value by the bit layout of the encoding form, shortest form.
std::string encode(char32_t c)
{
    const auto b = [](unsigned v) { return static_cast<char>(v); };
    if (c < 0x80)
        return {b(c)};
    if (c < 0x800)
        return {b(0xC0 | (c >> 6)), b(0x80 | (c & 0x3F))};
    if (c < 0x10000)
        return {b(0xE0 | (c >> 12)), b(0x80 | ((c >> 6) & 0x3F)), b(0x80 | (c & 0x3F))};
    return {b(0xF0 | (c >> 18)), b(0x80 | ((c >> 12) & 0x3F)), b(0x80 | ((c >> 6) & 0x3F)),
            b(0x80 | (c & 0x3F))};
}

TEST(Utf8, DecodesEveryScalarValueFromItsShortestForm)
{
    std::size_t mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string bytes = encode(c) + "x"; // what follows is not taken
        const Utf8Char decoded = decodeUtf8(bytes);
        if (!decoded.valid || decoded.code != c || decoded.length != bytes.size() - 1)
            if (++mismatches <= 10)
                ADD_FAILURE() << "U+" << std::hex << std::uint32_t(c);
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(VisibleText, ShowsEveryCharacterThatCouldDisguiseANameAsAnEscape)
{
    const struct {
        std::string text, shown;
    } cases[] = {
        {"robots.log", "robots.log"},
        {"Zürich 日本 😀 ·", "Zürich 日本 😀 ·"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[31mred\a\x7f"s, "\\x1b[31mred\\x07\\x7f"},
        {"nul\0here"s, "nul\\x00here"},
        {"back\\slash\\n", "back\\\\slash\\\\n"}, // so a real "\n" cannot be faked
        {"gol.\u202Egol", "gol.\\u202egol"},       // right-to-left override
        {"a\u2066b\u2069\u200E\u200F\u061C", "a\\u2066b\\u2069\\u200e\\u200f\\u061c"},
        {"zero\u200Bwidth\uFEFF\u00AD\u2028", "zero\\u200bwidth\\ufeff\\u00ad\\u2028"},
        {"\u0085\u009B", "\\u0085\\u009b"},             // C1 controls
        {"tag\U000E0041\U000E007F", "tag\\U000e0041\\U000e007f"},
        {"\u3164filler", "\\u3164filler"},
        {"\xFF\xFEname", "\\xff\\xfename"},             // not UTF-8
        {"\xC0\xAF", "\\xc0\\xaf"},                     // an overlong "/"
        {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},            // the same in three bytes
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},            // a surrogate
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},   // above U+10FFFF
        {"cut \xE2\x80", "cut \\xe2\\x80"},             // a sequence cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(visibleText(c.text), c.shown) << testing::PrintToString(c.text);
}

TEST(VisibleText, AFileNameKeepsTheFolderSeparatorOfItsSystem)
{
#if defined(_WIN32)
    EXPECT_EQ(visibleFileName("C:\\logs\\robots.log"), "C:\\logs\\robots.log");
#else
    EXPECT_EQ(visibleFileName("/logs/back\\slash.log"), "/logs/back\\\\slash.log");
#endif
    EXPECT_EQ(visibleFileName("a\nb\x1b.log"), "a\\nb\\x1b.log");
}

// The reverse of the escapes, for the test only: every escaped text must lead back to its text.
std::string unescape(std::string_view shown)
{
    std::string text;
    const auto hex = [&](std::size_t at, std::size_t digits) {
        return static_cast<char32_t>(std::stoul(std::string(shown.substr(at, digits)), nullptr, 16));
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            text += shown[i];
            continue;
        }
        switch (shown[++i]) {
        case '\\': text += '\\'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'x': text += static_cast<char>(hex(i + 1, 2)); i += 2; break;
        case 'u': text += encode(hex(i + 1, 4)); i += 4; break;
        case 'U': text += encode(hex(i + 1, 8)); i += 8; break;
        default: ADD_FAILURE() << "no such escape in " << shown;
        }
    }
    return text;
}

TEST(VisibleText, IsUnambiguousAndShowsOnlyWellFormedTextWithoutControls)
{
    // Random bytes hold every kind of stray and cut sequence; random characters the rest.
    std::vector<std::string> texts;
    for (std::uint32_t seed = 1; seed <= 200; ++seed)
        texts.push_back(test::randomBytes(64, seed));
    std::string characters;
    for (char32_t c : {U'\\', U'x', U'\u202E', U'\u00E9', U'\U000E0001', U'\u0085', U'\n'})
        characters += encode(c);
    texts.push_back(characters);
    for (const std::string& text : texts) {
        const std::string shown = visibleText(text);
        EXPECT_EQ(unescape(shown), text) << testing::PrintToString(shown);
        for (std::string_view rest = shown; !rest.empty();) {
            const Utf8Char c = decodeUtf8(rest);
            ASSERT_TRUE(c.valid && !isDisguising(c.code)) << testing::PrintToString(shown);
            rest.remove_prefix(c.length);
        }
    }
}

} // namespace
} // namespace vendrik
