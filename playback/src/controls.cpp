// SPDX-License-Identifier: MIT
#include "playback/controls.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "playback/playback.h"

namespace vendrik {

namespace {

// "/logs/run.log" -> "run.log"; a name without one (a folder's, "/") stays whole.
std::string baseName(const std::string& name)
{
    const std::string base = std::filesystem::path(name).filename().string();
    return base.empty() ? name : base;
}

// Opens `state.logPath` from its start, nothing of it read yet, and has it indexed as played
// from `state.playbackValues`.
void openLog(PlaybackState& state)
{
    state.playbackFile.reset(); // the old file would never be read again
    state.index.reset();
    state.openFailure.clear();
    state.recordsRead = 0;
    state.shownUpTo = 0;
    state.stopReason.clear();
    if (state.logPath.empty()) {
        state.status = PlaybackStatus::NoLogChosen;
        return;
    }
    state.playbackFile = LogFile::open(state.logPath, &state.openFailure);
    state.status = state.playbackFile ? PlaybackStatus::Opened : PlaybackStatus::CannotOpen;
    // The ticks as they will be played, found in the background meanwhile.
    if (state.playbackFile) {
        state.logVersion = state.playbackFile->version();
        state.index = std::make_unique<TickIndex>(state.logPath, state.playbackValues);
    }
}

} // namespace

void playLogFile(const std::string& name, PlaybackTimer& timer, PlaybackState& state)
{
    state.logName = baseName(name);
    state.logPath = name;
    openLog(state);
    timer.setEnabled(true);
}

bool reindexIfChanged(PlaybackTimer& timer, PlaybackState& state)
{
    if (!state.index)
        return false;
    // A name that no longer leads anywhere changes nothing: the open file still reads.
    const std::optional<FileVersion> now = fileVersion(state.logPath);
    if (!now)
        return false;
    const FileVersion& was = state.logVersion;
    const bool replaced = now->device != was.device || now->inode != was.inode;
    const bool rewritten =
        now->size < was.size || (now->size == was.size && now->modifiedNs != was.modifiedNs);
    if (!replaced && !rewritten) {
        state.logVersion = *now; // grown, or untouched: the index follows growth itself
        return false;
    }
    // From where this log's "play" started, paused before its first tick.
    state.playbackValues = state.index->valuesAtStart();
    state.tickRunning = false;
    timer.setEnabled(false);
    openLog(state);
    return true;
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
