// SPDX-License-Identifier: MIT
#include "window_title.h"

#include <QStringList>
#include <QWidget>

#include "common/visible_text.h"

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
        if (const std::string text = part(); !text.empty())
            said << QString::fromStdString(visibleText(text));
    }
    const QString title = said.isEmpty()
                              ? QStringLiteral("Vendrik")
                              : QStringLiteral("Vendrik — ") + said.join(QStringLiteral(" | "));
    // Setting an unchanged title still costs a round trip to the window system.
    if (window_.windowTitle() != title)
        window_.setWindowTitle(title);
}

double RateMeter::update(std::uint64_t count, Clock::time_point now)
{
    if (!started_ || count < count_) {
        started_ = true;
        count_ = count;
        since_ = now;
        rate_ = 0;
        return rate_;
    }
    const std::chrono::duration<double> stretch = now - since_;
    if (stretch >= kMinimumStretch) {
        rate_ = static_cast<double>(count - count_) / stretch.count();
        count_ = count;
        since_ = now;
    }
    return rate_;
}

} // namespace vendrik
