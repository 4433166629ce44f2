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
// it is up.
class ErrorReporter {
public:
    using Presenter = std::function<void(const QString& message)>;

    static ErrorReporter& instance();

    void report(const QString& message);
    // Serves events until the box shown last is closed: for a failure that leaves no window
    // behind, so the process does not end under the box.
    void waitWhileShown();
    // Replaces the message box, for tests; the failure is shown while it runs. Empty: the box.
    void setPresenter(Presenter presenter);

private:
    ErrorReporter();
    void showBox(const QString& message);

    Presenter presenter_;
    bool showing_ = false;
    QPointer<QMessageBox> box_; // while it is up
};

// Runs an event handler so that no exception crosses the event loop: an exception that
// leaves it is reported and the rest of the handler is skipped.
template <typename Handler>
void guarded(Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& e) {
        ErrorReporter::instance().report(QString::fromUtf8(e.what()));
    } catch (...) {
        ErrorReporter::instance().report(QStringLiteral("Unknown error"));
    }
}

} // namespace vendrik
