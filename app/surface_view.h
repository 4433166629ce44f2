#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "robot/pixel_canvas.h"

namespace vendrik {

// The image control: shows a fixed-size drawing bitmap unscaled and centred, white around it
// when the widget is larger and clipped on all sides when it is smaller. Drawing is repainted
// at most every kScreenPaceMs, however fast records are drawn.
class SurfaceView final : public QWidget {
public:
    explicit SurfaceView(QWidget* parent);

    // Makes the white bitmap at the widget's present size; later resizes keep it.
    void createSurface();
    PixelCanvas& canvas() { return *canvas_; }
    // Where the bitmap's top left corner is drawn in the widget.
    QPoint surfaceOrigin() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<PixelCanvas> canvas_;
    QImage view_; // shares the canvas's pixels
    QTimer repaintTimer_;
};

} // namespace vendrik
