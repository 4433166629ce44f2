// SPDX-License-Identifier: MIT
#include "playback_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QToolTip>

#include <filesystem>
#include <string>

#include "capture_source.h"
#include "common/scoped_flag.h"
#include "common/speed.h"
#include "common/visible_text.h"
#include "feed/live_feed.h"
#include "live_source.h"
#include "playback/echo.h"
#include "playback/playback.h"
#include "session.h"
#include "window_title.h"

namespace vendrik {

namespace {

// Steers the playing of a log or capture from one row of controls and shows the state of a live
// feed in another. What the user does goes to the session; the session's changed signal and a
// timer call refresh(), which copies the session's state back into the controls. While refresh()
// writes, refreshing_ is set, so its own changes to the scrubber and the loop button aren't taken
// for the user's. Slider values count from 1, the session's ticks and chunks from 0, so one is
// added or taken off wherever a number crosses over.
QToolButton* makeToolButton(QWidget* parent, const QString& name, const QString& tip,
                            QStyle::StandardPixmap icon)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setText(name);
    button->setToolTip(tip);
    button->setAccessibleName(name);
    button->setAccessibleDescription(tip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// A frame number as the title writes it: as the echo does, with "." as the title is English.
QString frameText(float frame)
{
    std::string text;
    appendEchoNumber(text, frame, ".");
    return QString::fromStdString(text);
}

// What the position field tells and takes: a log's frame, or a capture's time.
QString positionTip(bool capture)
{
    return capture ? QStringLiteral("The time shown, in seconds from the capture's start; type "
                                    "one and Enter to go there (Ctrl+G)")
                   : QStringLiteral("The frame shown; type one and Enter to go there (Ctrl+G)");
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(visibleText(text)); }

} // namespace

TickScrubber::TickScrubber(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("tick"));
    setAccessibleName(QStringLiteral("tick"));
    // Holds a single value until refresh() sets the real range; as values start at 1, even an
    // empty log has a valid range.
    setRange(1, 1);
    setPageStep(1);
    // Without tracking, move events come only while a button is held, and the tooltip would show
    // during a drag but not on hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

// Keeps the pointer without owning it, so the index must live until the next call replaces it. An
// empty percent means that there is no progress strip to draw; the slider is repainted only when
// the percent changes, as the index itself isn't painted.
void TickScrubber::setIndex(const TickIndex* index, std::optional<int> indexingPercent)
{
    index_ = index;
    if (indexingPercent_ != indexingPercent) {
        indexingPercent_ = indexingPercent;
        update();
    }
}

// Turns a point into the slider value whose handle centre would lie there. With a groove from 0,
// 210 wide, and a handle 10 wide, start is 5 and span 200; in a range of 1 to 101, x = 105 is 100
// into the span, which gives 51. Points beyond either end give the first or last value.
int TickScrubber::tickAt(QPoint point) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The handle's centre runs from half a handle into the groove to half a handle before its end.
    const int start = groove.left() + handle.width() / 2;
    const int span = groove.width() - handle.width();
    return QStyle::sliderValueFromPosition(minimum(), maximum(), point.x() - start, span,
                                           option.upsideDown);
}

void TickScrubber::mousePressEvent(QMouseEvent* event)
{
    // Straight to the tick under the pointer, not a page towards it; the handle is then under
    // the pointer, so the press goes on as a drag.
    if (event->button() == Qt::LeftButton) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // A press on the handle itself is left to QSlider, so the handle doesn't jump to centre
        // itself under the pointer when a drag begins.
        if (!handle.contains(event->position().toPoint())) {
            setSliderPosition(tickAt(event->position().toPoint()));
            // With slider tracking off, setSliderPosition() alone would leave the value as it was;
            // this action makes the position the value.
            triggerAction(SliderMove);
        }
    }
    QSlider::mousePressEvent(event);
}

void TickScrubber::mouseMoveEvent(QMouseEvent* event)
{
    if (index_ && index_->size() > 0) {
        // The result is never below the slider's minimum of 1, so tick - 1 can't wrap round when
        // cast to an unsigned type; tick 1 reads entry 0.
        const int tick = tickAt(event->position().toPoint());
        QToolTip::showText(event->globalPosition().toPoint(),
                           QStringLiteral("frame %1 · tick %2")
                               .arg(frameText(index_->lastFrameOf(std::size_t(tick - 1))))
                               .arg(tick),
                           this);
    } else if (capture_ && capture_->chunkCount() > 0) {
        // Reached only when there is no index with ticks in it: an index goes before a capture
        // here.
        const int chunk = tickAt(event->position().toPoint());
        QToolTip::showText(event->globalPosition().toPoint(),
                           QStringLiteral("chunk %1 · %2 s")
                               .arg(chunk)
                               .arg(QString::fromStdString(Session::timeText(
                                   capture_->chunkTime(std::uint64_t(chunk - 1)), 3))),
                           this);
    }
    QSlider::mouseMoveEvent(event);
}

