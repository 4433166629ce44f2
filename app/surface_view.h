#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

#include "robot/pixel_canvas.h"
#include "screen_pace.h"

namespace vendrik {

// The image control: shows a fixed-size drawing bitmap unscaled and centred, white around it
// when the widget is larger and clipped on all sides when it is smaller. Drawing reaches the
// screen at the pace of a ScreenPace, and only the part of the bitmap that changed is repainted.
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
    ScreenPace pace_;
};

} // namespace vendrik
