// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

#include "feed/live_feed.h"

class QSocketNotifier;

namespace vendrik {

// The live feed driven by the window's event loop: a socket notifier on what it waits for and a
// timer for its deadline; every call into it returns at once. What the feed tells comes out as
// signals.
class LiveSource final : public QObject, private LiveFeedObserver {
    Q_OBJECT

public:
    LiveSource(FeedEnvironment environment, ViewerWindow& viewer, QObject* parent = nullptr);
    ~LiveSource() override;

    FeedStatus status() const { return feed_.status(); }
    std::uint64_t records() const { return feed_.records(); }
    bool runActive() const { return feed_.runActive(); }
    FeedClock::time_point now() const { return feed_.now(); }
    void setCapturePath(const std::string& path) { feed_.setCapturePath(path); }
    const std::string& capturePath() const { return feed_.capturePath(); }

public slots:
    void start(const QString& host, int port);
    void stop();
    void setReconnect(bool on);
    // The window closes: the run ends, "data.txt" is complete, and no run starts after.
    void close();

signals:
    void statusChanged();
    void failed(const QString& message);

private:
    void feedStatusChanged() override;
    void feedFailed(const std::string& message) override;
    void serve();
    // Points the notifier and the timer at what the feed waits for now.
    void follow();

    LiveFeed feed_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer deadline_;
    bool statusChanged_ = false; // the socket may be another one with the same number
};

} // namespace vendrik
