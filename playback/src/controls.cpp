// SPDX-License-Identifier: MIT
#include "playback/controls.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "playback/playback.h"

namespace vendrik {

namespace {

// "/logs/run.log" -> "run.log"; a name without one (a folder's, "/") stays whole.
std::string baseName(const std::string& name)
{
    const std::string base = std::filesystem::path(name).filename().string();
    return base.empty() ? name : base;
}

} // namespace

void playLogFile(const std::string& name, PlaybackTimer& timer, PlaybackState& state)
{
    state.playbackFile.reset(); // the old file would never be read again
    state.index.reset();
    state.logName = baseName(name);
    state.logPath = name;
    state.openFailure.clear();
    state.recordsRead = 0;
    state.shownUpTo = 0;
    state.stopReason.clear();
    if (name.empty()) {
        state.status = PlaybackStatus::NoLogChosen;
    } else {
        state.playbackFile = LogFile::open(name, &state.openFailure);
        state.status = state.playbackFile ? PlaybackStatus::Opened : PlaybackStatus::CannotOpen;
        // The ticks as this "play" will play them, found in the background meanwhile.
        if (state.playbackFile)
            state.index = std::make_unique<TickIndex>(name, state.playbackValues);
    }
    timer.setEnabled(true);
}

std::string togglePause(PlaybackTimer& timer, std::string_view caption)
{
    timer.setEnabled(!timer.enabled());
    return caption == "pause" ? "resume" : "pause";
}

void playFaster(PlaybackTimer& timer)
{
    // Never down to 0: the timer would stay on without ticking, and doubling 0 gives 0 again.
    timer.setInterval(std::max(timer.interval() >> 1, std::uint32_t{1}));
}

void playSlower(PlaybackTimer& timer)
{
    const std::uint32_t interval = timer.interval();
    timer.setInterval(static_cast<std::uint32_t>(interval + interval));
}

} // namespace vendrik
