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

// Forwards drawing to a layer and notes a box around each shape, boxes near each other merged:
// a ring and a scale bar far apart are two small boxes, not one that spans the drawing.
class BoxedCanvas final : public Canvas {
public:
    BoxedCanvas(Canvas& layer, std::vector<QRect>& boxes) : layer_(layer), boxes_(boxes) {}

    void setBrushColor(Color color) override { layer_.setBrushColor(color); }
    void setPenColor(Color color) override { layer_.setPenColor(color); }
    void ellipse(int x1, int y1, int x2, int y2) override
    {
        note(x1, y1, x2, y2);
        layer_.ellipse(x1, y1, x2, y2);
    }
    void moveTo(int x, int y) override
    {
        pen_ = {x, y};
        layer_.moveTo(x, y);
    }
    void lineTo(int x, int y) override
    {
        note(pen_.x(), pen_.y(), x, y);
        pen_ = {x, y};
        layer_.lineTo(x, y);
    }
    void rectangle(int x1, int y1, int x2, int y2) override
    {
        note(x1, y1, x2, y2);
        layer_.rectangle(x1, y1, x2, y2);
    }
    int width() const override { return layer_.width(); }
    int height() const override { return layer_.height(); }

private:
    // Boxes this close together become one.
    static constexpr int kNear = 16;

    void note(int x1, int y1, int x2, int y2)
    {
        QRect box = QRect(QPoint(std::min(x1, x2), std::min(y1, y2)),
                          QPoint(std::max(x1, x2), std::max(y1, y2))) &
                    QRect(0, 0, layer_.width(), layer_.height());
        if (box.isEmpty())
            return;
        for (auto near = boxes_.begin(); near != boxes_.end();) {
            if (near->adjusted(-kNear, -kNear, kNear, kNear).intersects(box)) {
                box |= *near;
                boxes_.erase(near);
                near = boxes_.begin();
            } else {
                ++near;
            }
        }
        boxes_.push_back(box);
    }

