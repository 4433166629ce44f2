#include "window_ports.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSocketNotifier>

#include <poll.h>

#include "error_reporter.h"
#include "interval_timer.h"
#include "memo_box.h"
#include "surface_view.h"
#include "unit1.h"

namespace vendrik {

namespace {

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

bool OpenDialog::execute(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog behaves the same on every desktop, and never changes the working directory.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    fileName_ = dialog.selectedFiles().constFirst();
    return true;
}

WindowPorts::WindowPorts(TForm1& form)
    : form_(form), decimalSeparator_(QLocale::system().decimalPoint().toStdString())
{}

Canvas& WindowPorts::canvas() { return form_.Image1->canvas(); }

bool WindowPorts::memoryOn() const { return form_.kreslitStopu->isChecked(); }

void WindowPorts::processPendingEvents()
{
    // A pass through the event dispatcher costs a system call, about 2 us here, more than
    // drawing a record. Records come far faster than anyone can click, so events are served at
    // most every half millisecond: a delay nobody can notice, and the loops that call this
    // serve events anyway when they wait or end.
    constexpr auto kSpacing = std::chrono::microseconds(500);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastEventPass_ < kSpacing)
        return;
    lastEventPass_ = now;
    QCoreApplication::processEvents();
}

bool WindowPorts::waitForSocket(int fd, SocketWait what)
{
    // While records flow the socket is nearly always ready: a look first saves setting up a
    // notifier and a pass through the dispatcher for every receive. Events are still served,
    // at the same pace as between records.
    pollfd polled{fd, what == SocketWait::Readable ? short(POLLIN) : short(POLLOUT), 0};
    if (::poll(&polled, 1, 0) == 1) {
        processPendingEvents();
        return true;
    }
    QSocketNotifier notifier(fd, what == SocketWait::Readable ? QSocketNotifier::Read
                                                              : QSocketNotifier::Write);
    bool ready = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        ready = true;
        notifier.setEnabled(false);
    });
    // Sleeps until the socket or the window has something to do.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ready;
}

PlaybackTimer& WindowPorts::timer() { return *form_.Timer1; }

void WindowPorts::addMemoLine(std::string_view line) { form_.Memo1->addLine(line); }

bool WindowPorts::executeOpenDialog() { return form_.OpenDialog1->execute(&form_); }

std::string WindowPorts::openDialogFileName() const
{
    // File names are bytes in the local 8-bit encoding, not necessarily UTF-8.
    return QFile::encodeName(form_.OpenDialog1->fileName()).toStdString();
}

void WindowPorts::setEdit1Text(std::string_view text) { form_.Edit1->setText(fromUtf8(text)); }

std::string WindowPorts::button4Caption() const { return form_.Button4->text().toStdString(); }

void WindowPorts::setButton4Caption(std::string_view caption)
{
    form_.Button4->setText(fromUtf8(caption));
}

void WindowPorts::showMessage(std::string_view message)
{
    ErrorReporter::instance().report(fromUtf8(message));
}

} // namespace vendrik
