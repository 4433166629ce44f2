// SPDX-License-Identifier: MIT
#pragma once

#include "robot/pixel_canvas.h"
#include "robot/viewer.h"

namespace vendrik::test {

// A window that draws pixels, as the real one does, and tells of nothing else.
class PixelWindow final : public ViewerWindow {
public:
    Canvas& canvas() override { return pixels; }
    const View& view() const override { return viewInUse; }
    RecentRecords* recentRecords() override { return nullptr; }
    bool memoryOn() const override { return memory; }
    bool stopRequested() const override { return false; }

    PixelCanvas pixels{1008, 720};
    View viewInUse;
    bool memory = false; // the "Memory on" check box
};

} // namespace vendrik::test
