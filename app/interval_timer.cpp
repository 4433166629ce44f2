// SPDX-License-Identifier: MIT
#include "interval_timer.h"

#include <algorithm>
#include <limits>

namespace vendrik {

// Runs a period as a chain of single-shot timer pieces. A setter that changes something goes
// through restart(), which drops the running period; each timeout then arms the next piece or,
// with nothing left, a new period.
IntervalTimer::IntervalTimer(std::function<void()> onTimer, std::uint32_t interval)
    : onTimer_(std::move(onTimer)), interval_(interval)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { onPieceElapsed(); });
}

void IntervalTimer::setEnabled(bool on)
{
    if (on == enabled_)
        return;
    enabled_ = on;
    restart();
}

void IntervalTimer::setInterval(std::uint32_t ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    restart();
}

void IntervalTimer::setBackToBack(bool on)
{
    if (on == backToBack_)
        return;
    backToBack_ = on;
    restart();
}

std::int64_t IntervalTimer::remainingTimeMs() const
{
    if (!timer_.isActive())
        return -1;
    return std::int64_t(timer_.remainingTime()) + remaining_;
}

void IntervalTimer::restart()
{
    timer_.stop();
    remaining_ = backToBack_ ? 0 : interval_;
    // Without this test, interval 0 would arm zero-length pieces and fire just as back-to-back
    // does.
    if (enabled_ && (interval_ != 0 || backToBack_))
        armNextPiece();
}

void IntervalTimer::armNextPiece()
{
    constexpr std::uint32_t kLongestPiece = std::numeric_limits<int>::max();
    const std::uint32_t piece = std::min(remaining_, kLongestPiece);
    // Interval 3000000000 runs 2147483647 first and leaves 852516353 for the second piece, whose
    // timeout finds 0.
    remaining_ -= piece;
    timer_.start(int(piece));
}

void IntervalTimer::onPieceElapsed()
{
    if (remaining_ == 0) {
        // The next period starts now, before the handler runs, so a slow handler does not
        // stretch the rhythm.
        remaining_ = backToBack_ ? 0 : interval_;
        armNextPiece();
        // Called last, so that a handler turning the timer off stops the piece just armed.
        onTimer_();
        return;
    }
    armNextPiece();
}

} // namespace vendrik
