// SPDX-License-Identifier: MIT
// End-to-end throughput of the live feed in the real window: "Start listening" against
// vendrik-sim flooding loopback as fast as it can, "data.txt" recorded. Prints a table row per
// drawing path: records drawn per second (over the run and in its slowest whole second),
// repaints per second, CPU time per record, peak and sampled memory, and how long the window
// takes to close, from when the close is due until the run has ended (the long run and a few
// short ones closed at random moments). The real path runs four times: as it is (the window's
// own live source started by a click on "Start listening", the title refreshed about 4 times a
// second, every drawn record noted among the recent ones), with the title's updates off, with
// every receive captured (--capture), and without noting the recent records (a live source of
// its own over the window's ports without them), so the cost of each shows in the same run,
// taken in turn over a few rounds (each row is a variant's median run). The last path is the
// straightforward one (a QPainter per robot, a full repaint per record), run the same way, by
// a live source of its own, so the ratio is fair. Records are counted by the source.
//
// Usage: feed_throughput_bench [--sim PATH] [--seconds S] [--straightforward-seconds S]
//                              [--close-samples N] [--rounds N] [--seed N]
//   --rounds N  runs of each variant of the real path, taken in turn (default 3)
//   --recording TMPFS_DIR
//               only the real path, with "data.txt" where it cannot be created (nothing
//               recorded), a file on the tmpfs folder TMPFS_DIR and one in the scratch folder
//               (the disk), taken in turn; prints records/s, bytes per record and GB/s of each
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "error_reporter.h"
#include "feed/live_feed.h"
#include "live_source.h"
#include "main_window.h"
#include "session.h"
#include "surface_view.h"
#include "window_title.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "feed_throughput_bench: %s\n", message.c_str());
    std::exit(1);
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A "Vm..." line of /proc/self/status, in KiB.
long statusKiB(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

long residentKiB() { return statusKiB("VmRSS"); }

// Each path gets its own peak: the kernel's high-water mark is set back to the present size.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

long peakResidentKiB() { return statusKiB("VmHWM"); }

// vendrik-sim in a child process, flooding every client that connects.
class Simulator {
public:
    explicit Simulator(const std::string& path)
    {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            fail("cannot create a pipe");
        std::string arguments[] = {path, "--port", "0", "--rate", "0"};
        char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(),
                        arguments[3].data(), arguments[4].data(), nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            // Only calls that are safe after a fork: it also ends when this process does.
            dup2(pipeFds[1], STDERR_FILENO);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execv(argv[0], argv);
            _exit(127);
        }
        close(pipeFds[1]);
        if (pid_ < 0)
            fail("cannot start " + path + ": " + std::strerror(errno));
        port_ = readPort(pipeFds[0]);
        // Later messages (there should be none) are dropped; the simulator ignores SIGPIPE.
        close(pipeFds[0]);
    }

    ~Simulator()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    int port() const { return port_; }

    // User + system time the simulator has used so far.
    double cpuSeconds() const
    {
        std::ifstream statFile("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        // Fields after the command name, which may hold spaces, start at state (field 3).
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string skipped;
        for (int field = 3; field < 14; ++field)
            fields >> skipped;
        unsigned long long user = 0, system = 0;
        fields >> user >> system;
        return double(user + system) / double(sysconf(_SC_CLK_TCK));
    }

private:
    // Reads "vendrik-sim: serving N robots on ADDR:PORT" within a few seconds.
    int readPort(int fd)
    {
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd polled{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&polled, 1, int(left.count())) <= 0)
                fail("vendrik-sim did not say its port in time");
            char chunk[256];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0)
                fail("vendrik-sim ended before it said its port: " + line);
            line.append(chunk, std::size_t(n));
        }
        line.resize(line.find('\n'));
        const std::size_t colon = line.rfind(':');
        const int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
        if (!line.starts_with("vendrik-sim: serving") || port <= 0)
            fail("unexpected first line from vendrik-sim: " + line);
        return port;
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

