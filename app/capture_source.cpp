// SPDX-License-Identifier: MIT
#include "capture_source.h"

#include <algorithm>
#include <chrono>

namespace vendrik {

// Plays one capture at a time from the Qt event loop, driven by a single-shot timer. Opening,
// closing, acting on and serving the playback each lead to follow(), which sets the timer again
// from the playback's next due time; a change made without it would leave the timer on an old
// time. What the playback reports arrives through the observer overrides and leaves as signals.
CaptureSource::CaptureSource(FeedEnvironment environment, ViewerWindow& viewer, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), viewer_(viewer)
{
    if (!environment_.clock)
        environment_.clock = FeedClock::now;
    due_.setSingleShot(true);
    due_.setTimerType(Qt::PreciseTimer);
    connect(&due_, &QTimer::timeout, this, &CaptureSource::serve);
}

CaptureSource::~CaptureSource() = default;

void CaptureSource::open(const std::string& path, bool recordData, double speed, bool loop)
{
    // The old one goes first: it may still be writing "data.txt".
    playback_.reset();
    CapturePlaybackObserver& observer = *this;
    playback_ =
        std::make_unique<CapturePlayback>(path, environment_, viewer_, observer, recordData);
    playback_->setSpeed(speed);
    playback_->setLoop(loop);
    playback_->play();
    follow();
    emit changed();
}

void CaptureSource::close()
{
    if (!playback_)
        return;
    playback_.reset();
    follow();
    emit changed();
}

void CaptureSource::act(const std::function<void(CapturePlayback&)>& action)
{
    if (!playback_)
        return;
    action(*playback_);
    follow();
}

void CaptureSource::serve()
{
    if (!playback_)
        return;
    // onEvent() can run without moving the position, so the two are compared. playing() is asked
    // after the call, so a step that ends the playing emits nothing here.
    const std::optional<std::uint64_t> before = playback_->position();
    playback_->onEvent();
    if (playing() && playback_->position() != before)
        emit shownPlaying();
    follow();
}

void CaptureSource::follow()
{
    const std::optional<FeedClock::time_point> due = playback_ ? playback_->due() : std::nullopt;
    if (!due) {
        due_.stop();
        return;
    }
    // An overdue time waits zero, not a negative span. Rounding up keeps the timer from asking too
    // early: 1.2 ms becomes 2 ms.
    const auto wait = std::max(FeedClock::duration::zero(), *due - environment_.clock());
    due_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

void CaptureSource::capturePlaybackChanged() { emit changed(); }

void CaptureSource::captureRecordFailed(const std::string& message)
{
    emit failed(QString::fromUtf8(message.data(), qsizetype(message.size())));
}

} // namespace vendrik
