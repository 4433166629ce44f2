// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "feed/live_feed.h"
#include "playback/playback.h"
#include "robot/recent_records.h"
#include "window_title.h"

class QCheckBox;
class QKeySequence;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vendrik {

class IntervalTimer;
class LiveSource;
class MemoBox;
class OpenDialog;
class SurfaceView;
class WindowPorts;

// Set when the main window closes; a running live feed stops on it. Never reset.
extern bool stopRequested;

// The main window: every control of the stored layout and the handlers of their events.
class TForm1 final : public QWidget {
public:
    // `feedEnvironment`: what the live feed takes from the system (tests give stand-ins).
    explicit TForm1(FeedEnvironment feedEnvironment = {});
    ~TForm1() override;

    SurfaceView* Image1;
    QCheckBox* kreslitStopu;
    QPushButton* Button1;
    QLineEdit* EditServer;
    QSpinBox* CSviewerPort;
    QLineEdit* Edit1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button6;
    std::unique_ptr<OpenDialog> OpenDialog1;
    std::unique_ptr<IntervalTimer> Timer1;
    MemoBox* Memo1;

    void Timer1Timer();
    void continuePlaybackTick(); // the running tick's next slice
    void FormCreate();
    void Button1Click();
    void FormClose();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();

    // What the window does on its own keys (see addShortcuts()), beyond what the buttons do.
    void stopListening();   // Esc
    void clearDrawing();    // Ctrl+L
    void saveDrawingAs();   // Ctrl+S
    void exportVideo();     // Ctrl+E: the "Export video" dialog for the log played last
    void toggleReconnect(); // Ctrl+R
    void fitView();         // F
    // Moving about in the log "play" opened last; each pauses it and shows one tick.
    void stepPlayback(TickStep step); // Right, Left, Home, End, Page Down, Page Up
    void askForFrame();               // Ctrl+G: the "Go to frame" dialog
    void toggleLoop();                // L
    void setLooping(bool on);         // --loop
    // Pauses the log that has just started and shows the first tick that reads `frame`.
    void startAtFrame(float frame);
    // When a log is paused, draws its current tick again (without echoing it anew), as after
    // a change of the view.
    void redrawCurrentTick();
    // The live feed, which the command line sets up.
    LiveSource& liveSource() { return *live_; }
    // The title that tells what the window is doing, refreshed about 4 times a second.
    WindowTitle& title() { return *title_; }

    // How long the result of a save (a turn of reconnecting, a frame not found) stays in the title, unless
    // another notice replaces it.
    static constexpr int kNoticeMs = 10'000;
    // How far back a fit and the count of robots out of sight look, unless a log is paused.
    static constexpr RecentRecords::Clock::duration kRecentSpan = std::chrono::seconds(2);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveDrawingTo(const QString& fileName);
    void addShortcuts();
    void addShortcut(const QList<QKeySequence>& keys, std::function<void()> action);
    void keepEditingKeys();
    void showPausedAt(std::size_t tick);
    // Before a move in the log: a log changed on disk is indexed anew, and the title says so.
    bool noteIfReindexed();
    // Runs `draw`, which draws a playback tick, and keeps which recent records it drew.
    void drawingTick(const std::function<void()>& draw);
    void askForFrame(const QString& prompt, const QString& text);
    void goToFrame(const QString& text);
    // Looks for the first tick that reads `frame` in slices from the event loop, then calls
    // `found` with it or with none; `untilIndexed`: waits for the index to reach the end first.
    void searchFrame(float frame, bool untilIndexed,
                     std::function<void(std::optional<std::size_t>)> found);
    void endFrameSearch();
    std::string feedPart();
    std::string playbackPart() const;
    std::string noticePart() const;
    std::string zoomPart() const;
    std::string offSurfacePart() const;
    std::string readoutPart() const;
    void viewChanged();
    // The records a fit shows: those of the last kRecentSpan, or the current tick's while a log
    // is paused.
    RecentRecords::Selection recentSelection() const;
    // The part of the drawing that shows between the controls along its top and the text box.
    PixelArea openArea() const;

    // How the libraries reach this window.
    std::unique_ptr<WindowPorts> ports_;
    LiveSource* live_;
    std::unique_ptr<WindowTitle> title_;
    // The title's rate reads the feed's clock: time as the feed itself sees it.
    std::function<FeedClock::time_point()> feedClock_;
    RateMeter feedRate_;
    void showNotice(const QString& text);
    void showFeedFailure(const QString& message);

    QString notice_; // the last save's result, whether reconnecting is on, or a frame not found
    QElapsedTimer noticeAge_;
    // The numbers of the records the last playback tick drew: first, and one past the last.
    std::uint64_t tickFirstRecord_ = 0;
    std::uint64_t tickEndRecord_ = 0;
    QTimer* frameSearch_; // runs the slices of `search_`
    std::unique_ptr<FrameSearch> search_;
};

// The main window, from its construction to its destruction.
extern TForm1* Form1;

} // namespace vendrik
