#pragma once

#include <QWidget>

#include <memory>

class QCheckBox;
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // How the libraries reach this window.
    std::unique_ptr<WindowPorts> ports_;
};

// The main window, from its construction to its destruction.
extern TForm1* Form1;

} // namespace vendrik
