// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "feed/live_feed.h"
#include "support/fake_window.h"

namespace vendrik::test {

// A live feed in a FakeWindow, driven as the window's event loop drives it: between its steps
// the window's pending events are served (a posted close closes the feed), and each step waits
// with poll() for what the feed waits for, bounded, then lets the feed go on. Every wait for
// data that finds none is counted in the window (FakeWindow::awaitWaits).
class FeedHarness final : private LiveFeedObserver {
public:
    explicit FeedHarness(FakeWindow& window, FeedEnvironment environment = {});

    LiveFeed& feed() { return *feed_; }
    FeedStatus status() const { return feed_->status(); }
    std::string title() const { return feedStatusText(feed_->status()); }

    // A run to its end: started, then driven until none is active. A run still active after
    // kPatience fails the test and is closed.
    void run(const std::string& host, std::int32_t port);
    // Drives the feed until `done` holds; false, with a failure naming `what`, after kPatience.
    bool driveUntil(const std::function<bool()>& done, const std::string& what);

    // The feed's clock becomes one that only the waits between connections move: each passes
    // at once, and is kept in `timeWaits`.
    void useFakeClock() { fakeClock_->on = true; }
    std::vector<FeedClock::duration> timeWaits;

    std::vector<std::string> failures; // told by the feed, for the user

private:
    struct FakeClock {
        bool on = false;
        FeedClock::time_point now{};
    };

    // One pass of the loop; no wait in it lasts beyond `deadline`.
    void step(std::chrono::steady_clock::time_point deadline);
    void feedStatusChanged() override {}
    void feedFailed(const std::string& message) override { failures.push_back(message); }

    FakeWindow& window_;
    std::shared_ptr<FakeClock> fakeClock_ = std::make_shared<FakeClock>();
    std::unique_ptr<LiveFeed> feed_;
    bool closed_ = false;
};

} // namespace vendrik::test
