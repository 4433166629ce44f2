#include "window_title.h"

#include <QStringList>
#include <QWidget>

namespace vendrik {

WindowTitle::WindowTitle(QWidget& window, std::vector<Part> parts)
    : window_(window), parts_(std::move(parts))
{
    timer_.setInterval(kRefreshIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { refresh(); });
    timer_.start();
    refresh();
}

void WindowTitle::refresh()
{
    QStringList said;
    for (const Part& part : parts_) {
        if (QString text = part(); !text.isEmpty())
            said << text;
    }
    const QString title = said.isEmpty()
                              ? QStringLiteral("Vendrik")
                              : QStringLiteral("Vendrik — ") + said.join(QStringLiteral(" | "));
    // Setting an unchanged title still costs a round trip to the window system.
    if (window_.windowTitle() != title)
        window_.setWindowTitle(title);
}

void WindowTitle::setUpdating(bool on)
{
    if (on)
        timer_.start();
    else
        timer_.stop();
}

} // namespace vendrik
