// SPDX-License-Identifier: MIT
#include "window_keys.h"

#include <QStringList>

#include <algorithm>

namespace vendrik {

// Holds the window's keyboard table and answers two kinds of question from it: which sequences
// reach an action, and how the whole table reads as text. The table is a function-local static,
// built on the first call and then shared, so the reference handed out stays valid until the
// program exits. The lookup and the text both go through it, so a changed row shows in both. Row
// order matters only to the text, since the lookup goes by action. The first sequence in a row is
// also the first one printed.
const std::vector<WindowKey>& windowKeys()
{
    // "+" is Shift+"=" on many keyboards: the Shift and "=" reach the same action; the keypad's
    // plus and minus do too (Qt drops the keypad modifier). The help names the first of each.
    static const std::vector<WindowKey> keys = {
        {WindowAction::ChooseLog, {QKeySequence(Qt::CTRL | Qt::Key_O)}, "\"...\": choose a log"},
        {WindowAction::Play, {QKeySequence(Qt::CTRL | Qt::Key_P)}, "\"play\" the chosen log"},
        {WindowAction::Pause, {QKeySequence(Qt::CTRL | Qt::Key_Space)}, "\"pause\" or \"resume\""},
        {WindowAction::Faster,
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus),
          QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         "\"fast\": halve the interval"},
        {WindowAction::Slower,
         {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
         "\"slow\": double the interval"},
        {WindowAction::Memory,
         {QKeySequence(Qt::CTRL | Qt::Key_M)},
         "check or uncheck \"Memory on\""},
        {WindowAction::Clear, {QKeySequence(Qt::CTRL | Qt::Key_L)}, "clear the drawing"},
        {WindowAction::Save, {QKeySequence(Qt::CTRL | Qt::Key_S)}, "save the drawing as PNG"},
        {WindowAction::Export,
         {QKeySequence(Qt::CTRL | Qt::Key_E)},
         "export the log played last as a video"},
        {WindowAction::Stop,
         {QKeySequence(Qt::Key_Escape)},
         "stop listening or waiting to reconnect"},
        {WindowAction::Reconnect,
         {QKeySequence(Qt::CTRL | Qt::Key_R)},
         "turn reconnecting on or off"},
        {WindowAction::Quit, {QKeySequence(Qt::CTRL | Qt::Key_Q)}, "close the window"},
        {WindowAction::ZoomIn,
         {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::SHIFT | Qt::Key_Plus),
          QKeySequence(Qt::Key_Equal)},
         "zoom in"},
        {WindowAction::ZoomOut, {QKeySequence(Qt::Key_Minus)}, "zoom out"},
        {WindowAction::Fit,
         {QKeySequence(Qt::Key_F), QKeySequence(Qt::SHIFT | Qt::Key_F)},
         "fit the robots of the last seconds"},
        {WindowAction::ExactView, {QKeySequence(Qt::Key_0)}, "the exact view"},
        {WindowAction::Follow,
         {QKeySequence(Qt::Key_C)},
         "follow the selected robot (a drag, 0, F or Esc ends it)"},
        {WindowAction::Grid, {QKeySequence(Qt::Key_G)}, "the grid on or off"},
        {WindowAction::ScaleBar,
         {QKeySequence(Qt::Key_B)},
         "the scale bar on or off in the exact view"},
        {WindowAction::Trails, {QKeySequence(Qt::Key_T)}, "trails: off, 2 s, 10 s"},
        {WindowAction::RobotList, {QKeySequence(Qt::Key_R)}, "show or hide the robot list"},
        {WindowAction::NextTick, {QKeySequence(Qt::Key_Right)}, "one tick forward"},
        {WindowAction::PreviousTick, {QKeySequence(Qt::Key_Left)}, "one tick back"},
        {WindowAction::FirstTick, {QKeySequence(Qt::Key_Home)}, "the first tick"},
        {WindowAction::LastTick, {QKeySequence(Qt::Key_End)}, "the last tick"},
        {WindowAction::TenthForward,
         {QKeySequence(Qt::Key_PageDown)},
         "a tenth of the ticks forward"},
        {WindowAction::TenthBack, {QKeySequence(Qt::Key_PageUp)}, "a tenth of the ticks back"},
        {WindowAction::GoToFrame, {QKeySequence(Qt::CTRL | Qt::Key_G)}, "go to a frame"},
        {WindowAction::Loop, {QKeySequence(Qt::Key_L)}, "loop on or off"},
        {WindowAction::ShowKeys,
         {QKeySequence(Qt::Key_F1), QKeySequence(Qt::Key_Question)},
         "show these keys"},
    };
    return keys;
}

// Scans the table from the top and returns a copy of the matching row's sequences, in the row's
// order. Each action should have a single row: the search stops at the first match, so a second
// row's keys would appear in the text but not here.
QList<QKeySequence> keysOf(WindowAction action)
{
    const std::vector<WindowKey>& keys = windowKeys();
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [action](const WindowKey& k) { return k.action == action; });
    // An action without a row gives an empty list rather than an error, so a new enumerator needs
    // its row before this finds any keys for it.
    return key == keys.end() ? QList<QKeySequence>() : key->keys;
}

// Builds one line per row, each ended by a newline, the last one included.
QString keysText()
{
    QString text;
    for (const WindowKey& key : windowKeys()) {
        QStringList names;
        // PortableText keeps the names the same on every platform and in every language, such as
        // "Ctrl+G"; NativeText would vary with both.
        for (const QKeySequence& sequence : key.keys)
            names << sequence.toString(QKeySequence::PortableText);
        // The width of -12 left-aligns the names and pads them to 12 characters: "Ctrl+G" gets 6
        // spaces, then the 2 of the pattern. It is a minimum, so longer names are not cut; the
        // three sequences of Faster push their description to the right.
        text +=
            QStringLiteral("  %1  %2\n").arg(names.join(QStringLiteral(", ")), -12).arg(key.what);
    }
    return text;
}

} // namespace vendrik
