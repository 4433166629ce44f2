// SPDX-License-Identifier: MIT
#include "robot/viewer.h"

#include "robot/recent_records.h"
#include "robot/robot.h"
#include "robot/roster.h"

namespace vendrik {

// Draws a record, then enters it in the window's recent records and roster, where it has them; a
// robot the roster hides is only noted there. One clock reading serves both, so their times agree.
void showRobot(ViewerWindow& window, const robotProperties& robot,
               const std::optional<PlaybackTick>& tick)
{
    Roster* roster = window.roster();
    const Moment moment{RecentRecords::Clock::now(), tick};
    if (roster && roster->hidden(robot.tag)) {
        roster->note(robot, moment);
        return;
    }
    drawRobot(robot, window.canvas(), window.view());
    if (RecentRecords* recent = window.recentRecords())
        recent->add(robot, moment.at);
    if (roster)
        roster->note(robot, moment);
}

// Wiping records with pixels keeps erased robots unlisted.
void wipeSurface(ViewerWindow& window)
{
    clearSurface(window.canvas());
    if (RecentRecords* recent = window.recentRecords())
        recent->wipe();
}

} // namespace vendrik
