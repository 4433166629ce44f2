// SPDX-License-Identifier: MIT
#include "robot_list.h"

#include <QApplication>
#include <QColor>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "common/count_text.h"
#include "drawing_aids.h"
#include "window_title.h"

namespace vendrik {

namespace {

// Shows the robots of a roster in a table and keeps it in step with the selection and the
// following of the drawing aids. A timer, a change in the aids or the widget being shown leads to
// RobotList::refresh, which has the model copy the roster's rows, then sets the summary and the
// selected row. The model answers the view from that copy and signals what reads differently. The
// user's acts go the other way: a check box through setData to the roster, a selected or activated
// row by its tag to the aids.
constexpr int kColumns = int(RosterColumn::Hidden) + 1;

// Red lies in the lowest byte, green in the next, blue in the third: 0xFF8040 gives red 64, green
// 128, blue 255. Bits above these 24 are dropped.
QColor colorOf(const RobotSighting& robot)
{
    return QColor(int(robot.color & 0xFF), int(robot.color >> 8 & 0xFF),
                  int(robot.color >> 16 & 0xFF));
}

// The colour cell has only a swatch and no text, so its tool tip and its accessible text take
// these words.
QString colourText(const RobotSighting& robot)
{
    const QColor color = colorOf(robot);
    return QStringLiteral("colour %1 %2 %3").arg(color.red()).arg(color.green()).arg(color.blue());
}

// What a cell shows as text.
QVariant cellText(const RobotSighting& robot, RosterColumn column, CoarseClock::time_point now)
{
    // sameCell compares these texts, so the rounding here also decides what is repainted: a robot
    // that goes from x 12.31 to 12.34 reads 12.3 both times and its cell is left alone. Colour and
    // Hidden have no text and take the default.
    switch (column) {
    case RosterColumn::Tag: return robot.tag;
    case RosterColumn::X: return QString::number(robot.x, 'f', 1);
    case RosterColumn::Y: return QString::number(robot.y, 'f', 1);
    case RosterColumn::Heading: return QString::number(robot.heading, 'f', 2);
    case RosterColumn::LastSeen: return QString::fromStdString(lastSeenText(robot, now));
    default: return {};
    }
}

// Whether the cell in `column` shows `before` and `after` alike.
bool sameCell(const RosterRow& before, CoarseClock::time_point beforeNow, const RosterRow& after,
              CoarseClock::time_point afterNow, RosterColumn column)
{
    // Colour and Hidden must be compared by value: cellText is empty for both, so a change in them
    // would go unnoticed. The age in "Last seen" depends on the time as well as on the robot,
    // hence the two times.
    switch (column) {
    case RosterColumn::Colour: return before.robot.color == after.robot.color;
    case RosterColumn::Hidden: return before.robot.hidden == after.robot.hidden;
    default:
        return cellText(before.robot, column, beforeNow) == cellText(after.robot, column, afterNow);
    }
}

// Paints a cell as the style does, but a short ASCII text from glyphs looked up without shaping
// it: shaping every number anew was most of the cost of repainting a list of 100 moving robots
// four times a second.
class CellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints in two layers: the style draws the cell with its text taken out, then the glyphs from
    // lineOf go on top. Where lineOf has nothing to give, the base class paints the whole cell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem cell(option);
        initStyleOption(&cell, index);
        const QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
        // Qt's common style insets an item's text by the same amount, so cells painted here and
        // cells left to the style line up.
        const int margin =
            style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
        const QRectF room = QRectF(cell.rect).adjusted(margin, 0, -margin, 0);
        // An empty text gives no line, so the cells with a swatch or a check box go to the style.
        const std::optional<Line> line = lineOf(cell.text, cell.font);
        // Anything else, or a text that must be elided, as the style has it.
        if (!line || line->width > room.width() ||
            cell.features & QStyleOptionViewItem::HasDecoration)
            return QStyledItemDelegate::paint(painter, option, index);
        // The background, the selection and the focus as the style has them, without the text.
        cell.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
        const QFontMetricsF metrics(cell.font);
        // Right-aligned text starts its own width before the right edge: in a room from 10 to 50,
        // a text 25 wide starts at 25.
        const qreal x =
            cell.displayAlignment & Qt::AlignRight ? room.right() - line->width : room.left();
        // Centres the font's height in the cell, then goes down by the ascent: in a cell 20 high
        // at 0, with a height of 14 and an ascent of 11, the baseline is at 3 + 11 = 14.
        const qreal baseline =
            room.top() + (room.height() - metrics.height()) / 2 + metrics.ascent();
        // Disabled is tested first, as it outweighs an active window.
        const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled)
                                               ? QPalette::Disabled
                                           : cell.state & QStyle::State_Active ? QPalette::Active
                                                                               : QPalette::Inactive;
        // The same painter goes on to other cells, so the pen set here must not stay.
        painter->save();
        painter->setPen(cell.palette.color(group, cell.state & QStyle::State_Selected
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));
        painter->drawGlyphRun(QPointF(x, std::round(baseline)), line->glyphs);
        painter->restore();
    }

