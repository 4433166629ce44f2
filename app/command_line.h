// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "export/exporter.h"
#include "robot/roster.h"

namespace vendrik {

class MainWindow;
class Session;

// A view asked for on the command line: zoomed to `zoom` (1 is the exact scale) with the world
// point (x, y) at the surface's centre.
struct StartView {
    double zoom, x, y;
    bool operator==(const StartView&) const = default;
};

// How the window starts, as the command line asks.
struct StartOptions {
    std::optional<QString> host;
    std::optional<std::int32_t> port;
    std::optional<std::uint32_t> interval;
    std::optional<QString> log;     // counts as chosen in the file dialog, and plays
    std::optional<QString> capture; // where the live runs capture what they receive
    std::optional<StartView> view;
    std::optional<float> frame; // the log opens paused at the first tick that reads this frame
    std::optional<TrailLength> trails;
    bool robotList = true;
    bool memory = false;
    bool listen = false;
    bool reconnect = false;
    bool loop = false;
    bool recordData = false; // a capture played writes "data.txt"
};

// What the command line asks for: a window with `options`, or an exit with `exitCode` after
// `output` goes to stdout (help, version) and `error` to stderr (usage errors).
struct CommandLine {
    bool runWindow = true;
    int exitCode = 0;
    QString output;
    QString error;
    StartOptions options;
    std::optional<QString> platform; // "-platform NAME", which the toolkit reads itself
    // Instead of the window: "--export" renders the log's ticks into a file, "--screenshot"
    // writes the drawing at "--frame"'s tick; neither needs a display.
    std::optional<ExportRequest> exportRequest;
    std::optional<std::string> screenshot;
};

// `arguments` includes the program name first. Works without an application object.
CommandLine parseCommandLine(const QStringList& arguments);

// Turns `commandLine` into an exit when the window toolkit could not start, which would abort:
// a platform named by "-platform" or QT_QPA_PLATFORM that is not installed is a usage error
// (exit 2); no display that takes the connection is exit 1, told in one line.
void checkPlatform(CommandLine& commandLine);
inline constexpr const char* kNoDisplayMessage =
    "vendrik: cannot reach a display: neither an X server (DISPLAY) nor a Wayland compositor "
    "(WAYLAND_DISPLAY) answers; start the viewer in a desktop session, or choose a platform "
    "with QT_QPA_PLATFORM (for example QT_QPA_PLATFORM=offscreen)\n";

// Sets the session's starting values, and the view of the window's drawing; the window has been
// made, not yet shown.
void applyStartOptions(MainWindow& window, const StartOptions& options);
// Once the window shows: "play" for a log (paused at --frame's tick), then "Start listening", as
// the clicks would.
void runStartActions(Session& session, const StartOptions& options);

} // namespace vendrik