void TickScrubber::paintEvent(QPaintEvent* event)
{
    // The slider paints first, so the strip lies on top of it along the bottom edge.
    QSlider::paintEvent(event);
    if (!indexingPercent_)
        return;
    // How far the index has got: the ticks on the track are those found so far.
    QPainter painter(this);
    // Whole pixels, rounded down: at 35 percent a slider 400 wide gets 140 highlighted, over a
    // background strip of the full width.
    const int reach = width() * *indexingPercent_ / 100;
    painter.fillRect(QRect(0, height() - 3, width(), 3), palette().color(QPalette::Mid));
    painter.fillRect(QRect(0, height() - 3, reach, 3), palette().color(QPalette::Highlight));
}

PlaybackBar::PlaybackBar(Session& session, std::function<void(const QString&)> goToFrame,
                         QWidget* parent)
    : QWidget(parent), session_(session)
{
    setObjectName(QStringLiteral("playbackBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);

    logPart_ = new QWidget(this);
    auto* logRow = new QHBoxLayout(logPart_);
    logRow->setContentsMargins(0, 0, 0, 0);
    stepBackButton =
        makeToolButton(logPart_, QStringLiteral("step back"),
                       QStringLiteral("One tick back (Left)"), QStyle::SP_MediaSeekBackward);
    playPauseButton =
        makeToolButton(logPart_, QStringLiteral("play"),
                       QStringLiteral("Play or pause the log (Ctrl+Space)"), QStyle::SP_MediaPlay);
    stepForwardButton =
        makeToolButton(logPart_, QStringLiteral("step forward"),
                       QStringLiteral("One tick on (Right)"), QStyle::SP_MediaSeekForward);
    scrubber = new TickScrubber(logPart_);
    scrubber->setToolTip(QStringLiteral("The log's ticks: click or drag to go there"));
    scrubber->setAccessibleDescription(scrubber->toolTip());
    frameEdit = new QLineEdit(logPart_);
    frameEdit->setObjectName(QStringLiteral("frame"));
    frameEdit->setAccessibleName(QStringLiteral("frame"));
    frameEdit->setToolTip(positionTip(false));
    frameEdit->setAccessibleDescription(frameEdit->toolTip());
    frameEdit->setFixedWidth(80);
    // Sends the field's events through eventFilter(), which pauses the log when the field gets the
    // focus.
    frameEdit->installEventFilter(this);
    speedButton = makeToolButton(logPart_, QStringLiteral("speed"),
                                 QStringLiteral("Playing speed (Ctrl++ faster, Ctrl+- slower)"),
                                 QStyle::SP_CustomBase);
    // makeToolButton() sets an icon on each button; this one shows its speed as text instead.
    speedButton->setIcon({});
    speedButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    speedButton->setPopupMode(QToolButton::InstantPopup);
    speedButton->setMenu(speedMenu());
    loopButton = makeToolButton(logPart_, QStringLiteral("loop"),
                                QStringLiteral("At the end, play on from the first tick (L)"),
                                QStyle::SP_BrowserReload);
    loopButton->setCheckable(true);
    for (QWidget* part :
         std::initializer_list<QWidget*>{stepBackButton, playPauseButton, stepForwardButton})
        logRow->addWidget(part);
    logRow->addWidget(scrubber, 1);
    logRow->addWidget(frameEdit);
    logRow->addWidget(speedButton);
    logRow->addWidget(loopButton);
    row->addWidget(logPart_, 1);

    livePart_ = new QWidget(this);
    auto* liveRow = new QHBoxLayout(livePart_);
    liveRow->setContentsMargins(0, 0, 0, 0);
    liveLabel = new QLabel(QStringLiteral("live"), livePart_);
    endpointLabel = new QLabel(livePart_);
    stopButton = makeToolButton(livePart_, QStringLiteral("stop"),
                                QStringLiteral("Stop the live feed (Esc)"), QStyle::SP_MediaStop);
    captureLabel = new QLabel(livePart_);
    reconnectLabel = new QLabel(livePart_);
    for (QWidget* part : std::initializer_list<QWidget*>{liveLabel, endpointLabel, stopButton,
                                                         captureLabel, reconnectLabel})
        liveRow->addWidget(part);
    liveRow->addStretch(1);
    row->addWidget(livePart_, 1);

    // The session is the context object of this connection, so it ends when the session is
    // destroyed and the handler can't run on a session that is gone.
    connect(stepBackButton, &QToolButton::clicked, &session_,
            [this] { session_.stepPlayback(TickStep::Previous); });
    connect(stepForwardButton, &QToolButton::clicked, &session_,
            [this] { session_.stepPlayback(TickStep::Next); });
    connect(playPauseButton, &QToolButton::clicked, &session_, [this] {
        // A log that has finished plays again from its start, as "play" does; a capture plays
        // on, from its start after its end.
        const CapturePlayback* capture = session_.capture().playback();
        // Toggling needs something to toggle: an open playback file or a capture that wasn't
        // refused. With neither, the click starts playing through play().
        if (session_.playback().playbackFile ||
            (capture && capture->state() != CapturePlaybackState::Refused))
            session_.togglePause();
        else
            session_.play();
    });
    connect(scrubber, &QSlider::valueChanged, this, &PlaybackBar::scrubbed);
    // The text goes on just as typed; reading it as a frame or a time is left to goToFrame.
    connect(frameEdit, &QLineEdit::returnPressed, this,
            [this, goToFrame = std::move(goToFrame)] { goToFrame(frameEdit->text()); });
    connect(loopButton, &QToolButton::toggled, &session_, [this](bool on) {
        // toggled also fires when refresh() calls setChecked(), and that must not be sent back to
        // the session as a new choice.
        if (!refreshing_)
            session_.setLooping(on);
    });
    connect(stopButton, &QToolButton::clicked, &session_, &Session::stopListening);
    connect(&session_, &Session::changed, this, &PlaybackBar::refresh);
    // The handle follows a playing log at the title's pace, never per tick.
    connect(&refreshTimer_, &QTimer::timeout, this, &PlaybackBar::refresh);
    refreshTimer_.start(WindowTitle::kRefreshIntervalMs / 2);
    // Its height that of the taller part, and its width never the window's minimum: what it
    // shows does not resize the window.
    setFixedHeight(sizeHint().height());
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    refresh();
}

QMenu* PlaybackBar::speedMenu()
{
    auto* menu = new QMenu(this);
    for (const SpeedPreset& preset : kSpeedPresets) {
        QAction* action =
            menu->addAction(QString::fromUtf8(preset.label.data(), qsizetype(preset.label.size())));
        connect(action, &QAction::triggered, &session_, [this, interval = preset.intervalMs] {
            // Tests whether the preset has an interval at all, not its value; a preset without one
            // plays as fast as it goes.
            if (interval)
                session_.setInterval(*interval);
            else
                session_.playAsFastAsItGoes();
        });
    }
    return menu;
}

// Gathers slider moves into one jump. If the values 5, 9 and 14 arrive before the timer fires, the
// first starts the timer, the others only replace wanted_, and showScrubbed() goes to value 14,
// which is tick 13 for the session.
void PlaybackBar::scrubbed(int value)
{
    if (refreshing_)
        return;
    // Once the events pending are served: moves that came meanwhile are passed over for the
    // latest. What reaches the screen is paced by the drawing itself.
    if (!wanted_)
        QTimer::singleShot(0, this, &PlaybackBar::showScrubbed);
    wanted_ = value;
}

void PlaybackBar::showScrubbed()
{
    if (!wanted_)
        return;
    const int tick = *wanted_;
    // Cleared before the jump, because refresh() leaves the handle alone while a value is waiting;
    // a refresh during goToTick() can then place it again.
    wanted_.reset();
    session_.goToTick(std::size_t(tick - 1));
}

bool PlaybackBar::eventFilter(QObject* watched, QEvent* event)
{
    // Typing a frame stops the log from moving under it.
    if (watched == frameEdit && event->type() == QEvent::FocusIn)
        session_.pause();
    // The event is only watched, not consumed, so the field still takes the focus as usual.
    return QWidget::eventFilter(watched, event);
}

void PlaybackBar::refresh()
{
    // Stays set until the method returns, so it covers the signals that the writes to the scrubber
    // and the loop button send at once.
    const ScopedFlag refreshing(refreshing_);
    const PlaybackState& playback = session_.playback();
    const FeedStatus status = session_.live().status();
    // Waiting counts as live too, so the live row with its stop button stays while the feed is
    // between connections.
    const bool live = status.phase == FeedPhase::Connecting ||
                      status.phase == FeedPhase::Listening || status.phase == FeedPhase::Waiting;
    const CapturePlayback* played = session_.capture().playback();
    // The log row hides only when a feed is live and there is nothing to play; with a log's index
    // or a capture at hand during a live feed, both rows show.
    logPart_->setVisible(playback.index || played || !live);
    livePart_->setVisible(live);

    TickIndex* index = playback.index.get();
    if (index)
        index->update();
    // A capture's chunks are its ticks.
    const int ticks = played ? int(std::min<std::uint64_t>(played->chunkCount(), INT_MAX))
                             : (index ? int(std::min<std::size_t>(index->size(), INT_MAX)) : 0);
    scrubber->setEnabled(ticks > 0);
    // The percent is passed only while indexing is unfinished; an empty one takes the strip away.
    scrubber->setIndex(index,
                       index && !index->indexed() ? std::optional(index->percent()) : std::nullopt);
    scrubber->setCapture(played);
    if (played && !played->indexed()) // the strip tells how much of the capture is indexed
        scrubber->setIndex(nullptr, played->indexedPercent());
    // During a drag, or while a jump is waiting, the handle belongs to the user; setting it from
    // the session here would pull it back to the old position.
    if (!scrubber->isSliderDown() && !wanted_) {
        // The range comes before the value, since setValue() would cut a new position to the old
        // range. With 200 ticks and current tick 41 the range is 1 to 200 and the value 42; with
        // no ticks both ends and the value are 1.
        scrubber->setRange(1, std::max(ticks, 1));
        const std::optional<std::size_t> current =
            played ? played->position() : currentTick(playback);
        scrubber->setValue(current ? int(*current) + 1 : 1);
    } else {
        // The end still follows the tick count, so ticks found during a drag can be reached in
        // that same drag.
        scrubber->setMaximum(std::max(ticks, 1));
    }
    for (QToolButton* step : {stepBackButton, stepForwardButton})
        step->setEnabled(ticks > 0);

    const bool playing = session_.playing();
    const QString playText = playing ? QStringLiteral("pause") : QStringLiteral("play");
    // Named apart from the "play" and "pause" buttons above it for a screen reader.
    if (const QString name = playText + QStringLiteral(" log");
        playPauseButton->accessibleName() != name) {
        playPauseButton->setText(playText);
        playPauseButton->setAccessibleName(name);
        playPauseButton->setIcon(
            style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    }
    // With a capture the field tells, and takes, the time from its start in seconds.
    const QString fieldName = played ? QStringLiteral("time") : QStringLiteral("frame");
    if (frameEdit->accessibleName() != fieldName) {
        frameEdit->setAccessibleName(fieldName);
        // The pointer serves as a bool: any capture being played selects the tip about time.
        frameEdit->setToolTip(positionTip(played));
        frameEdit->setAccessibleDescription(frameEdit->toolTip());
    }
    // While the field has the focus its text is the user's, and a refresh from the timer must not
    // overwrite a half-typed number.
    if (!frameEdit->hasFocus()) {
        const QString frame =
            played ? (played->position()
                          ? QString::fromStdString(Session::timeText(played->positionTime(), 3))
                          : QString())
                   : (playback.recordsRead > 0 ? frameText(playback.shownFrame) : QString());
        if (frameEdit->text() != frame)
            frameEdit->setText(frame);
    }
    const QString speed = QString::fromStdString(session_.speedReadout());
    if (speedButton->text() != speed) {
        speedButton->setText(speed);
        speedButton->setAccessibleDescription(speed);
    }
    loopButton->setChecked(session_.looping());

    if (live) {
        endpointLabel->setText(fromUtf8(status.endpoint));
        const std::string& capture = session_.live().capturePath();
        // Hidden without a capture path, and also when the feed reports a problem with the
        // capture, so the label doesn't claim a recording that is failing.
        captureLabel->setVisible(!capture.empty() && status.captureProblem.empty());
        // Only the file name is shown, not its folder: "runs/a.bin" reads "capturing to a.bin".
        if (!capture.empty())
            captureLabel->setText(QStringLiteral("capturing to ") +
                                  fromUtf8(std::filesystem::path(capture).filename().string()));
        const std::string retry = reconnectText(status);
        // An empty text means there is no reconnecting to tell of, and the label gives up its
        // place in the row.
        reconnectLabel->setVisible(!retry.empty());
        reconnectLabel->setText(fromUtf8(retry));
    }
}

} // namespace vendrik
