#include "playback/playback.h"

#include <cmath>
#include <span>

#include "playback/echo.h"
#include "robot/robot.h"

namespace vendrik {

PlaybackState playback;

namespace {

// Ticks never nest: the flag is held for the whole tick and released however it ends.
class TickGuard {
public:
    explicit TickGuard(bool& running) : running_(running) { running_ = true; }
    ~TickGuard() { running_ = false; }
    TickGuard(const TickGuard&) = delete;
    TickGuard& operator=(const TickGuard&) = delete;

private:
    bool& running_;
};

// No file is open from here on and the timer is off before the user is told why the file
// stopped (a message box may dispatch events, ticks among them).
void stopPlayback(PlaybackWindow& window, PlaybackState& state)
{
    const std::string problem = state.playbackFile->problem();
    state.playbackFile.reset();
    window.timer().setEnabled(false);
    if (!problem.empty())
        window.showMessage(problem);
}

// Log positions: 1 tag, 2 x, 3 y, 4 heading, 5 and 6 how much red and green fall short of 192.
// Sets every field a log gives; the others keep their starting values, so one record serves a
// whole tick without an allocation per record.
void fillRobotFromLogValues(robotProperties& robot,
                            const std::array<float, playbackRecordSize>& values)
{
    robot.radius = 1;
    robot.tag = truncateToInt(values[1]);
    robot.x = values[2];
    robot.y = values[3];
    robot.heading = values[4];
    robot.colorRed = truncateToInt(192.0 - static_cast<double>(values[5]));
    robot.colorGreen = truncateToInt(192.0 - static_cast<double>(values[6]));
    robot.colorBlue = 255;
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

void playbackTick(PlaybackWindow& window, PlaybackState& state)
{
    if (state.tickRunning)
        return;
    const TickGuard guard(state.tickRunning);

    if (!window.memoryOn() && state.tickCount % 5 == 0)
        clearSurface(window.canvas());

    std::string line;
    robotProperties robot;
    for (;;) {
        window.processPendingEvents();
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
        if (readValues(file, playbackRecordSize, state.playbackValues.data()) == 0) {
            // Only the end (or unreadable text) was left: the last record was shown already.
            stopPlayback(window, state);
            break;
        }
        fillRobotFromLogValues(robot, state.playbackValues);
        formatEchoLine(line, std::span(state.playbackValues).first<echoedValueCount>(),
                       window.decimalSeparator());
        window.addMemoLine(line);
        drawRobot(robot, window.canvas());
        if (stepsToNextFrame(state.previousFrameNumber, state.playbackValues[0]))
            break;
    }
    state.tickCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.tickCount) + 1u);
}

void chooseLogFile(PlaybackWindow& window)
{
    if (window.executeOpenDialog())
        window.setEdit1Text(window.openDialogFileName());
}

void playLogFile(PlaybackWindow& window, PlaybackState& state)
{
    // Edit1 is only a display: the dialog's last confirmed name is what plays.
    const std::string name = window.openDialogFileName();
    state.playbackFile.reset(); // the old file would never be read again
    state.playbackFile = LogFile::open(name);
    window.timer().setEnabled(true);
}

void togglePause(PlaybackWindow& window)
{
    PlaybackTimer& timer = window.timer();
    timer.setEnabled(!timer.enabled());
    window.setButton4Caption(window.button4Caption() == "pause" ? "resume" : "pause");
}

void playFaster(PlaybackWindow& window)
{
    PlaybackTimer& timer = window.timer();
    timer.setInterval(timer.interval() >> 1);
}

void playSlower(PlaybackWindow& window)
{
    PlaybackTimer& timer = window.timer();
    const std::uint32_t interval = timer.interval();
    timer.setInterval(static_cast<std::uint32_t>(interval + interval));
}

} // namespace vendrik
