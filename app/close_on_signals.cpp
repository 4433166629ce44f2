#include "close_on_signals.h"

#include <QApplication>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace vendrik {

namespace {

constexpr int kClosingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The one thing the handler may touch; set while a CloseOnSignals lives.
volatile std::sig_atomic_t signalPipe = -1;

extern "C" void onClosingSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up: nothing is lost by a failed write.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &byte, 1);
    errno = saved;
}

} // namespace

CloseOnSignals::CloseOnSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // signals then end the process as they would without us
    readEnd_.reset(ends[0]);
    writeEnd_.reset(ends[1]);
    signalPipe = writeEnd_.get();

    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char drained[64];
        while (::read(readEnd_.get(), drained, sizeof drained) > 0) {}
        QApplication::closeAllWindows();
    });

    struct sigaction action {};
    action.sa_handler = onClosingSignal;
    sigemptyset(&action.sa_mask);
    // The handler stays: a second signal while the first one's close is under way must not end
    // the process before "data.txt" is complete.
    action.sa_flags = SA_RESTART;
    for (const int signal : kClosingSignals)
        ::sigaction(signal, &action, nullptr);
}

CloseOnSignals::~CloseOnSignals()
{
    // The window is closed and the process on its way out: a late signal has nothing left to
    // close, and must not end the process with its own status.
    for (const int signal : kClosingSignals)
        std::signal(signal, SIG_IGN);
    signalPipe = -1;
}

} // namespace vendrik
