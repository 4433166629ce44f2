// SPDX-License-Identifier: MIT
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace vendrik {

// Shows failures to the user, one dialog at a time: a failure that comes while a dialog is
// open (a fault repeated on every timer tick, say) goes to the standard error stream instead.
// The dialog is window-modal and returns at once: the live feed and the playback go on while
// it is up. The window owns one and hands it to what reports; the start-up has one of its own
// for a failure that leaves no window.
class ErrorReporter {
public:
    using Presenter = std::function<void(const QString& message)>;

    ErrorReporter();
    ErrorReporter(const ErrorReporter&) = delete;
    ErrorReporter& operator=(const ErrorReporter&) = delete;

    void report(const QString& message);
    // Serves events until the box shown last is closed: for a failure that leaves no window
    // behind, so the process does not end under the box.
    void waitWhileShown();
    // Replaces the message box, for tests; the failure is shown while it runs. Empty: the box.
    void setPresenter(Presenter presenter);

private:
    void showBox(const QString& message);

    Presenter presenter_;
    bool showing_ = false;
    QPointer<QMessageBox> box_; // while it is up
};

// Runs an event handler so that no exception crosses the event loop: an exception that
// leaves it is reported to `reporter` and the rest of the handler is skipped.
template <typename Handler>
void guarded(ErrorReporter& reporter, Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& e) {
        reporter.report(QString::fromUtf8(e.what()));
    } catch (...) {
        reporter.report(QStringLiteral("Unknown error"));
    }
}

} // namespace vendrik
