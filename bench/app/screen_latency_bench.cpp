// SPDX-License-Identifier: MIT
// Time from a record's send until its colour is on the screen, for the real viewer under the X
// server of $DISPLAY. The bench serves the live feed itself on loopback, starts each viewer
// given with "--host 127.0.0.1 --port N --listen", and reads the pixel under the robot back
// from the X server (XGetImage on the viewer's window) until it shows the record's colour.
//
// Two feeds per viewer, each in a viewer of its own:
// - quiet: one record at a time, one every --spacing-ms, alternating two colours, as a slow
//   simulator sends them; the viewer as it starts (no "Memory on");
// - flood: --flood-rate records a second elsewhere on the surface, sent every millisecond,
//   and among them a marked record at the probed spot every --spacing-ms; "Memory on", so
//   that no wipe takes a marked robot away before it is shown.
// Prints a table row per viewer and feed: median, p90, p99 and the slowest, in milliseconds.
//
// Usage: screen_latency_bench --viewer NAME=PATH [--viewer NAME=PATH ...] [--records N]
//                             [--flood-records N] [--spacing-ms MS] [--flood-rate R]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "screen_latency_bench: %s\n", message.c_str());
    std::exit(1);
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The probed robot sits at world (0, 0), pixel (400, 400); the pixel probed is inside its
// circle, below the heading line, which runs to the right from the centre.
constexpr int kProbeX = 400;
constexpr int kProbeY = 405;
// How long a record may take to show before it counts as missed.
constexpr auto kGiveUp = 1s;

struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb&) const = default;
};
constexpr Rgb kColours[] = {{255, 0, 0}, {0, 0, 255}};

std::string record(Rgb colour, double x, double y)
{
    char text[128];
    std::snprintf(text, sizeof text, "0;%d;%d;%d;%.2f;%.2f;0;", colour.red, colour.green,
                  colour.blue, x, y);
    std::string result = text;
    for (int value = 7; value < 25; ++value)
        result += "0;";
    return result + "$";
}

// The viewer: a child process in a scratch folder of its own (for its "data.txt").
class Viewer {
public:
    Viewer(const std::string& path, int port, bool memory, const std::filesystem::path& folder)
    {
        // Absolute: the viewer starts in its own folder.
        std::vector<std::string> arguments = {std::filesystem::absolute(path).string(), "--host", "127.0.0.1", "--port",
                                              std::to_string(port), "--listen"};
        if (memory)
            arguments.emplace_back("--memory");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::filesystem::create_directories(folder);
        const std::string where = folder.string();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (chdir(where.c_str()) != 0)
                _exit(126);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ < 0)
            fail("cannot start " + path);
    }
    ~Viewer()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class Listener {
public:
    Listener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            fail(std::string("cannot listen on loopback: ") + std::strerror(errno));
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }

    // The viewer's connection, within 20 s.
    int accept()
    {
        pollfd polled{fd_, POLLIN, 0};
        if (poll(&polled, 1, 20'000) != 1)
            fail("the viewer did not connect within 20 s");
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            fail(std::string("accept failed: ") + std::strerror(errno));
        const int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return client;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

void sendAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            fail(std::string("send failed: ") + std::strerror(errno));
        text.remove_prefix(std::size_t(sent));
    }
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The X server's side: finds the viewer's window and reads single pixels from it.
class XServer {
public:
    XServer()
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            fail("cannot open the display (is DISPLAY set?)");
        // A window that is not (yet) viewable makes XGetImage fail; that reads as no pixel.
        XSetErrorHandler(ignoreXErrors);
        pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
    }
    ~XServer() { XCloseDisplay(display_); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // The viewable top-level window of process `pid` that is large enough to hold the probe.
    std::optional<Window> windowOf(pid_t pid)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::optional<Window> found;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display_, children[i], &attributes) ||
                attributes.map_state != IsViewable || attributes.width <= kProbeX ||
                attributes.height <= kProbeY)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], pidAtom_, 0, 1, False, XA_CARDINAL,
                                   &type, &format, &items, &after, &data) == Success &&
                data && items == 1 && format == 32 &&
                pid_t(*reinterpret_cast<unsigned long*>(data)) == pid)
                found = children[i];
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
        return found;
    }

    std::optional<Rgb> pixel(Window window, int x, int y)
    {
        XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return std::nullopt;
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return Rgb{int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF)};
    }

