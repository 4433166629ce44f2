// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/smoothed_rate.h"
#include "common/speed.h"
#include "feed/live_feed.h"
#include "interval_timer.h"
#include "playback/playback.h"
#include "robot/recent_records.h"
#include "robot/roster.h"
#include "window_title.h"

namespace vendrik {

class CaptureSource;
class ErrorReporter;
class LiveSource;
class SurfaceView;

// The starting values of what the user can change; each is set here only.
inline constexpr const char* kDefaultHost = "localhost";
inline constexpr std::int32_t kDefaultPort = 2222;
inline constexpr std::uint32_t kDefaultIntervalMs = 40;

// What the viewer is doing, in one place: the live source and how its run stands, the log
// chosen and played and where it is, the playback timer (on or paused, its interval, looping),
// the pause button's caption, "Memory on", the endpoint to listen to and the notice of the last
// thing done. The sources draw into `drawing` and are driven by the event loop; everything the
// views show is told through the signals. The window and the command line act through the
// slots; nothing here knows a button.
class Session final : public QObject, private PlaybackWindow {
    Q_OBJECT

public:
    // `environment`: what the live feed takes from the system (tests give stand-ins).
    // What fails is reported to `errors`.
    Session(FeedEnvironment environment, SurfaceView& drawing, ErrorReporter& errors,
            QObject* parent = nullptr);
    ~Session() override;

    // The drawing and "Memory on" as the sources see them.
    ViewerWindow& viewer() { return *this; }
    // The robots drawn, live and from the log, and their trails; a new "play" starts it afresh.
    Roster* roster() override { return &roster_; }

    // The live feed.
    LiveSource& live() { return *live_; }
    const QString& host() const { return host_; }
    std::int32_t port() const { return port_; }
    void setHost(const QString& host);
    void setPort(std::int32_t port);
    // "Start listening" to the host and port set; returns at once.
    void listen();
    // Esc: the run ends as when the server closes, and a frame search ends.
    void stopListening();
    // Ctrl+R.
    void toggleReconnect();

    // A capture chosen instead of a log: "play" plays it as the live session it was, and the
    // playback's controls move in it (a step is a chunk, a tick of the scrubber a chunk).
    CaptureSource& capture() { return *capture_; }
    const CaptureSource& capture() const { return *capture_; }
    bool captureOpen() const;
    // Whether a capture played writes "data.txt" as its live session did; off, the file is left
    // alone.
    void setRecordData(bool on) { recordData_ = on; }
    // Pauses the capture and shows the chunk that came at the time `text` gives in seconds from
    // its start ("12.5", "12.5 s"); the notice tells why when it cannot.
    void goToCaptureTime(const QString& text);
    // What the title tells of the capture: "NAME · playing · chunk C of N · 12.3 s · 2×",
    // "finished NAME (N records)", "stopped NAME after N records: REASON", "cannot open NAME
    // (REASON)", each followed by " · loop" when looping.
    std::string capturePart() const;
    // "12.345": seconds to `decimals` decimals, whatever the user's locale.
    static std::string timeText(std::chrono::microseconds at, int decimals);

    // The log.
    // The name confirmed in the file dialog last, the one "play" opens.
    const QString& chosenLog() const { return chosenLog_; }
    void chooseLog(const QString& name);
    void play();
    // "pause"/"resume": the timer the other way, the caption by its own old text.
    void togglePause();
    const QString& pauseCaption() const { return pauseCaption_; }
    void playFaster();
    void playSlower();
    void setInterval(std::uint32_t ms);
    // "As fast as it goes": a tick as soon as the window has served what was pending; "fast",
    // "slow" and a new interval go on from the interval it had.
    void playAsFastAsItGoes();
    // The speed as the playback bar shows it: "1×", "stopped", "max", or what the ticks reach
    // when they come too slowly ("asked 10×, getting 3.2×").
    std::string speedReadout() const;
    // A log is open and its timer on.
    bool playing() const
    {
        return (playback_.playbackFile && timer_.enabled()) || capturePlaying();
    }
    // Pauses a log that plays, as "pause" does.
    void pause();
    IntervalTimer& timer() override { return timer_; }
    const IntervalTimer& timer() const { return timer_; }
    bool looping() const { return playback_.loop; }
    void setLooping(bool on);
    PlaybackState& playback() { return playback_; }
    const PlaybackState& playback() const { return playback_; }
    // A playback tick, as the timer runs it.
    void tick();
    // Pauses the log and shows the tick `step` leads to.
    void stepPlayback(TickStep step);
    // Pauses the log and shows tick `tick` (from 0), as a step there would.
    void goToTick(std::size_t tick);
    // Pauses the log that has just started and shows the first tick that reads `frame`.
    void startAtFrame(float frame);
    // Looks for the first tick that reads `frame` in slices from the event loop and shows it,
    // paused; calls `notFound` when there is none. False, with nothing done, without a log.
    bool goToFrame(float frame, std::function<void()> notFound);
    bool searchingFrame() const { return search_ != nullptr; }
    // When a log is paused, draws its current tick again (without echoing it anew), as after a
    // change of the view; a paused capture its chunk.
    void redrawCurrentTick();

