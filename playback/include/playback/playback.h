// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "playback/log_file.h"
#include "playback/playback_timer.h"
#include "robot/viewer.h"

namespace vendrik {

// Numbers in one record of a playback log.
inline constexpr int kPlaybackRecordSize = 25;

// What became of the last "play", for the window title.
enum class PlaybackStatus {
    None,        // nothing played yet
    Opened,      // the log is open (or was, until "play" replaced it)
    Finished,    // the end of the log, text that is not a number or a failed read closed it
    NoLogChosen, // "play" before a name was confirmed in the dialog
    CannotOpen,  // "play" could not open the name
};

// The playback's module-level state, shared by every tick and the controls; it carries over
// from one file to the next. `playback` is the process's one instance; tests make their own.
struct PlaybackState {
    std::unique_ptr<LogFile> playbackFile;                   // the open log, or none
    std::array<float, kPlaybackRecordSize> playbackValues{}; // the current record
    float previousFrameNumber = 0; // value 0 of the record before the current one
    std::int32_t tickCount = 0;    // ticks run to their end; wraps
    bool tickRunning = false;      // a timer event during a tick is dropped
    // What the title tells; a counter per record, nothing more on the path that reads them.
    PlaybackStatus status = PlaybackStatus::None;
    std::string logName;           // base name of the name "play" took last
    std::string openFailure;       // why it could not be opened, in English
    std::uint64_t recordsRead = 0; // records read from it so far
    std::string stopReason;        // why it closed before its end (LogFile::stopReason)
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
// on and the next tick goes on with the next record. A closed window (stopRequested()) or a
// "pause" (the timer switched off while the tick serves events) ends the tick at its next pass
// through the events, however long its frame; after a "resume" the next tick goes on there.
void playbackTick(PlaybackWindow& window);

// The playback part of the window title: "playing NAME · frame F · P % · I ms/tick", "paused",
// "stalled" (on at interval 0: no tick comes), "finished NAME (N records)", "stopped NAME after N
// records: REASON" (malformed number, failed read), "no log chosen",
// "cannot open NAME (REASON)"; empty before the first "play". NAME is the log's base name, F the
// current record's frame number (once this log has given one), P how much of the file is read.
std::string playbackStatusText(const PlaybackState& state, const PlaybackTimer& timer);

} // namespace vendrik
