// SPDX-License-Identifier: MIT
#include "support/fake_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "support/patience.h"

namespace vendrik::test {

FakeWindow::FakeWindow()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe2 failed: ") + std::strerror(errno));
    eventsIn_.reset(ends[0]);
    eventsOut_.reset(ends[1]);
}

FakeWindow::FakeWindow(LiveFeedState& feedState) : FakeWindow() { sharedFeedState_ = &feedState; }

LiveFeedState& FakeWindow::feedState()
{
    return sharedFeedState_ ? *sharedFeedState_ : ownFeedState_;
}

void FakeWindow::serveEvents()
{
    char posted[64];
    while (::read(eventsIn_.get(), posted, sizeof posted) > 0)
        stopRequested_ = true; // the only event posted is the close box
}

void FakeWindow::processPendingEvents()
{
    ++eventPasses_;
    if (onEvents)
        onEvents(eventPasses_);
    serveEvents();
}

void FakeWindow::tick()
{
    playbackTick(*this);
    serveContinuations();
}

bool FakeWindow::step(std::size_t tick)
{
    const bool shown = showTick(*this, tick);
    serveContinuations();
    return shown;
}

void FakeWindow::serveContinuations()
{
    while (std::exchange(continuationAsked_, false)) {
        ++slicePasses_;
        if (betweenSlices)
            betweenSlices(slicePasses_);
        serveEvents();
        continueTick(*this);
    }
}

bool FakeWindow::waitForSocket(int fd, SocketWait what, const std::function<void()>& beforeBlocking)
{
    {
        const std::lock_guard lock(waits_->mutex);
        ++waits_->counts[static_cast<int>(what)];
    }
    waits_->changed.notify_all();
    if (what == SocketWait::Readable)
        canvas_.setReadableWaits(waits(SocketWait::Readable));
    pollfd polled[2] = {{fd, short(what == SocketWait::Readable ? POLLIN : POLLOUT), 0},
                        {eventsIn_.get(), POLLIN, 0}};
    if (beforeBlocking && ::poll(polled, 1, 0) == 0)
        beforeBlocking();
    // No time-out: the wait ends on the socket or on a posted event, as the real window's does.
    while (::poll(polled, 2, -1) < 0 && errno == EINTR) {}
    serveEvents();
    return polled[0].revents != 0;
}

void FakeWindow::waitFor(FeedClock::duration delay)
{
    timeWaits.push_back(delay);
    processPendingEvents(); // what happens while the time passes
    if (fakeNow_) {
        *fakeNow_ += delay;
        return;
    }
    pollfd events{eventsIn_.get(), POLLIN, 0};
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    ::poll(&events, 1, static_cast<int>(std::min<decltype(ms)>(ms, 60'000)));
    serveEvents();
}

void FakeWindow::useFakeClock()
{
    fakeNow_ = std::make_shared<FeedClock::time_point>();
    feedState().clock = [now = fakeNow_] { return *now; };
}

void FakeWindow::postClose()
{
    const char event = 'c';
    if (::write(eventsOut_.get(), &event, 1) != 1)
        throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
}

bool FakeWindow::awaitWaits(SocketWait what, int count)
{
    std::unique_lock lock(waits_->mutex);
    return waits_->changed.wait_for(
        lock, kPatience, [&] { return waits_->counts[static_cast<int>(what)] >= count; });
}

int FakeWindow::waits(SocketWait what) const
{
    const std::lock_guard lock(waits_->mutex);
    return waits_->counts[static_cast<int>(what)];
}

} // namespace vendrik::test
