// SPDX-License-Identifier: MIT
#include "drawing_aids.h"

#include <QString>

#include <algorithm>
#include <cmath>

#include "robot/overlays.h"
#include "robot/robot.h"
#include "robot/view.h"

namespace vendrik {

// Holds the state of the screen aids and paints it through the SurfaceOverlay methods. Setters
// such as select and setGrid paint nothing themselves: they store the value, call overlayChanged
// and emit a signal. beforeShowing moves the view to the followed robot, drawsUnder and drawsOver
// tell whether there is something to paint, and drawUnder and drawOver paint it from the same
// state. The trail length is kept in the roster, not here. The drawing and the roster are held by
// reference, so both must outlive this object.
DrawingAids::DrawingAids(SurfaceView& drawing, Roster& roster, std::function<PixelArea()> openArea,
                         QObject* parent, std::function<CoarseClock::time_point()> now)
    : QObject(parent), drawing_(drawing), roster_(roster), openArea_(std::move(openArea)),
      now_(std::move(now))
{}

void DrawingAids::select(std::optional<std::int32_t> tag)
{
    if (selected_ == tag)
        return;
    selected_ = tag;
    drawing_.overlayChanged();
    emit selectionChanged(selected_);
}

void DrawingAids::selectAt(QPointF at)
{
    // A point with no robot near enough leaves the selection as it was; it does not clear it.
    const View& view = drawing_.view();
    if (const std::optional<std::int32_t> tag =
            pickRobot(roster_, &drawing_.recentRecords(), view, at.x(), at.y(), now_()))
        select(*tag);
}

void DrawingAids::follow(std::int32_t tag)
{
    // Selecting comes before the early return: following the same robot again brings the selection
    // back to it when another was selected meanwhile.
    select(tag);
    if (followed_ == tag)
        return;
    followed_ = tag;
    drawing_.overlayChanged();
    emit changed();
}

bool DrawingAids::endFollowing()
{
    if (!followed_)
        return false;
    // Only the following ends; the robot stays selected and the view stays where it is.
    followed_.reset();
    emit changed();
    return true;
}

std::string DrawingAids::followText() const
{
    return followed_ ? "following robot " + std::to_string(*followed_) : std::string();
}

void DrawingAids::setGrid(bool on)
{
    grid_ = on;
    drawing_.overlayChanged();
    emit changed();
}

void DrawingAids::setScaleBar(bool on)
{
    scaleBar_ = on;
    drawing_.overlayChanged();
    emit changed();
}

void DrawingAids::setTrails(TrailLength length)
{
    if (length == roster_.trailLength())
        return;
    roster_.setTrailLength(length);
    drawing_.overlayChanged();
    emit changed();
}

void DrawingAids::cycleTrails()
{
    switch (roster_.trailLength()) {
    case TrailLength::Off: return setTrails(TrailLength::Short);
    case TrailLength::Short: return setTrails(TrailLength::Long);
    case TrailLength::Long: return setTrails(TrailLength::Off);
    }
}

void DrawingAids::measure(QPointF from, QPointF to)
{
    measured_.emplace(from, to);
    drawing_.overlayChanged();
    emit changed();
}

void DrawingAids::endMeasuring()
{
    if (!measured_)
        return;
    measured_.reset();
    drawing_.overlayChanged();
    emit changed();
}

std::string DrawingAids::measurementText() const
{
    if (!measured_)
        return {};
    // The points are kept in bitmap pixels and turned into a length by the view of the moment, so
    // the text changes with the zoom while the line stays put on the screen.
    const auto& [from, to] = *measured_;
    const View& view = drawing_.view();
    return vendrik::measurementText(vendrik::measure(view, from.x(), from.y(), to.x(), to.y()),
                                    view);
}

void DrawingAids::drawLastSightings() const
{
    const View& view = drawing_.view();
    for (const RobotSighting& robot : roster_.robots()) {
        if (robot.hidden)
            continue;
        robotProperties record;
        record.tag = robot.tag;
        record.x = robot.x;
        record.y = robot.y;
        record.heading = robot.heading;
        record.radius = std::int32_t(robot.radius);
        // The colour is packed with red in the lowest byte: 0x804020 gives red 32, green 64 and
        // blue 128.
        record.colorRed = std::int32_t(robot.color & 0xFF);
        record.colorGreen = std::int32_t(robot.color >> 8 & 0xFF);
        record.colorBlue = std::int32_t(robot.color >> 16 & 0xFF);
        try {
            drawRobot(record, drawing_.canvas(), view);
        } catch (const std::exception&) {
            // Drawn as it was when seen, it failed then too; it is not drawn again.
        }
    }
}

void DrawingAids::beforeShowing()
{
    if (!followed_)
        return;
    // A followed robot the roster does not hold leaves the view alone; followed_ is kept, so the
    // view moves to it once the roster finds it.
    const RobotSighting* robot = roster_.find(*followed_);
    if (!robot)
        return;
    // The centre the view's words tell, and "+" and "-" zoom about.
    const PixelArea area = drawing_.visibleArea();
    const double x = area.left + area.width / 2.0, y = area.top + area.height / 2.0;
    const View& view = drawing_.view();
    // Within half a pixel it stays: the drawing is not wiped for less than a pixel's move.
    if (std::fabs(view.pixelX(robot->x) - x) > 0.5 || std::fabs(view.pixelY(robot->y) - y) > 0.5)
        drawing_.setView(following(view, robot->x, robot->y, x, y));
}

const RobotSighting* DrawingAids::ringed() const
{
    // Null when nothing is selected, when the roster does not know the tag, or when the robot is
    // hidden. The selection itself is kept, so the ring returns with the robot.
    const RobotSighting* robot = selected_ ? roster_.find(*selected_) : nullptr;
    return robot && !robot->hidden ? robot : nullptr;
}

bool DrawingAids::drawsUnder() const { return grid_ || roster_.trailLength() != TrailLength::Off; }

bool DrawingAids::drawsOver() const
{
    return ringed() || scaleBar_ || !drawing_.view().exact() || measured_;
}

bool DrawingAids::underMoves() const
{
    // Trails need drawing again for two reasons: they fade as time passes even when the roster has
    // not changed, or the roster's count of changes differs from the one drawUnder noted.
    return roster_.trailLength() != TrailLength::Off &&
           (trailsFading_ || roster_.trailChanges() != trailsDrawn_);
}

void DrawingAids::drawUnder(Canvas& layer)
{
    const View& view = drawing_.view();
    // The grid goes first, so that the trails lie over it.
    if (grid_)
        drawGrid(layer, view, {0, 0, layer.width(), layer.height()});
    // Both values are what underMoves compares against; without them it would go by an older
    // drawing.
    trailsDrawn_ = roster_.trailChanges();
    trailsFading_ = roster_.drawTrails(layer, view, now_());
}

void DrawingAids::drawOver(Canvas& layer)
{
    const View& view = drawing_.view();
    if (const RobotSighting* robot = ringed())
        drawSelectionRing(layer, view, robot->x, robot->y, robot->radius);
    // The open area is asked for at each drawing, so the bar keeps clear of the controls as they
    // are then.
    if (scaleBar_ || !view.exact())
        drawScaleBar(layer, view, openArea_());
    if (measured_) {
        const auto& [from, to] = *measured_;
        layer.setPenColor(kBlack);
        layer.moveTo(int(std::lround(from.x())), int(std::lround(from.y())));
        layer.lineTo(int(std::lround(to.x())), int(std::lround(to.y())));
    }
}

std::string centreText(const View& view, double x, double y)
{
    // The view's mapping backwards: with origin 100 and scale 2, surface point 300 is world (300 -
    // 100) / 2 = 100.
    const double worldX = (x - view.originX) / view.scale, worldY = (y - view.originY) / view.scale;
    const View exact;
    // The distance is measured in the exact view's pixels, then brought to this view's by the
    // ratio of the scales; up to half a pixel counts as the same point.
    if (std::hypot(exact.pixelX(worldX) - x, exact.pixelY(worldY) - y) * view.scale / exact.scale <=
        0.5)
        return {};
    // Enough decimals for one pixel's step: scale 4 has log10 of about 0.6, so one decimal; scale
    // 1 or less needs none. The clamp also keeps a negative count from QString::number.
    const int decimals = std::clamp(int(std::ceil(std::log10(view.scale))), 0, 17);
    auto text = [decimals](double value) {
        QString number = QString::number(value, 'f', decimals);
        // Zeros are cut only behind a decimal point, so 12.50 becomes 12.5 and 12.00 becomes 12,
        // while 100 keeps its zeros.
        if (number.contains(u'.')) {
            while (number.endsWith(u'0'))
                number.chop(1);
            if (number.endsWith(u'.'))
                number.chop(1);
        }
        // A small negative value such as -0.3 with no decimals is rounded to "-0", which is told
        // as 0.
        return number == QStringLiteral("-0") ? QStringLiteral("0") : number;
    };
    return QStringLiteral("centre %1, %2").arg(text(worldX), text(worldY)).toStdString();
}

std::string trailText(TrailLength length)
{
    switch (length) {
    case TrailLength::Off: return "trails off";
    case TrailLength::Short: return "trails: the last 2 s (50 ticks of a log)";
    case TrailLength::Long: return "trails: the last 10 s (250 ticks of a log)";
    }
    return {};
}

} // namespace vendrik