private:
    Display* display_ = nullptr;
    Atom pidAtom_ = 0;
};

// A started viewer, connected, its window found and showing the probed spot.
struct Session {
    Session(XServer& screen, const std::string& path, bool memory,
            const std::filesystem::path& folder)
        : viewer(path, listener.port(), memory, folder), feed(listener.accept())
    {
        const auto deadline = Clock::now() + 20s;
        std::optional<Window> found;
        while (!(found = screen.windowOf(viewer.pid())) ||
               screen.pixel(*found, kProbeX, kProbeY) != Rgb{255, 255, 255}) {
            if (Clock::now() > deadline)
                fail("the viewer's window did not show within 20 s");
            std::this_thread::sleep_for(10ms);
        }
        window = *found;
    }
    ~Session() { close(feed); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Listener listener;
    Viewer viewer;
    int feed;
    Window window = 0;
};

struct Options {
    std::vector<std::pair<std::string, std::string>> viewers; // name, path
    int records = 60;
    int floodRecords = 100;
    int spacingMs = 120;
    int floodRate = 20'000;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail("option " + std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--viewer") {
            const std::string given = value();
            const std::size_t equals = given.find('=');
            if (equals == std::string::npos)
                fail("--viewer takes NAME=PATH");
            options.viewers.emplace_back(given.substr(0, equals), given.substr(equals + 1));
        } else if (arg == "--records") {
            options.records = std::atoi(value().c_str());
        } else if (arg == "--flood-records") {
            options.floodRecords = std::atoi(value().c_str());
        } else if (arg == "--spacing-ms") {
            options.spacingMs = std::atoi(value().c_str());
        } else if (arg == "--flood-rate") {
            options.floodRate = std::atoi(value().c_str());
        } else {
            fail("unknown option " + std::string(arg));
        }
    }
    if (options.viewers.empty() || options.records < 1 || options.floodRecords < 1 ||
        options.spacingMs < 1 || options.floodRate < 0)
        fail("give at least one --viewer NAME=PATH, and positive counts");
    return options;
}

// Latencies in milliseconds; the records that never showed within kGiveUp are counted apart.
struct Latencies {
    std::vector<double> ms;
    int missed = 0;
};

// Polls the pixel until it shows `colour`; the time since `sent`, or nothing after kGiveUp.
// `meanwhile` runs between polls (the flood's sending).
template <typename Meanwhile>
std::optional<double> timeToScreen(XServer& screen, Window window, Rgb colour,
                                   Clock::time_point sent, Meanwhile meanwhile)
{
    for (;;) {
        if (screen.pixel(window, kProbeX, kProbeY) == colour)
            return msBetween(sent, Clock::now());
        if (Clock::now() - sent > kGiveUp)
            return std::nullopt;
        meanwhile();
        // A short pause, so the X server and the viewer have the processor most of the time.
        std::this_thread::sleep_for(100us);
    }
}

void add(Latencies& latencies, std::optional<double> ms)
{
    if (ms)
        latencies.ms.push_back(*ms);
    else
        ++latencies.missed;
}

