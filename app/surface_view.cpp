// SPDX-License-Identifier: MIT
#include "surface_view.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vendrik {

namespace {

// Where the layer over the drawing is not drawn; no overlay draws in this colour.
constexpr Color kClear = 0x010203;

// A colour as a pixel of the bitmap.
constexpr std::uint32_t wordOf(Color color)
{
    return 0xFF000000u | (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}

void fill(PixelCanvas& layer, Color color)
{
    layer.setBrushColor(color);
    layer.setPenColor(color);
    layer.rectangle(0, 0, layer.width(), layer.height());
}

} // namespace

SurfaceView::SurfaceView(QWidget* parent) : QWidget(parent), pace_([this] { showChanges(); })
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The readout follows the pointer without a button held.
    setMouseTracking(true);
}

void SurfaceView::createSurface()
{
    canvas_ = std::make_unique<PixelCanvas>(width(), height());
    showCanvas();
    // Drawing only marks the surface; one repaint shows a whole burst of records.
    canvas_->setDirtyListener([this] { pace_.changed(); });
}

void SurfaceView::resizeSurface(QSize size)
{
    if (!canvas_ || size == QSize(canvas_->width(), canvas_->height()))
        return;
    canvas_->resize(size.width(), size.height());
    showCanvas();
}

void SurfaceView::showCanvas()
{
    view_ = QImage(reinterpret_cast<const uchar*>(canvas_->bits()), canvas_->width(),
                   canvas_->height(), canvas_->bytesPerLine(), QImage::Format_RGB32);
    update();
}

void SurfaceView::showChanges()
{
    if (overlay_)
        overlay_->beforeShowing();
    const PixelArea changed = canvas_->takeChanged();
    const bool overlay = overlay_ && (overlay_->drawsUnder() || overlay_->drawsOver());
    if (overlay || overlayShown_) {
        // What the overlay shows moves with the robots and the view: all of it is shown anew.
        overlayShown_ = overlay;
        drawOverlay();
        repaint(QRect(surfaceOrigin(), QSize(canvas_->width(), canvas_->height())));
        return;
    }
    if (!changed.empty())
        repaint(QRect(changed.left, changed.top, changed.width, changed.height)
                    .translated(surfaceOrigin()));
}

void SurfaceView::overlayChanged()
{
    if (!canvas_)
        return;
    overlayShown_ = true;
    pace_.changed();
}

void SurfaceView::drawOverlay()
{
    const int width = canvas_->width(), height = canvas_->height();
    // A layer at the bitmap's size, cleared, while it draws; none otherwise.
    auto prepare = [&](std::unique_ptr<PixelCanvas>& layer, bool draws, Color clear) {
        if (!draws) {
            layer.reset();
            return false;
        }
        if (!layer || layer->width() != width || layer->height() != height)
            layer = std::make_unique<PixelCanvas>(width, height);
        fill(*layer, clear);
        return true;
    };
    if (prepare(under_, overlay_ && overlay_->drawsUnder(), kWhite))
        overlay_->drawUnder(*under_);
    if (prepare(over_, overlay_ && overlay_->drawsOver(), kClear))
        overlay_->drawOver(*over_);
    if (!under_ && !over_)
        composed_ = QImage();
    else if (composed_.size() != QSize(width, height))
        composed_ = QImage(width, height, QImage::Format_RGB32);
}

void SurfaceView::compose(const QRect& area)
{
    const int width = canvas_->width();
    const std::uint32_t white = wordOf(kWhite), clear = wordOf(kClear);
    // Without a layer, the bitmap's own pixel stands for it: the loop has no branch to take.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(width);
        const std::uint32_t* drawn = canvas_->bits() + row;
        const std::uint32_t* under = under_ ? under_->bits() + row : drawn;
        const std::uint32_t* over = over_ ? over_->bits() + row : nullptr;
        auto* shown = reinterpret_cast<std::uint32_t*>(composed_.scanLine(y));
        if (over) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const std::uint32_t below = drawn[x] == white ? under[x] : drawn[x];
                shown[x] = over[x] != clear ? over[x] : below;
            }
        } else {
            for (int x = area.left(); x <= area.right(); ++x)
                shown[x] = drawn[x] == white ? under[x] : drawn[x];
        }
    }
}