private:
    struct Line {
        QGlyphRun glyphs;
        qreal width;
    };

    // The glyphs of `text` side by side; nothing when it is not plain ASCII the font has.
    std::optional<Line> lineOf(const QString& text, const QFont& font) const
    {
        // Only characters from space to tilde pass: for these, one glyph after another reads right
        // without shaping, which other scripts may need.
        if (text.isEmpty() || !std::all_of(text.begin(), text.end(),
                                           [](QChar c) { return c >= u' ' && c < u'\x7f'; }))
            return std::nullopt;
        // Looking up the raw font is kept to when the font changes; cells in one font share it.
        if (font != font_) {
            font_ = font;
            raw_ = QRawFont::fromFont(font);
        }
        if (!raw_.isValid())
            return std::nullopt;
        const QList<quint32> indexes = raw_.glyphIndexesForString(text);
        // Glyph 0 is the font's sign for a missing character. The style can take such a character
        // from another font, so the text is left to it.
        if (indexes.contains(0))
            return std::nullopt;
        // The advances become positions in place: each entry is swapped for the width so far, and
        // its old x is added to that width. Advances 7, 7 and 4 become positions 0, 7 and 14, with
        // a width of 18.
        QList<QPointF> positions = raw_.advancesForGlyphIndexes(indexes);
        qreal width = 0;
        for (QPointF& position : positions)
            width += std::exchange(position, QPointF(width, 0)).x();
        Line line{{}, width};
        line.glyphs.setRawFont(raw_);
        line.glyphs.setGlyphIndexes(indexes);
        line.glyphs.setPositions(positions);
        return line;
    }

    // The font of the cells painted last, and its glyphs.
    mutable QFont font_;
    // Mutable because paint is const. It is made from font_, so the two must change together.
    mutable QRawFont raw_;
};

} // namespace

// The roster is held by reference and must outlive the model. There are no rows until refresh or
// sort reads them.
RobotListModel::RobotListModel(Roster& roster, QObject* parent)
    : QAbstractTableModel(parent), roster_(roster)
{}

void RobotListModel::refresh(CoarseClock::time_point now, std::optional<std::int32_t> followed)
{
    // The old time and the old followed robot are kept for the comparison below: without the old
    // time, an age that has grown would look unchanged.
    const CoarseClock::time_point before = std::exchange(now_, now);
    const std::optional<std::int32_t> wasFollowed = std::exchange(followed_, followed);
    std::vector<RosterRow> next;
    next.reserve(rows_.capacity());
    roster_.rows(next, sortColumn_, descending_, now);
    // With another number of rows the whole model is reset, and the swap has to lie between the
    // two reset calls. The view loses its selection by this; RobotList sets it again on
    // modelReset.
    if (next.size() != rows_.size()) {
        beginResetModel();
        rows_.swap(next);
        endResetModel();
        return;
    }
    // From here `next` holds the old rows and rows_ the new ones.
    rows_.swap(next);
    // Only the cells that read differently are painted again, each told on its own (a view
    // paints all it shows for a change of more than one cell): painting a table's cells costs
    // far more than comparing them.
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        const RosterRow &was = next[row], &is = rows_[row];
        const int at = int(row);
        // Some changes concern the whole row: another robot has moved into it, its greying
        // changed, or it was or is now the followed one. When following goes from robot 3 to robot
        // 7, the rows of both are told. An empty optional equals no tag, so starting or ending to
        // follow works too.
        if (was.robot.tag != is.robot.tag || was.stale != is.stale ||
            (wasFollowed != followed &&
             (is.robot.tag == wasFollowed || is.robot.tag == followed))) {
            emit dataChanged(index(at, 0), index(at, kColumns - 1));
            continue;
        }
        for (int column = 0; column < kColumns; ++column)
            if (!sameCell(was, before, is, now, RosterColumn(column)))
                emit dataChanged(index(at, column), index(at, column));
    }
}