    // The drawing.
    bool memoryOn() const override { return memory_; }
    void setMemory(bool on);
    void clearDrawing();
    // The records a fit and the count of robots out of sight look at: those of the last
    // kRecentSpan, or the current tick's while a log is paused.
    RecentRecords::Selection recentSelection() const;
    static constexpr RecentRecords::Clock::duration kRecentSpan = std::chrono::seconds(2);

    // The notice: what the last save, turn of reconnecting or frame search came to. It stays in
    // the status line for kNoticeMs unless another replaces it.
    void showNotice(const QString& text);
    static constexpr int kNoticeMs = 10'000;

    // What the title tells. One source at a time, the one most likely watched: a live run under
    // way, else an open capture or log, else how the live run ended, else how the last log ended or why it
    // could not play.
    TitleForm titleForm();
    // The status line's parts: how the live run and the playback stand, and the notice; a name
    // in them is bytes as they stand, for the status line to show escaped.
    std::string feedPart() const;
    std::string playbackPart();
    std::string noticePart() const;
    // While a frame search runs, how far it has got: "looking for frame F: tick T of N".
    std::string searchPart() const;
    // The records of the live run and their rate over the last seconds, "1234 records · 125/s";
    // empty before the first run.
    std::string recordsPart();

    // The window closes: the live run ends and "data.txt" is complete, no run starts after, a
    // running tick ends at its next slice.
    void close();
    bool closing() const { return closing_; }

signals:
    // Something the title or the status line tells has changed.
    void changed();
    void hostChanged(const QString& host);
    void portChanged(int port);
    void logChosen(const QString& name);
    void pauseCaptionChanged(const QString& caption);
    void memoryChanged(bool on);
    // A line of the echo, as a tick reads it.
    void echoed(std::string_view line);
    // Something the user must be told in a dialog.
    void failed(const QString& message);

private:
    // The window port the sources draw and echo through.
    Canvas& canvas() override;
    const View& view() const override;
    RecentRecords* recentRecords() override;
    bool stopRequested() const override { return closing_; }
    void addMemoLine(std::string_view line) override { emit echoed(line); }
    std::string_view decimalSeparator() const override { return decimalSeparator_; }
    void showMessage(std::string_view message) override;
    PlaybackState& playbackState() override { return playback_; }
    void continueSoon() override;

    void continuePlaybackTick();
    bool capturePlaying() const;
    // "play" on a capture: the log closes, and the capture plays from its start.
    void playCapture(const std::string& path);
    // The speed asked for as a multiple: of the starting period for a log, of the recorded pace
    // for a capture; 0 as fast as it goes.
    double askedSpeed() const;
    void followCapture();
    // Runs `draw`, which draws a playback tick, and keeps which recent records it drew.
    void drawingTick(const std::function<void()>& draw);
    // What the ticks reach against what was asked: measured afresh after a change of speed, a
    // pause or a move.
    void measureSpeedAfresh();
    void noteTickShown();
    void noteChunkShown();
    void showPausedAt(std::size_t tick);
    void setPauseCaption(const QString& caption);
    // Before a move in the log: a log changed on disk is indexed anew, and the title says so.
    bool noteIfReindexed();
    void searchFrame(float frame, bool untilIndexed,
                     std::function<void(std::optional<std::size_t>)> found);
    void endFrameSearch();

    SurfaceView& drawing_;
    ErrorReporter& errors_;
    Roster roster_;
    std::string decimalSeparator_;
    PlaybackState playback_;
    IntervalTimer timer_;
    LiveSource* live_;
    CaptureSource* capture_;
    bool recordData_ = false;
    SmoothedRate smoothedRate_;
    QString host_ = QString::fromLatin1(kDefaultHost);
    std::int32_t port_ = kDefaultPort;
    QString chosenLog_;
    QString pauseCaption_ = QStringLiteral("pause");
    bool memory_ = false;
    bool closing_ = false;
    QString notice_;
    QElapsedTimer noticeAge_;
    // The numbers of the records the last playback tick drew: first, and one past the last.
    std::uint64_t tickFirstRecord_ = 0;
    std::uint64_t tickEndRecord_ = 0;
    QTimer frameSearch_; // runs the slices of `search_`
    std::unique_ptr<FrameSearch> search_;
    AchievedSpeed achieved_;
};

} // namespace vendrik
