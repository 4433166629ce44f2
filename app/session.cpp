// SPDX-License-Identifier: MIT
#include "session.h"

#include <QLocale>
#include <QScopeGuard>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "capture_source.h"
#include "common/count_text.h"
#include "error_reporter.h"
#include "file_names.h"
#include "live_source.h"
#include "playback/controls.h"
#include "playback/echo.h"
#include "surface_view.h"

namespace vendrik {

namespace {

// Where a key moves in a capture: one chunk, the first or the last, a tenth of the chunks.
void stepCapture(CapturePlayback& capture, TickStep step)
{
    const std::uint64_t count = capture.chunkCount();
    // With no chunks, `count - 1` would wrap round to a huge number.
    if (count == 0)
        return;
    const std::uint64_t at = capture.position().value_or(0);
    // At least one chunk, so the key still moves in a capture of fewer than ten. With 250 chunks a
    // tenth is 25: forward from 240 stops at 249, and back from 10 stops at 0.
    const std::uint64_t tenth = std::max<std::uint64_t>(count / 10, 1);
    switch (step) {
    case TickStep::Next: capture.stepForward(); return;
    case TickStep::Previous: capture.stepBack(); return;
    case TickStep::First: capture.seekToChunk(0); return;
    case TickStep::Last: capture.seekToChunk(count - 1); return;
    case TickStep::TenthForward: capture.seekToChunk(std::min(at + tenth, count - 1)); return;
    case TickStep::TenthBack: capture.seekToChunk(at > tenth ? at - tenth : 0); return;
    }
}

// A capture played in the viewer, as the title tells it.
TitleForm captureTitleForm(const CapturePlayback& capture)
{
    const std::string name = std::filesystem::path(capture.path()).filename().string();
    const std::string& problem = capture.problem();
    const std::optional<std::uint64_t> at = capture.position();
    // Chunks are told from 1, and 0 means none is shown yet. While indexing goes on the count can
    // still grow, so position 2 of 120 known chunks reads "chunk 3 of ≥120".
    const std::string chunk = " · chunk " + std::to_string(at ? *at + 1 : 0) + " of " +
                              (capture.indexed() ? "" : "≥") + std::to_string(capture.chunkCount());
    switch (capture.state()) {
    case CapturePlaybackState::Refused:
        // A problem that begins with "cannot " is a full sentence already and would read twice
        // behind "cannot open".
        if (problem.starts_with("cannot "))
            return {"stopped: ", problem, ""};
        return {"stopped: cannot open ", name, " (" + problem + ")"};
    case CapturePlaybackState::Finished:
        if (!problem.empty())
            return {"", name, " · stopped: " + problem};
        return {"", name, " · finished" + chunk};
    case CapturePlaybackState::Playing: return {"", name, " · playing" + chunk};
    case CapturePlaybackState::Paused: break;
    }
    return {"", name, " · paused" + chunk};
}

} // namespace

// The line for capture_ moves the environment away, so the class must declare live_ before
// capture_: members are set up in the order of their declaration, not of this list. The drawing
// and the error reporter are held by reference and must outlive the session.
Session::Session(FeedEnvironment environment, SurfaceView& drawing, ErrorReporter& errors,
                 QObject* parent)
    : QObject(parent), drawing_(drawing), errors_(errors),
      decimalSeparator_(QLocale::system().decimalPoint().toStdString()),
      timer_([this] { tick(); }, kDefaultIntervalMs),
      live_(new LiveSource(environment, *this, this)),
      capture_(new CaptureSource(std::move(environment), *this, this))
{
    connect(live_, &LiveSource::statusChanged, this, &Session::changed);
    connect(live_, &LiveSource::failed, this, [this](const QString& message) {
        emit changed(); // how the run ended
        emit failed(message);
    });
    // Goes through followCapture rather than straight to `changed`, so the pause caption is right
    // before anyone reads the session.
    connect(capture_, &CaptureSource::changed, this, &Session::followCapture);
    connect(capture_, &CaptureSource::shownPlaying, this, &Session::noteChunkShown);
    connect(capture_, &CaptureSource::failed, this, [this](const QString& message) {
        emit changed();
        emit failed(message);
    });
}

Session::~Session() = default;

void Session::setHost(const QString& host)
{
    // An unchanged value is not told, so a field that both sets the host and follows it cannot go
    // round in circles.
    if (host_ == host)
        return;
    host_ = host;
    emit hostChanged(host_);
}

void Session::setPort(std::int32_t port)
{
    if (port_ == port)
        return;
    port_ = port;
    emit portChanged(port_);
}

void Session::listen()
{
    // Returns at once: the run goes on from the event loop, and the title follows it.
    live_->start(host_, port_);
}

void Session::stopListening()
{
    // The run ends at once, as when the server closes: "feed stopped".
    live_->stop();
    // Asked before endFrameSearch, which drops search_ and with it the knowledge that a search was
    // going.
    if (search_)
        showNotice(QStringLiteral("go to frame: stopped"));
    endFrameSearch();
    emit changed();
}

void Session::toggleReconnect()
{
    // A run waiting for its next attempt ends when this turns it off; a run that has ended
    // connects again when it turns it on.
    const bool on = !live_->status().reconnect;
    live_->setReconnect(on);
    showNotice(on ? QStringLiteral("reconnect on") : QStringLiteral("reconnect off"));
}

void Session::chooseLog(const QString& name)
{
    // Only notes the name; what is playing goes on until play() reads it.
    chosenLog_ = name;
    emit logChosen(chosenLog_);
}

void Session::play()
{
    // A capture is told by its first line; anything else plays as a log.
    if (const std::string name = encodeFileName(chosenLog_); !name.empty() && isCapture(name)) {
        playCapture(name);
        return;
    }
    // While a capture is open, the pause, step and move methods turn to it, so it has to close
    // before a log can have them.
    capture_->close();
    // The file box is only a display: the name last confirmed in the dialog is what plays.
    guarded(errors_, [this] { playLogFile(encodeFileName(chosenLog_), timer_, playback_); });
    measureSpeedAfresh();
    roster_.clear();
    emit changed();
}

void Session::playCapture(const std::string& path)
{
    // The search reads the index that is dropped below, so it has to end first.
    endFrameSearch();
    // The log played before closes, as another "play" would close it.
    timer_.setEnabled(false);
    // The log's state is taken down field by field and playback_.loop is left alone: the capture
    // opens with it, and a log played later still has it.
    playback_.playbackFile.reset();
    playback_.index.reset();
    playback_.tickRunning = false;
    playback_.status = PlaybackStatus::None;
    playback_.logName.clear();
    playback_.logPath.clear();
    roster_.clear();
    capture_->open(path, recordData_, askedSpeed(), playback_.loop);
    measureSpeedAfresh();
    emit changed();
}

// Tells the methods below whom a command is for: an open capture takes it, even when paused or
// finished, and otherwise the log does.
bool Session::captureOpen() const { return capture_->playback() != nullptr; }

bool Session::capturePlaying() const { return capture_->playing(); }

void Session::followCapture()
{
    // The "pause" button reads as after a click on it: a step or a move pauses.
    if (const CapturePlayback* capture = capture_->playback()) {
        // A finished or refused capture leaves the caption as it stands.
        if (capture->state() == CapturePlaybackState::Playing)
            setPauseCaption(QStringLiteral("pause"));
        else if (capture->state() == CapturePlaybackState::Paused)
            setPauseCaption(QStringLiteral("resume"));
    }
    emit changed();
}

void Session::togglePause()
{
    if (captureOpen()) {
        capture_->act([](CapturePlayback& capture) {
            if (capture.state() == CapturePlaybackState::Playing)
                capture.pause();
            else
                capture.play();
        });
        // The time spent paused must not count against the speed reached.
        measureSpeedAfresh();
        emit changed();
        return;
    }
    guarded(errors_, [this] {
        // For a log the caption is more than a label: it is handed in to toggle the timer, and the
        // answer is the new caption. Code that stops the timer on its own must therefore set the
        // caption as well, as startAtFrame does.
        setPauseCaption(
            QString::fromStdString(vendrik::togglePause(timer_, pauseCaption_.toStdString())));
    });
    measureSpeedAfresh();
    emit changed();
}

void Session::pause()
{
    // Without this test a paused log or capture would start to play.
    if (playing())
        togglePause();
}

void Session::setPauseCaption(const QString& caption)
{
    if (pauseCaption_ == caption)
        return;
    pauseCaption_ = caption;
    emit pauseCaptionChanged(pauseCaption_);
}

void Session::playFaster()
{
    // Back to back, the asked speed is 0 whatever the interval, so a step in speed would not show
    // until this is off.
    timer_.setBackToBack(false);
    guarded(errors_, [this] { vendrik::playFaster(timer_); });
    measureSpeedAfresh();
    emit changed();
}

void Session::playSlower()
{
    timer_.setBackToBack(false);
    guarded(errors_, [this] { vendrik::playSlower(timer_); });
    measureSpeedAfresh();
    emit changed();
}

void Session::setInterval(std::uint32_t ms)
{
    timer_.setBackToBack(false);
    timer_.setInterval(ms);
    measureSpeedAfresh();
    emit changed();
}

void Session::playAsFastAsItGoes()
{
    timer_.setBackToBack(true);
    measureSpeedAfresh();
    emit changed();
}

// How many times the normal speed is asked for: half of kBaseIntervalMs gives 2, twice of it 0.5.
// The value 0 stands for no fixed speed, and testing interval 0 also keeps the division from being
// by zero.
double Session::askedSpeed() const
{
    return timer_.backToBack() || timer_.interval() == 0
               ? 0
               : double(kBaseIntervalMs) / timer_.interval();
}

// Called after a change of speed, a pause or a move, since progress measured across one of these
// would give a false speed.
void Session::measureSpeedAfresh()
{
    achieved_.restart(askedSpeed());
    // One speed for logs and captures: a capture follows the timer's.
    capture_->act([speed = askedSpeed()](CapturePlayback& capture) {
        // Told only when it differs, so a pause or a move does not set the same speed again.
        if (capture.speed() != speed)
            capture.setSpeed(speed);
    });
}

void Session::noteTickShown()
{
    // A tick shown by a step or a move while paused says nothing about the speed reached.
    if (!playing())
        return;
    if (const std::optional<std::size_t> shown = currentTick(playback_)) {
        // Places a tick in the log's time at normal speed: tick 3 begins after three base
        // intervals and reaches to the start of tick 4.
        const auto at = [](std::size_t tick) {
            return std::chrono::duration_cast<AchievedSpeed::Progress>(
                std::chrono::milliseconds(kBaseIntervalMs) * tick);
        };
        achieved_.shown(at(*shown), at(*shown + 1), AchievedSpeed::Clock::now());
    }
}

// Needs an open capture, as the playback is used without a test; the signal that leads here tells
// of a chunk shown while playing.
void Session::noteChunkShown()
{
    // A capture's progress is its chunks' recorded times; the last chunk reaches no further.
    const CapturePlayback& capture = *capture_->playback();
    // Of 10 chunks, the one at position 9 has no next, so its span starts and ends at the same
    // time.
    const std::uint64_t next = capture.position().value_or(0) + 1;
    achieved_.shown(capture.positionTime(),
                    next < capture.chunkCount() ? capture.chunkTime(next) : capture.positionTime(),
                    AchievedSpeed::Clock::now());
}

std::string Session::speedReadout() const
{
    // While playing, a speed that falls short of the one asked for is told instead of it; with no
    // shortfall, or when paused, the asked speed is told.
    if (playing()) {
        if (std::string shortfall = achieved_.shortfallText(AchievedSpeed::Clock::now());
            !shortfall.empty())
            return shortfall;
    }
    if (captureOpen())
        return speedText(askedSpeed());
    return timer_.backToBack() ? speedText(0) : timerSpeedText(timer_.interval());
}

void Session::setLooping(bool on)
{
    // Kept in playback_ also while a capture is open: logs read it there, and the next capture
    // opens with it.
    playback_.loop = on;
    capture_->act([on](CapturePlayback& capture) { capture.setLoop(on); });
    emit changed();
}

void Session::setMemory(bool on)
{
    if (memory_ == on)
        return;
    memory_ = on;
    emit memoryChanged(on);
}

void Session::tick()
{
    // The title follows the ticks from its own timer: a tick can come every millisecond.
    drawingTick([this] { guarded(errors_, [this] { playbackTick(*this); }); });
    // Comes after the drawing, as it reads which tick is current by then.
    noteTickShown();
}

void Session::continuePlaybackTick()
{
    // The tick on the screen runs from its first slice's first record to here.
    const auto noted = qScopeGuard([this] { tickEndRecord_ = drawing_.recentRecords().count(); });
    guarded(errors_, [this] { continueTick(*this); });
    noteTickShown();
}

void Session::continueSoon()
{
    // Behind the events already waiting: a long tick leaves the window answering between slices.
    QTimer::singleShot(0, this, [this] { continuePlaybackTick(); });
}

void Session::drawingTick(const std::function<void()>& draw)
{
    // A fit while a log is paused looks at the records of the tick on the screen: these.
    const std::uint64_t first = drawing_.recentRecords().count();
    // With 500 records before the drawing and 620 after it, 500 and 620 are noted. It is done on
    // leaving the scope, so a tick that fails part way is noted too: showPausedAt lets its
    // exception through here.
    const auto noted = qScopeGuard([&] {
        tickFirstRecord_ = first;
        tickEndRecord_ = drawing_.recentRecords().count();
    });
    draw();
}

void Session::redrawCurrentTick()
{
    // A paused capture shows its chunk again as a move there shows it.
    if (const CapturePlayback* capture = capture_->playback();
        capture && capture->state() == CapturePlaybackState::Paused && capture->position()) {
        capture_->act(
            [chunk = *capture->position()](CapturePlayback& paused) { paused.seekToChunk(chunk); });
        return;
    }
    drawingTick([this] { guarded(errors_, [this] { vendrik::redrawCurrentTick(*this); }); });
}

void Session::clearDrawing() { wipeSurface(*this); }

// Shows one tick of a log, counted from 0, and brings the caption in line with the stopped timer.
// Exceptions pass through, so callers wrap it in `guarded`.
void Session::showPausedAt(std::size_t tick)
{
    // "pause" reads "resume" as after a click on it; also after a tick that failed part way.
    const auto paused = [this] {
        // With no file open or with the timer running there is nothing to resume, and the caption
        // stays.
        if (playback_.playbackFile && !timer_.enabled())
            setPauseCaption(QStringLiteral("resume"));
    };
    // A trail leads on through the next tick; to any other the robots jump.
    if (const std::optional<std::size_t> current = currentTick(playback_);
        !current || tick != *current + 1)
        roster_.clearTrails();
    // Trails are dealt with before this, as the drawing itself makes the shown tick the current
    // one. After tick 7, tick 8 keeps the trails, while 7 again or 9 clears them.
    drawingTick([&] {
        try {
            showTick(*this, tick);
        } catch (...) {
            paused();
            throw;
        }
        paused();
    });
}

// Moves call this before they look up their target, so that the target is a tick of the file as it
// is now. True means the index was made anew.
bool Session::noteIfReindexed()
{
    if (!reindexIfChanged(timer_, playback_))
        return false;
    // A short log is indexed at once, so the move can go where it was meant to; a long one is
    // moved in as far as its index has got.
    if (playback_.index)
        playback_.index->waitUntilIndexed(std::chrono::milliseconds(50));
    // The log's name is bytes, so the text is decoded as a file name; noticePart encodes it the
    // same way back.
    showNotice(decodeFileName(playback_.logName + " changed on disk: indexed anew"));
    return true;
}

void Session::stepPlayback(TickStep step)
{
    if (captureOpen()) {
        capture_->act([step](CapturePlayback& capture) { stepCapture(capture, step); });
        measureSpeedAfresh();
        emit changed();
        return;
    }
    guarded(errors_, [this, step] {
        // The order matters: first the file is checked, then the index takes in what has been read
        // since, and only then is the target worked out from both.
        noteIfReindexed();
        if (playback_.index)
            playback_.index->update();
        // Without a target nothing is drawn and the tick on the screen stays.
        if (const std::optional<std::size_t> tick = stepTarget(playback_, step))
            showPausedAt(*tick);
    });
    measureSpeedAfresh();
    emit changed();
}

// The number counts from 0, where the title counts from 1. For a capture it is the number of a
// chunk.
void Session::goToTick(std::size_t tick)
{
    if (captureOpen()) {
        capture_->act([tick](CapturePlayback& capture) { capture.seekToChunk(tick); });
        measureSpeedAfresh();
        emit changed();
        return;
    }
    guarded(errors_, [this, tick] {
        noteIfReindexed();
        if (playback_.index) {
            playback_.index->update();
            // A tick beyond what is indexed so far is passed over, not cut down to the last one.
            if (tick < playback_.index->size())
                showPausedAt(tick);
        }
    });
    measureSpeedAfresh();
    emit changed();
}

void Session::goToCaptureTime(const QString& text)
{
    // Trimmed again after the "s" is taken off, so "12.5 s", "12.5s" and "12.5" all mean
    // 12,500,000 microseconds.
    QString seconds = text.trimmed();
    if (seconds.endsWith(QLatin1Char('s')))
        seconds.chop(1);
    bool ok = false;
    const double at = seconds.trimmed().toDouble(&ok);
    // Up to about 31,000 years: any capture's time, and no overflow in microseconds.
    if (!ok || !(at >= 0 && at < 1e12)) {
        showNotice(
            QStringLiteral("go to time: \"%1\" is not a time in seconds").arg(text.trimmed()));
        return;
    }
    capture_->act([at](CapturePlayback& capture) {
        capture.seekToTime(std::chrono::microseconds(std::llround(at * 1e6)));
    });
    measureSpeedAfresh();
    emit changed();
}

// Writes a decimal point whatever the locale: 12,340,000 microseconds with one decimal give
// "12.3". If the digits do not fit the buffer, the text is empty.
std::string Session::timeText(std::chrono::microseconds at, int decimals)
{
    char digits[64];
    const auto [end, error] =
        std::to_chars(std::begin(digits), std::end(digits), double(at.count()) / 1e6,
                      std::chars_format::fixed, decimals);
    return std::string(digits, error == std::errc{} ? end : digits);
}

void Session::startAtFrame(float frame)
{
    // Without an index there is nothing to search, and the log goes on as it is.
    if (!playback_.index)
        return;
    // Stopped before the search, so the log does not play on while the frame is looked for.
    timer_.setEnabled(false);
    setPauseCaption(QStringLiteral("resume"));
    // Waits for the index to be complete before it gives up, since just after opening the frame
    // may lie in a part not read yet.
    searchFrame(frame, true, [this, frame](std::optional<std::size_t> tick) {
        if (tick) {
            guarded(errors_, [this, tick] { showPausedAt(*tick); });
        } else {
            std::string text = "no frame ";
            appendEchoNumber(text, frame, ".");
            showNotice(decodeFileName(text + " in " + playback_.logName));
        }
        emit changed();
    });
}

// True means only that a search has begun: the frame is shown, or `notFound` called, later from
// the event loop. False means there is no index, and then `notFound` is not called.
bool Session::goToFrame(float frame, std::function<void()> notFound)
{
    if (!playback_.index)
        return false;
    if (noteIfReindexed())
        setPauseCaption(QStringLiteral("resume"));
    // Does not wait for the index: a frame absent from the ticks indexed so far is told as not
    // found.
    searchFrame(frame, false, [this, notFound](std::optional<std::size_t> tick) {
        if (!tick) {
            notFound();
            return;
        }
        guarded(errors_, [this, tick] { showPausedAt(*tick); });
        emit changed();
    });
    return true;
}

// Looks for a frame in slices run from a timer and calls `found` once, with the tick or with
// nothing. A search that is ended before then, by a stop, a capture or another log, does not call
// it.
void Session::searchFrame(float frame, bool untilIndexed,
                          std::function<void(std::optional<std::size_t>)> found)
{
    // A few milliseconds a slice: the window answers between them, whatever the log.
    static constexpr auto kSlice = std::chrono::milliseconds(4);
    // How often a search that waits for the index looks again once it has seen every tick.
    static constexpr int kIndexWaitMs = 50;
    // Kept to notice that another log's index has taken its place; the search must not go on over
    // one that is gone.
    const TickIndex* index = playback_.index.get();
    search_ = std::make_unique<FrameSearch>(*index, frame);
    // Takes off the slot of an earlier search, which would otherwise run on each timeout beside
    // the new one.
    frameSearch_.disconnect();
    connect(&frameSearch_, &QTimer::timeout, this, [this, index, untilIndexed, found] {
        if (playback_.index.get() != index) { // another "play" came first
            endFrameSearch();
            return;
        }
        // Lets the search see ticks indexed since the last slice.
        playback_.index->update();
        const FrameSearch::Outcome outcome = search_->run(kSlice);
        if (outcome == FrameSearch::Outcome::Going ||
            (outcome == FrameSearch::Outcome::Absent && untilIndexed &&
             !playback_.index->indexed())) {
            // Interval 0 comes back as soon as waiting events are handled; when the ticks known
            // have run out, a slower pace saves turning in circles.
            frameSearch_.setInterval(outcome == FrameSearch::Outcome::Going ? 0 : kIndexWaitMs);
            return;
        }
        // Read before endFrameSearch destroys the search. `found` is called after that, so what it
        // does finds no search under way and may start one.
        const std::optional<std::size_t> tick =
            outcome == FrameSearch::Outcome::Found ? std::optional(search_->tick()) : std::nullopt;
        endFrameSearch();
        found(tick);
    });
    frameSearch_.start(0);
}

void Session::endFrameSearch()
{
    frameSearch_.stop();
    frameSearch_.disconnect();
    search_.reset();
}

RecentRecords::Selection Session::recentSelection() const
{
    RecentRecords::Selection selection;
    // With a log paused, the records are those of the tick on the screen, however long ago they
    // came. Otherwise, as when playing or with a live run, they are the ones of the last
    // kRecentSpan.
    if (playback_.playbackFile && !timer_.enabled()) {
        selection.first = tickFirstRecord_;
        selection.end = tickEndRecord_;
    } else {
        selection.since = RecentRecords::Clock::now() - kRecentSpan;
    }
    return selection;
}

void Session::showNotice(const QString& text)
{
    notice_ = text;
    // The text itself is not cleared later: noticePart stops giving it once this age reaches
    // kNoticeMs.
    noticeAge_.start();
    emit changed();
}

// The first that applies gives the title: a live run under way, an open capture, an open log, a
// live run that has ended, and last how the log's playback ended.
TitleForm Session::titleForm()
{
    const FeedStatus status = live_->status();
    switch (status.phase) {
    case FeedPhase::Connecting: return {"connecting to ", status.endpoint, ""};
    case FeedPhase::Listening: return {"listening to ", status.endpoint, ""};
    case FeedPhase::Waiting: return {"reconnecting to ", status.endpoint, ""};
    case FeedPhase::Idle:
    case FeedPhase::Ended: break;
    }
    if (const CapturePlayback* capture = capture_->playback())
        return captureTitleForm(*capture);
    std::string tick;
    if (playback_.index) {
        // Takes in what was indexed since, so the count in the title grows while indexing goes on.
        playback_.index->update();
        const std::optional<std::size_t> current = currentTick(playback_);
        tick = " · tick " + std::to_string(current ? *current + 1 : 0) + " of " +
               (playback_.index->indexed() ? "" : "≥") + std::to_string(playback_.index->size());
    }
    if (playback_.playbackFile) {
        // On at interval 0 no tick comes, unless they come back to back.
        const char* state = !timer_.enabled()                                ? " · paused"
                            : timer_.interval() == 0 && !timer_.backToBack() ? " · stalled"
                                                                             : " · playing";
        return {"", playback_.logName, state + tick};
    }
    // Reached only with no log open, so the end of a live run does not hide a log being played.
    if (status.phase == FeedPhase::Ended)
        return {"stopped: ", status.endReason, ""};
    switch (playback_.status) {
    case PlaybackStatus::None:
    case PlaybackStatus::Opened: break;
    case PlaybackStatus::Finished:
        if (!playback_.stopReason.empty())
            return {"", playback_.logName, " · stopped: " + playback_.stopReason};
        return {"", playback_.logName, " · finished" + tick};
    case PlaybackStatus::NoLogChosen: return {"stopped: no log chosen", "", ""};
    case PlaybackStatus::CannotOpen:
        return {"stopped: cannot open ", playback_.logName, " (" + playback_.openFailure + ")"};
    }
    return {};
}

std::string Session::feedPart() const { return feedStatusText(live_->status()); }

std::string Session::recordsPart()
{
    const FeedStatus status = live_->status();
    // A capture counts its records while no live run is under way.
    const CapturePlayback* capture =
        status.phase == FeedPhase::Idle ? capture_->playback() : nullptr;
    if (status.phase == FeedPhase::Idle && !capture)
        return {};
    // Exactly one of the two is the source here: a capture is considered only while the live run
    // is idle.
    const std::uint64_t records = capture ? capture->records() : status.records;
    std::string text = countText(records, "record");
    // While no records are to be expected the rate is dropped, not shown as falling; when they
    // flow again it starts afresh, without the gap counting in it.
    if (capture ? !capture_->playing() : status.phase != FeedPhase::Listening) {
        smoothedRate_.reset();
        return text;
    }
    const double rate = smoothedRate_.update(records, live_->now());
    return text + " · " + std::to_string(std::llround(rate)) + "/s";
}

std::string Session::playbackPart()
{
    // Also for a finished or refused capture, which still has something to tell.
    if (captureOpen())
        return capturePart();
    if (playback_.index)
        playback_.index->update();
    return playbackStatusText(playback_, timer_);
}

std::string Session::capturePart() const
{
    const CapturePlayback* capture = capture_->playback();
    if (!capture)
        return {};
    const std::string name = std::filesystem::path(capture->path()).filename().string();
    const std::string& problem = capture->problem();
    const std::string records = countText(capture->records(), "record");
    std::string text;
    switch (capture->state()) {
    case CapturePlaybackState::Refused:
        text =
            problem.starts_with("cannot ") ? problem : "cannot open " + name + " (" + problem + ")";
        break;
    case CapturePlaybackState::Finished:
        text = problem.empty() ? "finished " + name + " (" + records + ")"
                               : "stopped " + name + " after " + records + ": " + problem;
        break;
    case CapturePlaybackState::Playing:
    case CapturePlaybackState::Paused: {
        const bool playing = capture->state() == CapturePlaybackState::Playing;
        const std::optional<std::uint64_t> at = capture->position();
        // Position 2 of 120 chunks known so far, at 12.34 s, reads "name · playing · chunk 3 of
        // ≥120 · 12.3 s". What follows is added only where it applies: the indexing, the speed
        // while playing, and why recording is off.
        text = name + (playing ? " · playing" : " · paused") + " · chunk " +
               std::to_string(at ? *at + 1 : 0) + " of " + (capture->indexed() ? "" : "≥") +
               std::to_string(capture->chunkCount()) + " · " +
               timeText(capture->positionTime(), 1) + " s";
        if (!capture->indexed())
            text += " · indexing " + std::to_string(capture->indexedPercent()) + " %";
        if (playing)
            text += " · " + speedReadout();
        if (!capture->recordingProblem().empty())
            text += " · recording off: " + capture->recordingProblem();
        break;
    }
    }
    return playback_.loop ? text + " · loop" : text;
}

std::string Session::searchPart() const
{
    // Another log may have replaced the index before the search's next slice notices it, hence the
    // second test.
    if (!search_ || !playback_.index)
        return {};
    std::string text = "looking for frame ";
    appendEchoNumber(text, search_->frame(), ".");
    return text + ": tick " + std::to_string(search_->tick() + 1) + " of " +
           std::to_string(playback_.index->size());
}

std::string Session::noticePart() const
{
    // A log's name in it is bytes, kept as they are for the status line to show them escaped.
    return noticeAge_.isValid() && noticeAge_.elapsed() < kNoticeMs ? encodeFileName(notice_)
                                                                    : std::string();
}

void Session::close()
{
    closing_ = true;
    // The live run and the frame search are both driven by the event loop, so they are ended here
    // rather than left to run during the closing.
    live_->close();
    endFrameSearch();
}

Canvas& Session::canvas() { return drawing_.canvas(); }

const View& Session::view() const { return drawing_.view(); }

RecentRecords* Session::recentRecords() { return &drawing_.recentRecords(); }

void Session::showMessage(std::string_view message)
{
    // The view need not end in a zero byte, so its length goes along.
    emit failed(QString::fromUtf8(message.data(), qsizetype(message.size())));
}

} // namespace vendrik
