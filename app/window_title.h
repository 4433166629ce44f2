// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QTimer>

#include <functional>
#include <string>

class QWidget;

namespace vendrik {

// What the title tells of what happens: `before`, a name and `after`, each UTF-8 as it stands
// (a name may hold any bytes); all empty while nothing happens.
struct TitleForm {
    std::string before;
    std::string name;
    std::string after;
};

// The window title of `form`: "Vendrik" while nothing happens, otherwise "Vendrik — " and the
// form, every character that could disguise a name (controls, direction overrides, bytes that
// are not UTF-8) shown as a visible escape, in at most kTitleLength characters: a long name
// loses its middle to "…", and a form still too long its end; a cut never splits an escape.
inline constexpr qsizetype kTitleLength = 80;
QString titleText(const TitleForm& form);

// Keeps the window title telling what happens, in the few words a task switcher has room for;
// the detail is the status line's. The form is read from the timer, about 4 times a second,
// never from the paths that handle records.
class WindowTitle {
public:
    static constexpr int kRefreshIntervalMs = 250;

    WindowTitle(QWidget& window, std::function<TitleForm()> form);

    // Reads the form now, as after something the user did.
    void refresh();

private:
    QWidget& window_;
    std::function<TitleForm()> form_;
    QTimer timer_;
};

} // namespace vendrik
