#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "robot/pixel_canvas.h"

namespace vendrik {

// The image control: shows a fixed-size drawing bitmap unscaled and centred, white around it
// when the widget is larger and clipped on all sides when it is smaller.
class SurfaceView final : public QWidget {
public:
    // At most this often the drawing is repainted, however fast records are drawn.
    static constexpr int kRepaintIntervalMs = 16;

    explicit SurfaceView(QWidget* parent);

    // Makes the white bitmap at the widget's present size; later resizes keep it.
    void createSurface();
    bool hasSurface() const { return canvas_ != nullptr; }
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
