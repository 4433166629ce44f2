#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "playback/log_file.h"
#include "playback/playback_timer.h"
#include "robot/viewer.h"

namespace vendrik {

// Numbers in one record of a playback log.
inline constexpr int kPlaybackRecordSize = 25;

// The playback's module-level state, shared by every tick and the controls; it carries over
// from one file to the next. `playback` is the process's one instance; tests make their own.
struct PlaybackState {
    std::unique_ptr<LogFile> playbackFile;                   // the open log, or none
    std::array<float, kPlaybackRecordSize> playbackValues{}; // the current record
    float previousFrameNumber = 0; // value 0 of the record before the current one
    std::int32_t tickCount = 0;    // ticks run to their end; wraps
    bool tickRunning = false;      // a timer event during a tick is dropped
};
extern PlaybackState playback;

// What a playback tick needs of the window beyond drawing.
class PlaybackWindow : public ViewerWindow {
public:
    virtual PlaybackTimer& timer() = 0;                     // Timer1
    virtual void addMemoLine(std::string_view line) = 0;    // Memo1: a line at the end
    virtual std::string_view decimalSeparator() const = 0;  // of the user's locale, UTF-8
    virtual void showMessage(std::string_view message) = 0; // tells the user (malformed number)
    // The state the ticks share: the process's `playback` in the application.
    virtual PlaybackState& playbackState() = 0;

protected:
    ~PlaybackWindow() = default;
};

// Ticks counted from start-up between wipes of the surface.
inline constexpr std::int32_t kWipePeriodTicks = 5;

// Timer1Timer. Wipes the surface every kWipePeriodTicks-th tick unless "Memory on", then reads,
// echoes and draws records until one starts the next frame; at the end of the file (or at text
// that is not a number, which the user is told about) closes the file and switches the timer
// off. Throws FloatingPointError from a record that cannot be mapped or drawn; the timer stays
// on and the next tick goes on with the next record.
void playbackTick(PlaybackWindow& window);

} // namespace vendrik
