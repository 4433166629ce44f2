// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "playback/playback.h"
#include "robot/pixel_canvas.h"
#include "robot/recent_records.h"
#include "support/fake_timer.h"

namespace vendrik {

// The library's view of a window: a real pixel surface, a text box that keeps its last lines.
class BenchWindow final : public PlaybackWindow {
public:
    BenchWindow() : canvas_(1008, 720) {}

    Canvas& canvas() override { return canvas_; }
    const View& view() const override { return view_; }
    RecentRecords* recentRecords() override { return &recent_; }
    bool memoryOn() const override { return false; }
    bool stopRequested() const override { return false; }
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
    // A timer event and the tick's later slices, as the window's event loop runs them.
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

    std::size_t lines() const { return lines_; }

private:
    void finishTick()
    {
        while (continuationAsked_) {
            continuationAsked_ = false;
            continueTick(*this);
        }
    }

    PixelCanvas canvas_;
    View view_;
    RecentRecords recent_;
    test::FakeTimer timer_;
    PlaybackState state_;
    std::array<std::string, 1000> memo_;
    std::size_t next_ = 0;
    std::size_t lines_ = 0;
    bool continuationAsked_ = false;
};

} // namespace vendrik
