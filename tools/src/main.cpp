// SPDX-License-Identifier: MIT
// vendrik-sim: serves simulated two-wheeled robots (or a replayed playback log)
// to the viewer's live feed over TCP.

#include "common/closest_name.h"
#include "platform/handle.h"
#include "simcore/frames.h"
#include "simcore/replay.h"
#include "simcore/server.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace vendrik::sim;
using vendrik::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRobots = 5;
constexpr int kMaxRobots = 1000;
constexpr std::uint64_t kDefaultSeed = 1;
constexpr double kMaxRate = 1e8;
constexpr double kMaxFramesPerSecond = 1e7;
constexpr double kMaxDurationSeconds = 1e9;
// Also the most text that one LogReader::append call gets from loadLog.
constexpr std::size_t kLogReadBytes = 64 * 1024; // read at a time while loading a log
constexpr std::size_t kMostMaxClients = 1'000'000;
// Descriptors besides the clients': the standard streams, the listening socket, the stop pipe,
// the log and the record file, and some to spare.
constexpr rlim_t kOtherDescriptors = 32;

constexpr const char* kHelp = R"(Usage: vendrik-sim [OPTION]...
Serves robot records in the viewer's live feed format to every client that
connects (each client gets the same frames through its own buffer; one that
falls behind loses whole records, and one that takes nothing for 10 s while
records wait for it is dropped). Stops on SIGINT or SIGTERM.

  --port N          TCP port (default 2222; 0 picks a free one, shown on start)
  --bind ADDR       address to listen on (default 127.0.0.1)
  --robots N        number of simulated robots, 1..1000 (default 5)
  --rate N          records per second in all (default 25 frames per second,
                    i.e. 25 x the robots of a frame); 0 = as fast as the
                    clients take them
  --fps N           frames per second instead of --rate; 0 = as fast as possible
  --duration S      stop S seconds after the start, loading a log included
                    (default 0 = run until stopped)
  --seed N          seed of the robots' paths (default 1)
  --log FILE        replay a playback log instead of simulating: one frame (the
                    records sharing a frame number) per tick, from the start
                    again after the last; colours are 192 - reduction for red
                    and green, blue 255; with --rate, a frame counts as many
                    records as the log's first frame; a line of the log may
                    hold at most 1 MiB (a frame may be of any size)
  --record FILE     also write every frame made as a playback log, as it is made,
                    whether or not a client is connected (frames numbered from
                    1; blue is not kept, it is always 255 there); with --rate 0
                    frames are made only as fast as clients take them
  --max-clients N   clients served at once, 1..1000000 (default 1024); one more
                    is sent a line saying so and closed
  --replay FILE     serve a capture written by "vendrik --capture FILE" instead
                    of simulating: every client gets the captured bytes from the
                    start, each captured chunk as one send at its captured time
                    after the client connected, and is closed after the last;
                    the file is read as it is served; a pipe is read once, for
                    its first client, and the simulator stops after that client
  --speed X         with --replay: X times the captured pace, 0.01..1000
                    (default 1; 0 = as fast as the client takes the chunks)
  --loop            with --replay: start over after the last chunk instead of
                    closing
  --help            show this help
  --version         show the version

A frame is one time step of 40 ms of simulated time for every robot.
)";

// A mistake on the command line. main catches it apart from SimError, adds a hint to --help and
// exits with 2 instead of 1.
struct UsageError {
    std::string message;
};

// The optional fields tell "not given" from a given default, which the checks on combined options
// need; their defaults are filled in later by run and runReplay. For the three file names empty
// means not given, which works because takeFileName refuses an empty name.
struct Options {
    std::string bind = "127.0.0.1";
    std::uint16_t port = kDefaultPort;
    std::optional<int> robots;
    std::optional<double> rate, fps;
    double duration = 0;
    std::optional<std::uint64_t> seed;
    std::string log, record, replay;
    std::optional<double> speed;
    bool loop = false;
    std::size_t maxClients = kDefaultMaxClients;
    bool help = false;
    bool version = false;
};

