// SPDX-License-Identifier: MIT
// Runs the real vendrik-sim: start-up line, exit codes, signals, loading logs.

#include "simcore/frames.h"
#include "simcore/server.h"

#include "sim_test_support.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stop_token>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace vendrik::sim {
namespace {

using simtest::Clock;
using simtest::TestClient;

// Runs the simulator binary as child processes and checks what shows from outside: stderr text,
// exit codes, memory, record files and the bytes sent to loopback clients. SimProcess gathers
// stderr in `errors` only while one of its waiting methods reads the pipe, so a test awaits the
// port, connects its clients, sends a signal and awaits the exit before it judges the whole text.
// EndlessLog feeds the simulator through a FIFO, which holds it in the middle of a load or a
// replay for as long as the test wants. Peak memory is judged against a run of --help.
class SimProcess {
public:
    // A `descriptorLimit` other than 0 is the process's hard and soft limit of open files.
    explicit SimProcess(const std::vector<std::string>& args, rlim_t descriptorLimit = 0)
    {
        int errorPipe[2];
        // Close-on-exec keeps the raw pipe ends out of the simulator; the copy that dup2 makes as
        // its stderr does not carry the flag and survives execv.
        if (pipe2(errorPipe, O_CLOEXEC) != 0)
            return;
        std::vector<char*> argv{const_cast<char*>(VENDRIK_SIM_BINARY)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv needs the null pointer as the end of the list. The other pointers lead into
        // `args`, which outlives the fork.
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Set in the child alone, after the fork, so the test process keeps its own limit.
            if (descriptorLimit != 0) {
                const rlimit limit{descriptorLimit, descriptorLimit};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            dup2(errorPipe[1], STDERR_FILENO);
            int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDOUT_FILENO);
            execv(argv[0], argv.data());
            // Reached only when execv failed. _exit skips the exit handlers and stream flushing
            // that the child inherited from the test; 127 is the shell's code for a command that
            // could not be run.
            _exit(127);
        }
        // The parent must give up its write end: while it held one, the pipe would not report its
        // end when the simulator exits, and awaitExit() would run to its deadline.
        close(errorPipe[1]);
        errorFd_.reset(errorPipe[0]);
    }
    ~SimProcess()
    {
        // Runs only when awaitExit() has not reaped the process, as after a failed ASSERT. SIGKILL
        // cannot be caught, so the wait ends and no simulator or zombie is left behind.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Call it only while the process has not been reaped: awaitExit() sets pid_ to -1, which no
    // longer names the simulator.
    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }

    // The port from the start-up line, or 0 when none came in time.
    std::uint16_t awaitPort()
    {
        // The line end after the marker is awaited too, since a read may stop in the middle of the
        // number: "4" of "43210" would pass for a port. Later calls find the line in `errors` and
        // return without reading.
        const std::string marker = " on 127.0.0.1:";
        if (!readErrorsUntil(
                [&] { return errors.find('\n', errors.find(marker)) != std::string::npos; }))
            return 0;
        return static_cast<std::uint16_t>(
            std::stoi(errors.substr(errors.find(marker) + marker.size())));
    }

