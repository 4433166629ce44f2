// SPDX-License-Identifier: MIT
// The capture format: what is written reads back as it was, and what is not a capture of this
// version is turned away with a reason.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed/capture.h"
#include "support/random_bytes.h"

namespace vendrik {
namespace {

using namespace std::string_literals;
using std::chrono::microseconds;

std::string written(const std::vector<CaptureEntry>& entries)
{
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    EXPECT_TRUE(writeCaptureHeader(file));
    for (const CaptureEntry& entry : entries)
        EXPECT_TRUE(writeCaptureEntry(file, entry.kind, entry.at, entry.bytes));
    std::fclose(file);
    std::string text(data, size);
    std::free(data);
    return text;
}

std::vector<CaptureEntry> read(const std::string& text)
{
    std::istringstream in(text);
    return readCapture(in);
}

TEST(Capture, ChunksConnectionsAndTimesReadBackAsWritten)
{
    const std::vector<CaptureEntry> entries = {
        {CaptureEntryKind::Connection, microseconds(0), "localhost:2222"},
        {CaptureEntryKind::Chunk, microseconds(1250), "1;2;3;$4;5"},     // a record split...
        {CaptureEntryKind::Chunk, microseconds(6300), ";6;$"},           // ...over two chunks
        {CaptureEntryKind::Chunk, microseconds(6301), "a\0b\nchunk 1 1\n"s}, // zero byte, lines
        {CaptureEntryKind::Chunk, microseconds(9000), test::randomBytes(1 << 20, 7)},
        {CaptureEntryKind::Connection, microseconds(5'000'000'123), "[::1]:1"},
        {CaptureEntryKind::Chunk, microseconds(5'000'000'200), "$"},
    };
    const std::string text = written(entries);
    EXPECT_TRUE(text.starts_with("vendrik-capture 1\nconnect 0 14\nlocalhost:2222\nchunk 1250 10\n"
                                 "1;2;3;$4;5\n"));
    EXPECT_EQ(read(text), entries);
}

TEST(Capture, AnEntryCutShortByAStoppedWriterIsLeftOut)
{
    const std::vector<CaptureEntry> whole = {
        {CaptureEntryKind::Connection, microseconds(0), "h:1"},
        {CaptureEntryKind::Chunk, microseconds(5), "1;$"},
    };
    const std::string text = written(whole);
    const std::string more = written({{CaptureEntryKind::Chunk, microseconds(9), "2;3;$"}})
                                 .substr(std::string("vendrik-capture 1\n").size());
    // Cut anywhere before its last byte; without only the closing line end it is whole.
    for (std::size_t cut = 0; cut + 1 < more.size(); ++cut)
        EXPECT_EQ(read(text + more.substr(0, cut)), whole) << "cut after " << cut << " bytes";
    EXPECT_EQ(read(text + more.substr(0, more.size() - 1)).size(), 3u);
}

TEST(Capture, WhatIsNotACaptureOfThisVersionIsTurnedAwayWithItsReason)
{
    struct Case {
        std::string text;
        std::string reason;
    };
    const std::string notCapture = "not a capture: its first line is not \"vendrik-capture VERSION\"";
    const Case cases[] = {
        {"", notCapture},
        {"vendrik-capture 1", notCapture}, // no line end: not even the header is whole
        {"1 0 5 5 0 0 0\n", notCapture},
        {"vendrik-capture\n", notCapture},
        {"vendrik-capture x\n", notCapture},
        {"vendrik-capture 0\n", notCapture},
        {"vendrik-capture 1 \n", notCapture},
        {std::string(100'000, 'v'), notCapture},
        {"vendrik-capture 2\nwhatever may come\n",
         "the capture's version 2 is newer than this program reads (1)"},
        {"vendrik-capture 1\nchunk 5\n",
         "the capture is damaged at byte 18: \"chunk TIME LENGTH\" or \"connect TIME LENGTH\" "
         "expected"},
        {"vendrik-capture 1\nchunk -5 1\nx\n",
         "the capture is damaged at byte 18: \"chunk TIME LENGTH\" or \"connect TIME LENGTH\" "
         "expected"},
        {"vendrik-capture 1\nchunk 5 1\nx\nsend 6 1\ny\n",
         "the capture is damaged at byte 30: \"chunk TIME LENGTH\" or \"connect TIME LENGTH\" "
         "expected"},
        {"vendrik-capture 1\nchunk 5 1\nxy\n",
         "the capture is damaged at byte 18: the entry's bytes do not end where its length says"},
        {"vendrik-capture 1\n" + std::string(200, '1') + "\n",
         "the capture is damaged at byte 18: an entry line is too long"},
    };
    for (const Case& c : cases) {
        try {
            read(c.text);
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.what(), c.reason) << c.text.substr(0, 40);
        }
    }
}

} // namespace
} // namespace vendrik
