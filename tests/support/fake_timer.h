// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "playback/playback_timer.h"

namespace vendrik::test {

// Timer1 without time: the tests (and the playback bench) tick by hand.
class FakeTimer final : public PlaybackTimer {
public:
    bool enabled() const override { return on; }
    void setEnabled(bool value) override { on = value; }
    std::uint32_t interval() const override { return ms; }
    void setInterval(std::uint32_t value) override { ms = value; }

    bool on = false;
    std::uint32_t ms = 40;
};

} // namespace vendrik::test
