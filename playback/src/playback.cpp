// SPDX-License-Identifier: MIT
#include "playback/playback.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "common/count_text.h"
#include "common/scoped_flag.h"
#include "playback/echo.h"
#include "robot/robot.h"
#include "tick_rule.h"

namespace vendrik {

PlaybackState playback;

namespace {

// No file is open from here on and the timer is off before the user is told why the file
// stopped (a message box may dispatch events, ticks among them).
void stopPlayback(PlaybackWindow& window, PlaybackState& state)
{
    const std::string problem = state.playbackFile->problem();
    state.stopReason = state.playbackFile->stopReason();
    state.playbackFile.reset();
    state.status = PlaybackStatus::Finished;
    window.timer().setEnabled(false);
    if (!problem.empty())
        window.showMessage(problem);
}

} // namespace

namespace {

// Back to the start of the log as its "play" found it, when looping and the log ended cleanly.
bool rewindForLoop(PlaybackState& state)
{
    if (!state.loop || !state.index || !state.playbackFile->problem().empty())
        return false;
    state.playbackFile->seek(0);
    state.playbackValues = state.index->valuesAtStart();
    return true;
}

// One tick's wipe and passes, once the caller holds the tick flag; `echo` off draws only.
void runTick(PlaybackWindow& window, PlaybackState& state, bool wipe, bool echo = true)
{
    if (wipe && !window.memoryOn())
        wipeSurface(window);

    std::string line;
    robotProperties robot;
    bool shown = false;
    bool rewound = false;
    const bool timerWasOn = window.timer().enabled();
    for (;;) {
        window.processPendingEvents();
        // Closed or paused: that takes effect now, not after a frame that may span the file.
        if (window.stopRequested() || (timerWasOn && !window.timer().enabled()))
            break;
        // Re-read after the events: a "play" there may have replaced or closed the file.
        if (!state.playbackFile) {
            window.timer().setEnabled(false);
            break;
        }
        LogFile& file = *state.playbackFile;
        if (file.exhausted()) {
            if (!rewound && rewindForLoop(state)) {
                rewound = true;
                if (shown)
                    break; // the next tick starts the log again
                continue;
            }
            stopPlayback(window, state);
            break;
        }
        state.previousFrameNumber = state.playbackValues[0];
        if (readValues(file, kPlaybackRecordSize, state.playbackValues.data()) == 0) {
            // Only the end (or unreadable text) was left: the last record was shown already.
            if (!rewound && rewindForLoop(state)) {
                rewound = true;
                if (shown)
                    break;
                continue;
            }
            stopPlayback(window, state);
            break;
        }
        ++state.recordsRead;
        state.shownUpTo = file.bytesRead();
        fillRobotFromLogValues(robot, state.playbackValues);
        if (echo) {
            formatEchoLine(line, std::span(state.playbackValues).first<kEchoedValueCount>(),
                           window.decimalSeparator());
            window.addMemoLine(line);
        }
        shown = true;
        showRobot(window, robot, PlaybackTick{state.tickCount, state.playbackValues[0]});
        if (stepsToNextFrame(state.previousFrameNumber, state.playbackValues[0]))
            break;
    }
    state.tickCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.tickCount) + 1u);
}

} // namespace

void playbackTick(PlaybackWindow& window)
{
    PlaybackState& state = window.playbackState();
    // Ticks never nest: the flag is held for the whole tick and released however it ends.
    if (state.tickRunning)
        return;
    const ScopedFlag running(state.tickRunning);
    runTick(window, state, state.tickCount % kWipePeriodTicks == 0);
}

std::optional<std::size_t> currentTick(const PlaybackState& state)
{
    if (!state.index || state.shownUpTo == 0)
        return std::nullopt;
    return state.index->tickAt(state.shownUpTo);
}

std::optional<std::size_t> stepTarget(const PlaybackState& state, TickStep step)
{
    if (!state.index || state.index->size() == 0)
        return std::nullopt;
    const std::size_t last = state.index->size() - 1;
    const std::optional<std::size_t> current = currentTick(state);
    const std::size_t tenth = std::max<std::size_t>(state.index->size() / 10, 1);
    switch (step) {
    case TickStep::Next: return current ? std::min(*current + 1, last) : 0;
    case TickStep::Previous: return current && *current > 0 ? *current - 1 : 0;
    case TickStep::First: return 0;
    case TickStep::Last: return last;
    case TickStep::TenthForward: return current ? std::min(*current + tenth, last) : tenth - 1;
    case TickStep::TenthBack: return current && *current > tenth ? *current - tenth : 0;
    }
    return std::nullopt;
}

