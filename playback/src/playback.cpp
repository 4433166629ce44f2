// SPDX-License-Identifier: MIT
#include "playback/playback.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "common/count_text.h"
#include "common/log_colour.h"
#include "common/scoped_flag.h"
#include "playback/echo.h"
#include "robot/robot.h"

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

// Log positions: 1 tag, 2 x, 3 y, 4 heading, 5 and 6 how much red and green fall short of
// kLogColourBase.
// Sets every field a log gives; the others keep their starting values, so one record serves a
// whole tick without an allocation per record.
void fillRobotFromLogValues(robotProperties& robot,
                            const std::array<float, kPlaybackRecordSize>& values)
{
    robot.radius = 1;
    robot.tag = truncateToInt(values[1]);
    robot.x = values[2];
    robot.y = values[3];
    robot.heading = values[4];
    robot.colorRed = truncateToInt(kLogColourBase - static_cast<double>(values[5]));
    robot.colorGreen = truncateToInt(kLogColourBase - static_cast<double>(values[6]));
    robot.colorBlue = kLogBlue;
}

// previous + 1 is formed in double precision and compared exactly: 0.1 then 1.1 do not step.
bool stepsToNextFrame(float previous, float current)
{
    const double expected = static_cast<double>(previous) + 1.0;
    if (std::isnan(expected) || std::isnan(current))
        throw FloatingPointError(FloatingPointError::Kind::InvalidOperation);
    return expected == static_cast<double>(current);
}

} // namespace

void playbackTick(PlaybackWindow& window)
{
    PlaybackState& state = window.playbackState();
    // Ticks never nest: the flag is held for the whole tick and released however it ends.
    if (state.tickRunning)
        return;
    const ScopedFlag running(state.tickRunning);

    if (!window.memoryOn() && state.tickCount % kWipePeriodTicks == 0)
        wipeSurface(window);

    std::string line;
    robotProperties robot;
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
            stopPlayback(window, state);
            break;
        }
        state.previousFrameNumber = state.playbackValues[0];
        if (readValues(file, kPlaybackRecordSize, state.playbackValues.data()) == 0) {
            // Only the end (or unreadable text) was left: the last record was shown already.
            stopPlayback(window, state);
            break;
        }
        ++state.recordsRead;
        fillRobotFromLogValues(robot, state.playbackValues);
        formatEchoLine(line, std::span(state.playbackValues).first<kEchoedValueCount>(),
                       window.decimalSeparator());
        window.addMemoLine(line);
        showRobot(window, robot);
        if (stepsToNextFrame(state.previousFrameNumber, state.playbackValues[0]))
            break;
    }
    state.tickCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.tickCount) + 1u);
}

std::string playbackStatusText(const PlaybackState& state, const PlaybackTimer& timer)
{
    if (const LogFile* file = state.playbackFile.get()) {
        if (!timer.enabled())
            return "paused";
        if (timer.interval() == 0)
            return "stalled";
        std::string text = "playing " + state.logName;
        if (state.recordsRead > 0) {
            // The frame as the echo writes it, but with "." as the title is English.
            text += " · frame ";
            appendEchoNumber(text, state.playbackValues[0], ".");
        }
        const std::uint64_t size = file->size();
        const std::uint64_t read = std::min(file->bytesRead(), size);
        const std::uint64_t percent = size == 0 ? 100 : read * 100 / size;
        return text + " · " + std::to_string(percent) + " % · " + std::to_string(timer.interval()) +
               " ms/tick";
    }
    switch (state.status) {
    case PlaybackStatus::None:
    case PlaybackStatus::Opened: return {};
    case PlaybackStatus::Finished:
        if (!state.stopReason.empty())
            return "stopped " + state.logName + " after " + countText(state.recordsRead, "record") +
                   ": " + state.stopReason;
        return "finished " + state.logName + " (" + countText(state.recordsRead, "record") + ")";
    case PlaybackStatus::NoLogChosen: return "no log chosen";
    case PlaybackStatus::CannotOpen:
        return "cannot open " + state.logName + " (" + state.openFailure + ")";
    }
    return {};
}

} // namespace vendrik