// Counts the paint events that reach a widget.
class PaintCounter final : public QObject {
public:
    long long count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// The straightforward way to draw, as a first implementation would: Qt's own ellipse, line
// and rectangle through a QPainter on an image of the surface's size. The painter is opened at
// the first shape of a record and closed by end(), once per robot.
class PainterCanvas final : public vendrik::Canvas {
public:
    explicit PainterCanvas(QSize size) : image_(size, QImage::Format_RGB32)
    {
        image_.fill(Qt::white);
    }

    void setBrushColor(vendrik::Color color) override { brush_ = toQColor(color); }
    void setPenColor(vendrik::Color color) override { pen_ = toQColor(color); }
    void ellipse(int x1, int y1, int x2, int y2) override
    {
        QPainter& painter = begin();
        painter.setPen(pen_);
        painter.setBrush(brush_);
        // A QRect with a 1-pixel pen covers one column and row more than its size.
        painter.drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
    }
    void moveTo(int x, int y) override { penPosition_ = {x, y}; }
    void lineTo(int x, int y) override
    {
        QPainter& painter = begin();
        painter.setPen(pen_);
        painter.drawLine(penPosition_, {x, y});
        penPosition_ = {x, y};
    }
    void rectangle(int x1, int y1, int x2, int y2) override
    {
        QPainter& painter = begin();
        painter.setPen(pen_);
        painter.setBrush(brush_);
        painter.drawRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
    }
    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }

    void end()
    {
        if (painter_.isActive())
            painter_.end();
    }
    const QImage& image() const { return image_; }

private:
    static QColor toQColor(vendrik::Color color)
    {
        return QColor(int(color & 0xFF), int(color >> 8 & 0xFF), int(color >> 16 & 0xFF));
    }

    QPainter& begin()
    {
        if (!painter_.isActive())
            painter_.begin(&image_);
        return painter_;
    }

    QImage image_;
    QPainter painter_;
    QColor brush_ = Qt::white;
    QColor pen_ = Qt::black;
    QPoint penPosition_;
};

// The drawing of a run that is not the window's own: the real window's drawing, without the
// recent records (the viewer a variant measures without them).
class WithoutRecentRecords final : public vendrik::ViewerWindow {
public:
    explicit WithoutRecentRecords(vendrik::MainWindow& window) : window_(window) {}

    vendrik::Canvas& canvas() override { return window_.drawing->canvas(); }
    const vendrik::View& view() const override { return window_.drawing->view(); }
    vendrik::RecentRecords* recentRecords() override { return nullptr; }
    bool memoryOn() const override { return window_.session().memoryOn(); }
    bool stopRequested() const override { return window_.session().closing(); }

private:
    vendrik::MainWindow& window_;
};

// The straightforward drawing: a QPainter per robot, and a full synchronous repaint of the image
// control, which shows this canvas in place of its own, after every record.
class StraightforwardWindow final : public QObject, public vendrik::ViewerWindow {
public:
    explicit StraightforwardWindow(vendrik::MainWindow& form)
        : form_(form), painter_(form.drawing->size()), canvas_(*this)
    {
        form_.drawing->installEventFilter(this);
    }

