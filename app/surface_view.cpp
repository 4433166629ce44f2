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
#include <utility>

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

QRect rectOf(const PixelArea& area) { return {area.left, area.top, area.width, area.height}; }

// shown[x] = pick(x) for x below `count`, in blocks of a fixed length, which even a cautious
// optimizer turns into vector instructions: a showing composes up to the whole bitmap.
template <typename Pick>
void fillPixels(std::uint32_t* shown, std::size_t count, Pick pick)
{
    constexpr std::size_t kBlock = 16;
    std::size_t x = 0;
    for (; x + kBlock <= count; x += kBlock) {
        std::uint32_t block[kBlock];
        for (std::size_t i = 0; i < kBlock; ++i)
            block[i] = pick(x + i);
        std::copy_n(block, kBlock, shown + x);
    }
    for (; x < count; ++x)
        shown[x] = pick(x);
}

} // namespace

SurfaceView::SurfaceView(QWidget* parent) : QWidget(parent), pace_([this] { showChanges(); })
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The readout follows the pointer without a button held.
    setMouseTracking(true);
    layerTimer_.setSingleShot(true);
    connect(&layerTimer_, &QTimer::timeout, this, [this] { pace_.changed(); });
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
    // The layers are drawn anew at the new size.
    under_ = {};
    over_ = {};
    overlayChanged();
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
    const bool all = std::exchange(redrawAll_, false);
    const PixelArea changed = canvas_->takeChanged();
    // Only what the drawing and the layers changed is shown anew.
    QRegion region = drawLayers(all);
    if (all)
        region = QRect(0, 0, canvas_->width(), canvas_->height());
    else if (!changed.empty())
        region += rectOf(changed);
    if (!region.isEmpty())
        repaint(region.translated(surfaceOrigin()));
    // Trails fade and a followed view's pan settles also while no record comes.
    if (under_.canvas && (overlay_->underMoves() || !(underView_ == worldView_))) {
        const auto left = underDrawnAt_ + kLayerPace - ScreenPace::Clock::now();
        layerTimer_.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(left),
                                   std::chrono::milliseconds(0)));
    } else {
        layerTimer_.stop();
    }
}

void SurfaceView::overlayChanged()
{
    if (!canvas_)
        return;
    redrawAll_ = true;
    pace_.changed();
}

QRegion SurfaceView::drawLayers(bool all)
{
    const int width = canvas_->width(), height = canvas_->height();
    QRegion region;
    // Clears a layer (a cover repeated refills only what was drawn since) and draws it anew;
    // what it showed before and shows now are shown anew.
    auto redraw = [&](Layer& layer, Color clear, void (SurfaceOverlay::*draw)(Canvas&)) {
        if (!layer.canvas)
            layer.canvas = std::make_unique<PixelCanvas>(width, height);
        fill(*layer.canvas, clear);
        layer.canvas->takeChanged();
        (overlay_->*draw)(*layer.canvas);
        layer.drawn = layer.canvas->takeChanged();
        region += rectOf(layer.drawn);
    };

    if (!overlay_ || !overlay_->drawsUnder()) {
        if (under_.canvas)
            region += underShown();
        under_ = {};
    } else {
        const ScreenPace::Clock::time_point now = ScreenPace::Clock::now();
        const bool moved = !(underView_ == worldView_);
        const bool paced = now - underDrawnAt_ >= kLayerPace;
        if (all || !under_.canvas || underView_.scale != worldView_.scale ||
            ((moved || overlay_->underMoves()) && paced)) {
            region += underShown();
            redraw(under_, kWhite, &SurfaceOverlay::drawUnder);
            markUnderBlocks();
            underView_ = worldView_;
            underOffset_ = {};
            underDrawnAt_ = now;
        } else if (moved) {
            // A pan between drawings moves the layer with it, to the nearest pixel.
            const QPoint offset(int(std::lround(worldView_.originX - underView_.originX)),
                                int(std::lround(worldView_.originY - underView_.originY)));
            if (offset != underOffset_) {
                region += underShown();
                underOffset_ = offset;
                region += underShown();
            }
        }
    }

    if (!overlay_ || !overlay_->drawsOver()) {
        if (over_.canvas)
            region += rectOf(over_.drawn);
        over_ = {};
    } else {
        region += rectOf(over_.drawn);
        redraw(over_, kClear, &SurfaceOverlay::drawOver);
    }

    if (!under_.canvas && !over_.canvas)
        composed_ = QImage();
    else if (composed_.size() != QSize(width, height))
        composed_ = QImage(width, height, QImage::Format_RGB32);
    return region;
}