QPoint SurfaceView::surfaceOrigin() const
{
    if (!canvas_)
        return {};
    // At the top left, so that a larger window keeps every pixel where the stored size has it.
    return {0, 0};
}

PixelArea SurfaceView::visibleArea() const
{
    if (!canvas_)
        return {0, 0, 0, 0};
    const QPoint origin = surfaceOrigin();
    const QRect shown = QRect(QPoint(), size()).translated(-origin) &
                        QRect(0, 0, canvas_->width(), canvas_->height());
    return {shown.left(), shown.top(), shown.width(), shown.height()};
}

void SurfaceView::setView(const View& view)
{
    if (view == worldView_)
        return;
    worldView_ = view;
    if (viewChanged_)
        viewChanged_();
}

void SurfaceView::zoom(double factor, std::optional<QPointF> at)
{
    if (!canvas_)
        return;
    const QPointF about = at.value_or(QPointF(canvas_->width() / 2.0, canvas_->height() / 2.0));
    setView(zoomedAbout(worldView_, factor, about.x(), about.y()));
}

std::string SurfaceView::readoutAt(QPoint at) const
{
    if (!canvas_)
        return {};
    const QPoint pixel = at - surfaceOrigin();
    if (!QRect(0, 0, canvas_->width(), canvas_->height()).contains(pixel))
        return {};
    const std::optional<DrawnRecord> record = recent_.at(pixel.x(), pixel.y(), worldView_);
    return record ? readoutText(*record, RecentRecords::Clock::now()) : std::string();
}

std::string SurfaceView::readoutAtPointer() const
{
    return pointer_ ? readoutAt(*pointer_) : std::string();
}

bool SurfaceView::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const std::string readout = readoutAt(help->pos());
    if (readout.empty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), QString::fromStdString(readout), this);
    }
    return true;
}

void SurfaceView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    QRegion around = event->region();
    if (canvas_ && !composed_.isNull()) {
        const QRect image(surfaceOrigin(), view_.size());
        for (const QRect& rect : event->region()) {
            const QRect part = rect.translated(-image.topLeft()) & view_.rect();
            if (part.isEmpty())
                continue;
            compose(part);
            painter.drawImage(part.topLeft() + image.topLeft(), composed_, part);
        }
        around -= image;
    } else if (canvas_) {
        const QRect image(surfaceOrigin(), view_.size());
        painter.drawImage(image.topLeft(), view_);
        around -= image;
    }
    for (const QRect& rect : around)
        painter.fillRect(rect, Qt::white);
}

void SurfaceView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPointF at = event->position() - QPointF(surfaceOrigin());
    if (event->modifiers() & Qt::ShiftModifier) {
        measureFrom_ = at;
        emit pressed(at, true);
        return;
    }
    emit pressed(at, false);
    dragFrom_ = event->position().toPoint();
    setCursor(Qt::ClosedHandCursor);
}

void SurfaceView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    pointer_ = at;
    if (measureFrom_ && (event->buttons() & Qt::LeftButton)) {
        emit measured(*measureFrom_, event->position() - QPointF(surfaceOrigin()));
        return;
    }
    if (!dragFrom_ || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    const QPoint moved = at - *dragFrom_;
    dragFrom_ = at;
    if (!moved.isNull()) {
        setView(panned(worldView_, moved.x(), moved.y()));
        emit dragged();
    }
}

void SurfaceView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    dragFrom_.reset();
    measureFrom_.reset();
    unsetCursor();
}

void SurfaceView::wheelEvent(QWheelEvent* event)
{
    // With Ctrl or without: the drawing has no scrolling of its own.
    if (event->angleDelta().y() == 0)
        return QWidget::wheelEvent(event);
    // A notch of the wheel is 120; finer wheels zoom in proportion.
    const double notches = event->angleDelta().y() / 120.0;
    zoom(std::pow(kZoomStep, notches), event->position() - QPointF(surfaceOrigin()));
    event->accept();
}

void SurfaceView::leaveEvent(QEvent* event)
{
    pointer_.reset();
    QWidget::leaveEvent(event);
}

} // namespace vendrik