    vendrik::Canvas& canvas() override { return canvas_; }
    const vendrik::View& view() const override { return form_.drawing->view(); }
    vendrik::RecentRecords* recentRecords() override { return &form_.drawing->recentRecords(); }
    bool memoryOn() const override { return form_.session().memoryOn(); }
    bool stopRequested() const override { return form_.session().closing(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return QObject::eventFilter(watched, event);
        QPainter painter(form_.drawing);
        painter.drawImage(0, 0, painter_.image());
        return true;
    }

private:
    // A robot's drawing ends with its heading line: the repaint follows it.
    class RepaintingCanvas final : public vendrik::Canvas {
    public:
        explicit RepaintingCanvas(StraightforwardWindow& window) : window_(window) {}
        void setBrushColor(vendrik::Color color) override { target().setBrushColor(color); }
        void setPenColor(vendrik::Color color) override { target().setPenColor(color); }
        void ellipse(int x1, int y1, int x2, int y2) override { target().ellipse(x1, y1, x2, y2); }
        void moveTo(int x, int y) override { target().moveTo(x, y); }
        void lineTo(int x, int y) override
        {
            target().lineTo(x, y);
            window_.painter_.end();
            window_.form_.drawing->repaint();
        }
        void rectangle(int x1, int y1, int x2, int y2) override
        {
            target().rectangle(x1, y1, x2, y2);
        }
        int width() const override { return window_.painter_.width(); }
        int height() const override { return window_.painter_.height(); }

    private:
        vendrik::Canvas& target() { return window_.painter_; }
        StraightforwardWindow& window_;
    };

    vendrik::MainWindow& form_;
    PainterCanvas painter_;
    RepaintingCanvas canvas_;
};

enum class DrawingPath { Real, Straightforward };

// Where "data.txt" is: in the scratch folder, nowhere (a folder of that name stands in its way)
// or on the tmpfs folder given by --recording (a link to it in the scratch folder).
enum class DataTxt { Scratch, None, Tmpfs };

// One measured way of running the feed.
struct Variant {
    const char* name;
    DrawingPath path;
    bool capture = false;
    bool keepRecentRecords = true;
    DataTxt dataTxt = DataTxt::Scratch;
};

constexpr Variant kReal{"real", DrawingPath::Real};
constexpr Variant kRealCapturing{"real, --capture", DrawingPath::Real, true};
constexpr const char* kCaptureFile = "bench.capture";
constexpr Variant kRealWithoutRecent{"real, no recent records", DrawingPath::Real, false, false};
constexpr Variant kStraightforward{"straightforward", DrawingPath::Straightforward};
constexpr Variant kRecordingNone{"no data.txt", DrawingPath::Real, false, true, DataTxt::None};
constexpr Variant kRecordingTmpfs{"data.txt on tmpfs", DrawingPath::Real, false, true,
                                  DataTxt::Tmpfs};
constexpr Variant kRecordingDisk{"data.txt on disk", DrawingPath::Real};

// The tmpfs folder of --recording.
std::string tmpfsFolder;

struct RunResult {
    double floodSeconds = 0; // from the click to the close
    long long records = 0;
    long long repaints = 0;
    double cpuSeconds = 0;
    double simulatorCpuSeconds = 0;
    long peakKiB = 0;
    std::vector<long> residentKiB;           // sampled every second
    std::vector<long long> recordsPerSecond; // drawn in each whole second
    double closeMs = 0;                      // from when the close was due to the end of the run
    std::uintmax_t dataTxtBytes = 0;
};

bool waitForExposure(QWidget& window)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(window.windowHandle() && window.windowHandle()->isExposed())) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// One click of "Start listening" in a fresh window, closed after `duration`.
RunResult runOnce(const Variant& variant, const Simulator& simulator,
                  std::chrono::milliseconds duration)
{
    std::filesystem::remove("data.txt");
    const std::string tmpfsFile = tmpfsFolder + "/vendrik-bench-" + std::to_string(getpid());
    if (variant.dataTxt == DataTxt::None)
        std::filesystem::create_directory("data.txt");
    else if (variant.dataTxt == DataTxt::Tmpfs)
        std::filesystem::create_symlink(tmpfsFile, "data.txt");
    RunResult result;

    vendrik::MainWindow form;
    // A failure must not wait for someone to close a dialog.
    form.errorReporter().setPresenter(
        [](const QString& message) { fail("the window reported: " + message.toStdString()); });
    form.hostEdit->setText(QStringLiteral("127.0.0.1"));
    form.portSpin->setValue(simulator.port());
    form.show();
    if (!waitForExposure(form))
        fail("the window was not shown within 10 s");
    QCoreApplication::processEvents();

    // The window's own source, but for a drawing path that is not the window's: a source of the
    // same kind over that path.
    std::optional<StraightforwardWindow> straightforward;
    std::optional<WithoutRecentRecords> withoutRecent;
    std::optional<vendrik::LiveSource> ownSource;
    vendrik::LiveSource* source = &form.session().live();
    if (variant.path == DrawingPath::Straightforward)
        source = &ownSource.emplace(vendrik::FeedEnvironment{}, straightforward.emplace(form));
    else if (!variant.keepRecentRecords)
        source = &ownSource.emplace(vendrik::FeedEnvironment{}, withoutRecent.emplace(form));
    source->setCapturePath(variant.capture ? kCaptureFile : "");
    // Installed last, so it sees every paint event before a filter that takes it.
    PaintCounter paints;
    form.drawing->installEventFilter(&paints);
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    auto recordsDrawn = [&] { return static_cast<long long>(source->records()); };
    long long recordsAtSample = 0;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        result.residentKiB.push_back(residentKiB());
        result.recordsPerSecond.push_back(recordsDrawn() - recordsAtSample);
        recordsAtSample = recordsDrawn();
    });
    QTimer closer;
    closer.setTimerType(Qt::PreciseTimer);
    closer.setSingleShot(true);
    bool closed = false;
    Clock::time_point ended{};
    QObject::connect(&closer, &QTimer::timeout, [&] {
        closed = true;
        form.close();
        source->close();
        ended = Clock::now();
    });

    resetPeakResident();
    const double cpuBefore = processCpuSeconds();
    const double simulatorBefore = simulator.cpuSeconds();
    sampler.start(1000);
    const Clock::time_point start = Clock::now();
    // Timed from when the close is due, so a late pass through the events counts too.
    const Clock::time_point closeDue = start + duration;
    closer.start(duration);
    if (source == &form.session().live())
        form.listenButton->click();
    else
        source->start(form.hostEdit->text(), form.portSpin->value());
    // The run goes on from the event loop until the close ends it.
    const Clock::time_point patience = closeDue + std::chrono::seconds(10);
    while (source->runActive() && Clock::now() < patience)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const Clock::time_point returned = closed ? ended : Clock::now();
    sampler.stop();

    if (!closed)
        fail(std::string("the ") + variant.name + " run ended before the window was closed");
    result.floodSeconds = secondsBetween(start, closeDue);
    result.closeMs = secondsBetween(closeDue, returned) * 1e3;
    result.records = recordsDrawn();
    result.repaints = paints.count;
    result.cpuSeconds = processCpuSeconds() - cpuBefore;
    result.simulatorCpuSeconds = simulator.cpuSeconds() - simulatorBefore;
    result.peakKiB = peakResidentKiB();
    std::error_code error;
    const std::uintmax_t dataTxtBytes = std::filesystem::file_size("data.txt", error);
    result.dataTxtBytes = error ? 0 : dataTxtBytes;
    // Gigabytes at full speed: gone before the next run.
    std::filesystem::remove_all("data.txt");
    if (variant.dataTxt == DataTxt::Tmpfs)
        std::filesystem::remove(tmpfsFile);
    std::filesystem::remove(kCaptureFile);
    return result;
}

