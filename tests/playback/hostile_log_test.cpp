// SPDX-License-Identifier: MIT
// Playback of files that are not logs, or stop being logs while they play: it must end with
// the timer off after a bounded number of ticks, tell the user once and clearly, and read
// through a fixed buffer whatever the file holds.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "common/visible_text.h"
#include "platform/handle.h"
#include "playback/controls.h"
#include "playback/playback.h"
#include "playback_fixture.h"
#include "support/fake_window.h"
#include "support/heap_peak.h"
#include "support/log_text.h"
#include "support/random_bytes.h"
#include "support/temp_directory.h"

namespace vendrik {
namespace {

using test::logRecord;
using test::randomBytes;
using namespace std::string_literals;

// The reader's buffer and a few echo lines; nothing that grows with the file.
constexpr std::size_t kHeapBound = 1024 * 1024;

// Text fit for a message box: well-formed UTF-8 without anything that could disguise it.
bool isPlainText(std::string_view text)
{
    while (!text.empty()) {
        const Utf8Char c = decodeUtf8(text);
        if (!c.valid || isDisguising(c.code))
            return false;
        text.remove_prefix(c.length);
    }
    return true;
}

class HostileLog : public test::PlaybackFixture {
protected:
    // "..." and "play" on `name`, then ticks while the timer is on, at most `limit` times.
    int playToTheEnd(const std::string& name, int limit)
    {
        window = test::FakeWindow{};
        playLogFile(name, window.timer1, state);
        int ticks = 0;
        while (window.timer1.on && ticks < limit) {
            window.tick();
            ++ticks;
            if (afterTick)
                afterTick(ticks);
        }
        return ticks;
    }

    std::function<void(int ticks)> afterTick;
};

// `size` bytes of `fill`, written a block at a time so the test never holds them all.
std::string writeLarge(const test::TempDirectory& dir, const char* name, std::size_t size,
                       char fill)
{
    const std::string path = (dir.path() / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const std::string block(1024 * 1024, fill);
    for (std::size_t written = 0; written < size; written += block.size())
        std::fwrite(block.data(), 1, std::min(block.size(), size - written), file);
    std::fclose(file);
    return path;
}

TEST_F(HostileLog, TextThatIsNotALogStopsThePlaybackWithOneClearMessage)
{
    const struct {
        const char* name;
        std::string path;
        std::string quoted; // how the message begins to quote the offending text
        int echoed;         // records shown before it
    } cases[] = {
        {"a binary file after a good record",
         dir.write("binary.log",
                   logRecord({"1", "7"}) + "\x01\0\xFF"s + randomBytes(1024 * 1024, 1)),
         "Malformed number \"\\x01\\x00\\xff", 1}, // control and stray bytes shown as escapes
        // Longer than the reader's buffer: it must neither hang nor try to hold it all.
        {"a 100 MiB line of digits", writeLarge(dir, "digits.log", 100 * 1024 * 1024, '7'),
         "Malformed number \"7777", 0},
        {"letters after digits", dir.write("letters.log", logRecord({"1"}) + "2 0 12abc 4\n"),
         "Malformed number \"abc\"", 2},
        {"two signs", dir.write("signs.log", logRecord({"1"}) + "2 --5\n"),
         "Malformed number \"--5\"", 2},
        {"a hexadecimal number", dir.write("hex.log", "0x1F\n"), "Malformed number \"x1F\"", 1},
        {"a decimal comma", dir.write("comma.log", "1,5\n"), "Malformed number \",5\"", 1},
        {"an infinity", dir.write("inf.log", "+INF\n"), "Malformed number \"+INF\"", 0},
        {"a not-a-number", dir.write("nan.log", logRecord({"1"}) + "NAN\n"),
         "Malformed number \"NAN\"", 1},
        {"a \";\"", dir.write("semicolon.log", "1;2\n"), "Malformed number \";2\"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::HeapPeak heap;
        const int ticks = playToTheEnd(c.path, 100);
        EXPECT_LT(heap.growth(), kHeapBound);
        EXPECT_LE(ticks, c.echoed + 1);
        expectStopped();
        EXPECT_EQ(int(window.memo.size()), c.echoed);
        ASSERT_EQ(window.messages.size(), 1u);
        const std::string& message = window.messages[0];
        EXPECT_EQ(message.rfind(c.quoted, 0), 0u) << message;
        EXPECT_NE(message.find(c.path + ". Playback stopped."), std::string::npos) << message;
        EXPECT_LT(message.size(), 200u + c.path.size()) << "quotes only the start of the text";
        EXPECT_TRUE(isPlainText(message)) << message;
        window.tick(); // a later tick finds no file and stays quiet
        EXPECT_EQ(window.messages.size(), 1u);
    }
}

TEST_F(HostileLog, LogCutShortOrRemovedWhileItPlaysEndsCleanly)
{
    // One record per frame, far more than the reader's buffer holds.
    constexpr int records = 3000;
    std::string text;
    for (int i = 0; i < records; ++i)
        text += logRecord({std::to_string(i + 1), std::to_string(i)});
    ASSERT_GT(text.size(), 2 * LogFile::kBufferSize);

    const struct {
        const char* name;
        std::function<void(const std::string& path)> act;
        bool allRecords;
    } cases[] = {
        {"removed", [](const std::string& path) { ASSERT_TRUE(std::filesystem::remove(path)); },
         true},
        {"truncated to nothing",
         [](const std::string& path) { std::filesystem::resize_file(path, 0); }, false},
        {"cut in the middle",
         [&](const std::string& path) { std::filesystem::resize_file(path, text.size() / 2 + 1); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of its own: on Windows a removed file's name stays taken while the last
        // case's index still holds the file.
        const std::string path = dir.write(std::string(c.name) + ".log", text);
        afterTick = [&](int ticks) {
            if (ticks == 5)
                c.act(path);
        };
        const int ticks = playToTheEnd(path, 2 * records);
        expectStopped();
        EXPECT_TRUE(window.messages.empty());
        const int echoed = int(window.memo.size());
        EXPECT_LE(ticks, echoed + 1);
        if (c.allRecords) {
            EXPECT_EQ(echoed, records);
        } else {
            EXPECT_GT(echoed, 5);
            EXPECT_LT(echoed, records);
        }
    }
}

TEST_F(HostileLog, APipeIsNotPlayedSinceReadingItCouldBlockTheWindowForGood)
{
#if defined(_WIN32)
    GTEST_SKIP() << "FIFOs are POSIX's: Windows has no named pipe in the file system";
#else
    // A writer that stays silent: a read would wait for it with the window frozen.
    const std::string path = (dir.path() / "pipe.log").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
    const UniqueFd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(writer);
    playLogFile(path, window.timer1, state);
    EXPECT_EQ(state.playbackFile, nullptr) << "opened: the next tick would block";
    if (state.playbackFile == nullptr) {
        window.tick(); // as for any name that cannot be opened
        expectStopped();
        EXPECT_TRUE(window.memo.empty());
    }
#endif
}

} // namespace
} // namespace vendrik
