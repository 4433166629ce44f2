#include "surface_view.h"

#include <QPaintEvent>
#include <QPainter>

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
}

void SurfaceView::createSurface()
{
    canvas_ = std::make_unique<PixelCanvas>(width(), height());
    view_ = QImage(reinterpret_cast<const uchar*>(canvas_->bits()), canvas_->width(),
                   canvas_->height(), canvas_->bytesPerLine(), QImage::Format_RGB32);
    // Drawing only marks the surface; one repaint shows a whole burst of records.
    canvas_->setDirtyListener([this] { pace_.changed(); });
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
