// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "error_reporter.h"
#include "feed/live_feed.h"
#include "playback/playback.h"
#include "robot/view.h"
#include "window_title.h"

class QCheckBox;
class QKeySequence;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace vendrik {

class DrawingAids;
class MemoBox;
class PlaybackBar;
class RobotList;
class Session;
class StatusLine;
class SurfaceView;

// The main window: builds the controls in their stored places, makes them views of the session
// and hands what the user does to it. The controls keep their stored names as object names.
class MainWindow final : public QWidget {
public:
    // `feedEnvironment`: what the live feed takes from the system (tests give stand-ins).
    explicit MainWindow(FeedEnvironment feedEnvironment = {});
    ~MainWindow() override;

    Session& session() { return *session_; }
    // Shows what fails in the window and its session, one dialog at a time.
    ErrorReporter& errorReporter() { return errors_; }
    // The title that tells what the window is doing, refreshed about 4 times a second.
    WindowTitle& title() { return *title_; }

    SurfaceView* drawing;
    QCheckBox* memoryCheck;
    QPushButton* listenButton;
    QLineEdit* hostEdit;
    QSpinBox* portSpin;
    QLineEdit* logEdit;
    QPushButton* openButton;
    QPushButton* playButton;
    QPushButton* pauseButton;
    QPushButton* fastButton;
    QPushButton* slowButton;
    MemoBox* echoBox;
    // Under the stored layout, across the window.
    PlaybackBar* playbackBar;
    // Under the playback bar: the detail of what the window is doing.
    StatusLine* statusLine;
    // Beside the drawing, to the right of the stored layout; the window is wider by its width.
    RobotList* robotList;
    // The ring, follow, trails, grid, scale bar and measure; its followText() is the following
    // state a status line tells.
    DrawingAids& aids() { return *aids_; }

    // What the window does on its own keys (see addShortcuts()), beyond what the buttons do.
    void stopListening(); // Esc
    void clearDrawing();  // Ctrl+L
    void saveDrawingAs(); // Ctrl+S
    void exportVideo();   // Ctrl+E: the "Export video" dialog for the log played last
    void fitView();       // F
    void askForFrame();   // Ctrl+G: the "Go to frame" dialog
    void showKeys();      // F1, ?: the keys in a small dialog

    // R: the window narrows or widens by the list.
    void setRobotListShown(bool shown);

    // Before the window first shows: a screen too small for the stored size (at a large scale)
    // gets a window as large as it allows, which scrolls.
    void fitIntoScreen();
    // The stored layout's size with the panels around it.
    QSize fullSize() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls(QWidget* area);
    void layOut(QSize area);
    void wireToSession();
    void describeForReaders();
    void saveDrawingTo(const QString& fileName);
    void addShortcuts();
    void addShortcut(const QList<QKeySequence>& keys, std::function<void()> action);
    void keepEditingKeys();
    void askForFrame(const QString& prompt, const QString& text);
    void goToFrame(const QString& text);
    std::string zoomPart() const;
    // The status line's view: the zoom, the robot followed, the line measured and the robots
    // off the surface.
    std::string viewPart() const;
    // The robots shown have changed: the drawing is made again without the hidden ones.
    void robotsChanged();
    void drawLastSightingsUnlessPaused();
    std::string offSurfacePart() const;
    void viewChanged();
    // Tells a screen reader what the drawing shows.
    void describeDrawing();
    // The part of the drawing that shows between the controls along its top and the text box.
    PixelArea openArea() const;

    QScrollArea* scroll_;
    ErrorReporter errors_;
    // Goes before the controls it draws into and tells.
    std::unique_ptr<Session> session_;
    std::unique_ptr<WindowTitle> title_;
    DrawingAids* aids_;
};

} // namespace vendrik
