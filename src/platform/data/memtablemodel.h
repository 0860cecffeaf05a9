#pragma once

#include "memtable.h"

#include <QAbstractTableModel>
#include <QPointer>

// A grid's view of an in-memory table: one row per record in the table's order, one column per
// field. It follows the table's notifications: a change of the whole table is one model reset,
// a changed record one dataChanged; while the table's views are suspended it sends nothing and
// keeps answering with the shape it had, so the grid repaints once when they are resumed.
class MemTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Role of the horizontal header: the field's display width in characters.
    static constexpr int DisplayWidthRole = Qt::UserRole + 1;

    explicit MemTableModel(MemTable *table, QObject *parent = nullptr);

    MemTable *table() const { return table_; }

    // Column titles shown while the table has no fields yet (before a load that creates them
    // from its first row), so an empty grid still shows what it will list.
    void setTitlesBeforeFields(const QStringList &titles);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void reset();
    void recordChanged(int row);

    QPointer<MemTable> table_;
    int rows_ = 0;
    int columns_ = 0;
    QStringList headers_;
    QStringList titlesBeforeFields_;
};
