// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "playback/playback_timer.h"

namespace vendrik {

struct PlaybackState;

// The playback buttons. Choosing the file ("...") is the window's own: it only runs a dialog.

// "play": (re)opens `name` (the name last confirmed in the dialog) and switches the timer on;
// a name that cannot be opened (or none) leaves no file open, and the next tick switches the
// timer off. The state keeps what the title tells of it.
void playLogFile(const std::string& name, PlaybackTimer& timer, PlaybackState& state);
// Before a move in the log "play" opened last: when the file its name leads to is no longer the
// one indexed (replaced, shorter, or rewritten at the same size), switches the timer off, opens
// and indexes it anew from where its "play" started, and answers true; nothing of it is shown
// then. A log that only grew is left to its index, which follows growth.
bool reindexIfChanged(PlaybackTimer& timer, PlaybackState& state);
// "pause"/"resume": flips the timer and returns the button's next caption, which follows the
// present caption alone: "resume" after "pause", "pause" after anything else.
std::string togglePause(PlaybackTimer& timer, std::string_view caption);
// "fast": halves the interval, rounding down, but not below 1 ms.
void playFaster(PlaybackTimer& timer);
// "slow": doubles the interval, wrapping modulo 2^32.
void playSlower(PlaybackTimer& timer);

} // namespace vendrik
