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

class MemoBox;
class Session;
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

    // What the window does on its own keys (see addShortcuts()), beyond what the buttons do.
    void stopListening(); // Esc
    void clearDrawing();  // Ctrl+L
    void saveDrawingAs(); // Ctrl+S
    void exportVideo();   // Ctrl+E: the "Export video" dialog for the log played last
    void fitView();       // F
    void askForFrame();   // Ctrl+G: the "Go to frame" dialog

    // Before the window first shows: a screen too small for the stored size (at a large scale)
    // gets a window as large as it allows, which scrolls.
    void fitIntoScreen();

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
};

} // namespace vendrik
