// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace vendrik {

// Timer1: an unsigned 32-bit interval in ms; interval 0 means on but silent.
class PlaybackTimer {
public:
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual std::uint32_t interval() const = 0;
    virtual void setInterval(std::uint32_t ms) = 0;
    // "As fast as it goes": the ticks come back to back whatever the interval, 0 too.
    virtual bool backToBack() const { return false; }

protected:
    ~PlaybackTimer() = default;
};

} // namespace vendrik
