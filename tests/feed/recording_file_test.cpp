// SPDX-License-Identifier: MIT
// The file a feed is recorded into: opened without waiting whatever it is, stopped once with a
// reason when it cannot be written or its file system runs full.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "feed/recording_file.h"
#include "platform/file.h"
#include "support/stderr_capture.h"
#include "support/temp_directory.h"

namespace vendrik {
namespace {

using namespace std::chrono_literals;

constexpr RecordingMessages kMessages{"cannot create\n", "cannot write\n"};
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Writes `text` as the live feed does, a failed write stopping the recording, then flushes.
void record(RecordingFile& recording, const std::string& text)
{
    recording.write(text);
    recording.flush();
}

TEST(RecordingFile, EachKindOfFileOpensAtOnceAndSaysWhyItCannotBeWritten)
{
    const test::TempDirectory directory;
#if !defined(_WIN32)
    // A reader that has left makes a write fail, not end the process.
    const auto previousPipeAction = std::signal(SIGPIPE, SIG_IGN);
#endif
    const std::string big(256 * 1024, 'x'); // more than a pipe holds
    const struct {
        const char* name;
        std::function<platform::File()> make; // the file "data.txt" is; the reader's end of a pipe
        std::function<void(platform::File&)> beforeWriting;
        std::string text;
        std::string problem;
        std::string messages;
    } cases[] = {
        {"regular file",
         [&] {
             directory.write("data.txt", "earlier\n");
             return platform::File();
         },
         {},
         "line\n",
         "",
         ""},
        {"directory",
         [] {
             std::filesystem::create_directory("data.txt");
             return platform::File();
         },
         {},
         "",
         "data.txt cannot be created (is a directory)",
         "cannot create\n"},
#if !defined(_WIN32) // FIFOs are POSIX's
        {"pipe without a reader",
         [] {
             ::mkfifo("data.txt", 0600);
             return platform::File();
         },
         {},
         "",
         "data.txt is a pipe with no reader",
         "cannot create\n"},
        {"pipe with a reader",
         [] {
             ::mkfifo("data.txt", 0600);
             return platform::File(::open("data.txt", O_RDONLY | O_NONBLOCK));
         },
         {},
         "line\n",
         "",
         ""},
        {"pipe whose reader falls behind",
         [] {
             ::mkfifo("data.txt", 0600);
             return platform::File(::open("data.txt", O_RDONLY | O_NONBLOCK));
         },
         {},
         big,
         "data.txt cannot be written (its reader does not keep up)",
         "cannot write\n"},
        {"pipe whose reader has left",
         [] {
             ::mkfifo("data.txt", 0600);
             return platform::File(::open("data.txt", O_RDONLY | O_NONBLOCK));
         },
         [](platform::File& reader) { reader.reset(); }, "line\n",
         "data.txt cannot be written (broken pipe)", "cannot write\n"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("data.txt");
        platform::File reader = c.make();
        const test::StderrCapture captured;
        std::string problem;
        {
            RecordingFile recording("data.txt", kMessages, problem);
            EXPECT_EQ(recording.recording(), !c.text.empty());
            if (c.beforeWriting)
                c.beforeWriting(reader);
            record(recording, c.text);
            record(recording, c.text); // a stopped recording is not told again
        }
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(captured.text(), c.messages);
        if (c.problem.empty()) {
            std::string written;
            if (reader) {
                char buffer[64];
                for (std::ptrdiff_t n; (n = platform::readFile(reader, buffer, sizeof buffer)) > 0;)
                    written.append(buffer, std::size_t(n));
            } else {
                written = test::readFile("data.txt");
            }
            EXPECT_EQ(written, c.text + c.text);
        }
    }
#if !defined(_WIN32)
    std::signal(SIGPIPE, previousPipeAction);
#endif
}

TEST(DiskGuard, StopsBelow256MiBOrTwoPerCentWhicheverIsMore)
{
    const std::uint64_t GiB = 1024 * kMiB;
    const struct {
        std::optional<FileSystemSpace> space;
        std::string reason;
    } cases[] = {
        {FileSystemSpace{300 * kMiB, 1 * GiB}, ""},
        {FileSystemSpace{256 * kMiB, 1 * GiB}, ""},
        {FileSystemSpace{256 * kMiB - 1, 1 * GiB}, "only 255 MiB left on its file system"},
        {FileSystemSpace{0, 1 * GiB}, "only 0 MiB left on its file system"},
        // 2 % of 1000 GiB is 20 GiB.
        {FileSystemSpace{21 * GiB, 1000 * GiB}, ""},
        {FileSystemSpace{19 * GiB, 1000 * GiB}, "only 19456 MiB left on its file system"},
        {std::nullopt, ""}, // the room cannot be told: the recording goes on
    };
    for (const auto& c : cases) {
        DiskGuard guard([&] { return c.space; });
        EXPECT_EQ(guard.check(DiskGuard::Clock::now()), c.reason)
            << (c.space ? c.space->availableBytes : 0);
    }
}

TEST(DiskGuard, AsksForTheRoomAtMostOncePerPeriodOrPerFewMiBWritten)
{
    int asked = 0;
    DiskGuard guard([&] {
        ++asked;
        return FileSystemSpace{0, 1};
    });
    const auto start = DiskGuard::Clock::now();
    constexpr std::uint64_t kBytes = DiskGuard::kCheckBytes;
    const struct {
        DiskGuard::Clock::duration at;
        std::uint64_t written;
        int asked;
    } steps[] = {{0ms, 0, 1},
                 {1ms, 0, 1},
                 {249ms, 0, 1},
                 {250ms, 0, 2},
                 {251ms, 0, 2},
                 {3 * DiskGuard::kCheckPeriod, 0, 3},
                 // However fast the bytes come: at the same moment, once enough are written.
                 {3 * DiskGuard::kCheckPeriod, (4 << 20) - 1, 3},
                 {3 * DiskGuard::kCheckPeriod, 4 << 20, 4},
                 {3 * DiskGuard::kCheckPeriod, 2 * kBytes - 1, 4},
                 {3 * DiskGuard::kCheckPeriod, 5 * kBytes, 5},
                 {3 * DiskGuard::kCheckPeriod + 1ms, 5 * kBytes + 1, 5},
                 // A look for the time also counts the bytes anew.
                 {4 * DiskGuard::kCheckPeriod, 5 * kBytes + 2, 6},
                 {4 * DiskGuard::kCheckPeriod, 6 * kBytes, 6},
                 {4 * DiskGuard::kCheckPeriod, 6 * kBytes + 2, 7}};
    for (const auto& step : steps) {
        const int before = asked;
        const std::string reason = guard.check(start + step.at, step.written);
        EXPECT_EQ(asked, step.asked) << step.at.count() << " " << step.written;
        // Between two looks the last answer is not given again: the caller stopped on it.
        EXPECT_EQ(reason.empty(), asked == before) << step.at.count() << " " << step.written;
    }
}

// A flood writes many MiB between two looks at the clock: the bytes alone make the guard look.
TEST(RecordingFile, AFloodStopsAFewMiBAfterTheRoomRunsOutWithoutALookAtTheClock)
{
    const test::TempDirectory directory;
    bool full = false;
    std::string problem;
    const test::StderrCapture captured;
    RecordingFile recording("data.txt", kMessages, problem, [&] {
        return FileSystemSpace{full ? 0 : 1024 * kMiB, 2048 * kMiB};
    });
    full = true; // from just after the first look
    const std::string line(100 * 1024, 'x');
    int lines = 0;
    for (; recording.recording() && lines < 1000; ++lines) {
        recording.writeLine(line);
        recording.settle();
    }
    EXPECT_FALSE(recording.recording()) << "stopped within 100 MB";
    EXPECT_EQ(problem, "data.txt cannot be written (only 0 MiB left on its file system)");
    EXPECT_EQ(captured.text(), "cannot write\n");
    const std::string written = test::readFile("data.txt");
    EXPECT_LE(written.size(), DiskGuard::kCheckBytes + line.size() + 1);
    EXPECT_GE(written.size(), DiskGuard::kCheckBytes);
    EXPECT_EQ(written.size() % (line.size() + 1), 0u) << "whole lines";
}

// Lines long and short, many more than one system call takes, and formatted writes between
// them, reach the file in their order; a long line is taken from where it lies until settle(),
// and may change after it.
TEST(RecordingFile, LinesAndCopiedWritesKeepTheirOrderAndTheirBytes)
{
    const test::TempDirectory directory;
    std::string problem;
    std::string expected;
    {
        RecordingFile recording("data.txt", kMessages, problem);
        std::deque<std::string> held; // where the lines lie until settle()
        const auto settle = [&] {
            recording.settle();
            for (std::string& text : held)
                text.assign(text.size(), '!'); // the texts given may change now
            held.clear();
        };
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3000; ++i) {
                // Lengths around the point where a line stops being copied, zero bytes kept.
                std::string& text =
                    held.emplace_back(std::size_t(i % 1100), char('a' + (i + round) % 26));
                if (i % 7 == 0 && !text.empty())
                    text[text.size() / 2] = '\0';
                recording.writeLine(text);
                expected += text + "\n";
                if (i % 500 == 0) {
                    recording.write("<" + std::to_string(i) + ">");
                    expected += "<" + std::to_string(i) + ">";
                }
                if (i % 3 == 0)
                    settle();
            }
            // More than fit in one call: a line of several MiB.
            recording.writeLine(held.emplace_back(3 * kMiB + 5, 'L'));
            expected += std::string(3 * kMiB + 5, 'L') + "\n";
            settle();
        }
        recording.flush();
        EXPECT_TRUE(recording.recording());
    }
    EXPECT_EQ(problem, "");
    const std::string written = test::readFile("data.txt");
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected)
        << "first difference at byte "
        << std::mismatch(written.begin(), written.end(), expected.begin()).first - written.begin();
}

TEST(RecordingFile, AFileSystemRunningFullEndsTheRecordingWithWholeLinesToldOnce)
{
    const test::TempDirectory directory;
    std::uint64_t available = 1024 * kMiB;
    std::string problem;
    const test::StderrCapture captured;
    RecordingFile recording("data.txt", kMessages, problem, [&] {
        return FileSystemSpace{available, 2048 * kMiB};
    });
    const auto start = DiskGuard::Clock::now();
    recording.write("first\n");
    recording.checkSpace(start);
    available = 100 * kMiB;
    recording.write("second\n");
    recording.checkSpace(start + DiskGuard::kCheckPeriod / 2); // too soon to ask again
    ASSERT_TRUE(recording.recording());
    recording.write("third\n");
    recording.checkSpace(start + DiskGuard::kCheckPeriod);
    EXPECT_FALSE(recording.recording());
    recording.checkSpace(start + 2 * DiskGuard::kCheckPeriod);
    recording.flush();
    EXPECT_EQ(problem, "data.txt cannot be written (only 100 MiB left on its file system)");
    EXPECT_EQ(captured.text(), "cannot write\n");
    EXPECT_EQ(test::readFile("data.txt"), "first\nsecond\nthird\n");
}

} // namespace
} // namespace vendrik
