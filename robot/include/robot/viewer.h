// SPDX-License-Identifier: MIT
#pragma once

#include "robot/canvas.h"

namespace vendrik {

// What a source of robot records needs of the window it draws in.
class ViewerWindow {
public:
    // The drawing surface.
    virtual Canvas& canvas() = 0;
    // The "Memory on" check box: old drawings are kept while it is checked.
    virtual bool memoryOn() const = 0;
    // Dispatches every pending window event (repaints, clicks, ticks, closing) and returns.
    virtual void processPendingEvents() = 0;
    // The window has been closed: work under way ends at its next check.
    virtual bool stopRequested() const = 0;

protected:
    ~ViewerWindow() = default;
};

} // namespace vendrik