    Canvas& layer_;
    std::vector<QRect>& boxes_;
    QPoint pen_;
};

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
    under_.reset();
    over_.reset();
    overParts_.clear();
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
    if (under_ && (overlay_->underMoves() || !(underView_ == worldView_))) {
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
    QRegion region;
    if (!overlay_ || !overlay_->drawsUnder()) {
        region += underShown();
        under_.reset();
    } else {
        const ScreenPace::Clock::time_point now = ScreenPace::Clock::now();
        const bool moved = !(underView_ == worldView_);
        const bool paced = now - underDrawnAt_ >= kLayerPace;
        if (all || !under_ || underView_.scale != worldView_.scale ||
            ((moved || overlay_->underMoves()) && paced)) {
            region += underShown();
            drawUnder();
            underView_ = worldView_;
            underOffset_ = {};
            underDrawnAt_ = now;
            region += underShown();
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

    // What the layer over the drawing showed before and shows now.
    for (const QRect& part : overParts_)
        region += part;
    if (!overlay_ || !overlay_->drawsOver()) {
        over_.reset();
        overParts_.clear();
    } else {
        drawOver();
        for (const QRect& part : overParts_)
            region += part;
    }

    if (!under_ && !over_)
        strip_ = QImage();
    else if (strip_.width() != canvas_->width())
        strip_ = QImage(canvas_->width(), kStripRows, QImage::Format_RGB32);
    return region;
}

void SurfaceView::drawUnder()
{
    if (!under_)
        under_ = std::make_unique<PixelCanvas>(canvas_->width(), canvas_->height());
    // A cover repeated refills only what was drawn since.
    fill(*under_, kWhite);
    under_->takeChanged();
    overlay_->drawUnder(*under_);
    underDrawn_ = under_->takeChanged();
    keepUnderPixels();
}

void SurfaceView::drawOver()
{
    if (!over_) {
        over_ = std::make_unique<PixelCanvas>(canvas_->width(), canvas_->height());
        fill(*over_, kClear);
        overParts_.clear();
    }
    // Only the boxes drawn last are cleared.
    over_->setBrushColor(kClear);
    over_->setPenColor(kClear);
    for (const QRect& part : overParts_)
        over_->rectangle(part.left(), part.top(), part.right() + 1, part.bottom() + 1);
    overParts_.clear();
    BoxedCanvas boxed(*over_, overParts_);
    overlay_->drawOver(boxed);
}

void SurfaceView::keepUnderPixels()
{
    const int width = canvas_->width(), height = canvas_->height();
    const std::uint32_t white = wordOf(kWhite);
    const PixelArea& drawn = underDrawn_;
    underRows_.assign(std::size_t(height) + 1, 0);
    // underPixels_ only grows; underRows_ tells how much of it holds this drawing.
    std::size_t count = 0;
    for (int y = 0; y < height; ++y) {
        underRows_[std::size_t(y)] = count;
        if (y < drawn.top || y >= drawn.top + drawn.height)
            continue;
        if (underPixels_.size() < count + std::size_t(drawn.width))
            underPixels_.resize(std::max(2 * underPixels_.size(), count + std::size_t(width)));
        UnderPixel* kept = underPixels_.data();
        const std::uint32_t* row = under_->bits() + std::size_t(y) * std::size_t(width);
        // Each pixel is written and kept unless white, without a branch: which it is is no
        // better predicted than a coin.
        auto keep = [&](int x) {
            kept[count] = {x, row[x]};
            count += row[x] != white;
        };
        // Eight pixels at a time, most of them all white.
        constexpr int kRun = 8;
        const int end = drawn.left + drawn.width;
        int x = drawn.left;
        for (; x + kRun <= end; x += kRun) {
            std::uint32_t differ = 0;
            for (int i = 0; i < kRun; ++i)
                differ |= row[x + i] ^ white;
            if (differ)
                for (int i = 0; i < kRun; ++i)
                    keep(x + i);
        }
        for (; x < end; ++x)
            keep(x);
    }
    underRows_[std::size_t(height)] = count;
}

QRect SurfaceView::underShown() const
{
    if (!under_)
        return {};
    return rectOf(underDrawn_).translated(underOffset_) &
           QRect(0, 0, canvas_->width(), canvas_->height());
}

void SurfaceView::compose(const QRect& area)
{
    const int width = canvas_->width();
    const std::uint32_t white = wordOf(kWhite), clear = wordOf(kClear);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const std::uint32_t* drawn = canvas_->bits() + std::size_t(y) * std::size_t(width);
        auto* shown = reinterpret_cast<std::uint32_t*>(strip_.scanLine(y - area.top()));
        std::copy(drawn + area.left(), drawn + area.right() + 1, shown + area.left());
        // The layer's pixel that shows at (x, y) lies underOffset_ back; it shows where the
        // drawing is white.
        const int layerY = y - underOffset_.y();
        if (under_ && layerY >= 0 && layerY < canvas_->height()) {
            const UnderPixel* first = underPixels_.data() + underRows_[std::size_t(layerY)];
            const UnderPixel* last = underPixels_.data() + underRows_[std::size_t(layerY) + 1];
            first = std::lower_bound(first, last, area.left() - underOffset_.x(),
                                     [](const UnderPixel& pixel, int x) { return pixel.x < x; });
            for (; first != last && first->x + underOffset_.x() <= area.right(); ++first) {
                // Without a branch: which of the two shows is no better predicted than a coin.
                std::uint32_t& pixel = shown[first->x + underOffset_.x()];
                const std::uint32_t drawnThere = 0u - std::uint32_t(pixel != white);
                pixel = (pixel & drawnThere) | (first->word & ~drawnThere);
            }
        }
        for (const QRect& part : overParts_) {
            const QRect over = part & area;
            if (y < over.top() || y > over.bottom())
                continue;
            const std::uint32_t* layer =
                over_->bits() + std::size_t(y) * std::size_t(width) + std::size_t(over.left());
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
    if (canvas_ && !strip_.isNull()) {
        const QRect image(surfaceOrigin(), view_.size());
        const QRegion painted = event->region().translated(-image.topLeft()) & view_.rect();
        // With the layers composed over it, a strip at a time, which stays in the processor's
        // cache until it is painted.
        for (const QRect& part : painted) {
            for (int top = part.top(); top <= part.bottom(); top += kStripRows) {
                const QRect strip(part.left(), top, part.width(),
                                  std::min(kStripRows, part.bottom() + 1 - top));
                compose(strip);
                painter.drawImage(strip.topLeft() + image.topLeft(), strip_,
                                  QRect(strip.left(), 0, strip.width(), strip.height()));
            }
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
