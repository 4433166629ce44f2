// SPDX-License-Identifier: MIT
#include "support/fake_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/patience.h"

namespace vendrik::test {

FakeWindow::FakeWindow()
{
    if (!events_.valid())
        throw std::runtime_error(std::string("no wake-up: ") + std::strerror(errno));
}

void FakeWindow::serveEvents()
{
    if (events_.drain())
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
    // The flag is cleared before the slice runs, so a request made by continueTick sets it afresh
    // and gives another pass; cleared afterwards, that request would be lost and the tick left
    // half done.
    while (std::exchange(continuationAsked_, false)) {
        ++slicePasses_;
        if (betweenSlices)
            betweenSlices(slicePasses_);
        serveEvents();
        continueTick(*this);
    }
}

void FakeWindow::countWait(SocketWait what)
{
    {
        // The inner scope ends this lock before waits() below takes the same mutex, which is not
        // recursive and would deadlock.
        const std::lock_guard lock(waits_->mutex);
        ++waits_->counts[static_cast<int>(what)];
    }
    waits_->changed.notify_all();
    if (what == SocketWait::Readable)
        canvas_.setReadableWaits(waits(SocketWait::Readable));
}

void FakeWindow::postClose() { events_.signal(); }

bool FakeWindow::awaitWaits(SocketWait what, int count)
{
    std::unique_lock lock(waits_->mutex);
    // The predicate is tested before the thread sleeps and compares with >=, so waits counted
    // before this call suffice: with 3 counted, a count of 2 returns true at once.
    return waits_->changed.wait_for(
        lock, kPatience, [&] { return waits_->counts[static_cast<int>(what)] >= count; });
}

int FakeWindow::waits(SocketWait what) const
{
    const std::lock_guard lock(waits_->mutex);
    return waits_->counts[static_cast<int>(what)];
}

} // namespace vendrik::test
