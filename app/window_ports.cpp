// SPDX-License-Identifier: MIT
#include "window_ports.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>

#include "error_reporter.h"
#include "interval_timer.h"
#include "memo_box.h"
#include "surface_view.h"
#include "unit1.h"

namespace vendrik {

namespace {

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

WindowPorts::WindowPorts(TForm1& form)
    : form_(form), decimalSeparator_(QLocale::system().decimalPoint().toStdString())
{}

Canvas& WindowPorts::canvas() { return form_.Image1->canvas(); }

const View& WindowPorts::view() const { return form_.Image1->view(); }

RecentRecords* WindowPorts::recentRecords() { return &form_.Image1->recentRecords(); }

bool WindowPorts::memoryOn() const { return form_.kreslitStopu->isChecked(); }

void WindowPorts::processPendingEvents()
{
    // A pass through the event dispatcher costs a system call, about 2 us here, more than
    // drawing a record. Records come far faster than anyone can click, so events are served at
    // most every half millisecond: a delay nobody can notice, and the loops that call this
    // serve events anyway when they wait or end.
    constexpr auto kSpacing = std::chrono::microseconds(500);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastEventPass_ < kSpacing)
        return;
    lastEventPass_ = now;
    QCoreApplication::processEvents();
}

bool WindowPorts::waitForSocket(int fd, SocketWait what,
                                const std::function<void()>& beforeBlocking)
{
    // While records flow the socket is nearly always ready: a look first saves setting up a
    // notifier and a pass through the dispatcher for every receive. Events are still served,
    // at the same pace as between records.
    pollfd polled{fd, what == SocketWait::Readable ? short(POLLIN) : short(POLLOUT), 0};
    if (::poll(&polled, 1, 0) == 1) {
        processPendingEvents();
        return true;
    }
    if (beforeBlocking)
        beforeBlocking();
    QSocketNotifier notifier(fd, what == SocketWait::Readable ? QSocketNotifier::Read
                                                              : QSocketNotifier::Write);
    bool ready = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        ready = true;
        notifier.setEnabled(false);
    });
    // Sleeps until the socket or the window has something to do.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ready;
}

void WindowPorts::waitFor(FeedClock::duration delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [] {});
    timer.start(std::chrono::ceil<std::chrono::milliseconds>(delay));
    // Sleeps until the time is up or the window has something to do.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool WindowPorts::stopRequested() const { return vendrik::stopRequested; }

LiveFeedState& WindowPorts::feedState() { return liveFeed; }

PlaybackTimer& WindowPorts::timer() { return *form_.Timer1; }

void WindowPorts::addMemoLine(std::string_view line) { form_.Memo1->addLine(line); }

PlaybackState& WindowPorts::playbackState() { return playback; }

void WindowPorts::continueSoon()
{
    // Behind the events already waiting: a long tick leaves the window answering between slices.
    QTimer::singleShot(0, &form_, [form = &form_] { form->continuePlaybackTick(); });
}

void WindowPorts::showMessage(std::string_view message)
{
    ErrorReporter::instance().report(fromUtf8(message));
}

} // namespace vendrik
