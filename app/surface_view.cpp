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

SurfaceView::SurfaceView(QWidget* parent)
    : QWidget(parent), pace_([this] {
          const PixelArea changed = canvas_->takeChanged();
          if (!changed.empty())
              repaint(QRect(changed.left, changed.top, changed.width, changed.height)
                          .translated(surfaceOrigin()));
      })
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
    if (canvas_) {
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
    dragFrom_ = event->position().toPoint();
    setCursor(Qt::ClosedHandCursor);
}

void SurfaceView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    pointer_ = at;
    if (!dragFrom_ || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    const QPoint moved = at - *dragFrom_;
    dragFrom_ = at;
    if (!moved.isNull())
        setView(panned(worldView_, moved.x(), moved.y()));
}

void SurfaceView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    dragFrom_.reset();
    unsetCursor();
}

void SurfaceView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0)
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
