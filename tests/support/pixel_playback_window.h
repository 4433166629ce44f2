// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "playback/playback.h"
#include "robot/recent_records.h"
#include "support/fake_timer.h"
#include "support/pixel_window.h"

namespace vendrik::test {

// A window that draws pixels and plays logs, its ticks run to their end as the window's event
// loop runs them. It keeps the recent records, as the real window does; its text box keeps only
// its last lines and counts them; messages are dropped.
class PixelPlaybackWindow final : public CanvasWindow<PlaybackWindow> {
public:
    PixelPlaybackWindow() : CanvasWindow(pixels) { recentInUse = &recent; }
    PixelPlaybackWindow(const PixelPlaybackWindow&) = delete;
    PixelPlaybackWindow& operator=(const PixelPlaybackWindow&) = delete;

    PlaybackTimer& timer() override { return timer_; }
    void addMemoLine(std::string_view line) override
    {
        memo_[next_].assign(line);
        next_ = (next_ + 1) % memo_.size();
        ++lines_;
    }
    std::string_view decimalSeparator() const override { return "."; }
    void showMessage(std::string_view) override {}
    PlaybackState& playbackState() override { return state_; }
    void continueSoon() override { continuationAsked_ = true; }

    // A timer event and the tick's later slices.
    void tick()
    {
        playbackTick(*this);
        finishTick();
    }
    // A step to `tick`, its slices run to the end.
    bool step(std::size_t tick)
    {
        const bool shown = showTick(*this, tick);
        finishTick();
        return shown;
    }
    // A fresh state for the next play, as a first "play" after start-up finds it.
    void resetState() { state_ = PlaybackState{}; }
    // The lines the text box has been given.
    std::size_t lines() const { return lines_; }

    PixelCanvas pixels{kSurfaceWidth, kSurfaceHeight};
    RecentRecords recent;

private:
    void finishTick()
    {
        while (continuationAsked_) {
            continuationAsked_ = false;
            continueTick(*this);
        }
    }

    FakeTimer timer_;
    PlaybackState state_;
    std::array<std::string, 1000> memo_;
    std::size_t next_ = 0;
    std::size_t lines_ = 0;
    bool continuationAsked_ = false;
};

} // namespace vendrik::test
