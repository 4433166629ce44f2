#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace vendrik {

// The drawing and the text box reach the screen at most this often (about 60 times a
// second), however fast records come.
inline constexpr int kScreenPaceMs = 16;

// When changes reach the screen. A change that comes when nothing was shown for a period is
// shown as soon as the event pass that made it is over, when the thread is about to wait, so a
// slow feed is seen at once and a whole tick or receive is shown together. Changes that come
// sooner are gathered and shown together once the period since the last showing is up. A
// timer shows them after at most a period also when the thread never waits, as under a flood.
class ScreenPace final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPeriod{kScreenPaceMs};

    // `showChanges` puts what changed on the screen; `now` tells the time (a test's own clock).
    explicit ScreenPace(std::function<void()> showChanges,
                        std::function<Clock::time_point()> now = &Clock::now);

    void changed();
    // The thread is about to wait for events: shows the changes that are due.
    void passEnded();
    // Shows the pending changes now, however recent the last showing.
    void showNow();
    // When the pending changes are due; nothing when none are pending.
    std::optional<Clock::time_point> due() const { return due_; }

private:
    void show();

    std::function<void()> show_;
    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> lastShown_;
    std::optional<Clock::time_point> due_;
    QTimer timer_;
};

} // namespace vendrik