struct Options {
    std::string simulator = VENDRIK_SIM_PATH;
    double seconds = 10;
    std::optional<double> straightforwardSeconds;
    int closeSamples = 5;
    int rounds = 3;
    std::optional<unsigned> seed;
    std::optional<std::string> recordingTmpfs;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                fail("option " + std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--sim")
            options.simulator = value();
        else if (arg == "--seconds")
            options.seconds = std::atof(value());
        else if (arg == "--straightforward-seconds")
            options.straightforwardSeconds = std::atof(value());
        else if (arg == "--close-samples")
            options.closeSamples = std::atoi(value());
        else if (arg == "--rounds")
            options.rounds = std::atoi(value());
        else if (arg == "--seed")
            options.seed = unsigned(std::strtoul(value(), nullptr, 10));
        else if (arg == "--recording")
            options.recordingTmpfs = value();
        else
            fail("unknown option " + std::string(arg));
    }
    if (!(options.seconds > 0) ||
        (options.straightforwardSeconds && !(*options.straightforwardSeconds > 0)) ||
        options.closeSamples < 0 || options.rounds < 1)
        fail("durations must be positive and samples not negative");
    return options;
}

std::chrono::milliseconds milliseconds(double seconds)
{
    return std::chrono::milliseconds(std::llround(seconds * 1e3));
}

