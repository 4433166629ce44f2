#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vendrik {

class TForm1;

// How the window starts, as the command line asks.
struct StartOptions {
    std::optional<QString> host;
    std::optional<std::int32_t> port;
    std::optional<std::uint32_t> interval;
    std::optional<QString> log; // counts as chosen in the file dialog, and plays
    std::optional<QString> capture; // where the live runs capture what they receive
    std::optional<float> frame; // the log opens paused at the first tick that reads this frame
    bool memory = false;
    bool listen = false;
    bool reconnect = false;
    bool loop = false;
};

// What the command line asks for: a window with `options`, or an exit with `exitCode` after
// `output` goes to stdout (help, version) and `error` to stderr (usage errors).
struct CommandLine {
    bool runWindow = true;
    int exitCode = 0;
    QString output;
    QString error;
    StartOptions options;
};

// `arguments` includes the program name first. Works without an application object.
CommandLine parseCommandLine(const QStringList& arguments);

// Whether the window toolkit can reach a display: a platform chosen by QT_QPA_PLATFORM or
// "-platform", a Wayland compositor's socket, or an X server's. When none is there the toolkit
// would abort; the caller says so in one line instead.
bool displayReachable(const QStringList& arguments);
inline constexpr const char* kNoDisplayMessage =
    "vendrik: cannot reach a display: neither an X server (DISPLAY) nor a Wayland compositor "
    "(WAYLAND_DISPLAY) answers; start the viewer in a desktop session, or choose a platform "
    "with QT_QPA_PLATFORM (for example QT_QPA_PLATFORM=offscreen)\n";

// Sets the controls' starting values; the window has been made, not yet shown.
void applyStartOptions(TForm1& form, const StartOptions& options);
// Once the window shows: "play" for a log (paused at --frame's tick), then "Start listening", as
// the clicks would.
void runStartActions(TForm1& form, const StartOptions& options);

} // namespace vendrik
