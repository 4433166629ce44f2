// SPDX-License-Identifier: MIT
#include "robot/viewer.h"

#include "robot/recent_records.h"
#include "robot/robot.h"

namespace vendrik {

void showRobot(ViewerWindow& window, const robotProperties& robot)
{
    drawRobot(robot, window.canvas(), window.view());
    if (RecentRecords* recent = window.recentRecords())
        recent->add(robot, RecentRecords::Clock::now());
}

void wipeSurface(ViewerWindow& window)
{
    clearSurface(window.canvas());
    if (RecentRecords* recent = window.recentRecords())
        recent->wipe();
}

} // namespace vendrik
