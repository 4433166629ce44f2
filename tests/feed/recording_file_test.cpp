// SPDX-License-Identifier: MIT
// The file a feed is recorded into: opened without waiting whatever it is, stopped once with a
// reason when it cannot be written or its file system runs full.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "feed/recording_file.h"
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
    if (recording.file() &&
        std::fwrite(text.data(), 1, text.size(), recording.file()) != text.size())
        recording.stop(errno);
    recording.flush();
}

TEST(RecordingFile, EachKindOfFileOpensAtOnceAndSaysWhyItCannotBeWritten)
{
    const test::TempDirectory directory;
    // A reader that has left makes a write fail, not end the process.
    const auto previousPipeAction = std::signal(SIGPIPE, SIG_IGN);
    const std::string big(256 * 1024, 'x'); // more than a pipe holds
    const struct {
        const char* name;
        std::function<UniqueFd()> make; // the file "data.txt" is; the reader's end of a pipe
        std::function<void(UniqueFd&)> beforeWriting;
        std::string text;
        std::string problem;
        std::string messages;
    } cases[] = {
        {"regular file",
         [&] {
             directory.write("data.txt", "earlier\n");
             return UniqueFd();
         },
         {},
         "line\n",
         "",
         ""},
        {"directory",
         [] {
             std::filesystem::create_directory("data.txt");
             return UniqueFd();
         },
         {},
         "",
         "data.txt cannot be created (is a directory)",
         "cannot create\n"},
        {"pipe without a reader",
         [] {
             ::mkfifo("data.txt", 0600);
             return UniqueFd();
         },
         {},
         "",
         "data.txt is a pipe with no reader",
         "cannot create\n"},
        {"pipe with a reader",
         [] {
             ::mkfifo("data.txt", 0600);
             return UniqueFd(::open("data.txt", O_RDONLY | O_NONBLOCK));
         },
         {},
         "line\n",
         "",
         ""},
        {"pipe whose reader falls behind",
         [] {
             ::mkfifo("data.txt", 0600);
             return UniqueFd(::open("data.txt", O_RDONLY | O_NONBLOCK));
         },
         {},
         big,
         "data.txt cannot be written (its reader does not keep up)",
         "cannot write\n"},
        {"pipe whose reader has left",
         [] {
             ::mkfifo("data.txt", 0600);
             return UniqueFd(::open("data.txt", O_RDONLY | O_NONBLOCK));
         },
         [](UniqueFd& reader) { reader.reset(); }, "line\n",
         "data.txt cannot be written (broken pipe)", "cannot write\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("data.txt");
        UniqueFd reader = c.make();
        const test::StderrCapture captured;
        std::string problem;
        {
            RecordingFile recording("data.txt", kMessages, problem);
            EXPECT_EQ(recording.file() != nullptr, !c.text.empty());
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
                for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;)
                    written.append(buffer, std::size_t(n));
            } else {
                written = test::readFile("data.txt");
            }
            EXPECT_EQ(written, c.text + c.text);
        }
    }
    std::signal(SIGPIPE, previousPipeAction);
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

TEST(DiskGuard, AsksForTheRoomAtMostOncePerPeriod)
{
    int asked = 0;
    DiskGuard guard([&] {
        ++asked;
        return FileSystemSpace{0, 1};
    });
    const auto start = DiskGuard::Clock::now();
    const struct {
        DiskGuard::Clock::duration at;
        int asked;
    } steps[] = {{0ms, 1},
                 {1ms, 1},
                 {DiskGuard::kCheckPeriod - 1ms, 1},
                 {DiskGuard::kCheckPeriod, 2},
                 {DiskGuard::kCheckPeriod + 1ms, 2},
                 {3 * DiskGuard::kCheckPeriod, 3}};
    for (const auto& step : steps) {
        const int before = asked;
        const std::string reason = guard.check(start + step.at);
        EXPECT_EQ(asked, step.asked) << step.at.count();
        // Between two looks the last answer is not given again: the caller stopped on it.
        EXPECT_EQ(reason.empty(), asked == before) << step.at.count();
    }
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
    std::fputs("first\n", recording.file());
    recording.checkSpace(start);
    available = 100 * kMiB;
    std::fputs("second\n", recording.file());
    recording.checkSpace(start + DiskGuard::kCheckPeriod / 2); // too soon to ask again
    ASSERT_NE(recording.file(), nullptr);
    std::fputs("third\n", recording.file());
    recording.checkSpace(start + DiskGuard::kCheckPeriod);
    EXPECT_EQ(recording.file(), nullptr);
    recording.checkSpace(start + 2 * DiskGuard::kCheckPeriod);
    recording.flush();
    EXPECT_EQ(problem, "data.txt cannot be written (only 100 MiB left on its file system)");
    EXPECT_EQ(captured.text(), "cannot write\n");
    EXPECT_EQ(test::readFile("data.txt"), "first\nsecond\nthird\n");
}

} // namespace
} // namespace vendrik