std::optional<int> RobotListModel::rowOf(std::int32_t tag) const
{
    // The rows stand in the order of the sort, which need not be by tag, so each is looked at in
    // turn.
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row].robot.tag == tag)
            return int(row);
    return std::nullopt;
}

int RobotListModel::rowCount(const QModelIndex& parent) const
{
    // The rows of a table have no children, and Qt asks with a valid parent to find out.
    return parent.isValid() ? 0 : int(rows_.size());
}

int RobotListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant RobotListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RosterRow& row = rows_[std::size_t(index.row())];
    const RobotSighting& robot = row.robot;
    const auto column = RosterColumn(index.column());
    switch (role) {
    // The age is taken at the time of the last refresh and not at the time of painting, so the
    // cell shows what sameCell compared.
    case Qt::DisplayRole: return cellText(robot, column, now_);
    case Qt::DecorationRole:
        return column == RosterColumn::Colour ? QVariant(colorOf(robot)) : QVariant();
    case Qt::CheckStateRole:
        // A state given for another column would put a check box there.
        if (column == RosterColumn::Hidden)
            return robot.hidden ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ForegroundRole:
        // Not seen for a while: greyed.
        return row.stale ? QVariant(QColor(Qt::gray)) : QVariant();
    case Qt::ToolTipRole:
        return column == RosterColumn::Colour ? QVariant(colourText(robot)) : QVariant();
    case Qt::AccessibleTextRole:
        switch (column) {
        case RosterColumn::Tag: return QStringLiteral("robot %1").arg(robot.tag);
        case RosterColumn::Colour: return colourText(robot);
        case RosterColumn::Hidden:
            return robot.hidden ? QStringLiteral("hidden") : QStringLiteral("shown");
        default: return {};
        }
    case Qt::AccessibleDescriptionRole: {
        // The states go with the tag cell alone, so they are not repeated along the row. A
        // followed robot not seen for a while gives "following, not seen lately".
        if (column != RosterColumn::Tag)
            return {};
        QStringList states;
        if (followed_ == robot.tag)
            states << QStringLiteral("following");
        if (robot.hidden)
            states << QStringLiteral("hidden");
        if (row.stale)
            states << QStringLiteral("not seen lately");
        return states.join(QStringLiteral(", "));
    }
    case Qt::TextAlignmentRole:
        return column == RosterColumn::LastSeen ? QVariant()
                                                : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant RobotListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section < rowCount() ? QVariant(QStringLiteral("robot %1").arg(tagAt(section)))
                                    : QVariant();
    // The names must stand in the order of RosterColumn, since the column number picks them.
    static const char* const names[kColumns] = {"Tag",     "Colour",    "X",     "Y",
                                                "Heading", "Last seen", "Hidden"};
    return section >= 0 && section < kColumns ? QString::fromLatin1(names[section]) : QVariant();
}

Qt::ItemFlags RobotListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.column() == int(RosterColumn::Hidden))
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// The roster decides: when it refuses, the row stays as it was and the view hears false.
bool RobotListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != int(RosterColumn::Hidden) ||
        index.row() >= rowCount())
        return false;
    RobotSighting& robot = rows_[std::size_t(index.row())].robot;
    const bool hidden = value.toInt() == Qt::Checked;
    if (!roster_.setHidden(robot.tag, hidden))
        return false;
    // The model's copy is changed too, so the check box is right before the next refresh.
    robot.hidden = hidden;
    // The whole row is told, as the tag cell's description also names "hidden".
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumns - 1));
    emit hiddenChanged(robot.tag, hidden);
    return true;
}

void RobotListModel::sort(int column, Qt::SortOrder order)
{
    // Qt's views use column -1 for no sorting; the order asked for last then stays.
    if (column < 0 || column >= kColumns)
        return;
    sortColumn_ = RosterColumn(column);
    descending_ = order == Qt::DescendingOrder;
    // The rows change places, so the model is reset. The ages are still told at the last refresh,
    // and modelReset finds the selected robot's new row.
    beginResetModel();
    roster_.rows(rows_, sortColumn_, descending_, now_);
    endResetModel();
}