// "an integer from 1 to 1000", "a number from 0 to 100000000": what a numeric option takes.
template <typename Number>
std::string numberRange(Number low, Number high, std::string_view noun)
{
    if constexpr (std::is_integral_v<Number>) {
        return "an integer from " + std::to_string(low) + " to " + std::to_string(high);
    } else {
        // formatNumber writes no terminating zero, so the strings are built from the start and the
        // returned end. It prints 1e8 as "100000000", where std::to_string would add six decimals.
        char lowText[kMaxNumberChars], highText[kMaxNumberChars];
        return std::string(noun) + " from " + std::string(lowText, formatNumber(lowText, low)) +
               " to " + std::string(highText, formatNumber(highText, high));
    }
}

UsageError outOfRange(std::string_view option, std::string_view range, std::string_view text)
{
    return {std::string(option) + " takes " + std::string(range) + ", not '" + std::string(text) +
            "'"};
}

template <typename Number>
Number parseNumber(std::string_view option, std::string_view text, Number low, Number high,
                   std::string_view noun = "a number")
{
    Number value{};
    // from_chars ignores the locale and skips neither spaces nor a plus, and it takes a minus only
    // for signed types. "-1" or "70000" for a port is thus an error here, not a wrapped value.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text must be used up, so "5x" fails. The range test is negated so that NaN, which parses
    // as a double, is refused too.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !(value >= low && value <= high))
        throw outOfRange(option, numberRange(low, high, noun), text);
    return value;
}

// A replay's speed: a factor in a sane range, or 0 for no waiting at all.
double parseSpeed(std::string_view option, std::string_view text)
{
    // The accepted values are a range and a separate 0, so the message needs its own wording.
    const std::string range =
        numberRange(kMinReplaySpeed, kMaxReplaySpeed, "a number") + ", or 0 for no waiting";
    double value = 0;
    try {
        // Parsed from 0 up, to let 0 through; the message this would give shows a range starting
        // at 0, so the error is replaced by one with the full wording.
        value = parseNumber<double>(option, text, 0, kMaxReplaySpeed);
    } catch (const UsageError&) {
        throw outOfRange(option, range, text);
    }
    // Refuses what lies between 0 and the slowest speed, such as 0.005.
    if (value != 0 && value < kMinReplaySpeed)
        throw outOfRange(option, range, text);
    return value;
}

// The options the simulator knows, for the hint after an unknown one.
constexpr std::string_view kOptionNames[] = {
    "--port",   "--bind",        "--robots", "--rate",  "--fps",  "--duration", "--seed",   "--log",
    "--record", "--max-clients", "--replay", "--speed", "--loop", "--help",     "--version"};

UsageError unknownOption(std::string_view arg, std::string_view name)
{
    // Quotes the argument as typed but compares only its name: for "--prot=5" the hint is sought
    // for "--prot".
    std::string message = "unknown option '" + std::string(arg) + "'";
    if (const auto meant = vendrik::closestName(name, kOptionNames))
        message += "; did you mean " + std::string(*meant) + "?";
    return {message};
}

// A replay serves the capture as it is: nothing of the simulation applies to it.
void checkReplayOptions(const Options& options)
{
    if (options.replay.empty()) {
        if (options.speed || options.loop)
            throw UsageError{"--speed and --loop go with --replay"};
        return;
    }
    // A duration has no optional to show that it was given, so "--duration 0", which asks for no
    // limit, passes here.
    if (options.robots || options.seed || options.rate || options.fps || options.duration > 0 ||
        !options.log.empty() || !options.record.empty())
        throw UsageError{"--replay takes only --port, --bind, --max-clients, --speed and --loop"};
}

