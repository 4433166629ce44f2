#pragma once

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QPaintEvent>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QWidget>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "support/patience.h"

// Serves events until `condition` holds or `timeoutMs` passes; returns the condition.
template <typename Condition>
bool waitUntil(Condition condition,
               int timeoutMs = int(std::chrono::milliseconds(vendrik::test::kPatience).count()))
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Runs an event loop until `happened` holds as the thread is about to wait for more events;
// tells whether `shown` held at that moment, that is whether what happened was shown in the
// event pass that made it happen, before anything else could come.
inline bool shownBeforeTheThreadWaits(const std::function<bool()>& happened,
                                      const std::function<bool()>& shown)
{
    std::optional<bool> result;
    QEventLoop loop;
    // Connected after every widget's own handlers, so it sees what they did.
    const QMetaObject::Connection connection =
        QObject::connect(QAbstractEventDispatcher::instance(),
                         &QAbstractEventDispatcher::aboutToBlock, [&] {
                             if (result || !happened())
                                 return;
                             result = shown();
                             loop.quit();
                         });
    QTimer::singleShot(vendrik::test::kPatience, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return result.value_or(false);
}

// What a widget has painted since it was watched, or since the last clear(); only the paints
// made while `counting` holds, when it is given.
class PaintRecorder final : public QObject {
public:
    explicit PaintRecorder(QWidget& widget, std::function<bool()> counting = {})
        : counting_(std::move(counting))
    {
        widget.installEventFilter(this);
    }

    void clear()
    {
        painted = {};
        paints = 0;
    }

    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && (!counting_ || counting_())) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> counting_;
};

// Brings up a file dialog with `open` (a click, a key) and answers it as a user would: with
// `path`, typed as its name; with the name it offers when `path` is empty; with Cancel when
// `path` is null. `inspect` sees the dialog as it came up. Returns once the dialog has gone.
// The dialog lists its folder in the background: until then it may hold another selection, and
// its OK would open a folder instead of confirming. So the answer waits until the name is really
// selected. Every wait is bounded: a dialog that does not come, or does not go, fails the test
// and is cancelled.
inline testing::AssertionResult answerFileDialog(
    const std::function<void()>& open, const QString& path,
    const std::function<void(QFileDialog&)>& inspect = {})
{
    open();
    QPointer<QFileDialog> dialog;
    if (!waitUntil([&] {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible();
        }))
        return testing::AssertionFailure() << "no file dialog came up";
    if (inspect)
        inspect(*dialog);
    if (dialog && dialog->isVisible()) {
        if (path.isNull()) {
            dialog->reject(); // the dialog's own Cancel
        } else {
            if (!path.isEmpty())
                dialog->selectFile(path);
            const QString wanted = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
            const bool selected = waitUntil([&] {
                const QStringList files = dialog ? dialog->selectedFiles() : QStringList();
                return files.size() == 1 && !QFileInfo(files[0]).isDir() &&
                       (wanted.isNull() || files[0] == wanted);
            });
            if (!selected) {
                dialog->reject();
                return testing::AssertionFailure()
                       << "the dialog selected " << dialog->selectedFiles().join('|').toStdString()
                       << ", not " << path.toStdString();
            }
            static_cast<QDialog*>(dialog.data())->accept(); // the dialog's own OK
        }
    }
    if (!waitUntil([&] { return !dialog || !dialog->isVisible(); })) {
        dialog->reject();
        return testing::AssertionFailure() << "the dialog stayed up";
    }
    return testing::AssertionSuccess();
}

// Ends a window test that a fault keeps running: after `after` it fails the test, ends any
// dialog that is up (also one that runs a wait of its own) and closes `window` as its close box
// does, which ends a live run.
class FailSafe {
public:
    explicit FailSafe(QWidget& window,
                      std::chrono::milliseconds after = 3 * vendrik::test::kPatience)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [&window, after] {
            ADD_FAILURE() << "still running after " << after.count() << " ms";
            for (int i = 0; i < 10 && QApplication::activeModalWidget(); ++i) {
                QWidget* modal = QApplication::activeModalWidget();
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
            window.close();
        });
        timer_.start(after);
    }

private:
    QTimer timer_;
};

// Readable failure messages for Qt values.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) { PrintTo(list.join('|'), os); }
inline void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << '(' << p.x() << ", " << p.y() << ')';
}
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << '(' << r.x() << ", " << r.y() << ", " << r.width() << 'x' << r.height() << ')';
}
inline void PrintTo(const QRegion& region, std::ostream* os)
{
    for (const QRect& rect : region)
        PrintTo(rect, os);
}
inline void PrintTo(const QColor& c, std::ostream* os) { *os << c.name().toStdString(); }
