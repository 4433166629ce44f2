// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "robot/canvas.h"
#include "robot/roster.h"

namespace vendrik {

// What a source of robot records needs of the window it draws in.
class ViewerWindow {
public:
    // The drawing surface.
    virtual Canvas& canvas() = 0;
    // Where the world lies on the surface.
    virtual const View& view() const = 0;
    // Where drawn records are noted for the window to tell of them; none in a window that does
    // not.
    virtual RecentRecords* recentRecords() = 0;
    // The robots seen, which of them are hidden, and their trails; none in a window that keeps no
    // list.
    virtual Roster* roster() { return nullptr; }
    // The "Memory on" check box: old drawings are kept while it is checked.
    virtual bool memoryOn() const = 0;
    // The window has been closed: work under way ends at its next check.
    virtual bool stopRequested() const = 0;

protected:
    ~ViewerWindow() = default;
};

// Draws `robot` on the window's surface in its view and notes it among its recent records and in
// its roster, with the playback tick that read it, if any. A robot the roster hides is only
// noted there. Throws FloatingPointError as drawRobot does; a robot that fails is not noted.
void showRobot(ViewerWindow& window, const robotProperties& robot,
               const std::optional<PlaybackTick>& tick = std::nullopt);
// Wipes the window's surface (clearSurface): the records noted so far are no longer on it.
void wipeSurface(ViewerWindow& window);

} // namespace vendrik
