// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "playback/log_file.h"
#include "playback/playback_timer.h"
#include "playback/tick_index.h"
#include "robot/viewer.h"

namespace vendrik {

// What became of the last "play", for the window title.
enum class PlaybackStatus {
    None,        // nothing played yet
    Opened,      // the log is open (or was, until "play" replaced it)
    Finished,    // the end of the log, text that is not a number or a failed read closed it
    NoLogChosen, // "play" before a name was confirmed in the dialog
    CannotOpen,  // "play" could not open the name
};

// What an unfinished tick carries from one slice to the next.
struct TickProgress {
    bool shown = false;      // it has shown a record
    bool rewound = false;    // it went back to the log's start for the loop
    bool timerWasOn = false; // it came from the timer: switching the timer off ends it
    bool stepped = false;    // shown by a step or a jump, not by the timer
    bool echo = true;        // off: it draws only (a redraw after a change of the view)
    bool continuing = false; // the window was asked to continue it
};

// The playback's state, shared by every tick and the controls; it carries over from one file to
// the next. The window's session holds one; tests make their own.
struct PlaybackState {
    std::unique_ptr<LogFile> playbackFile; // the open log, or none
    PlaybackValues playbackValues{};       // the current record
    float previousFrameNumber = 0;         // value 0 of the record before the current one
    std::int32_t tickCount = 0;            // ticks run to their end; wraps
    bool tickRunning = false;              // a timer event during a tick is dropped
    TickProgress progress;                 // of the running tick
    // What the title tells; a counter per record, nothing more on the path that reads them.
    PlaybackStatus status = PlaybackStatus::None;
    std::string logName;           // base name of the name "play" took last
    std::string openFailure;       // why it could not be opened, in English
    std::uint64_t recordsRead = 0; // records read from it so far
    std::string stopReason;        // why it closed before its end (LogFile::stopReason)
    // Moving about in the log "play" took last.
    std::string logPath;              // its name, to open it again after it finished
    FileVersion logVersion;           // the file under that name as last looked at
    std::unique_ptr<TickIndex> index; // its ticks, as played from its "play"
    std::uint64_t shownUpTo = 0;      // where the last record read from it ends
    float shownFrame = 0;             // value 0 of the last record read from it
    bool loop = false;                // at its end, play on from its first tick
};

// What a playback tick needs of the window beyond drawing.
class PlaybackWindow : public ViewerWindow {
public:
    virtual PlaybackTimer& timer() = 0;                     // Timer1
    virtual void addMemoLine(std::string_view line) = 0;    // Memo1: a line at the end
    virtual std::string_view decimalSeparator() const = 0;  // of the user's locale, UTF-8
    virtual void showMessage(std::string_view message) = 0; // tells the user (malformed number)
    // The state the ticks share.
    virtual PlaybackState& playbackState() = 0;
    // The running tick has more to read: continueTick() is to be called once the events that
    // are pending have been served (the window's input, its painting, the live feed).
    virtual void continueSoon() = 0;

protected:
    ~PlaybackWindow() = default;
};

// Ticks counted from start-up between wipes of the surface.
inline constexpr std::int32_t kWipePeriodTicks = 5;

// A tick reads in slices of at most this many records or this long, whichever ends first; then
// it returns to the window's event loop and goes on in the next slice.
inline constexpr int kTickSliceRecords = 1024;
inline constexpr std::chrono::milliseconds kTickSliceTime{4};

// Timer1Timer. Wipes the surface every kWipePeriodTicks-th tick unless "Memory on", then reads,
// echoes and draws records until one starts the next frame; at the end of the file (or at text
// that is not a number, which the user is told about) closes the file and switches the timer
// off. Throws FloatingPointError from a record that cannot be mapped or drawn; the timer stays
// on and the next tick goes on with the next record. Runs the tick's first slice; while the
// tick is unfinished, further timer events are dropped. A closed window (stopRequested()) or a
// "pause" (the timer switched off between slices) ends the tick at its next slice, however
// long its frame; after a "resume" the next tick goes on there.
void playbackTick(PlaybackWindow& window);
// Runs the next slice of the unfinished tick, as PlaybackWindow::continueSoon() asked; nothing
// when no tick is unfinished.
void continueTick(PlaybackWindow& window);

// The tick of the index that holds the last record read; none before the first.
std::optional<std::size_t> currentTick(const PlaybackState& state);

// Where a key moves in the log: one tick, the first or the last, a tenth of the ticks.
enum class TickStep { Next, Previous, First, Last, TenthForward, TenthBack };
// The tick a step leads to from the current one; none while the index has no tick.
std::optional<std::size_t> stepTarget(const PlaybackState& state, TickStep step);

// Shows tick `tick` of the log "play" opened last exactly as playing through shows it: ends an
// unfinished tick as "pause" would, switches the timer off (paused), opens the log again if it
// finished, wipes the surface unless "Memory on", then reads, echoes and draws that tick's
// records in slices as a tick does; the next tick plays on from there. At the log's clean end
// the log stays open and paused at that tick. False, and nothing done, when the index has no
// such tick or the log cannot be opened again (then `state.openFailure` says why). Throws
// FloatingPointError as a tick does.
bool showTick(PlaybackWindow& window, std::size_t tick);
// While a log is paused: shows its current tick again as showTick() does, but without echoing
// it, as after a change of the view. False when no log is paused at a tick or a tick is
// unfinished (its next slices draw at the new view).
bool redrawCurrentTick(PlaybackWindow& window);

// How the playback stands, for the status line: "playing NAME · frame F · tick T of N · I ms/tick"
// (" · as fast as it goes" instead while the ticks come back to back), "paused NAME · frame F ·
// tick T of N", "stalled" (on at interval 0, not back to back: no tick comes),
// "finished NAME (N records)", "stopped NAME after N records: REASON" (malformed number, failed
// read), "no log chosen", "cannot open NAME (REASON)", each followed by
// " · loop" when looping; before the first "play" only "loop", if so. NAME is the log's base
// name, F the current record's frame number (once this log has given one), T the current tick
// (0 before the first) and N how many there are; while the index is built, "of ≥N" and
// " · indexing P %".
std::string playbackStatusText(const PlaybackState& state, const PlaybackTimer& timer);

} // namespace vendrik
