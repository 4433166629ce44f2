// SPDX-License-Identifier: MIT
#include "export/export_command.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace vendrik {

namespace {

// The request to stop, which exportLog takes by reference and polls between frames; stopSignal
// beside it only remembers which signal came, for the exit status.
std::atomic<bool> stopRequested{false};
volatile std::sig_atomic_t stopSignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopSignal(int signal)
{
    // A handler can interrupt any code, so it does nothing but these two stores: no allocation and
    // no stdio. The number goes in before the flag, so whoever sees the flag set finds the number
    // too.
    stopSignal = signal;
    stopRequested.store(true);
}

// SIGINT and SIGTERM ask the export to stop, for as long as this lives.
class StopOnSignals {
public:
    StopOnSignals()
    {
        // The zeroed flags leave out SA_RESTART, so a system call that a signal interrupts can
        // fail with EINTR; the write loop in writePng tries again when it does.
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &oldInt_);
        ::sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopOnSignals()
    {
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    struct sigaction oldInt_ = {};
    struct sigaction oldTerm_ = {};
};

// Rounds to the nearest second and never carries minutes into hours: 89.6 gives "1:30", 3725 gives
// "62:05".
std::string minutesText(double seconds)
{
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// The progress on standard error: on a terminal one line that redraws itself a few times a
// second, otherwise a plain line every few seconds (a log file or CI output stays readable).
class ProgressLine {
public:
    // last_ copies start_, which works because start_ is declared before it. The clock runs from
    // here, so the time exportLog spends opening and indexing the log counts in the rate.
    explicit ProgressLine(std::string output)
        : output_(std::move(output)), terminal_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()),
          last_(start_)
    {}

    void show(const ExportProgress& progress)
    {
        const Clock::time_point now = Clock::now();
        const bool finished = progress.frames == progress.total;
        // The last frame passes whatever the time, so the display always ends on 100 %.
        if (!finished && now - last_ < (terminal_ ? std::chrono::milliseconds(100)
                                                  : std::chrono::milliseconds(5000)))
            return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fps = seconds > 0 ? static_cast<double>(progress.frames) / seconds : 0;
        // With 50 of 200 frames done in 10 seconds the rate is 5 fps, and the 150 left take 30
        // seconds, shown as "0:30".
        const double left =
            fps > 0 ? static_cast<double>(progress.total - progress.frames) / fps : 0;
        // The total is at least 1, since exportLog refuses an empty range before it reports any
        // progress. Multiplying first keeps the integer division from giving 0, and rounding down
        // keeps 299 of 300 at 99.
        const int percent = static_cast<int>(progress.frames * 100 / progress.total);
        char figures[160];
        std::snprintf(figures, sizeof figures, "%3d %%  %zu/%zu frames  %.1f fps  %s left", percent,
                      progress.frames, progress.total, fps, minutesText(left).c_str());
        if (terminal_) {
            constexpr int kBarWidth = 24;
            // 25 percent fills 25 * 24 / 100 = 6 places and leaves 18 dots.
            const int filled = percent * kBarWidth / 100;
            const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                                    std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
            // "\r" goes back to the start of the line and "\033[K" clears what a longer text left
            // behind. No newline follows, which is why end() is needed.
            std::fprintf(stderr, "\r[%s] %s\033[K", bar.c_str(), figures);
            drawn_ = true;
        } else {
            std::fprintf(stderr, "vendrik: exporting %s: %s\n", output_.c_str(), figures);
        }
        std::fflush(stderr);
    }
    // Ends the bar's line before anything else is written.
    void end()
    {
        if (drawn_)
            std::fputs("\n", stderr);
        drawn_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::string output_;
    bool terminal_;
    Clock::time_point start_;
    Clock::time_point last_;
    bool drawn_ = false;
};

int exitStatus(const ExportOutcome& outcome, const std::string& output)
{
    for (const std::string& note : outcome.notes)
        std::fprintf(stderr, "vendrik: %s\n", note.c_str());
    switch (outcome.kind) {
    case ExportOutcome::Kind::Finished: return 0;
    case ExportOutcome::Kind::Cut:
        if (outcome.frames > 0)
            std::fprintf(stderr, "vendrik: stopped: %zu frames written to %s\n", outcome.frames,
                         output.c_str());
        else
            std::fprintf(stderr, "vendrik: stopped before the first frame: nothing written\n");
        // SIGINT stands in when no signal number was stored.
        return 128 + (stopSignal != 0 ? static_cast<int>(stopSignal) : SIGINT);
    case ExportOutcome::Kind::BadRequest:
        std::fprintf(stderr, "vendrik: %s\n", outcome.message.c_str());
        return kExportBadRequest;
    case ExportOutcome::Kind::Failed: break;
    }
    std::fprintf(stderr, "vendrik: %s\n", outcome.message.c_str());
    return kExportFailed;
}

} // namespace

int runExportCommand(const ExportRequest& request)
{
    // Declared first, so the handlers are in place before the log is opened and go only after the
    // status is worked out.
    const StopOnSignals stopOnSignals;
    ProgressLine line(request.output);
    const ExportOutcome outcome = exportLog(
        request, stopRequested, [&](const ExportProgress& progress) { line.show(progress); });
    // exitStatus writes to standard error as well, and without this its first message would run on
    // from the bar.
    line.end();
    return exitStatus(outcome, request.output);
}

// No handlers are installed here, so SIGINT and SIGTERM keep the action they had.
int runScreenshotCommand(const std::string& log, float frame, const std::string& output,
                         const View& view, bool memory)
{
    return exitStatus(saveScreenshot(log, frame, output, view, memory), output);
}

} // namespace vendrik
