// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vendrik {

// Keeps the window title telling what happens: "Vendrik" while nothing does, otherwise
// "Vendrik — " and the parts that have something to say, joined by " | ". The parts are read
// from the timer, about 4 times a second, never from the paths that handle records. A part is
// UTF-8 text as it stands, names and all; the title shows every character that could disguise a
// name (controls, direction overrides, bytes that are not UTF-8) as a visible escape.
class WindowTitle {
public:
    using Part = std::function<std::string()>;
    static constexpr int kRefreshIntervalMs = 250;

    WindowTitle(QWidget& window, std::vector<Part> parts);

    // Reads the parts now, as after something the user did.
    void refresh();

private:
    QWidget& window_;
    std::vector<Part> parts_;
    QTimer timer_;
};

// Events per second from a counter read now and then: the change over the last stretch of at
// least kMinimumStretch, so a title read again right after a click does not divide by a few
// milliseconds. A counter that goes back (a new run) starts over.
class RateMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kMinimumStretch = std::chrono::milliseconds(200);

    double update(std::uint64_t count, Clock::time_point now);
    // Starts the next stretch at `count` records, `now`: records that come before the first
    // update count in it, however soon they come.
    void reset(std::uint64_t count, Clock::time_point now)
    {
        started_ = true;
        count_ = count;
        since_ = now;
        rate_ = 0;
    }

private:
    bool started_ = false;
    std::uint64_t count_ = 0;
    Clock::time_point since_{};
    double rate_ = 0;
};

} // namespace vendrik
