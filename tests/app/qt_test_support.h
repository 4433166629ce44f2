#pragma once

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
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
inline void PrintTo(const QColor& c, std::ostream* os) { *os << c.name().toStdString(); }
