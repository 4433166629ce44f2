// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "robot/pixel_canvas.h"
#include "robot/view.h"

namespace vendrik {

// The size of the window's drawing, which a log is drawn at.
inline constexpr int kDrawingWidth = 1008;
inline constexpr int kDrawingHeight = 720;

// A log drawn tick by tick on a surface of its own, as the window's playback draws it: the tick
// index finds where a tick starts, and the playback's own tick reads and draws it. Nothing is
// echoed and no window takes part, so any thread can run one.
class LogPictures {
public:
    // Null when the log cannot be opened; then `failure` says why, in English.
    static std::unique_ptr<LogPictures> open(const std::string& log, const View& view, bool memory,
                                             std::string* failure);
    ~LogPictures();
    LogPictures(const LogPictures&) = delete;
    LogPictures& operator=(const LogPictures&) = delete;

    // The first tick that reads a record of `frame`, as "--frame" finds it; none when the log
    // has none (or `stop` came while the index was still being built).
    std::optional<std::size_t> tickOfFrame(float frame, const std::atomic<bool>& stop);
    // How many ticks the log has, once the index has seen all of it (none if `stop` came first).
    std::optional<std::size_t> tickCount(const std::atomic<bool>& stop);

    // Shows `tick` as going to it in the window does (wiped first unless "Memory on"); the ticks
    // after it go on from there, wiping at every fifth tick counted from the log's first.
    // False when there is no such tick or the log cannot be read again.
    bool showTick(std::size_t tick);
    // The next tick, as the timer plays it. False when the log had ended.
    bool showNextTick();
    // `stop` ends a tick at its next record.
    void setStop(const std::atomic<bool>* stop);

    const PixelCanvas& surface() const;
    // What the playback would have told the user (a malformed number, a record that cannot be
    // drawn), in English, since the last call.
    std::vector<std::string> takeMessages();

private:
    struct Window;
    explicit LogPictures(std::unique_ptr<Window> window);
    std::unique_ptr<Window> window_;
};

} // namespace vendrik
