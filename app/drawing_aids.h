// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointF>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "robot/canvas.h"
#include "robot/roster.h"
#include "surface_view.h"

namespace vendrik {

// What the drawing shows besides the robots, on the screen only: a ring around the selected
// robot, the trails, a grid, a scale bar and a measured line; and a robot followed, kept at the
// centre of the open part of the drawing as it moves.
class DrawingAids final : public QObject, public SurfaceOverlay {
    Q_OBJECT

public:
    // `openArea`: the part of the bitmap no control covers, where the centre and the scale bar
    // are.
    // `now` tells the time live trails age by.
    DrawingAids(SurfaceView& drawing, Roster& roster, std::function<PixelArea()> openArea,
                QObject* parent, std::function<CoarseClock::time_point()> now = &CoarseClock::now);

    std::optional<std::int32_t> selected() const { return selected_; }
    void select(std::optional<std::int32_t> tag);
    // Selects the robot drawn nearest to `at`, a point of the bitmap, if one is near enough.
    void selectAt(QPointF at);

    std::optional<std::int32_t> followed() const { return followed_; }
    // Keeps robot `tag` at the centre from the next showing on, and selects it.
    void follow(std::int32_t tag);
    // Returns whether a robot was followed.
    bool endFollowing();
    // "following robot TAG", or nothing.
    std::string followText() const;

    bool grid() const { return grid_; }
    void setGrid(bool on);
    // In the exact view only when switched on; in any other view always.
    bool scaleBar() const { return scaleBar_; }
    void setScaleBar(bool on);
    TrailLength trails() const { return roster_.trailLength(); }
    void setTrails(TrailLength length);
    // Off, short, long, off again.
    void cycleTrails();

    // The line measured from `from` to `to`, points of the bitmap, until endMeasuring().
    void measure(QPointF from, QPointF to);
    void endMeasuring();
    // "length 10 · direction 90°", or nothing.
    std::string measurementText() const;

    // Draws every robot shown where it was seen last, in the drawing's view: the drawing of a
    // live feed after a wipe, before the next records come.
    void drawLastSightings() const;

    void beforeShowing() override;
    bool drawsUnder() const override;
    bool drawsOver() const override;
    bool underMoves() const override;
    void drawUnder(Canvas& layer) override;
    void drawOver(Canvas& layer) override;

signals:
    void selectionChanged(std::optional<std::int32_t> tag);
    // The robot followed, the grid, the trails or the measurement changed.
    void changed();

private:
    const RobotSighting* ringed() const;

    SurfaceView& drawing_;
    Roster& roster_;
    std::function<PixelArea()> openArea_;
    std::function<CoarseClock::time_point()> now_;
    // The trails as last drawn: their roster's changes then, and whether any of them fades.
    std::uint64_t trailsDrawn_ = 0;
    bool trailsFading_ = false;
    std::optional<std::int32_t> selected_;
    std::optional<std::int32_t> followed_;
    bool grid_ = false;
    bool scaleBar_ = false;
    std::optional<std::pair<QPointF, QPointF>> measured_;
};

// "centre X, Y": the world point `view` shows at surface point (x, y), to the world distance a
// pixel tells; nothing when the exact view shows the same point there.
std::string centreText(const View& view, double x, double y);

// "trails off", "trails: the last 2 s …": the setting as the window tells it.
std::string trailText(TrailLength length);

} // namespace vendrik