namespace {

bool showTickOnce(PlaybackWindow& window, std::size_t tick, bool echo)
{
    PlaybackState& state = window.playbackState();
    if (state.tickRunning || !state.index)
        return false;
    TickIndex& index = *state.index;
    index.update();
    if (tick >= index.size())
        return false;
    if (!state.playbackFile) {
        state.playbackFile = LogFile::open(state.logPath, &state.openFailure);
        state.status = state.playbackFile ? PlaybackStatus::Opened : PlaybackStatus::CannotOpen;
        if (!state.playbackFile)
            return false;
    }
    const ScopedFlag running(state.tickRunning);
    window.timer().setEnabled(false);

    // The state the tick starts from: where it reads, and the record values before it. Only
    // value 0 counts, unless the tick's first record is cut short by the end of the log.
    LogFile& file = *state.playbackFile;
    const TickStart start = index.at(tick);
    if (tick == 0) {
        state.playbackValues = index.valuesAtStart();
    } else if (index.tail().shortTick == tick) {
        file.seek(index.tail().recordBeforeShort);
        try {
            readValues(file, kPlaybackRecordSize, state.playbackValues.data());
        } catch (const FloatingPointError&) {
            // the values it did convert stand, as they stood for the tick
        }
    }
    file.seek(start.offset());
    state.playbackValues[0] = start.frameBefore();
    runTick(window, state, true, echo);
    return true;
}

} // namespace

bool showTick(PlaybackWindow& window, std::size_t tick) { return showTickOnce(window, tick, true); }

bool redrawCurrentTick(PlaybackWindow& window)
{
    const PlaybackState& state = window.playbackState();
    if (!state.playbackFile || window.timer().enabled())
        return false;
    const std::optional<std::size_t> tick = currentTick(state);
    return tick && showTickOnce(window, *tick, false);
}

namespace {

// "tick T of N": T counted from 1, 0 before the first; "of ≥N" while the index is built.
std::string tickText(const PlaybackState& state)
{
    const TickIndex& index = *state.index;
    const std::optional<std::size_t> current = currentTick(state);
    std::string text = " · tick " + std::to_string(current ? *current + 1 : 0) + " of " +
                       (index.indexed() ? "" : "≥") + std::to_string(index.size());
    if (!index.indexed())
        text += " · indexing " + std::to_string(index.percent()) + " %";
    return text;
}

std::string withLoop(const PlaybackState& state, std::string text)
{
    if (!state.loop)
        return text;
    return text.empty() ? "loop" : text + " · loop";
}

std::string fileStatusText(const PlaybackState& state, const PlaybackTimer& timer)
{
    if (timer.enabled() && timer.interval() == 0)
        return "stalled";
    std::string text = (timer.enabled() ? "playing " : "paused ") + state.logName;
    if (state.recordsRead > 0) {
        // The frame as the echo writes it, but with "." as the title is English.
        text += " · frame ";
        appendEchoNumber(text, state.playbackValues[0], ".");
    }
    if (state.index)
        text += tickText(state);
    if (timer.enabled())
        text += " · " + std::to_string(timer.interval()) + " ms/tick";
    return text;
}

} // namespace

std::string playbackStatusText(const PlaybackState& state, const PlaybackTimer& timer)
{
    if (state.playbackFile)
        return withLoop(state, fileStatusText(state, timer));
    switch (state.status) {
    case PlaybackStatus::None:
    case PlaybackStatus::Opened: return withLoop(state, {});
    case PlaybackStatus::Finished:
        if (!state.stopReason.empty())
            return withLoop(state, "stopped " + state.logName + " after " +
                                       countText(state.recordsRead, "record") + ": " +
                                       state.stopReason);
        return withLoop(state, "finished " + state.logName + " (" +
                                   countText(state.recordsRead, "record") + ")");
    case PlaybackStatus::NoLogChosen: return withLoop(state, "no log chosen");
    case PlaybackStatus::CannotOpen:
        return withLoop(state, "cannot open " + state.logName + " (" + state.openFailure + ")");
    }
    return {};
}

} // namespace vendrik
