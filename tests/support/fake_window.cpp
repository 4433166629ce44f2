// SPDX-License-Identifier: MIT
#include "support/fake_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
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

void FakeWindow::countWait(SocketWait what)
{
    {
        const std::lock_guard lock(waits_->mutex);
        ++waits_->counts[static_cast<int>(what)];
    }
    waits_->changed.notify_all();
    if (what == SocketWait::Readable)
        canvas_.setReadableWaits(waits(SocketWait::Readable));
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
