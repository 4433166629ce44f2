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

#include "common/unique_fd.h"
#include "feed/live_feed.h"
#include "playback/playback.h"
#include "robot/recent_records.h"
#include "support/fake_timer.h"
#include "support/recording_canvas.h"

namespace vendrik::test {

// The window as the live feed and the playback tick see it, with state of its own. It draws on
// a RecordingCanvas, waits for sockets with poll(), and takes "window events" posted from other
// threads through a pipe, as the real window takes the close box. A fresh one can be
// move-assigned over a used one.
class FakeWindow final : public FeedWindow, public PlaybackWindow {
public:
    FakeWindow();
    // Runs share `feedState` with other windows made so, as the real window's runs share theirs.
    explicit FakeWindow(LiveFeedState& feedState);
    FakeWindow(FakeWindow&&) noexcept = default;
    FakeWindow& operator=(FakeWindow&&) noexcept = default;
    ~FakeWindow() = default;

    Canvas& canvas() override { return canvas_; }
    const View& view() const override { return viewInUse; }
    RecentRecords* recentRecords() override { return &recent; }
    bool memoryOn() const override { return memory; }
    void processPendingEvents() override;

    bool waitForSocket(int fd, SocketWait what,
                       const std::function<void()>& beforeBlocking) override;
    void waitFor(FeedClock::duration delay) override;
    bool stopRequested() const override { return stopRequested_; }
    LiveFeedState& feedState() override;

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
    // From any thread: true once `count` waits for `what` have begun (false after kPatience).
    bool awaitWaits(SocketWait what, int count);
    // The waits for `what` begun so far.
    int waits(SocketWait what) const;

    const RecordingCanvas& recording() const { return canvas_; }

    // The feed's clock becomes one that only the waits between connections move: each passes at
    // once. Every wait is kept in `timeWaits`, and serves the pending events as it begins.
    void useFakeClock();
    std::vector<FeedClock::duration> timeWaits;

    bool memory = false; // the "Memory on" check box
    // What the pending events do: runs first at the n-th pass through them (n from 1). A live
    // run passes through them after every record it draws, a tick before every record it reads.
    std::function<void(int n)> onEvents;
    FakeTimer timer1;
    std::vector<std::string> memo; // Memo1's lines
    std::string separator = ".";
    std::vector<std::string> messages; // told to the user
    View viewInUse;
    RecentRecords recent;

private:
    struct Waits {
        mutable std::mutex mutex;
        std::condition_variable changed;
        int counts[2] = {0, 0};
    };

    void serveEvents();

    RecordingCanvas canvas_;
    bool stopRequested_ = false;
    LiveFeedState ownFeedState_;
    LiveFeedState* sharedFeedState_ = nullptr;
    PlaybackState playbackState_;
    int eventPasses_ = 0;
    int slicePasses_ = 0;
    bool continuationAsked_ = false;
    std::shared_ptr<FeedClock::time_point> fakeNow_;
    UniqueFd eventsIn_;  // read end of the posted events
    UniqueFd eventsOut_; // write end
    std::unique_ptr<Waits> waits_ = std::make_unique<Waits>();
};

} // namespace vendrik::test
