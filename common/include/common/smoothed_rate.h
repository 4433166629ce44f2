// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace vendrik {

// Events per second from a counter read at the screen's pace (a record count), smoothed over
// the last kWindow: the count gained between the first and the last change in the window over
// the time between them, so that a feed that comes in bursts reads as steady as its bursts
// are, whichever reads the bursts fall between. Once no change has come for longer than the
// changes were apart, the time since counts too, and the rate falls to 0 within kWindow of the
// last change. A counter that goes back (a new run) starts over.
class SmoothedRate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kWindow = std::chrono::seconds(2);

    double update(std::uint64_t count, Clock::time_point now)
    {
        if (!changes_.empty() && count < changes_.back().count)
            changes_.clear();
        if (changes_.empty()) {
            changes_.push_back({now, count});
        } else if (count != changes_.back().count) {
            // Two changes read at the same instant are one: a span of no time divides by zero.
            if (changes_.size() > 1 && changes_.back().at == now)
                changes_.back().count = count;
            else
                changes_.push_back({now, count});
        }
        // The newest change at or before the window's start stays, as what the window began
        // with; so does the first reading while the window reaches back before it.
        while (changes_.size() > 1 && changes_[1].at <= now - kWindow)
            changes_.pop_front();
        const std::size_t changes = changes_.size() - 1;
        if (changes == 0)
            return 0;
        const Change& last = changes_.back();
        if (changes == 1) // one burst in the window
            return double(last.count - changes_.front().count) / seconds(kWindow);
        const Change& first = changes_[1];
        const Clock::duration span = last.at - first.at;
        const Clock::duration gap = span / static_cast<Clock::rep>(changes - 1);
        return double(last.count - first.count) / seconds(std::max(span, now - first.at - gap));
    }

    void reset() { changes_.clear(); }

private:
    struct Change {
        Clock::time_point at;
        std::uint64_t count;
    };

    static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

    std::deque<Change> changes_; // the first is the baseline: the count when reading began
};

} // namespace vendrik