// Works from left to right: when an option is repeated, the last value counts. Checks on
// combinations wait until all arguments are read, so the order of the options does not matter.
Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Returns at once, so later arguments are not looked at and the combination checks are
        // skipped; a mistake before this argument is still reported.
        if (arg == "--help" || arg == "--version") {
            (arg == "--help" ? options.help : options.version) = true;
            return options;
        }
        std::string_view name = arg, value;
        bool inlineValue = false;
        // Splits "--name=value" at the first "=", so a value may hold more of them, as in a file
        // name.
        if (auto equals = arg.find('=');
            arg.starts_with("--") && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            inlineValue = true;
        }
        // Gives the value after "=", or else the next argument, and then moves `i` past it. It
        // must be called once per option, or an argument would be skipped. An inline value may be
        // empty; number options and takeFileName refuse that themselves.
        auto takeValue = [&] {
            if (inlineValue)
                return value;
            if (i + 1 >= argc)
                throw UsageError{"missing value after '" + std::string(name) + "'"};
            return std::string_view(argv[++i]);
        };
        auto takeFileName = [&] {
            std::string_view file = takeValue();
            if (file.empty())
                throw UsageError{"the file name after " + std::string(name) + " is empty"};
            return std::string(file);
        };
        // Only the branch that matches calls takeValue, so an unknown option or a switch uses up
        // no further argument. The names that take no value are tested with an inline value before
        // the plain "--loop", so "--loop=1" gets its own message instead of "unknown option".
        if (name == "--port")
            options.port = parseNumber<std::uint16_t>(name, takeValue(), 0, 65535);
        else if (name == "--bind")
            options.bind = takeValue();
        else if (name == "--robots")
            options.robots = parseNumber<int>(name, takeValue(), 1, kMaxRobots);
        else if (name == "--rate")
            options.rate = parseNumber<double>(name, takeValue(), 0, kMaxRate);
        else if (name == "--fps")
            options.fps = parseNumber<double>(name, takeValue(), 0, kMaxFramesPerSecond);
        else if (name == "--duration")
            options.duration =
                parseNumber<double>(name, takeValue(), 0, kMaxDurationSeconds, "seconds");
        else if (name == "--seed")
            options.seed = parseNumber<std::uint64_t>(name, takeValue(), 0, UINT64_MAX);
        else if (name == "--log")
            options.log = takeFileName();
        else if (name == "--record")
            options.record = takeFileName();
        else if (name == "--max-clients")
            options.maxClients = parseNumber<std::size_t>(name, takeValue(), 1, kMostMaxClients);
        else if (name == "--replay")
            options.replay = takeFileName();
        else if (name == "--speed")
            options.speed = parseSpeed(name, takeValue());
        else if (inlineValue && (name == "--loop" || name == "--help" || name == "--version"))
            throw UsageError{std::string(name) + " takes no value"};
        else if (arg == "--loop")
            options.loop = true;
        else
            throw unknownOption(arg, name);
    }
    // Tests whether both were given, not their values, so two zeros are refused as well.
    if (options.rate && options.fps)
        throw UsageError{"--rate and --fps cannot be used together"};
    if (!options.log.empty() && (options.robots || options.seed))
        throw UsageError{"--robots and --seed cannot be used with --log"};
    checkReplayOptions(options);
    return options;
}

// A stop signal writes to the pipe; whatever waits polls its read end.
UniqueFd stopReader, stopWriter;

// Runs as a signal handler, so it does no more than a write, which is allowed there. The write may
// change errno, and the interrupted code may be about to read it, hence the saving and restoring.
void requestStop(int)
{
    const int saved = errno;
    // Sends the one zero byte that ends the empty literal. A full pipe makes the write fail
    // without blocking, which does no harm: the read end is readable already.
    [[maybe_unused]] ssize_t ignored = write(stopWriter.get(), "", 1);
    errno = saved;
}

