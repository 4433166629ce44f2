// SPDX-License-Identifier: MIT
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <vector>

namespace vendrik {

// What a key of the window does; the window binds each to its action.
enum class WindowAction {
    ChooseLog,
    Play,
    Pause,
    Faster,
    Slower,
    Memory,
    Clear,
    Save,
    Export,
    Stop,
    Reconnect,
    Quit,
    ZoomIn,
    ZoomOut,
    Fit,
    ExactView,
    Follow,
    Grid,
    ScaleBar,
    Trails,
    RobotList,
    NextTick,
    PreviousTick,
    FirstTick,
    LastTick,
    TenthForward,
    TenthBack,
    GoToFrame,
    Loop,
    ShowKeys,
};

// A key of the window: the sequences that reach it and what it does, as the help says it.
struct WindowKey {
    WindowAction action;
    QList<QKeySequence> keys;
    QString what;
};

// Every key of the window, in the order the help lists them: the one table the shortcuts, the
// command line's help and the keys dialog read.
const std::vector<WindowKey>& windowKeys();
QList<QKeySequence> keysOf(WindowAction action);
// The keys as the help lists them, one a line: the sequences, then what they do.
QString keysText();

} // namespace vendrik
