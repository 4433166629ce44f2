// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "feed/connection.h"
#include "platform/socket.h"
#include "playback/playback.h"
#include "robot/recent_records.h"
#include "robot/roster.h"
#include "support/fake_timer.h"
#include "support/recording_canvas.h"

namespace vendrik::test {

// The window as the live feed and the playback tick see it, with state of its own. It draws on
// a RecordingCanvas and takes "window events" posted from other threads through a pipe, as the
// real window takes the close box; a FeedHarness drives a live feed in it. A fresh one can be
// move-assigned over a used one.
class FakeWindow final : public PlaybackWindow {
public:
    FakeWindow();
    FakeWindow(FakeWindow&&) noexcept = default;
    FakeWindow& operator=(FakeWindow&&) noexcept = default;
    ~FakeWindow() = default;

    Canvas& canvas() override { return canvas_; }
    const View& view() const override { return viewInUse; }
    RecentRecords* recentRecords() override { return &recent; }
    Roster* roster() override { return rosterInUse; }
    bool memoryOn() const override { return memory; }
    // One pass of the window's event loop: `onEvents`, then the posted events.
    void processPendingEvents();

    bool stopRequested() const override { return stopRequested_; }

    PlaybackTimer& timer() override { return timer1; }
    void addMemoLine(std::string_view line) override { memo.emplace_back(line); }
    std::string_view decimalSeparator() const override { return separator; }
    void showMessage(std::string_view message) override { messages.emplace_back(message); }
    PlaybackState& playbackState() override { return playbackState_; }
    void continueSoon() override { continuationAsked_ = true; }

    // A timer event, then the event loop as far as the tick asks for it: its later slices, each
    // after `betweenSlices`, until the tick ends. Floating-point errors pass through.
    void tick();
    // A step to `tick` (showTick), its slices served as tick() serves them.
    bool step(std::size_t tick);
    // Serves the continuations the tick has asked for, until it asks for none.
    void serveContinuations();
    // What the events between two slices of a tick do: runs before the n-th later slice (n from
    // 1, counted over the window's life).
    std::function<void(int n)> betweenSlices;

    // From any thread: the window is closed the next time it serves its events.
    void postClose();
    // Readable once an event is posted.
    platform::NativeSocket eventsFd() const { return events_.readable(); }
    // A live feed begins to wait for `what`: it has done all it could until then.
    void countWait(SocketWait what);
    // From any thread: true once `count` waits for `what` have begun (false after kPatience).
    bool awaitWaits(SocketWait what, int count);
    // The waits for `what` begun so far.
    int waits(SocketWait what) const;

    const RecordingCanvas& recording() const { return canvas_; }
    RecordingCanvas& recording() { return canvas_; }

    bool memory = false; // the "Memory on" check box
    // What the pending events do: runs first at the n-th pass through them (n from 1). A live
    // feed's harness passes through them between its steps, a tick before every record it reads.
    std::function<void(int n)> onEvents;
    FakeTimer timer1;
    std::vector<std::string> memo; // Memo1's lines
    std::string separator = ".";
    std::vector<std::string> messages; // told to the user
    View viewInUse;
    RecentRecords recent;
    Roster* rosterInUse = nullptr; // none unless a test lists robots

private:
    struct Waits {
        mutable std::mutex mutex;
        std::condition_variable changed;
        int counts[2] = {0, 0};
    };

    void serveEvents();

    RecordingCanvas canvas_;
    bool stopRequested_ = false;
    PlaybackState playbackState_;
    int eventPasses_ = 0;
    int slicePasses_ = 0;
    bool continuationAsked_ = false;
    platform::WakeUp events_; // the posted events
    std::unique_ptr<Waits> waits_ = std::make_unique<Waits>();
};

} // namespace vendrik::test
