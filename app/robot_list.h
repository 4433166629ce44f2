// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "robot/roster.h"

class QLabel;
class QTableView;

namespace vendrik {

class DrawingAids;

// The robots seen, one row each, as the roster has them when last read.
class RobotListModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit RobotListModel(Roster& roster, QObject* parent);

    // Reads the roster anew, sorted as asked last, its ages at `now`, robot `followed` followed.
    void refresh(CoarseClock::time_point now, std::optional<std::int32_t> followed);
    std::optional<int> rowOf(std::int32_t tag) const;
    std::int32_t tagAt(int row) const { return rows_[std::size_t(row)].robot.tag; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    // A check box hid or showed robot `tag`.
    void hiddenChanged(std::int32_t tag, bool hidden);

private:
    Roster& roster_;
    std::vector<RosterRow> rows_;
    CoarseClock::time_point now_{};
    RosterColumn sortColumn_ = RosterColumn::Tag;
    bool descending_ = false;
    std::optional<std::int32_t> followed_;
};

// The robot list beside the drawing: a line that counts the robots and tells which one is
// followed, and a table of them. Selecting a row selects its robot on the drawing, and the other
// way round; a double click or Enter follows it.
class RobotList final : public QWidget {
    Q_OBJECT

public:
    RobotList(Roster& roster, DrawingAids& aids, QWidget* parent);

    QTableView* table() const { return table_; }
    RobotListModel& model() { return *model_; }
    // "5 robots · 1 hidden · following robot 7".
    QString summary() const;
    // Reads the roster now (the timer does it 4 times a second).
    void refresh();

    // Narrow enough that the stored layout and the list fit a screen 1280 pixels wide with the
    // window's frame.
    static constexpr int kWidth = 256;

signals:
    void hiddenChanged(std::int32_t tag, bool hidden);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSelection(std::optional<std::int32_t> tag);

    Roster& roster_;
    DrawingAids& aids_;
    RobotListModel* model_;
    QLabel* summary_;
    QTableView* table_;
    QTimer timer_;
    bool selecting_ = false; // the selection is being set from the drawing
};

} // namespace vendrik