// Must run before anything polls stopReader. The pipe is made before the handlers are set, since a
// signal may arrive right after sigaction.
void installStopSignals()
{
    int ends[2];
    // Non-blocking, so that the handler can never hang in write.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        throw SimError(systemError("cannot create a pipe"));
    stopReader.reset(ends[0]);
    stopWriter.reset(ends[1]);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a connection the client has closed would otherwise end the whole process;
    // ignored, it makes the write fail with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

// Each client takes a descriptor: the soft limit is raised as far as the clients need and the
// hard limit allows. Returns how many clients fit, told on stderr when that is fewer.
std::size_t fitDescriptorLimit(std::size_t maxClients)
{
    // With the default of 1024 clients this asks for 1056 descriptors.
    const rlim_t wanted = static_cast<rlim_t>(maxClients) + kOtherDescriptors;
    rlimit limit{};
    // When the limit cannot be read, the wanted number is kept as it is.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return maxClients;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        // Raising the soft limit up to the hard one needs no privilege; a hard limit below
        // `wanted` caps it.
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        // `limit` already holds the value that was refused, so the limit in force is read again.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return maxClients;
    // rlim_t is unsigned, so the subtraction must not go below zero; at least one client is always
    // allowed. A limit of 1024 leaves 992 clients.
    const auto fitting = static_cast<std::size_t>(
        limit.rlim_cur > kOtherDescriptors ? limit.rlim_cur - kOtherDescriptors : 1);
    std::cerr << "vendrik-sim: serving at most " << fitting << " clients: the open-file limit is "
              << limit.rlim_cur << std::endl;
    return fitting;
}

// The records of a playback log; nothing when a stop signal or the deadline comes first. The
// file may be a FIFO that never ends: every wait for it is also a wait for those.
std::optional<std::vector<RecordValues>> loadLog(const std::string& path,
                                                 std::optional<Clock::time_point> deadline)
{
    // Non-blocking, so that a FIFO without a writer yet is waited for in poll(), not in open().
    UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // Stands outside the try block because this message names the path already.
    if (!file)
        throw SimError(systemError("cannot open " + path));
    LogReader reader;
    std::vector<char> buffer(kLogReadBytes);
    // LogReader's messages speak of lines only; the catch at the end puts the path in front of
    // each of them.
    try {
        for (;;) {
            int timeout = -1;
            if (deadline) {
                // Rounded up: with less than a millisecond left, rounding down would give 0 and
                // end the wait before the deadline.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
                if (left.count() <= 0)
                    return std::nullopt;
                // poll takes an int of milliseconds, about 24 days at most, while a duration may
                // reach 1e9 seconds. A capped wait just ends early, and the loop works out the
                // rest anew.
                timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                    left.count(), std::numeric_limits<int>::max()));
            }
            // Built anew each round with revents at 0, so the test of fds[0] also holds after a
            // poll that was interrupted.
            pollfd fds[] = {{stopReader.get(), POLLIN, 0}, {file.get(), POLLIN, 0}};
            const int ready = poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR)
                throw SimError(systemError("poll failed"));
            // Looked at before the file, so that a log with data always ready cannot put off a
            // stop. The byte stays in the pipe.
            if (fds[0].revents != 0)
                return std::nullopt;
            // Timed out or interrupted: the next round checks the deadline and polls again.
            if (ready <= 0)
                continue;
            const ssize_t n = read(file.get(), buffer.data(), buffer.size());
            // Only the end of the file completes the log; finish then throws if a record is
            // unfinished or there is none.
            if (n == 0)
                return reader.finish();
            // A read that found nothing after all, or was interrupted, falls through to the next
            // poll.
            if (n > 0)
                reader.append({buffer.data(), static_cast<std::size_t>(n)});
            else if (errno != EAGAIN && errno != EINTR)
                throw SimError("cannot be read");
        }
    } catch (const SimError& error) {
        throw SimError(path + ": " + error.what());
    }
}

