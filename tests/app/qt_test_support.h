#pragma once

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QPaintEvent>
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

// Answers the next file dialog with `path`, as a user typing it would, accepts the name it
// offers when `path` is empty, or cancels it when `path` is null. `inspect` sees the dialog as
// it opened.
inline void answerFileDialogWith(const QString& path,
                                 std::function<void(QFileDialog&)> inspect = {})
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, path, inspect] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            if (inspect)
                inspect(*dialog);
            if (path.isNull()) {
                static_cast<QDialog*>(dialog)->reject(); // the dialog's own Cancel
            } else {
                if (!path.isEmpty())
                    dialog->selectFile(path);
                static_cast<QDialog*>(dialog)->accept(); // the dialog's own OK
            }
            poll->deleteLater();
        }
    });
    poll->start(10);
}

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
