// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "robot/pixel_canvas.h"
#include "robot/recent_records.h"
#include "robot/view.h"
#include "screen_pace.h"

namespace vendrik {

// What the widget shows with the bitmap on the screen only: neither the bitmap nor a saved
// drawing holds it.
class SurfaceOverlay {
public:
    // Before changes reach the screen, at most once a showing: the overlay may move the view.
    virtual void beforeShowing() = 0;
    // Whether it draws anything now, under the drawing and over it.
    virtual bool drawsUnder() const = 0;
    virtual bool drawsOver() const = 0;
    // Whether what it draws under the drawing has changed apart from the view since it was last
    // drawn, or changes with time (trails that grow and fade): it is drawn anew at the layer
    // pace, also while no record comes.
    virtual bool underMoves() const = 0;
    // Onto a white layer, whose pixels show where the bitmap is white.
    virtual void drawUnder(Canvas& layer) = 0;
    // Onto a layer that shows wherever it is drawn.
    virtual void drawOver(Canvas& layer) = 0;

protected:
    ~SurfaceOverlay() = default;
};

// The image control: shows a drawing bitmap unscaled at its top left, white around it when the
// widget is larger and clipped on the right and below when it is smaller. Drawing reaches the
// screen at the pace of a ScreenPace, and only the part of the bitmap that changed is repainted.
// It keeps the view the world is drawn in and the records drawn lately: the pointer resting on a
// robot reads it out, Ctrl and the wheel zoom about the pointer, a drag with the left button pans.
class SurfaceView final : public QWidget {
    Q_OBJECT

public:
    explicit SurfaceView(QWidget* parent);

    // Makes the white bitmap at the widget's present size; resizes of the widget keep it.
    void createSurface();
    // The bitmap takes `size`: the drawing keeps its pixels where they are, new room is white.
    void resizeSurface(QSize size);
    PixelCanvas& canvas() { return *canvas_; }
    // Where the bitmap's top left corner is drawn in the widget.
    QPoint surfaceOrigin() const;
    // The part of the bitmap the widget shows, in the bitmap's pixels.
    PixelArea visibleArea() const;

    const View& view() const { return worldView_; }
    RecentRecords& recentRecords() { return recent_; }
    // From now on the world is drawn in `view`; when that changes anything, the listener runs
    // (the drawing made in the old view must go).
    void setView(const View& view);
    void setViewChangeListener(std::function<void()> listener)
    {
        viewChanged_ = std::move(listener);
    }
    // Zooms by `factor` about `at`, a point of the bitmap (its centre when none is given).
    void zoom(double factor, std::optional<QPointF> at = {});

    // What the record drawn last under `at`, a point of the widget, reads; empty where none is.
    std::string readoutAt(QPoint at) const;
    // The same under the pointer, while it is over the drawing.
    std::string readoutAtPointer() const;

    // How much a step of "+" or a notch of the wheel zooms.
    static constexpr double kZoomStep = 1.25;

    // From now on `overlay` is shown with the drawing. Its layer over the drawing is redrawn at
    // every showing while it draws; the one under it only when the view's scale changes, and at
    // most every kLayerPace while it moves or the view pans (meanwhile it moves with the view).
    void setOverlay(SurfaceOverlay* overlay) { overlay_ = overlay; }
    static constexpr std::chrono::milliseconds kLayerPace{100};
    // The overlay has changed apart from the drawing: it is shown anew at the next showing.
    void overlayChanged();
    // Whether changes wait for their showing.
    bool showingDue() const { return pace_.due().has_value(); }

signals:
    // The left button went down at a point of the bitmap; with Shift, a measurement starts.
    void pressed(QPointF at, bool measuring);
    // Shift and a drag: the line from where it started to where the pointer is.
    void measured(QPointF from, QPointF to);
    // A drag has moved the view.
    void dragged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Shows the canvas's present pixels.
    void showCanvas();

    std::unique_ptr<PixelCanvas> canvas_;
    QImage view_; // shares the canvas's pixels
    ScreenPace pace_;
    View worldView_;
    RecentRecords recent_;
    std::function<void()> viewChanged_;
    std::optional<QPoint> pointer_;      // over the widget
    std::optional<QPoint> dragFrom_;     // the left button is down
    std::optional<QPointF> measureFrom_; // Shift and the left button are down
    SurfaceOverlay* overlay_ = nullptr;
    // The overlay's layers, as large as the bitmap while the overlay draws there. The one under
    // the drawing holds trails that may cover much of it: the bounds of what it shows, in its
    // own pixels. The one over it holds a few small shapes (a ring, a scale bar) that may lie far
    // apart: it is cleared and composed only within their boxes.
    std::unique_ptr<PixelCanvas> under_, over_;
    PixelArea underDrawn_;
    std::vector<QRect> overParts_;
    // The layer under the drawing was drawn in underView_ at underDrawnAt_; the view has moved
    // it by underOffset_ pixels since.
    View underView_;
    QPoint underOffset_;
    ScreenPace::Clock::time_point underDrawnAt_{};
    QTimer layerTimer_; // the layer under the drawing moves while no record comes
    // The pixels of the layer under the drawing that are not white, row by row and left to
    // right: trails cover a small part of it, and only these are composed. Row y's are
    // underPixels_[underRows_[y]] up to underPixels_[underRows_[y + 1]].
    struct UnderPixel {
        int x;
        std::uint32_t word;
    };
    std::vector<UnderPixel> underPixels_;
    std::vector<std::size_t> underRows_;
    // Rows of the bitmap with the layers composed over them, on their way to the screen.
    static constexpr int kStripRows = 16;
    QImage strip_;
    bool redrawAll_ = false; // the overlay changed: both layers are drawn anew and all shown

    void showChanges();
    // Draws the layers that are due; returns the part of the bitmap whose showing they changed.
    QRegion drawLayers(bool all);
    void drawUnder();
    void drawOver();
    void keepUnderPixels();
    // Where the layer under the drawing shows, in the bitmap's pixels.
    QRect underShown() const;
    // The bitmap with the overlay's layers over `area` of it, at most kStripRows high, into
    // strip_.
    void compose(const QRect& area);
};

} // namespace vendrik
