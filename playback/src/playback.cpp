// SPDX-License-Identifier: MIT
#include "playback/playback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "common/count_text.h"
#include "playback/echo.h"
#include "robot/robot.h"
#include "tick_rule.h"

namespace vendrik {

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

// The running tick is over: it counts towards the wipes.
void endTick(PlaybackState& state)
{
    state.tickRunning = false;
    state.tickCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.tickCount) + 1u);
}

// Back to the start of the log as its "play" found it, when looping and the log ended cleanly.
bool rewindForLoop(PlaybackState& state)
{
    if (!state.loop || !state.index || !state.playbackFile->problem().empty())
        return false;
    state.playbackFile->seek(0);
    state.playbackValues = state.index->valuesAtStart();
    return true;
}

// Where a slice of a tick ended.
enum class SliceEnd { TickEnded, MoreToRead };

// One slice of the running tick: reads, echoes and draws records until the frame steps, the
// file ends, or the slice's records or time are used up.
SliceEnd runSlice(PlaybackWindow& window, PlaybackState& state)
{
    TickProgress& tick = state.progress;
    std::string line;
    robotProperties robot;
    const auto started = std::chrono::steady_clock::now();
    for (int records = 0;; ++records) {
        // Closed or paused between slices: that takes effect now, not after a frame that may
        // span the file.
        if (window.stopRequested() || (tick.timerWasOn && !window.timer().enabled()))
            return SliceEnd::TickEnded;
        // Looked at again each slice: a "play" in between may have replaced or closed the file.
        if (!state.playbackFile) {
            window.timer().setEnabled(false);
            return SliceEnd::TickEnded;
        }
        // The clock is read only now and then: it costs about as much as a short record.
        constexpr int kClockSpacing = 16;
        if (records == kTickSliceRecords ||
            (records % kClockSpacing == kClockSpacing - 1 &&
             std::chrono::steady_clock::now() - started >= kTickSliceTime))
            return SliceEnd::MoreToRead;
        LogFile& file = *state.playbackFile;
        const bool atEnd = file.exhausted();
        if (!atEnd) {
            state.previousFrameNumber = state.playbackValues[0];
            if (readValues(file, kPlaybackRecordSize, state.playbackValues.data()) > 0) {
                ++state.recordsRead;
                state.shownUpTo = file.bytesRead();
                fillRobotFromLogValues(robot, state.playbackValues);
                if (tick.echo) {
                    formatEchoLine(line, std::span(state.playbackValues).first<kEchoedValueCount>(),
                                   window.decimalSeparator());
                    window.addMemoLine(line);
                }
                tick.shown = true;
                state.shownFrame = state.playbackValues[0];
                showRobot(window, robot, PlaybackTick{state.tickCount, state.playbackValues[0]});
                if (stepsToNextFrame(state.previousFrameNumber, state.playbackValues[0]))
                    return SliceEnd::TickEnded;
                continue;
            }
        }
        // The end, or text that is not a number: the last record was shown already.
        if (!tick.rewound && rewindForLoop(state)) {
            tick.rewound = true;
            if (tick.shown)
                return SliceEnd::TickEnded; // the next tick starts the log again
            continue;
        }
        // A tick stepped to that meets the log's clean end leaves it open, paused there.
        if (tick.stepped && tick.shown && file.problem().empty())
            return SliceEnd::TickEnded;
        stopPlayback(window, state);
        return SliceEnd::TickEnded;
    }
}

// Runs a slice of the running tick and ends the tick, or asks for its next slice.
void runSlices(PlaybackWindow& window, PlaybackState& state)
{
    SliceEnd end = SliceEnd::TickEnded;
    try {
        end = runSlice(window, state);
    } catch (...) {
        state.tickRunning = false; // a record that failed ends its tick, uncounted
        throw;
    }
    if (end == SliceEnd::MoreToRead) {
        // One request at a time, however the slices were started.
        if (!std::exchange(state.progress.continuing, true))
            window.continueSoon();
        return;
    }
    endTick(state);
}

// Starts a tick from its wipe and runs its first slice.
void startTick(PlaybackWindow& window, PlaybackState& state, bool wipe, bool stepped, bool echo)
{
    const bool continuing = state.progress.continuing;
    state.progress = TickProgress{};
    state.progress.timerWasOn = window.timer().enabled();
    state.progress.stepped = stepped;
    state.progress.echo = echo;
    state.progress.continuing = continuing;
    state.tickRunning = true;
    if (wipe && !window.memoryOn())
        wipeSurface(window);
    runSlices(window, state);
}

} // namespace

void playbackTick(PlaybackWindow& window)
{
    PlaybackState& state = window.playbackState();
    // Ticks never overlap: the timer's events are dropped until the running tick ends.
    if (state.tickRunning)
        return;
    startTick(window, state, state.tickCount % kWipePeriodTicks == 0, false, true);
}

void continueTick(PlaybackWindow& window)
{
    PlaybackState& state = window.playbackState();
    state.progress.continuing = false;
    if (state.tickRunning)
        runSlices(window, state);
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
    if (!state.index)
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
    // An unfinished tick ends here, as at a "pause".
    if (state.tickRunning)
        endTick(state);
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
    startTick(window, state, true, true, echo);
    return true;
}

} // namespace

bool showTick(PlaybackWindow& window, std::size_t tick) { return showTickOnce(window, tick, true); }

bool redrawCurrentTick(PlaybackWindow& window)
{
    const PlaybackState& state = window.playbackState();
    if (!state.playbackFile || window.timer().enabled() || state.tickRunning)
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
    if (timer.enabled() && timer.interval() == 0 && !timer.backToBack())
        return "stalled";
    std::string text = (timer.enabled() ? "playing " : "paused ") + state.logName;
    if (state.recordsRead > 0) {
        // The frame as the echo writes it, but with "." as the title is English.
        text += " · frame ";
        appendEchoNumber(text, state.shownFrame, ".");
    }
    if (state.index)
        text += tickText(state);
    if (timer.enabled())
        text += timer.backToBack() ? std::string(" · as fast as it goes")
                                   : " · " + std::to_string(timer.interval()) + " ms/tick";
    return text;
}

} // namespace

namespace {

// The log's records: all of them once the index has seen them, else those read since "play".
std::uint64_t logRecords(const PlaybackState& state)
{
    if (state.index && state.index->indexed())
        return state.index->tail().records;
    return state.recordsRead;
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
                                       countText(logRecords(state), "record") + ": " +
                                       state.stopReason);
        return withLoop(state, "finished " + state.logName + " (" +
                                   countText(logRecords(state), "record") + ")");
    case PlaybackStatus::NoLogChosen: return withLoop(state, "no log chosen");
    case PlaybackStatus::CannotOpen:
        return withLoop(state, "cannot open " + state.logName + " (" + state.openFailure + ")");
    }
    return {};
}

} // namespace vendrik
