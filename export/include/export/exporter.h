// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "export/log_pictures.h"
#include "robot/view.h"

namespace vendrik {

// What an export writes, chosen by the output's name.
enum class ExportFormat {
    Mp4,      // ".mp4": H.264, yuv420p
    WebM,     // ".webm": VP9
    Gif,      // ".gif": a palette of the colours drawn, so that they stay exact
    Pictures, // a folder name ending in "/": numbered PNG files, pixel for pixel
};
// None for a name of no known format (the case of the extension does not matter).
std::optional<ExportFormat> exportFormatOf(std::string_view output);
inline constexpr std::string_view kExportFormatsText =
    ".mp4 (H.264), .webm (VP9), .gif, or a folder name ending in \"/\" for PNG pictures";
// The name of picture `number` (from 1) in a folder export: "frame000001.png".
std::string pictureName(std::size_t number);

struct ExportRequest {
    std::string log;
    std::string output;
    std::optional<float> fromFrame; // none: the log's first tick
    std::optional<float> toFrame;   // none: its last
    int fps = 25;
    int width = kDrawingWidth; // the drawing is scaled to this size
    int height = kDrawingHeight;
    bool memory = false; // "Memory on": no wipes
    View view;           // of the drawing, at its own size
};

struct ExportProgress {
    std::size_t frames = 0; // written so far
    std::size_t total = 0;  // in the range
};

struct ExportOutcome {
    enum class Kind {
        Finished,   // every tick of the range is in the output
        Cut,        // stopped on request: the output holds the frames written until then
        BadRequest, // nothing written: the request cannot be met (format, range, size)
        Failed,     // nothing under the output's name: the log or the output failed
    };
    Kind kind = Kind::Finished;
    std::string message; // why, for BadRequest and Failed, in English
    std::size_t frames = 0;
    std::vector<std::string> notes; // what the playback told along the way
};

// Renders ticks A to B of the log (A the first that reads a record of fromFrame, B the first
// that reads one of toFrame, as "--frame" goes to them), one frame a tick, into `output`,
// written under a temporary name in the same folder and renamed once whole. `stop` ends it
// cleanly after the frame under way; `progress` runs after each frame, on the caller's thread.
ExportOutcome exportLog(const ExportRequest& request, const std::atomic<bool>& stop,
                        const std::function<void(const ExportProgress&)>& progress = {});

// Writes the drawing at the first tick that reads a record of `frame` as a PNG picture of the
// drawing's own size, as the window shows it after going to that frame.
ExportOutcome saveScreenshot(const std::string& log, float frame, const std::string& output,
                             const View& view, bool memory);

} // namespace vendrik
