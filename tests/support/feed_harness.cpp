// SPDX-License-Identifier: MIT
#include "support/feed_harness.h"

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "support/patience.h"

namespace vendrik::test {

namespace {

// A wait's time-out: `wait`, but no later than `deadline`.
std::chrono::milliseconds pollMs(std::optional<FeedClock::duration> wait,
                                 std::chrono::steady_clock::time_point deadline)
{
    FeedClock::duration left = deadline - std::chrono::steady_clock::now();
    if (wait)
        left = std::min(left, *wait);
    // Rounded up, so 0.4 ms left waits 1 ms instead of polling in a busy loop with 0; a deadline
    // already past gives 0, not a negative time-out.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
        std::max<FeedClock::duration>(left, FeedClock::duration::zero()));
    return ms;
}

} // namespace

FeedHarness::FeedHarness(FakeWindow& window, FeedEnvironment environment) : window_(window)
{
    if (!environment.clock)
        environment.clock = FeedClock::now;
    // The lambda shares ownership of the fake clock and reads its flag at each call, so
    // useFakeClock() takes effect although the feed is built here, before a test can call it.
    environment.clock = [clock = fakeClock_, real = std::move(environment.clock)] {
        return clock->on ? clock->now : real();
    };
    // The base is private, so the conversion is made here, inside the class; make_unique could not
    // make it from *this.
    LiveFeedObserver& observer = *this;
    feed_ = std::make_unique<LiveFeed>(std::move(environment), window_, observer);
}

void FeedHarness::run(const std::string& host, std::int32_t port)
{
    feed_->start(host, port);
    if (!driveUntil([&] { return !feed_->runActive(); }, "the run to end"))
        feed_->close();
}

bool FeedHarness::driveUntil(const std::function<bool()>& done, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "waited " << kPatience.count() << " s for " << what
                          << "; the feed stands at \"" << title() << "\"";
            return false;
        }
        step(deadline);
    }
    return true;
}

void FeedHarness::step(std::chrono::steady_clock::time_point deadline)
{
    // A wait for time begins: what happens meanwhile is the window's events.
    if (const FeedWait before = feed_->wait(); fakeClock_->on && before.fd < 0 && before.timeout)
        timeWaits.push_back(*before.timeout);
    window_.processPendingEvents();
    // A stop request stays set, so closed_ keeps later passes from closing the feed again; they go
    // on as ordinary steps.
    if (window_.stopRequested() && !closed_) {
        closed_ = true;
        feed_->close();
        return;
    }
    // Asked for again, because the events just served may have changed what the feed waits for.
    const FeedWait wait = feed_->wait();
    if (wait.fd >= 0) {
        platform::SocketToWaitFor polled[2] = {{wait.fd, wait.what == SocketWait::Writable},
                                               {window_.eventsFd()}};
        // First a look at the socket alone, without waiting: a wait is counted when nothing is
        // ready yet. The second call adds the window's events, so a posted close ends it early.
        if (platform::waitForSockets(polled, 1, {}) == 0) {
            window_.countWait(wait.what);
            platform::waitForSockets(polled, 2, pollMs(wait.timeout, deadline));
        }
    } else if (wait.timeout && fakeClock_->on) {
        // Time jumps by the whole wait: a feed that wants 2 s finds its clock 2 s on in onEvent()
        // below, with no real delay.
        fakeClock_->now += *wait.timeout;
    } else if (wait.timeout) {
        platform::SocketToWaitFor events{window_.eventsFd()};
        platform::waitForSockets(&events, 1, pollMs(wait.timeout, deadline));
    }
    feed_->onEvent();
}

} // namespace vendrik::test