    // The exit code once the process has ended (its stderr closed), -1 if it did not end in time.
    int awaitExit()
    {
        // A condition that is never met makes the read go on to the end of stderr, so `errors`
        // then holds everything the process wrote.
        if (!readErrorsUntil([] { return false; }))
            return -1;
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child, where getrusage would give the largest of all
        // children reaped so far. Linux counts ru_maxrss in KiB.
        wait4(pid_, &status, 0, &usage);
        // Marks the process as reaped, so the destructor does not signal a pid the system may have
        // given to another process.
        pid_ = -1;
        peakKiB = usage.ru_maxrss;
        // A process ended by a signal has no exit code and gives -1 as well, so a test that
        // expects 0 also fails on a crash.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string errors;
    long peakKiB = 0; // the most memory the process had resident, once it has ended

private:
    // False when the deadline passed first; true when `done` or the end of stderr came.
    template <typename Done>
    bool readErrorsUntil(Done done)
    {
        // One deadline for the whole call: each poll gets only what is left of it, so a process
        // that keeps writing cannot stretch the wait.
        const auto deadline = Clock::now() + simtest::kProcessPatience;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{errorFd_.get(), POLLIN, 0};
            // A timeout or an interrupted poll goes back to the checks above, where the deadline
            // decides.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = read(errorFd_.get(), chunk, sizeof chunk);
            if (n <= 0)
                return true;
            errors.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    pid_t pid_ = -1;
    UniqueFd errorFd_;
};

std::string tempPath(const std::string& name)
{
    // The pid keeps test processes that run side by side out of each other's files; within one
    // process the same name gives the same path.
    return ::testing::TempDir() + "vendrik-sim-" + std::to_string(getpid()) + "-" + name;
}

TEST(SimBinary, StopsCleanlyOnSigtermAndSigintWithEveryRecordWhole)
{
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        const std::string recordPath = tempPath("signal.log");
        SimProcess sim({"--port", "0", "--rate", "500", "--record", recordPath});
        const std::uint16_t port = sim.awaitPort();
        ASSERT_NE(port, 0) << sim.errors;
        EXPECT_NE(sim.errors.find("vendrik-sim: serving 5 robots on 127.0.0.1:"),
                  std::string::npos);
        TestClient client(port);
        ASSERT_TRUE(client.connected());
        // Twenty records are four frames of the five robots, so the signal arrives in the middle
        // of a running stream and not before it.
        ASSERT_TRUE(client.readUntil(
            [](const std::string& text) { return simtest::countRecords(text) >= 20; }));

        sim.signal(number);
        EXPECT_EQ(sim.awaitExit(), 0) << sim.errors;
        // Bytes sent before the exit still wait in this socket's buffer, so they can be read after
        // the process is gone.
        ASSERT_TRUE(client.readToEnd());
        // The stream must end on a record's last byte. wholeFrames() alone would not show a cut,
        // because the parser leaves out text after the last "$".
        EXPECT_EQ(client.text.back(), '$');
        EXPECT_TRUE(simtest::wholeFrames(simtest::parseLiveRecords(client.text), 5));

        std::ifstream in(recordPath);
        const auto recorded = simtest::readLog(in); // throws on a cut line
        ASSERT_EQ(recorded.size() % 5, 0u);
        // The first value counts frames from 1 and is shared by the five records of a frame:
        // records 0 to 4 give 0 + 1 = 1, records 5 to 9 give 1 + 1 = 2.
        for (std::size_t i = 0; i < recorded.size(); ++i)
            ASSERT_EQ(recorded[i][0], static_cast<double>(i / 5 + 1));
        std::remove(recordPath.c_str());
    }
}

TEST(SimBinary, ExitCodeAndMessageTellWhatWentWrong)
{
    const test::RefusingPort busy; // bound, so in use
    const std::string busyPort = std::to_string(busy.port());

    const std::string badLog = tempPath("bad.log");
    std::ofstream(badLog) << "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n2 0 zero\n";
    const std::string recordPath = tempPath("never.log");
    const std::string newerCapture = tempPath("newer.capture");
    std::ofstream(newerCapture) << "vendrik-capture 2\n";
    // 42 bytes that claim a chunk of 1 GiB.
    const std::string claim = tempPath("claim.capture");
    std::ofstream(claim) << "vendrik-capture 1\nchunk 0 1073741824\nxxxx\n";
    const std::string backwards = tempPath("backwards.capture");
    std::ofstream(backwards)
        << "vendrik-capture 1\nconnect 0 3\nh:1\nchunk 5 2\na\n\nchunk 3 1\nb\n";
    const std::string late = tempPath("late.capture");
    // At speed 0.01 a wait lasts a hundred times as long as recorded, so this time counts as
    // 4000000000000000 against the limit.
    std::ofstream(late) << "vendrik-capture 1\nchunk 0 1\na\nchunk 40000000000000 1\nb\n";
    const std::string latest = tempPath("latest.capture");
    // The largest signed 64-bit number: it is a valid time to parse, and the check of the waiting
    // time has to cope with it without overflowing.
    std::ofstream(latest) << "vendrik-capture 1\nchunk 0 1\na\nchunk 9223372036854775807 1\nb\n";

    // `message` is a part looked for anywhere in stderr; an empty one is found in every text, so
    // those cases test the exit code alone.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"--help"}, 0, ""},
        {{"--bogus"}, 2, "unknown option '--bogus'\n"},
        {{"--robot", "5"}, 2, "unknown option '--robot'; did you mean --robots?"},
        {{"--max-client=5"}, 2, "unknown option '--max-client=5'; did you mean --max-clients?"},
        {{"--loop=yes"}, 2, "--loop takes no value"},
        {{"--port", "70000"}, 2, "--port takes an integer from 0 to 65535, not '70000'"},
        {{"--port"}, 2, "missing value after '--port'"},
        {{"--robots", "0"}, 2, "--robots takes an integer from 1 to 1000, not '0'"},
        {{"--rate", "-1"}, 2, "--rate takes a number from 0 to 100000000, not '-1'"},
        {{"--fps", "nan"}, 2, "--fps takes a number from 0 to 10000000, not 'nan'"},
        {{"--duration=abc"}, 2, "--duration takes seconds from 0 to 1000000000, not 'abc'"},
        {{"--seed", "-1"}, 2, "--seed takes an integer from 0 to 18446744073709551615, not '-1'"},
        {{"--rate", "10", "--fps", "2"}, 2, "--rate and --fps"},
        {{"--max-clients", "0"}, 2, "--max-clients takes an integer from 1 to 1000000, not '0'"},
        {{"--version"}, 0, ""},
        {{"--log", badLog, "--robots", "3"}, 2, "cannot be used with --log"},
        {{"--log", ""}, 2, "the file name after --log is empty"},
        {{"--log", tempPath("missing.log"), "--port", "0"}, 1, "cannot open"},
        {{"--log", badLog, "--port", "0"}, 1, "line 2: \"zero\""},
        {{"--port", busyPort, "--record", recordPath}, 1, "already in use"},
        {{"--bind", "192.0.2.1", "--port", "0"}, 1, "cannot listen on 192.0.2.1"}, // not ours
        {{"--speed", "2"}, 2, "--speed and --loop go with --replay"},
        {{"--replay", badLog, "--rate", "5"},
         2,
         "--replay takes only --port, --bind, --max-clients, --speed"},
        {{"--replay", badLog, "--speed", "-1"},
         2,
         "--speed takes a number from 0.01 to 1000, or 0 for no waiting, not '-1'"},
        {{"--replay", badLog, "--speed", "1e-300"},
         2,
         "--speed takes a number from 0.01 to 1000, or 0 for no waiting, not '1e-300'"},
        {{"--replay", badLog, "--speed", "1001"},
         2,
         "--speed takes a number from 0.01 to 1000, or 0 for no waiting, not '1001'"},
        {{"--replay", tempPath("missing.capture")}, 1, "cannot open"},
        {{"--replay", badLog, "--port", "0"},
         1,
         ": not a capture: its first line is not \"vendrik-capture VERSION\""},
        {{"--replay", newerCapture, "--port", "0"},
         1,
         ": the capture's version 2 is newer than this program reads (1)"},
        {{"--replay", claim, "--port", "0"},
         1,
         claim + ": the capture is damaged at line 2: an entry holds at most 4096 bytes, not "
                 "1073741824\n"},
        {{"--replay", backwards, "--port", "0"},
         1,
         backwards + ": the capture is damaged at line 7: the time 3 runs backwards (the entry "
                     "before is at 5)\n"},
        // Times beyond a hundred years of waiting, at the speed asked for.
        {{"--replay", latest, "--port", "0"},
         1,
         latest + ": the time 9223372036854775807 at line 4 lies more than 100 years after the "
                  "first entry at speed 1\n"},
        {{"--replay", late, "--port", "0", "--speed", "0.01"},
         1,
         late + ": the time 40000000000000 at line 4 lies more than 100 years after the first "
                "entry at speed 0.01\n"},
    };
    for (const auto& c : cases) {
        SimProcess sim(c.args);
        EXPECT_EQ(sim.awaitExit(), c.exitCode) << c.args[0] << ": " << sim.errors;
        EXPECT_NE(sim.errors.find(c.message), std::string::npos) << c.args[0] << ": " << sim.errors;
        // Code 2 stands for a wrong command line and must point to --help; code 1 is for a start
        // that failed with valid options and gets no such hint check.
        if (c.exitCode == 2) { // worded as the viewer words its own
            EXPECT_TRUE(sim.errors.starts_with("vendrik-sim: ") &&
                        sim.errors.ends_with("\nTry 'vendrik-sim --help'.\n"))
                << sim.errors;
        }
    }
    for (const std::string& path : {claim, backwards, late, latest})
        std::remove(path.c_str());
    // The busy-port case asked for this record, so the file would exist if the simulator created
    // it before it had its port.
    EXPECT_FALSE(std::ifstream(recordPath)) << "a failed start left a record file";
    std::remove(badLog.c_str());
    std::remove(newerCapture.c_str());
}

TEST(SimBinary, TellsItsVersionAndOptions)
{
    // These options answer on stdout, which SimProcess sends to /dev/null, so the output is read
    // through popen instead.
    const auto output = [](const std::string& option) {
        std::string text;
        if (std::FILE* pipe = popen((VENDRIK_SIM_BINARY " " + option).c_str(), "r")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
                text.append(chunk, n);
            pclose(pipe);
        }
        return text;
    };
    const std::string version = output("--version");
    // "vendrik-sim " is 12 characters long, so the first digit at index 12 means the version
    // follows the name directly.
    EXPECT_TRUE(version.starts_with("vendrik-sim ") && version.ends_with("\n") &&
                version.find_first_of("0123456789") == 12)
        << version;
    EXPECT_NE(output("--help").find("--max-clients N"), std::string::npos);
}

TEST(SimBinary, AClientPastTheMostIsToldWhyBeforeItIsClosed)
{
    const struct {
        std::vector<std::string> args;
        rlim_t descriptorLimit;
        std::size_t most;    // clients served at once
        const char* warning; // on stderr at the start
    } cases[] = {
        {{"--max-clients", "3"}, 0, 3, ""},
        // Too few descriptors for the default: as many as they allow, and said so.
        {{}, 40, 8, "vendrik-sim: serving at most 8 clients: the open-file limit is 40\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.most);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "0", "--rate", "500"});
        SimProcess sim(args, c.descriptorLimit);
        ASSERT_NE(sim.awaitPort(), 0) << sim.errors;
        // The warning has to come before the start-up line. In the first case it is empty, which
        // every text starts with.
        EXPECT_TRUE(sim.errors.starts_with(c.warning)) << sim.errors;
        std::vector<std::unique_ptr<TestClient>> served;
        for (std::size_t i = 0; i < c.most; ++i) {
            served.push_back(std::make_unique<TestClient>(sim.awaitPort()));
            // Waiting for a record shows that this client holds a place before the next one
            // connects; otherwise the refused client below might not be the one past the most.
            ASSERT_TRUE(served.back()->readUntil(
                [](const std::string& text) { return simtest::countRecords(text) > 0; }));
        }
        TestClient refused(sim.awaitPort());
        ASSERT_TRUE(refused.readToEnd());
        EXPECT_EQ(refused.text, kTooManyClients);
        served.pop_back(); // a place comes free
        // The server may notice the closed socket a little later, so this helper connects anew
        // until a client is served.
        EXPECT_TRUE(simtest::newClientsAreServed(sim.awaitPort(), 1));
        sim.signal(SIGTERM);
        EXPECT_EQ(sim.awaitExit(), 0) << sim.errors;
    }
}

TEST(SimBinary, RefusesALogLineLongerThanOneMebibyteWithoutHoldingTheFile)
{
    // 64 MiB of numbers and no line end.
    const std::string path = tempPath("one-line.log");
    {
        std::ofstream out(path, std::ios::binary);
        const std::string block = [] {
            std::string numbers;
            // The block ends on a whole number: 209716 times 5 bytes is 1048580, four bytes over 1
            // MiB, so the 64 blocks come to a little over 64 MiB.
            while (numbers.size() < (1u << 20))
                numbers += "12.5 ";
            return numbers;
        }();
        for (int i = 0; i < 64; ++i)
            out << block;
    }
    SimProcess sim({"--log", path, "--port", "0"});
    EXPECT_EQ(sim.awaitExit(), 1) << sim.errors;
    EXPECT_NE(sim.errors.find(path + ": line 1 is longer than 1 MiB"), std::string::npos)
        << sim.errors;
    // The memory beyond what the program has from its start (and from the fork it came from).
    SimProcess bare({"--help"});
    ASSERT_EQ(bare.awaitExit(), 0);
    // 16 << 10 is 16384 KiB, or 16 MiB: room for a line buffer and its growth, far below what
    // holding the file would take.
    EXPECT_LT(sim.peakKiB - bare.peakKiB, 16 << 10) << "KiB; the file is 64 MiB";
    std::remove(path.c_str());
}

// A FIFO that the test holds open for writing: a log whose loading lasts until it is closed.
class EndlessLog {
public:
    explicit EndlessLog(const std::string& name = "endless.log") : path_(tempPath(name))
    {
        EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
        // Open for reading and writing, the FIFO needs no other side: on Linux this open neither
        // waits nor fails without a reader, and a write raises no SIGPIPE once the simulator has
        // gone.
        fd_.reset(open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        EXPECT_TRUE(fd_);
    }
    ~EndlessLog() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

    void write(std::string_view text)
    {
        // The descriptor does not block, so the text must fit in the pipe's free space; a short
        // write fails the test.
        EXPECT_EQ(::write(fd_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // True once a reader has taken everything written.
    bool awaitTaken()
    {
        const auto deadline = Clock::now() + simtest::kProcessPatience;
        // Nothing in the test reads from the FIFO, so a count of 0 unread bytes means the
        // simulator took them. Write first: an empty pipe counts as taken at once.
        for (int queued = 1; Clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(5)))
            if (ioctl(fd_.get(), FIONREAD, &queued) == 0 && queued == 0)
                return true;
        return false;
    }
    // The log ends: its reader gets the end of the file.
    void close() { fd_.reset(); }
    int fd() const { return fd_.get(); }

private:
    std::string path_;
    UniqueFd fd_;
};

TEST(SimBinary, SignalsAndTheDurationEndTheLoadingOfALogOrCaptureThatNeverEnds)
{
    const struct {
        int signal; // 0: none, the duration ends it
        std::vector<std::string> options;
        std::string_view begun; // what the file holds: never finished
    } cases[] = {
        {SIGTERM, {"--log"}, "1 0 0 0"},
        {SIGINT, {"--log"}, "1 0 0 0"},
        {0, {"--duration", "0.2", "--log"}, "1 0 0 0"},
        {SIGTERM, {"--replay"}, "vendrik-capt"},
        {SIGINT, {"--replay"}, "vendrik-capt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.front() + (c.signal != 0 ? strsignal(c.signal) : ""));
        EndlessLog log;
        log.write(c.begun);
        std::vector<std::string> args = c.options;
        // The path must come first, as the value of the --log or --replay that ends the options.
        args.insert(args.end(), {log.path(), "--port", "0"});
        SimProcess sim(args);
        // Without this wait the signal could hit the child before it handles signals, or even
        // before execv, and end it with no exit code.
        ASSERT_TRUE(log.awaitTaken()) << "the simulator did not start loading";
        if (c.signal != 0)
            sim.signal(c.signal);
        EXPECT_EQ(sim.awaitExit(), 0) << sim.errors;
        EXPECT_EQ(sim.errors, "") << "nothing was served, nothing to say";
    }
}

TEST(SimBinary, TheDurationCountsFromTheStartWithTheLoadingOfTheLog)
{
    constexpr int kSeconds = 3, kFps = 25;
    const std::string recordPath = tempPath("late.log");
    EndlessLog log;
    const std::string frame = "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    // The line is cut after "1 0 0 0 ", so the simulator cannot finish loading before the rest is
    // written.
    log.write(frame.substr(0, 8));
    SimProcess sim({"--log", log.path(), "--port", "0", "--fps", std::to_string(kFps), "--duration",
                    std::to_string(kSeconds), "--record", recordPath});
    ASSERT_TRUE(log.awaitTaken()) << "the simulator did not start loading";
    // The loading began before this clock starts and ends after it stops, so what it measures
    // is less than the loading took: a bound on the frames left, whatever the machine's load.
    const auto loadingSeen = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    log.write(frame.substr(8));
    const double loading = std::chrono::duration<double>(Clock::now() - loadingSeen).count();
    log.close();
    // With the duration already used up by loading, no frames would be due and the checks below
    // would mean nothing.
    ASSERT_LT(loading, kSeconds) << "the test was held up past the whole duration";
    EXPECT_EQ(sim.awaitExit(), 0) << sim.errors;
    std::ifstream in(recordPath);
    const auto frames = std::count(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>(), '\n'); // a line a frame
    EXPECT_GT(frames, 0) << "nothing served after the loading";
    // With 1 s of loading the bound is 25 * (3 - 1) + 1 = 51 frames, while a duration counted from
    // the end of the loading would give about 75. The one extra allows for a frame at the very
    // start.
    EXPECT_LE(frames, kFps * (kSeconds - loading) + 1)
        << "more frames than the duration left after " << loading << " s of loading";
    std::remove(recordPath.c_str());
}

// What the process has resident now, in KiB; 0 when it cannot be told.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

// Reads what a client is sent until `bytes` have come or the server closes; how many came.
std::size_t receive(TestClient& client, std::size_t bytes)
{
    // Counts the bytes and drops them, leaving client.text alone, so that a long stream does not
    // pile up in the test's memory.
    std::size_t received = 0;
    const auto deadline = Clock::now() + simtest::kProcessPatience;
    char buffer[1 << 16];
    while (received < bytes && Clock::now() < deadline) {
        pollfd p{client.fd(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        // Never asks for more than is still wanted, so the next call goes on at exactly the
        // following byte.
        const ssize_t n = recv(client.fd(), buffer, std::min(sizeof buffer, bytes - received), 0);
        if (n <= 0)
            break;
        received += static_cast<std::size_t>(n);
    }
    return received;
}

// One whole chunk entry of the most bytes a chunk holds, at time 0.
std::string fullChunk() { return "chunk 0 4096\n" + std::string(4096, '7') + "\n"; }

TEST(SimBinary, AReplayReadsTheCaptureAsItServesIt)
{
    SimProcess bare({"--help"});
    ASSERT_EQ(bare.awaitExit(), 0);

    // 2 GiB, nearly all a hole, claiming a chunk of 1 GiB: refused at once, nothing held.
    const std::string sparse = tempPath("sparse.capture");
    {
        std::ofstream(sparse) << "vendrik-capture 1\nchunk 0 1073741824\n";
        // Lengthens the file to 2147483648 bytes without writing them.
        ASSERT_EQ(truncate(sparse.c_str(), off_t{2} << 30), 0);
        SimProcess sim({"--replay", sparse, "--port", "0"});
        EXPECT_EQ(sim.awaitExit(), 1);
        EXPECT_NE(sim.errors.find("damaged at line 2: an entry holds at most 4096 bytes"),
                  std::string::npos)
            << sim.errors;
        EXPECT_LT(sim.peakKiB - bare.peakKiB, 16 << 10) << "KiB";
        std::remove(sparse.c_str());
    }

    // 32 MiB of chunks served as fast as the client takes them: each read as it is sent.
    const std::string big = tempPath("big.capture");
    std::size_t size = 0;
    {
        std::ofstream out(big, std::ios::binary);
        out << "vendrik-capture 1\n";
        const std::string entry = fullChunk();
        // `size` counts the payload only, which is what a client receives: 32 MiB / 4096 = 8192
        // entries, the number the start-up line must tell.
        for (; size < (std::size_t{32} << 20); size += 4096)
            out << entry;
    }
    SimProcess sim({"--replay", big, "--port", "0", "--speed", "0"});
    const std::uint16_t port = sim.awaitPort();
    ASSERT_NE(port, 0) << sim.errors;
    EXPECT_NE(sim.errors.find("replaying 8192 chunks of " + big), std::string::npos) << sim.errors;
    for (int pass = 0; pass < 2; ++pass) { // every client from the start
        TestClient client(port);
        ASSERT_TRUE(client.connected());
        // Asks for one byte more than the capture holds, so that a surplus byte would show in the
        // count.
        EXPECT_EQ(receive(client, size + 1), size);
    }
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.awaitExit(), 0) << sim.errors;
    EXPECT_LT(sim.peakKiB - bare.peakKiB, 16 << 10) << "KiB; the capture is 32 MiB";
    std::remove(big.c_str());
}

TEST(SimBinary, AReplayFromAPipeThatNeverEndsServesOneClientInBoundedMemory)
{
    EndlessLog pipe; // a writer that never stops: chunk after chunk, each due at once
    pipe.write("vendrik-capture 1\n");
    // Declared after the pipe, so an early return from a failed ASSERT stops and joins the thread
    // before the descriptor it uses is closed.
    std::jthread writer([&](std::stop_token stop) {
        const std::string entries = [] {
            std::string text;
            for (int i = 0; i < 16; ++i)
                text += fullChunk();
            return text;
        }();
        for (std::size_t at = 0; !stop.stop_requested();) {
            pollfd p{pipe.fd(), POLLOUT, 0};
            // The short timeout lets the loop see a stop request while the pipe is full.
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::write(pipe.fd(), entries.data() + at, entries.size() - at);
            // A write may end inside an entry, so the next one goes on from there and wraps at the
            // end of the text; starting over would damage the capture. Sixteen entries of 13 +
            // 4096 + 1 bytes make 65760.
            if (n > 0)
                at = (at + static_cast<std::size_t>(n)) % entries.size();
        }
    });
    SimProcess sim({"--replay", pipe.path(), "--port", "0"});
    const std::uint16_t port = sim.awaitPort();
    ASSERT_NE(port, 0) << sim.errors;
    EXPECT_NE(sim.errors.find("to one client (a pipe is read once)"), std::string::npos)
        << sim.errors;

    TestClient client(port);
    ASSERT_TRUE(client.connected());
    // The first 8 MiB let buffers grow to their working size, so the next 64 MiB show only growth
    // that goes with the amount replayed.
    ASSERT_EQ(receive(client, 8 << 20), std::size_t{8} << 20);
    const long settled = residentKiB(sim.pid());
    ASSERT_EQ(receive(client, 64 << 20), std::size_t{64} << 20);
    EXPECT_LT(residentKiB(sim.pid()) - settled, 8 << 10) << "KiB more after 64 MiB";
    TestClient another(port); // the pipe is being read for the first
    ASSERT_TRUE(another.readToEnd());
    EXPECT_EQ(another.text, "");

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.awaitExit(), 0) << sim.errors;
    writer.request_stop();
    writer.join();

    // A pipe that ends is served once, whole, and the simulator stops with it.
    EndlessLog ending("ending.capture");
    ending.write("vendrik-capture 1\nchunk 0 3\n1;$\nconnect 5 3\nh:1\nchunk 9 3\n2;$\n");
    SimProcess once({"--replay", ending.path(), "--port", "0"});
    const std::uint16_t oncePort = once.awaitPort();
    ASSERT_NE(oncePort, 0) << once.errors;
    TestClient only(oncePort);
    // Both chunks must arrive while the pipe is still open, which shows that entries are served
    // without waiting for the end. The "h:1" of the connect entry is not sent to the client.
    ASSERT_TRUE(only.readUntil([](const std::string& text) { return text == "1;$2;$"; }));
    ending.close();
    ASSERT_TRUE(only.readToEnd());
    EXPECT_EQ(only.text, "1;$2;$");
    EXPECT_EQ(once.awaitExit(), 0) << once.errors;

    // A pipe cannot be read again.
    SimProcess looping({"--replay", pipe.path(), "--port", "0", "--loop"});
    EXPECT_EQ(looping.awaitExit(), 1);
    EXPECT_NE(looping.errors.find(pipe.path() + " is not a regular file: it can be read only "
                                                "once, and --loop reads a capture again"),
              std::string::npos)
        << looping.errors;
}

TEST(SimBinary, RecordsTheFramesItMakesWithNoClientConnected)
{
    const std::string recordPath = tempPath("alone.log");
    // Two frames a second of one robot: a few bytes, long in a buffer if they were kept.
    SimProcess sim({"--port", "0", "--robots", "1", "--fps", "2", "--record", recordPath});
    ASSERT_NE(sim.awaitPort(), 0) << sim.errors;
    const auto lines = [&] {
        // Opened anew for each count, so it sees what has reached the file so far and not what the
        // simulator still buffers.
        std::ifstream in(recordPath);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
                          '\n');
    };
    const auto deadline = Clock::now() + simtest::kProcessPatience;
    while (lines() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Checked before the signal, because an orderly exit would write out buffered lines and hide a
    // record that is not kept up to date.
    EXPECT_GE(lines(), 2) << "frames made with no client are in the record while it runs";
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.awaitExit(), 0) << sim.errors;
    std::remove(recordPath.c_str());
}

} // namespace
} // namespace vendrik::sim