void SurfaceView::markUnderBlocks()
{
    const int width = canvas_->width(), height = canvas_->height();
    const std::size_t across = blocksAcross(width);
    underBlocks_.assign(across * std::size_t((height + kBlockHeight - 1) / kBlockHeight), 0);
    const PixelArea& drawn = under_.drawn;
    const std::uint32_t white = wordOf(kWhite);
    for (int y = drawn.top; y < drawn.top + drawn.height; ++y) {
        const std::uint32_t* row = under_.canvas->bits() + std::size_t(y) * std::size_t(width);
        std::uint8_t* blocks = underBlocks_.data() + std::size_t(y / kBlockHeight) * across;
        for (int left = drawn.left; left < drawn.left + drawn.width;) {
            const int end =
                std::min(drawn.left + drawn.width, (left / kBlockWidth + 1) * kBlockWidth);
            std::uint8_t& block = blocks[left / kBlockWidth];
            if (!block)
                block = std::any_of(row + left, row + end,
                                    [&](std::uint32_t pixel) { return pixel != white; });
            left = end;
        }
    }
}

QRect SurfaceView::underShown() const
{
    if (!under_.canvas)
        return {};
    return rectOf(under_.drawn).translated(underOffset_) &
           QRect(0, 0, canvas_->width(), canvas_->height());
}

void SurfaceView::compose(const QRect& area)
{
    const int width = canvas_->width();
    const std::uint32_t white = wordOf(kWhite), clear = wordOf(kClear);
    const QRect under = underShown() & area;
    const QRect over = over_.canvas ? rectOf(over_.drawn) & area : QRect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const std::uint32_t* drawn = canvas_->bits() + std::size_t(y) * std::size_t(width);
        auto* shown = reinterpret_cast<std::uint32_t*>(composed_.scanLine(y));
        std::copy(drawn + area.left(), drawn + area.right() + 1, shown + area.left());
        if (y >= under.top() && y <= under.bottom()) {
            // The layer's pixel that shows at (x, y) lies underOffset_ back; only its blocks
            // that hold anything are composed.
            const int layerY = y - underOffset_.y();
            const std::uint32_t* layer =
                under_.canvas->bits() + std::size_t(layerY) * std::size_t(width);
            const std::uint8_t* blocks =
                underBlocks_.data() + std::size_t(layerY / kBlockHeight) * blocksAcross(width);
            for (int left = under.left(); left <= under.right();) {
                const int layerX = left - underOffset_.x();
                const int right =
                    std::min(under.right(), left + kBlockWidth - 1 - layerX % kBlockWidth);
                if (blocks[layerX / kBlockWidth]) {
                    const std::uint32_t* beneath = layer + layerX;
                    const std::uint32_t* below = drawn + left;
                    fillPixels(shown + left, std::size_t(right - left + 1), [&](std::size_t x) {
                        const std::uint32_t pixel = below[x], layered = beneath[x];
                        return pixel == white ? layered : pixel;
                    });
                }
                left = right + 1;
            }
        }
        if (y >= over.top() && y <= over.bottom()) {
            const std::uint32_t* layer = over_.canvas->bits() +
                                         std::size_t(y) * std::size_t(width) +
                                         std::size_t(over.left());
            std::uint32_t* onto = shown + over.left();
            fillPixels(onto, std::size_t(over.width()), [&](std::size_t x) {
                const std::uint32_t pixel = layer[x], below = onto[x];
                return pixel != clear ? pixel : below;
            });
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
        const QRegion painted = event->region().translated(-image.topLeft()) & view_.rect();
        // The layers are composed only where they show; elsewhere the bitmap is shown as it is.
        const QRegion layered =
            QRegion(underShown()) + (over_.canvas ? rectOf(over_.drawn) : QRect());
        for (const QRect& part : painted - layered)
            painter.drawImage(part.topLeft() + image.topLeft(), view_, part);
        for (const QRect& part : painted& layered) {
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
