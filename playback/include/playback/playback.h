#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "playback/log_file.h"
#include "robot/viewer.h"

namespace vendrik {

// Timer1: an unsigned 32-bit interval in ms; interval 0 means on but silent.
class PlaybackTimer {
public:
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual std::uint32_t interval() const = 0;
    virtual void setInterval(std::uint32_t ms) = 0;

protected:
    ~PlaybackTimer() = default;
};

// What playback needs of the window beyond drawing.
class PlaybackWindow : public ViewerWindow {
public:
    virtual PlaybackTimer& timer() = 0;                    // Timer1
    virtual void addMemoLine(std::string_view line) = 0;   // Memo1: a line at the end
    virtual std::string_view decimalSeparator() const = 0; // of the user's locale, UTF-8
    virtual bool executeOpenDialog() = 0; // OpenDialog1: true when a file was confirmed
    virtual std::string openDialogFileName() const = 0; // the name last confirmed, "" if none
    virtual void setEdit1Text(std::string_view text) = 0;
    virtual std::string button4Caption() const = 0;
    virtual void setButton4Caption(std::string_view caption) = 0;
    virtual void showMessage(std::string_view message) = 0; // tells the user (malformed number)

protected:
    ~PlaybackWindow() = default;
};

// Numbers in one record of a playback log.
inline constexpr int playbackRecordSize = 25;

// The playback's module-level state, shared by every tick and the controls; it carries over
// from one file to the next. `playback` is the process's one instance; tests make their own.
struct PlaybackState {
    std::unique_ptr<LogFile> playbackFile;                  // the open log, or none
    std::array<float, playbackRecordSize> playbackValues{}; // the current record
    float previousFrameNumber = 0; // value 0 of the record before the current one
    std::int32_t tickCount = 0;    // ticks run to their end; wraps
    bool tickRunning = false;      // a timer event during a tick is dropped
};
extern PlaybackState playback;

// Timer1Timer. Wipes the surface every fifth tick unless "Memory on", then reads, echoes and
// draws records until one starts the next frame; at the end of the file (or at text that is
// not a number, which the user is told about) closes the file and switches the timer off.
// Throws FloatingPointError from a record that cannot be mapped or drawn; the timer stays on
// and the next tick goes on with the next record.
void playbackTick(PlaybackWindow& window, PlaybackState& state = playback);
// Button2Click "...": runs the dialog; a confirmed name is shown in Edit1.
void chooseLogFile(PlaybackWindow& window);
// Button3Click "play": (re)opens the name last confirmed in the dialog and switches the timer on.
void playLogFile(PlaybackWindow& window, PlaybackState& state = playback);
// Button4Click "pause"/"resume": flips the timer; the caption follows the old caption alone.
void togglePause(PlaybackWindow& window);
// Button5Click "fast": halves the interval, rounding down.
void playFaster(PlaybackWindow& window);
// Button6Click "slow": doubles the interval, wrapping modulo 2^32.
void playSlower(PlaybackWindow& window);

} // namespace vendrik
