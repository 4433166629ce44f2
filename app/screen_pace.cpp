// SPDX-License-Identifier: MIT
#include "screen_pace.h"

#include <QAbstractEventDispatcher>

namespace vendrik {

// Gathers changes and calls the given function for them at a limited rate, when the event loop is
// about to wait or when the timer fires, whichever comes first.
ScreenPace::ScreenPace(std::function<void()> showChanges, std::function<Clock::time_point()> now)
    : show_(std::move(showChanges)), now_(std::move(now))
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { show(); });
    // Also the passes of nested loops (a dialog's, the live feed's waits) end here.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &timer_, [this] { passEnded(); });
}

void ScreenPace::changed()
{
    // The first change sets the time; later ones join it.
    if (due_)
        return;
    const Clock::time_point now = now_();
    if (!lastShown_ || now - *lastShown_ >= kPeriod) {
        due_ = now;
        // Unless the pass ends first.
        timer_.start(kPeriod);
        return;
    }
    due_ = *lastShown_ + kPeriod;
    // Rounded up so as not to fire early: 2.3 ms left waits 3 ms.
    timer_.start(std::chrono::ceil<std::chrono::milliseconds>(*due_ - now));
}

void ScreenPace::passEnded()
{
    if (due_ && now_() >= *due_)
        show();
}

void ScreenPace::showNow()
{
    if (due_)
        show();
}

void ScreenPace::show()
{
    timer_.stop();
    // Cleared before the call, so a change made during it is pending anew.
    due_.reset();
    lastShown_ = now_();
    show_();
}

} // namespace vendrik
