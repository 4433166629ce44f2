// SPDX-License-Identifier: MIT
#pragma once

#include <QTimer>

#include <cstdint>
#include <functional>

#include "playback/playback_timer.h"

namespace vendrik {

// The playback timer: an unsigned 32-bit interval in milliseconds on top of QTimer.
// Interval 0 counts as on but fires nothing; setting a value the timer already has changes
// nothing; a new value starts a full new period. Periods longer than QTimer takes are run
// in pieces.
class IntervalTimer final : public PlaybackTimer {
public:
    IntervalTimer(std::function<void()> onTimer, std::uint32_t interval);

    bool enabled() const override { return enabled_; }
    void setEnabled(bool on) override;
    std::uint32_t interval() const override { return interval_; }
    void setInterval(std::uint32_t ms) override;
    // "As fast as it goes": while on, a period ends as soon as the events pending are served,
    // whatever the interval, which is kept for when it is turned off.
    void setBackToBack(bool on);
    bool backToBack() const override { return backToBack_; }
    // Milliseconds until the running period ends, or -1 when no period runs.
    std::int64_t remainingTimeMs() const;

private:
    void restart();
    void armNextPiece();
    void onPieceElapsed();

    std::function<void()> onTimer_;
    bool enabled_ = false;
    bool backToBack_ = false;
    std::uint32_t interval_;
    std::uint32_t remaining_ = 0; // of the running period, after the running piece
    QTimer timer_;
};

} // namespace vendrik