double mib(double kib) { return kib / 1024; }

struct PathReport {
    RunResult flood;
    double maxCloseMs = 0;
};

double recordsPerSecond(const RunResult& run) { return double(run.records) / run.floodSeconds; }
double recordsPerSecond(const PathReport& report) { return recordsPerSecond(report.flood); }

RunResult floodRun(const Variant& variant, const Simulator& simulator, double seconds)
{
    std::fprintf(stderr, "%s: %.0f s of flooding...\n", variant.name, seconds);
    RunResult run = runOnce(variant, simulator, milliseconds(seconds));
    std::fprintf(stderr,
                 "  %lld records, close took %.2f ms; records drawn second by second:", run.records,
                 run.closeMs);
    for (const long long count : run.recordsPerSecond)
        std::fprintf(stderr, " %lld", count);
    std::fprintf(stderr, "\n");
    return run;
}

// Closing at arbitrary moments: while connecting, mid-pass, during a repaint.
void sampleCloses(PathReport& report, const Variant& variant, const Simulator& simulator,
                  int closeSamples, std::mt19937& random)
{
    report.maxCloseMs = std::max(report.maxCloseMs, report.flood.closeMs);
    std::uniform_int_distribution<int> closeAfterMs(1, 1500);
    for (int i = 0; i < closeSamples; ++i) {
        const int after = closeAfterMs(random);
        const RunResult sample = runOnce(variant, simulator, std::chrono::milliseconds(after));
        std::fprintf(stderr, "  closed after %4d ms (%lld records): took %.2f ms\n", after,
                     sample.records, sample.closeMs);
        report.maxCloseMs = std::max(report.maxCloseMs, sample.closeMs);
    }
}

// The variants of the real path in turn, `rounds` times, so that a drift over the whole run (a
// warm-up, a disk that takes new gigabytes of "data.txt" more slowly) weighs on each alike.
// Each variant's row is its run of median rate.
std::vector<PathReport> compareVariants(const std::vector<Variant>& variants,
                                        const Simulator& simulator, double seconds, int rounds)
{
    std::vector<std::vector<RunResult>> runs(variants.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < variants.size(); ++i)
            runs[i].push_back(floodRun(variants[i], simulator, seconds));
    }
    std::vector<PathReport> reports;
    for (auto& variantRuns : runs) {
        std::sort(variantRuns.begin(), variantRuns.end(), [](const auto& a, const auto& b) {
            return recordsPerSecond(a) < recordsPerSecond(b);
        });
        const RunResult& median = variantRuns[variantRuns.size() / 2];
        reports.push_back({median, median.closeMs});
    }
    return reports;
}

void printRow(const char* platform, const Variant& variant, const PathReport& report)
{
    const RunResult& run = report.flood;
    const double records = double(std::max(run.records, 1LL));
    const auto& perSecond = run.recordsPerSecond;
    const auto& rss = run.residentKiB;
    std::printf(
        "| %s | %s | %.0f | %lld | %.1f | %.2f | %.2f | %.1f | %.1f / %.1f | %.2f | %.0f |\n",
        platform, variant.name, recordsPerSecond(report),
        perSecond.empty() ? 0LL : *std::min_element(perSecond.begin(), perSecond.end()),
        double(run.repaints) / run.floodSeconds, run.cpuSeconds / records * 1e6,
        run.simulatorCpuSeconds / records * 1e6, mib(double(run.peakKiB)),
        rss.empty() ? 0.0 : mib(double(rss.front())), rss.empty() ? 0.0 : mib(double(rss.back())),
        report.maxCloseMs, double(run.dataTxtBytes) / 1e6);
}

