// SPDX-License-Identifier: MIT
#include "window_ports.h"

#include <QCheckBox>
#include <QLocale>

#include "error_reporter.h"
#include "interval_timer.h"
#include "memo_box.h"
#include "surface_view.h"
#include "unit1.h"

namespace vendrik {

namespace {

// Passes the requests of the live feed and the playback tick on to the form's controls and to the
// namespace's playback variables, so the form must outlive this object.
QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// The separator is read once, here: decimalSeparator() returns a view into this string, valid as
// long as this object.
WindowPorts::WindowPorts(TForm1& form)
    : form_(form), decimalSeparator_(QLocale::system().decimalPoint().toStdString())
{}

Canvas& WindowPorts::canvas() { return form_.Image1->canvas(); }

const View& WindowPorts::view() const { return form_.Image1->view(); }

RecentRecords* WindowPorts::recentRecords() { return &form_.Image1->recentRecords(); }

bool WindowPorts::memoryOn() const { return form_.kreslitStopu->isChecked(); }

// Unqualified, the name would mean this method and not the variable.
bool WindowPorts::stopRequested() const { return vendrik::stopRequested; }

PlaybackTimer& WindowPorts::timer() { return *form_.Timer1; }

void WindowPorts::addMemoLine(std::string_view line) { form_.Memo1->addLine(line); }

PlaybackState& WindowPorts::playbackState() { return playback; }

// With the form as context, Qt drops the call if the form is destroyed first; the lambda holds the
// form, not this object.
void WindowPorts::continueSoon()
{
    // Behind the events already waiting: a long tick leaves the window answering between slices.
    QTimer::singleShot(0, &form_, [form = &form_] { form->continuePlaybackTick(); });
}

void WindowPorts::showMessage(std::string_view message)
{
    ErrorReporter::instance().report(fromUtf8(message));
}

} // namespace vendrik
