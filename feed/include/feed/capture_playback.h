// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "feed/live_feed.h"
#include "feed/live_record_stream.h"
#include "feed/recording_file.h"
#include "platform/file.h"
#include "robot/viewer.h"

namespace vendrik {

class CaptureIndex;

// Whether the file `path` names begins as a capture does (its first line names the format,
// whatever its version), so that it is opened as one rather than as a log. False for a file that
// cannot be read or is not a regular one.
bool isCapture(const std::string& path);

enum class CapturePlaybackState {
    Paused,   // at a chunk (or before the first); also while a move is on its way
    Playing,  // chunks come at the recorded pace times the speed
    Finished, // the last chunk has been shown and the capture does not loop
    Refused,  // it cannot be played at all: problem() says why
};

// Told by a capture's playback of what the user should learn. Chunks are not told one by one:
// the position is read at the screen's pace.
class CapturePlaybackObserver {
public:
    // The state changed, or a move (a step, a seek) has reached the screen.
    virtual void capturePlaybackChanged() = 0;
    // A record of the chunk just shown could not be handled (FloatingPointError): the live run
    // ended there, and so its connection does here; `message` is for the user.
    virtual void captureRecordFailed(const std::string& message) = 0;

protected:
    ~CapturePlaybackObserver() = default;
};

// A capture played as the live session it was: its chunks go through the live feed's receiving
// code (LiveRecordStream::handleReceived), so they draw what the live run drew, each
// connection starting afresh as a live connection did. "data.txt" (in the working directory) is
// written only when asked for; it then holds what the live run had written when it had
// received the chunk shown: it goes on across the connections of the capture (a capture does
// not tell a reconnection from a new "Start listening"), and a move back writes it anew from
// the start.
//
// Driven by the caller's event loop as LiveFeed is: due() says when there is work, onEvent()
// does a bounded amount of it and returns. Playing shows each chunk at its recorded time,
// scaled by the speed, counted from where playing began. The capture is indexed by a worker
// thread that only reads it; it plays while that goes on, over what is indexed so far.
//
// A move (a step, a seek to a chunk or a time) pauses and shows the chunk moved to as playing
// through shows it: without "Memory on", the drawing of the last chunk up to there that drew
// anything (each receive wipes before its first record), from the stream as it stood before
// that chunk; with "Memory on" that chunk is drawn over what is there.
class CapturePlayback {
public:
    using Clock = FeedClock;

    // Opens `path`; refused (see problem()) when it cannot be read or is no capture of this
    // version. With `recordData`, "data.txt" is emptied now and written as the live run wrote
    // it.
    CapturePlayback(std::string path, FeedEnvironment environment, ViewerWindow& window,
                    CapturePlaybackObserver& observer, bool recordData = false);
    ~CapturePlayback();
    CapturePlayback(const CapturePlayback&) = delete;
    CapturePlayback& operator=(const CapturePlayback&) = delete;

    CapturePlaybackState state() const { return state_; }
    // Why it is refused ("cannot open NAME (REASON)", "not a capture: ...", "the capture's
    // version 2 is newer ...", "the capture is damaged at line N: ..."), or why the capture
    // ends before the file does (damage, a failed read); empty otherwise.
    const std::string& problem() const;
    // Why "data.txt" is not (or no longer) written; empty while it is or when not asked for.
    const std::string& recordingProblem() const { return recordingProblem_; }
    const std::string& path() const { return path_; }

    // Plays on from the position (from the start after the end).
    void play();
    void pause();
    // A multiple of the recorded pace; 0: as fast as it goes. Negative or not a number: 1.
    void setSpeed(double multiple);
    double speed() const { return speed_; }
    // After the last chunk, playing goes on from the start.
    void setLoop(bool on) { loop_ = on; }
    bool loop() const { return loop_; }

    // One chunk on, as playing shows it; false at the last chunk indexed.
    bool stepForward();
    // One chunk back; false at the first chunk (or before it).
    bool stepBack();
    // To chunk `chunk` (from 0); false when it is not indexed (yet).
    bool seekToChunk(std::uint64_t chunk);
    // To the last chunk that came at or before `at` (the first when none did); false while no
    // chunk is indexed.
    bool seekToTime(std::chrono::microseconds at);

    // The chunk on the screen (from 0), none before the first; and when it came, from the
    // capture's start (0 before the first).
    std::optional<std::uint64_t> position() const { return position_; }
    std::chrono::microseconds positionTime() const;
    // When chunk `chunk` (indexed) came: what hovering over the scrubber shows.
    std::chrono::microseconds chunkTime(std::uint64_t chunk) const;
    // The chunks indexed so far, and when the last of them came.
    std::uint64_t chunkCount() const;
    std::chrono::microseconds duration() const;
    // The whole file is indexed; how much of it is, 0 to 100.
    bool indexed() const;
    int indexedPercent() const;
    // "HOST:PORT" of the connection the position belongs to; empty before the first.
    std::string endpoint() const;
    // Records drawn by the chunks shown, counted for a rate.
    std::uint64_t records() const { return records_; }

    // When onEvent() has work next (by the environment's clock): the next chunk's time while
    // playing, at once while a move is on its way, now and then while the index grows; none
    // when there is nothing to wait for.
    std::optional<Clock::time_point> due() const;
    // Does what is due, for a few milliseconds at most.
    void onEvent();

    // For benchmarks and tests that need the whole index before they move.
    bool waitUntilIndexed(std::chrono::milliseconds limit);

private:
    struct Move;

    void open();
    void refuse(std::string why);
    void openRecording();
    void rewind();
    bool handle(std::uint64_t chunk, ViewerWindow& window, bool seen);
    void startMove(std::uint64_t target);
    void advanceMove();
    void playDue();
    void reachedEnd();
    void anchor(std::chrono::microseconds at);
    Clock::time_point dueOf(std::uint64_t chunk) const;
    std::chrono::microseconds playhead() const;
    void setState(CapturePlaybackState state);
    void flushRecording();

    std::string path_;
    FeedEnvironment environment_;
    ViewerWindow& window_;
    CapturePlaybackObserver& observer_;
    bool recordData_;
    CapturePlaybackState state_ = CapturePlaybackState::Paused;
    std::string problem_;
    platform::File fd_;
    std::unique_ptr<CaptureIndex> index_;

    LiveRecordStream stream_;
    bool connectionEnded_ = false; // a record failed: the chunks until the next connection go
    std::uint64_t next_ = 0;       // the chunk the stream takes next
    std::optional<std::uint64_t> position_;
    std::unique_ptr<Move> move_;
    std::uint64_t records_ = 0;

    std::string recordingProblem_;
    std::optional<RecordingFile> recording_;

    double speed_ = 1;
    bool loop_ = false;
    bool wrapping_ = false;          // looping: past the last chunk, before the next pass's first
    Clock::time_point anchorWall_{}; // playing began (again) then...
    std::chrono::microseconds anchorAt_{0}; // ...at this time of the capture
    std::chrono::microseconds pausedAt_{0}; // the playhead while not playing
};

} // namespace vendrik
