#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "feed/live_feed.h"
#include "playback/playback.h"
#include "window_title.h"

class QCheckBox;
class QKeySequence;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vendrik {

class IntervalTimer;
class MemoBox;
class OpenDialog;
class SurfaceView;
class WindowPorts;

// Set when the main window closes; a running live feed stops on it. Never reset.
extern bool stopRequested;

// The main window: every control of the stored layout and the handlers of their events.
class TForm1 final : public QWidget {
public:
    TForm1();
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
    void toggleReconnect(); // Ctrl+R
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
    // The live feed's state, which the command line sets up.
    LiveFeedState& feedState();
    // The title that tells what the window is doing, refreshed about 4 times a second.
    WindowTitle& title() { return *title_; }

    // How long the result of a save (a turn of reconnecting, a frame not found) stays in the title, unless
    // another notice replaces it.
    static constexpr int kNoticeMs = 10'000;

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
    void askForFrame(const QString& prompt, const QString& text);
    void goToFrame(const QString& text);
    std::string feedPart();
    std::string playbackPart() const;
    std::string noticePart() const;

    // How the libraries reach this window.
    std::unique_ptr<WindowPorts> ports_;
    std::unique_ptr<WindowTitle> title_;
    RateMeter feedRate_;
    void showNotice(const QString& text);

    QString notice_; // the last save's result, whether reconnecting is on, or a frame not found
    QElapsedTimer noticeAge_;
    QTimer* frameSearch_; // --frame: waits for the index to reach the frame
};

// The main window, from its construction to its destruction.
extern TForm1* Form1;

} // namespace vendrik
