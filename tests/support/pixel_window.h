// SPDX-License-Identifier: MIT
#pragma once

#include "robot/pixel_canvas.h"
#include "robot/view.h"
#include "robot/viewer.h"

namespace vendrik::test {

// The drawing's stored size.
inline constexpr int kSurfaceWidth = 1008;
inline constexpr int kSurfaceHeight = 720;

// The window as a source of records sees it, over a canvas it is given: a view, the "Memory on"
// check box, and recent records and a roster only when a caller hands them in. `Port` is the
// window port it serves: ViewerWindow, or PlaybackWindow for a window that adds the playback's
// part.
template <typename Port = ViewerWindow>
class CanvasWindow : public Port {
public:
    // Only kept: `canvas` may be a member of a derived window, not yet made.
    explicit CanvasWindow(Canvas& canvas) : drawOn_(&canvas) {}

    Canvas& canvas() override { return *drawOn_; }
    const View& view() const override { return viewInUse; }
    RecentRecords* recentRecords() override { return recentInUse; }
    Roster* roster() override { return rosterInUse; }
    bool memoryOn() const override { return memory; }
    bool stopRequested() const override { return false; }

    View viewInUse;
    bool memory = false;
    RecentRecords* recentInUse = nullptr;
    Roster* rosterInUse = nullptr;

private:
    Canvas* drawOn_;
};

// A window that draws pixels, as the real one does.
class PixelWindow final : public CanvasWindow<> {
public:
    PixelWindow() : CanvasWindow(pixels) {}

    PixelCanvas pixels{kSurfaceWidth, kSurfaceHeight};
};

} // namespace vendrik::test