// Serves the capture named by --replay until stopped (or, from a pipe, served once).
int runReplay(const Options& options)
{
    ReplayConfig config;
    config.bindAddress = options.bind;
    config.port = options.port;
    config.speed = options.speed.value_or(1);
    config.loop = options.loop;
    config.maxClients = fitDescriptorLimit(options.maxClients);
    // Binds the port before the capture is checked, so a port in use is reported without reading a
    // long file first.
    ReplayServer server(config, options.replay);
    // Must come before run, and before chunks(), which is known only once a regular file is
    // loaded.
    if (!server.load(stopReader.get()))
        return 0; // stopped before anything was served
    if (server.rereadable())
        std::cerr << "vendrik-sim: replaying " << server.chunks() << " chunks of " << options.replay
                  << " on " << server.endpoint() << std::endl;
    else
        std::cerr << "vendrik-sim: replaying " << options.replay
                  << " to one client (a pipe is read once) on " << server.endpoint() << std::endl;
    server.run(stopReader.get());
    return 0;
}

// The stop pipe is set up first because loading and serving both wait on it. A stop during loading
// is a normal end with status 0; failures leave as SimError for main to report.
int run(const Options& options, Clock::time_point started)
{
    installStopSignals();
    if (!options.replay.empty())
        return runReplay(options);
    // Left unset for a duration of 0, so that loadLog then waits without a time limit.
    std::optional<Clock::time_point> deadline;
    if (options.duration > 0)
        deadline = started + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.duration));
    std::unique_ptr<FrameSource> source;
    if (options.log.empty()) {
        source = std::make_unique<Fleet>(options.robots.value_or(kDefaultRobots),
                                         options.seed.value_or(kDefaultSeed));
    } else {
        std::optional<std::vector<RecordValues>> log = loadLog(options.log, deadline);
        if (!log)
            return 0; // stopped before anything was served
        source = std::make_unique<LogReplay>(std::move(*log));
    }
    ServerConfig config;
    config.bindAddress = options.bind;
    config.port = options.port;
    config.durationSeconds = options.duration;
    // The same start as for the deadline above, so time spent loading a log is taken off the time
    // for serving.
    config.durationStart = started;
    config.maxClients = fitDescriptorLimit(options.maxClients);
    // A rate counts records, so it is divided by the records of a frame: 125 per second with 5
    // robots gives 25 frames per second. A rate of 0 stays 0, which means as fast as the clients
    // take them.
    config.framesPerSecond = options.fps    ? *options.fps
                             : options.rate ? *options.rate / source->robotsPerFrame()
                                            : kDefaultFramesPerSecond;
    // Declared before the server, as `source` is, so that both outlive it: the server keeps a
    // reference to the source, and its configuration a pointer to this stream.
    std::ofstream record;
    if (!options.record.empty())
        config.record = &record;
    FeedServer server(config, *source);
    // Opened only once the port is ours, so a failed start leaves no empty file.
    if (!options.record.empty()) {
        record.open(options.record);
        if (!record)
            throw SimError(systemError("cannot create " + options.record));
    }
    // Printed only now because endpoint() shows the port really taken, which matters with --port
    // 0.
    std::cerr << "vendrik-sim: serving " << source->robotsPerFrame() << " robots on "
              << server.endpoint() << std::endl;
    server.run(stopReader.get());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Taken before anything else, since --duration counts from the program's start.
    const Clock::time_point started = Clock::now();
    Options options;
    // The exit status is 2 for a wrong command line, 1 for a failure while running and 0
    // otherwise, being stopped by a signal included.
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "vendrik-sim: " << error.message << "\nTry 'vendrik-sim --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << kHelp;
        return 0;
    }
    if (options.version) {
        std::cout << "vendrik-sim " VENDRIK_VERSION "\n";
        return 0;
    }
    try {
        return run(options, started);
    } catch (const SimError& error) {
        std::cerr << "vendrik-sim: " << error.what() << '\n';
        return 1;
    }
}
