#include "surface_view.h"

#include <QPaintEvent>
#include <QPainter>

#include "screen_pace.h"

namespace vendrik {

SurfaceView::SurfaceView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(kScreenPaceMs);
    // Drawing only marks the surface; one repaint shows a whole burst of records.
    connect(&repaintTimer_, &QTimer::timeout, this, [this] {
        canvas_->markClean();
        update();
    });
}

void SurfaceView::createSurface()
{
    canvas_ = std::make_unique<PixelCanvas>(width(), height());
    view_ = QImage(reinterpret_cast<const uchar*>(canvas_->bits()), canvas_->width(),
                   canvas_->height(), canvas_->bytesPerLine(), QImage::Format_RGB32);
    canvas_->setDirtyListener([this] {
        if (!repaintTimer_.isActive())
            repaintTimer_.start();
    });
    update();
}

QPoint SurfaceView::surfaceOrigin() const
{
    if (!canvas_)
        return {};
    return {(width() - canvas_->width()) / 2, (height() - canvas_->height()) / 2};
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

} // namespace vendrik
