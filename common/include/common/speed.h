// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vendrik {

// A playback's speed as a multiple: of the starting period for a log (a tick every
// kBaseIntervalMs is "1×"), of the recorded pace for a capture.
inline constexpr std::uint32_t kBaseIntervalMs = 40;

// "1×", "2×", "0.5×", "1.6×", "13.3×", "0.000977×": the multiple to `significant` digits
// (rounded to the nearest, trailing zeros dropped, never an exponent), whatever the user's
// locale; 0 is "max", as fast as it goes.
inline std::string speedText(double multiple, int significant = 3)
{
    if (!(multiple > 0))
        return "max";
    const int magnitude = int(std::floor(std::log10(multiple)));
    const int decimals = std::max(0, significant - 1 - magnitude);
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, multiple, std::chars_format::fixed, decimals);
    std::string_view digits(text, error == std::errc{} ? std::size_t(end - text) : 0);
    if (digits.find('.') != std::string_view::npos) {
        digits.remove_suffix(digits.size() - 1 - digits.find_last_not_of('0'));
        if (digits.ends_with('.'))
            digits.remove_suffix(1);
    }
    return std::string(digits) + "×";
}

// The speed of the log's timer, whose interval is in milliseconds: 40 "1×", 20 "2×", 80 "0.5×",
// 25 "1.6×"; at 0 no tick comes: "stopped".
inline std::string timerSpeedText(std::uint32_t intervalMs)
{
    return intervalMs == 0 ? "stopped" : speedText(double(kBaseIntervalMs) / intervalMs);
}

// What the speed button offers. "As fast as it goes" is multiple 0: a capture's chunks come
// back to back, and a log's ticks too, each as soon as the window has served what was pending
// (no interval: the timer's own interval is left as it is, for the next choice, "fast" or
// "slow").
struct SpeedPreset {
    std::string_view label;
    double multiple;
    std::optional<std::uint32_t> intervalMs; // the log timer's; none: back to back
};
inline constexpr std::array<SpeedPreset, 8> kSpeedPresets = {{
    {"0.1×", 0.1, 400},
    {"0.25×", 0.25, 160},
    {"0.5×", 0.5, 80},
    {"1×", 1, 40},
    {"2×", 2, 20},
    {"4×", 4, 10},
    {"10×", 10, 4},
    {"as fast as it goes", 0, std::nullopt},
}};

// How fast a playback really goes against what was asked, over the last kWindow. Fed with
// every tick or chunk shown: how far into the recording it reached (a log counts
// kBaseIntervalMs a tick, a capture its chunks' times), how far the next one will reach, and
// when it was shown. Between two showings the playback counts as keeping up until the next one
// is due, so a slow pace (a tick every 400 ms, a capture that was quiet for seconds) does not
// read as falling behind. A loop back to the start counts on from where the pass ended, so a
// short recording that loops is measured like a long one.
class AchievedSpeed {
public:
    using Clock = std::chrono::steady_clock;
    using Progress = std::chrono::microseconds;
    static constexpr Clock::duration kWindow = std::chrono::seconds(2);
    // Nothing is said before playing has gone on this long.
    static constexpr Clock::duration kSettle = std::chrono::seconds(1);
    // Said when it reaches less than this share of what was asked.
    static constexpr double kShortfall = 0.9;

    // A new speed (0: as fast as it goes), a pause, a move: measured afresh from the next
    // showing.
    void restart(double asked)
    {
        asked_ = asked;
        shown_.clear();
        passes_ = Progress::zero();
    }

    void shown(Progress reached, Progress next, Clock::time_point at)
    {
        if (!shown_.empty() && reached + passes_ < shown_.back().reached)
            passes_ = shown_.back().next;
        reached += passes_;
        shown_.push_back({at, reached, std::max(next + passes_, reached)});
        while (shown_.size() > 2 && shown_[1].at <= at - kWindow)
            shown_.pop_front();
    }

    // The multiple reached, none while too little is known.
    std::optional<double> achieved(Clock::time_point now) const
    {
        if (shown_.empty() || now - shown_.front().at < kSettle)
            return std::nullopt;
        const Clock::time_point from = std::max(shown_.front().at, now - kWindow);
        const double progress = double((credited(now) - credited(from)).count());
        return progress / std::chrono::duration<double, std::micro>(now - from).count();
    }

    // "asked 10×, getting 3.2×" while a pace asked for is missed by more than kShortfall;
    // empty otherwise.
    std::string shortfallText(Clock::time_point now) const
    {
        const std::optional<double> got = achieved(now);
        if (!(asked_ > 0) || !got || *got >= asked_ * kShortfall)
            return {};
        return "asked " + speedText(asked_) + ", getting " +
               (*got > 0 ? speedText(*got, 2) : std::string("0×"));
    }

private:
    struct Showing {
        Clock::time_point at;
        Progress reached, next;
    };

    // How far the playback counts as having got at `t`: what was shown by then, and on from it
    // at the pace asked, but not past the next showing.
    Progress credited(Clock::time_point t) const
    {
        auto it =
            std::upper_bound(shown_.begin(), shown_.end(), t,
                             [](Clock::time_point at, const Showing& s) { return at < s.at; });
        if (it == shown_.begin())
            return shown_.front().reached;
        const Showing& last = *std::prev(it);
        const double paced =
            std::chrono::duration<double, std::micro>(t - last.at).count() * std::max(asked_, 0.0);
        return last.reached + std::min(last.next - last.reached,
                                       Progress(static_cast<std::int64_t>(std::min(paced, 1e18))));
    }

    double asked_ = 1;
    std::deque<Showing> shown_;
    Progress passes_{0}; // the progress of the passes before this one, when looping
};

} // namespace vendrik
