// SPDX-License-Identifier: MIT
// The record rate of the status line: steady for a steady feed however it bursts, and 0 soon
// after the feed stops.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/smoothed_rate.h"

namespace vendrik {
namespace {

using namespace std::chrono_literals;
using Clock = SmoothedRate::Clock;
constexpr Clock::duration kScreen = 16'667us; // read at 60 Hz

struct Reading {
    Clock::duration at;
    double rate;
};

// A feed of `burst` records every `period` until `stop`, its count read at the screen's pace
// from `start` to `end`.
std::vector<Reading> read(Clock::duration period, std::uint64_t burst, Clock::duration stop,
                          Clock::duration end, Clock::duration offset = 3ms)
{
    SmoothedRate meter;
    std::vector<Reading> readings;
    for (Clock::duration now = 0ms; now < end; now += kScreen) {
        const Clock::duration fed = std::min(now, stop);
        const auto bursts =
            std::uint64_t((fed + period - offset) / period); // the first at `offset`
        readings.push_back({now, meter.update(bursts * burst, Clock::time_point{} + now)});
    }
    return readings;
}

TEST(SmoothedRate, ASteadyFeedReadsSteadyWithinATenthHoweverItBursts)
{
    const struct {
        Clock::duration period;
        std::uint64_t burst;
        double rate;
    } feeds[] = {
        {40ms, 5, 125},                        // five robots at 25 frames a second
        {200ms, 25, 125},                      // the same in bigger bursts
        {1s, 125, 125},   {750ms, 100, 133.3}, // two bursts in the window, or three
        {100ms, 1, 10},                        // bursts of one
        {3ms, 1, 333.3},
    };
    for (const auto& feed : feeds)
        for (const Reading& reading : read(feed.period, feed.burst, 1h, 10s))
            if (reading.at >= SmoothedRate::kWindow + feed.period) {
                ASSERT_NEAR(reading.rate, feed.rate, feed.rate * 0.1)
                    << feed.burst << " every " << feed.period.count() << " ns, at "
                    << std::chrono::duration<double>(reading.at).count() << " s";
            }
}

TEST(SmoothedRate, AStopFallsToNothingWithinTheWindow)
{
    for (const Reading& reading : read(40ms, 5, 5s, 10s))
        if (reading.at > 5s + 2s + kScreen) { // a window of 2 s
            ASSERT_EQ(reading.rate, 0) << std::chrono::duration<double>(reading.at).count();
        } else if (reading.at < 5s && reading.at > 3s) {
            ASSERT_GT(reading.rate, 100);
        }
}

TEST(SmoothedRate, ACounterThatGoesBackStartsOver)
{
    SmoothedRate meter;
    const Clock::time_point start{};
    meter.update(0, start);
    for (int i = 1; i <= 100; ++i)
        meter.update(std::uint64_t(i) * 10, start + i * 100ms);
    EXPECT_NEAR(meter.update(1000, start + 10s + 50ms), 100, 10);
    EXPECT_EQ(meter.update(3, start + 10s + 100ms), 0) << "a new run: nothing to tell yet";
    EXPECT_GE(meter.update(13, start + 10s + 200ms), 0);
}

TEST(SmoothedRate, ChangesReadAtTheSameInstantGiveAFiniteRate)
{
    // A held clock: the counter changes between reads that see the same time.
    SmoothedRate meter;
    const Clock::time_point start{};
    meter.update(0, start);
    meter.update(10, start + 100ms);
    const double rate = meter.update(20, start + 100ms);
    EXPECT_TRUE(std::isfinite(rate)) << rate;
    EXPECT_NEAR(rate, 10, 0.01) << "one burst of 20 records in the 2-s window";
}

} // namespace
} // namespace vendrik
