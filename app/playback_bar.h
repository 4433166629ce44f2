// SPDX-License-Identifier: MIT
#pragma once

#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace vendrik {

class CapturePlayback;
class Session;
class TickIndex;

// The track over a log's ticks: its value is the tick shown, counted from 1, up to the ticks
// indexed so far. A click on the track goes straight to the tick under the pointer, hovering
// tells which tick and frame lie there, and a strip under the track tells how much of the log
// is indexed while that goes on.
class TickScrubber final : public QSlider {
    Q_OBJECT

public:
    explicit TickScrubber(QWidget* parent = nullptr);

    // The index hovering reads, and how far indexing has got (none: done).
    void setIndex(const TickIndex* index, std::optional<int> indexingPercent);
    // A capture instead: its chunks are the ticks, and hovering tells when each came.
    void setCapture(const CapturePlayback* capture) { capture_ = capture; }
    // The tick under a point of the track, from 1.
    int tickAt(QPoint point) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const TickIndex* index_ = nullptr;
    const CapturePlayback* capture_ = nullptr;
    std::optional<int> indexingPercent_;
};

// The bar under the text box: with a log, its step and play buttons, the scrubber, the frame,
// the speed and the loop; with a live run, where it comes from and how it stands. A view of the
// session: it shows what the session tells and hands what the user does to its slots.
class PlaybackBar final : public QWidget {
    Q_OBJECT

public:
    // `goToFrame`: the window's own way of going to a frame typed in, telling why it cannot.
    PlaybackBar(Session& session, std::function<void(const QString&)> goToFrame,
                QWidget* parent = nullptr);

    // Reads the session again.
    void refresh();

    QToolButton* stepBackButton;
    QToolButton* playPauseButton;
    QToolButton* stepForwardButton;
    TickScrubber* scrubber;
    QLineEdit* frameEdit;
    QToolButton* speedButton;
    QToolButton* loopButton;
    QLabel* liveLabel;
    QLabel* endpointLabel;
    QToolButton* stopButton;
    QLabel* captureLabel;
    QLabel* reconnectLabel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* speedMenu();
    void scrubbed(int value);
    void showScrubbed();

    Session& session_;
    QWidget* logPart_;
    QWidget* livePart_;
    bool refreshing_ = false;
    // A drag shows the ticks it passes as fast as they can be shown: the latest one wanted
    // goes next.
    std::optional<int> wanted_;
    QTimer refreshTimer_;
};

} // namespace vendrik
