// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "feed/capture_playback.h"

namespace vendrik {

// A capture played from the window's event loop: a timer on when the playback has work next;
// every call into it returns at once. What the playback tells comes out as signals.
class CaptureSource final : public QObject, private CapturePlaybackObserver {
    Q_OBJECT

public:
    CaptureSource(FeedEnvironment environment, ViewerWindow& viewer, QObject* parent = nullptr);
    ~CaptureSource() override;

    // Opens `path` in place of the capture open before and plays it.
    void open(const std::string& path, bool recordData, double speed, bool loop);
    // Nothing is open after.
    void close();
    // The capture open, or none.
    const CapturePlayback* playback() const { return playback_.get(); }
    bool playing() const
    {
        return playback_ && playback_->state() == CapturePlaybackState::Playing;
    }
    // Runs `action` on the capture open, if any, and follows what it has to do next.
    void act(const std::function<void(CapturePlayback&)>& action);

signals:
    void changed();
    // Chunks were shown while playing: the position moved on at the playing pace.
    void shownPlaying();
    void failed(const QString& message);

private:
    void capturePlaybackChanged() override;
    void captureRecordFailed(const std::string& message) override;
    void serve();
    // Points the timer at when the playback has work next.
    void follow();

    FeedEnvironment environment_;
    ViewerWindow& viewer_;
    std::unique_ptr<CapturePlayback> playback_;
    QTimer due_;
};

} // namespace vendrik