RobotList::RobotList(Roster& roster, DrawingAids& aids, QWidget* parent)
    : QWidget(parent), roster_(roster), aids_(aids), model_(new RobotListModel(roster, this)),
      summary_(new QLabel(this)), table_(new QTableView(this))
{
    setObjectName(QStringLiteral("robotList"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 8, 4, 8);
    layout->addWidget(summary_);
    layout->addWidget(table_);

    summary_->setAccessibleName(QStringLiteral("robot list summary"));
    table_->setObjectName(QStringLiteral("robotTable"));
    table_->setAccessibleName(QStringLiteral("robots"));
    table_->setAccessibleDescription(QStringLiteral(
        "The robots seen: select one to ring it on the drawing, Enter or a double click follows "
        "it (C follows the selected one; a drag, 0, F or Esc ends it); the check box hides it"));
    table_->setToolTip(table_->accessibleDescription());
    table_->setModel(model_);
    // The table does not take ownership of a delegate, so the table is made its parent.
    table_->setItemDelegate(new CellDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the next control, as everywhere else in the window.
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    table_->horizontalHeader()->setStretchLastSection(true);
    // The seventh column stretches over what is left. These six take 226 of the 256 pixels, and
    // the margins 8.
    const int widths[] = {30, 20, 42, 42, 42, 50};
    for (int column = 0; column < int(std::size(widths)); ++column)
        table_->setColumnWidth(column, widths[column]);
    // This sorts at once by whatever the header has, so the next call sets the order to start
    // with.
    table_->setSortingEnabled(true);
    table_->sortByColumn(int(RosterColumn::Tag), Qt::AscendingOrder);

    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // A selection that showSelection sets came from the aids and must not be sent back to
        // them.
        if (selecting_)
            return;
        const QModelIndexList rows = table_->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            aids_.select(model_->tagAt(rows.first().row()));
    });
    connect(table_, &QTableView::activated, this,
            [this](const QModelIndex& index) { aids_.follow(model_->tagAt(index.row())); });
    // Connected after setModel, so the view has dropped its old selection by the time this sets it
    // again.
    connect(model_, &QAbstractItemModel::modelReset, this,
            [this] { showSelection(aids_.selected()); });
    connect(model_, &RobotListModel::hiddenChanged, this, &RobotList::hiddenChanged);
    connect(model_, &RobotListModel::hiddenChanged, this, [this] { summary_->setText(summary()); });
    connect(&aids_, &DrawingAids::selectionChanged, this, &RobotList::showSelection);
    connect(&aids_, &DrawingAids::changed, this, &RobotList::refresh);
    connect(&timer_, &QTimer::timeout, this, &RobotList::refresh);
    timer_.start(WindowTitle::kRefreshIntervalMs);
    refresh();
}

QString RobotList::summary() const
{
    QString text = QString::fromStdString(countText(roster_.robots().size(), "robot"));
    if (roster_.hiddenCount() > 0)
        text += QStringLiteral(" · %1 hidden").arg(roster_.hiddenCount());
    if (const std::string following = aids_.followText(); !following.empty())
        text += QStringLiteral(" · ") + QString::fromStdString(following);
    return text;
}

void RobotList::showEvent(QShowEvent* event)
{
    // Qt marks a widget visible before it sends this event, so refresh does not turn back at its
    // own test.
    refresh();
    QWidget::showEvent(event);
}

void RobotList::refresh()
{
    // Hidden, it reads nothing; it reads the roster anew as it shows.
    if (!isVisible())
        return;
    // The model goes first: showSelection looks the robot up in the rows just read.
    model_->refresh(CoarseClock::now(), aids_.followed());
    const QString text = summary();
    if (summary_->text() != text)
        summary_->setText(text);
    showSelection(aids_.selected());
}

void RobotList::showSelection(std::optional<std::int32_t> tag)
{
    // A selected robot that has no row counts as none, and the table's selection is cleared.
    const std::optional<int> row = tag ? model_->rowOf(*tag) : std::nullopt;
    QItemSelectionModel& selection = *table_->selectionModel();
    const QModelIndexList selected = selection.selectedRows();
    const std::optional<int> shown =
        selected.isEmpty() ? std::nullopt : std::optional(selected.first().row());
    // Nothing is touched when the right row is selected already. Otherwise each refresh would
    // scroll back to it while the user looks elsewhere in the list.
    if (row == shown)
        return;
    selecting_ = true;
    if (row) {
        const QModelIndex first = model_->index(*row, 0);
        selection.setCurrentIndex(first,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table_->scrollTo(first);
    } else {
        selection.clearSelection();
    }
    selecting_ = false;
}

} // namespace vendrik