Latencies quietFeed(XServer& screen, Session& session, const Options& options)
{
    Latencies latencies;
    Clock::time_point next = Clock::now();
    // Two records first, not counted: the first paints of a fresh window.
    for (int i = -2; i < options.records; ++i) {
        std::this_thread::sleep_until(next);
        const Rgb colour = kColours[(i + 2) % 2];
        const std::string text = record(colour, 0, 0);
        const Clock::time_point sent = Clock::now();
        sendAll(session.feed, text);
        const std::optional<double> ms = timeToScreen(screen, session.window, colour, sent, [] {});
        if (i >= 0)
            add(latencies, ms);
        next = sent + std::chrono::milliseconds(options.spacingMs);
    }
    return latencies;
}

// Records of robots in random colours right of the probed one, clear of the controls and the
// text box (pixel = world * 10 + 400), at a steady rate.
class FloodSender {
public:
    FloodSender(int fd, int rate) : fd_(fd), rate_(rate), start_(Clock::now()) {}

    // Sends the records due by now, one write a millisecond.
    void sendDue()
    {
        const auto now = Clock::now();
        const long long due = (long long)(std::chrono::duration<double>(now - start_).count() *
                                          double(rate_));
        if (due <= sent_ || now - lastWrite_ < 1ms)
            return;
        std::string batch;
        for (; sent_ < due; ++sent_)
            batch += record(colour(), x(random_), y(random_));
        lastWrite_ = now;
        sendAll(fd_, batch);
    }

private:
    Rgb colour() { return {byte(random_), byte(random_), byte(random_)}; }

    int fd_;
    int rate_;
    Clock::time_point start_;
    Clock::time_point lastWrite_{};
    long long sent_ = 0;
    std::mt19937 random_{7};
    std::uniform_int_distribution<int> byte{0, 255};
    std::uniform_real_distribution<double> x{3, 58};
    std::uniform_real_distribution<double> y{-34, 23};
};

Latencies floodFeed(XServer& screen, Session& session, const Options& options)
{
    Latencies latencies;
    FloodSender flood(session.feed, options.floodRate);
    Clock::time_point next = Clock::now() + 500ms; // the flood runs a while first
    for (int i = -2; i < options.floodRecords; ++i) {
        while (Clock::now() < next) {
            flood.sendDue();
            std::this_thread::sleep_for(200us);
        }
        const Rgb colour = kColours[(i + 2) % 2];
        const std::string text = record(colour, 0, 0);
        const Clock::time_point sent = Clock::now();
        sendAll(session.feed, text);
        const std::optional<double> ms =
            timeToScreen(screen, session.window, colour, sent, [&] { flood.sendDue(); });
        if (i >= 0)
            add(latencies, ms);
        next = sent + std::chrono::milliseconds(options.spacingMs);
    }
    return latencies;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    const auto rank = std::size_t(std::ceil(p / 100 * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

void printRow(const std::string& viewer, const char* feed, const Latencies& latencies)
{
    std::printf("| %s | %s | %zu | %.1f | %.1f | %.1f | %.1f | %d |\n", viewer.c_str(), feed,
                latencies.ms.size(), percentile(latencies.ms, 50), percentile(latencies.ms, 90),
                percentile(latencies.ms, 99), percentile(latencies.ms, 100), latencies.missed);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    const Options options = parseOptions(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    XServer screen;
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("screen_latency." + std::to_string(getpid()));
    std::printf("| viewer | feed | records | median ms | p90 ms | p99 ms | slowest ms | missed |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    // Each feed in every viewer in turn, so that a change in the machine's load weighs on all.
    for (const auto& [name, path] : options.viewers) {
        std::fprintf(stderr, "%s: quiet feed, %d records...\n", name.c_str(), options.records);
        Session session(screen, path, false, scratch / name);
        printRow(name, "quiet", quietFeed(screen, session, options));
    }
    for (const auto& [name, path] : options.viewers) {
        std::fprintf(stderr, "%s: flood of %d records/s, %d marked records...\n", name.c_str(),
                     options.floodRate, options.floodRecords);
        Session session(screen, path, true, scratch / name);
        printRow(name, "flood", floodFeed(screen, session, options));
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
