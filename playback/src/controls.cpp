#include "playback/controls.h"

#include <cstdint>

#include "playback/playback.h"

namespace vendrik {

void playLogFile(const std::string& name, PlaybackTimer& timer, PlaybackState& state)
{
    state.playbackFile.reset(); // the old file would never be read again
    state.playbackFile = LogFile::open(name);
    timer.setEnabled(true);
}

std::string togglePause(PlaybackTimer& timer, std::string_view caption)
{
    timer.setEnabled(!timer.enabled());
    return caption == "pause" ? "resume" : "pause";
}

void playFaster(PlaybackTimer& timer) { timer.setInterval(timer.interval() >> 1); }

void playSlower(PlaybackTimer& timer)
{
    const std::uint32_t interval = timer.interval();
    timer.setInterval(static_cast<std::uint32_t>(interval + interval));
}

} // namespace vendrik
