// SPDX-License-Identifier: MIT
#include "startup.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <exception>
#include <utility>

#include "error_reporter.h"

namespace vendrik {

// Start-up errors end here as a message, and an action can be held back until a window has been
// painted. The wait hangs on the window's native handle: its first expose event queues the action
// as a zero timer.
int guardedStartup(ErrorReporter& reporter, const std::function<void()>& startUp) noexcept
{
    try {
        startUp();
    } catch (const std::exception& e) {
        if (QCoreApplication::instance()) {
            reporter.report(QString::fromUtf8(e.what()));
            reporter.waitWhileShown();
        } else
            std::fprintf(stderr, "%s\n", e.what());
    }
    return 0;
}

namespace {

// Waits for the first exposure of the window it watches, then lets the action run once the
// paint that the exposure brings is over, and goes.
class FirstPaint final : public QObject {
public:
    // The window's handle owns this object, so if the handle is destroyed first the action is
    // dropped unrun.
    FirstPaint(QWindow& window, std::function<void()> action)
        : QObject(&window), action_(std::move(action))
    {
        window.installEventFilter(this);
    }

    void post()
    {
        posted_ = true;
        QTimer::singleShot(0, this, [this] {
            // Held locally because the action may destroy the window, and this object with it,
            // while still running.
            const std::function<void()> action = std::move(action_);
            deleteLater();
            action();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Expose events can repeat; a second post would call the already emptied `action_`.
        if (event->type() == QEvent::Expose && !posted_)
            post();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> action_;
    bool posted_ = false;
};

} // namespace

void afterFirstPaint(QWidget& window, std::function<void()> action)
{
    QWindow* handle = window.windowHandle();
    // The move happens only when a handle exists, so the branch without one still has `action` to
    // queue.
    auto* waiting = handle ? new FirstPaint(*handle, std::move(action)) : nullptr;
    if (handle && handle->isExposed())
        waiting->post();
    else if (!handle)
        QTimer::singleShot(0, &window, std::move(action));
}

} // namespace vendrik