// Records per second with "data.txt" nowhere, on tmpfs and on the disk, from the same rounds.
void compareRecordings(const Simulator& simulator, double seconds, int rounds)
{
    const std::vector<Variant> variants = {kRecordingNone, kRecordingTmpfs, kRecordingDisk};
    const std::vector<PathReport> reports = compareVariants(variants, simulator, seconds, rounds);
    // Where the time goes: the viewer's processor time a record (the recording's writer thread
    // included) against the simulator's, which shares the machine.
    std::printf("| data.txt | records/s | data.txt MB | bytes/record | GB/s written | viewer CPU "
                "us/record | simulator CPU us/record |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const RunResult& run = reports[i].flood;
        const double records = double(std::max(run.records, 1LL));
        std::printf("| %s | %.0f | %.0f | %.0f | %.2f | %.3f | %.3f |\n", variants[i].name,
                    recordsPerSecond(run), double(run.dataTxtBytes) / 1e6,
                    double(run.dataTxtBytes) / records,
                    double(run.dataTxtBytes) / run.floodSeconds / 1e9,
                    run.cpuSeconds / records * 1e6, run.simulatorCpuSeconds / records * 1e6);
    }
    const double none = std::max(recordsPerSecond(reports[0]), 1e-9);
    std::printf("ratio: records per second on tmpfs / without data.txt = %.3f\n",
                recordsPerSecond(reports[1]) / none);
    std::printf("ratio: records per second on disk / without data.txt = %.3f\n",
                recordsPerSecond(reports[2]) / none);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const Options options = parseOptions(argc, argv);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // "data.txt" goes to a scratch directory.
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir::setCurrent(scratch.path()))
        fail("cannot use a scratch directory");
    const unsigned seed = options.seed.value_or(std::random_device{}());
    std::mt19937 random(seed);

    const Simulator simulator(options.simulator);
    const QString platform = QGuiApplication::platformName();
    std::fprintf(stderr, "platform %s, vendrik-sim on port %d, close sample seed %u\n",
                 qPrintable(platform), simulator.port(), seed);

    if (options.recordingTmpfs) {
        tmpfsFolder = *options.recordingTmpfs;
        compareRecordings(simulator, options.seconds, options.rounds);
        return 0;
    }
    const std::vector<PathReport> reals = compareVariants(
        {kReal, kRealCapturing, kRealWithoutRecent}, simulator, options.seconds, options.rounds);
    PathReport real = reals[0];
    sampleCloses(real, kReal, simulator, options.closeSamples, random);
    const PathReport& capturing = reals[1];
    const PathReport& withoutRecent = reals[2];
    PathReport straightforward{floodRun(kStraightforward, simulator,
                                        options.straightforwardSeconds.value_or(options.seconds)),
                               0};
    sampleCloses(straightforward, kStraightforward, simulator, options.closeSamples, random);

    std::printf("| platform | path | records/s | slowest second | repaints/s | CPU us/record | sim "
                "CPU us/record "
                "| peak MiB | RSS first / last MiB | max close ms | data.txt MB |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    printRow(qPrintable(platform), kReal, real);
    printRow(qPrintable(platform), kRealCapturing, capturing);
    printRow(qPrintable(platform), kRealWithoutRecent, withoutRecent);
    printRow(qPrintable(platform), kStraightforward, straightforward);
    const double realRate = recordsPerSecond(real);
    auto ratio = [](double a, double b) { return a / std::max(b, 1e-9); };
    std::printf("ratio %s: real / straightforward records per second = %.1f\n",
                qPrintable(platform), ratio(realRate, recordsPerSecond(straightforward)));
    std::printf("ratio %s: real with --capture / real records per second = %.3f\n",
                qPrintable(platform), ratio(recordsPerSecond(capturing), realRate));
    std::printf("ratio %s: real / real without recent records records per second = %.3f\n",
                qPrintable(platform), ratio(realRate, recordsPerSecond(withoutRecent)));
    return 0;
}
