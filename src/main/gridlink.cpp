#include "gridlink.h"

#include "dbgrid.h"
#include "memtable.h"
#include "memtablemodel.h"

#include <QAbstractProxyModel>
#include <QItemSelectionModel>

namespace {

// The grid's model may be a proxy over the table's model (a search, a chosen order): rows are
// converted between the grid's and the table's positions.
struct Rows {
    DBGrid *grid;
    MemTableModel *model;

    QAbstractProxyModel *proxy() const { return qobject_cast<QAbstractProxyModel *>(grid->model()); }
    // The table position of a grid index, -1 when none.
    int tableRow(const QModelIndex &index) const
    {
        if (!index.isValid())
            return -1;
        QAbstractProxyModel *p = proxy();
        return p ? p->mapToSource(index).row() : index.row();
    }
    // The grid index of a table position (invalid when the grid does not show it).
    QModelIndex gridIndex(int row, int column) const
    {
        if (row < 0 || row >= model->rowCount())
            return {};
        const QModelIndex source = model->index(row, column);
        QAbstractProxyModel *p = proxy();
        return p ? p->mapFromSource(source) : source;
    }
};

} // namespace

void linkGridToTable(DBGrid *grid, MemTableModel *model)
{
    MemTable *table = model->table();
    const Rows rows{grid, model};
    const auto follow = [rows, grid, table] {
        const int row = table->currentRow();
        // A new record has no row: the row the cursor rests on meanwhile is not marked.
        if (row < 0 || table->state() == MemTable::State::Insert || rows.tableRow(grid->currentIndex()) == row)
            return;
        const int column = grid->currentIndex().isValid() ? grid->currentIndex().column() : 0;
        const QModelIndex index = rows.gridIndex(row, qMax(0, column));
        if (index.isValid())
            grid->setCurrentIndex(index);
    };
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, table,
                     [rows, grid, table](const QModelIndex &current) {
                         const int row = rows.tableRow(current);
                         if (row < 0 || row == table->currentRow())
                             return;
                         table->moveTo(row);
                         if (table->currentRow() == row)
                             return;
                         // The move was refused (the user kept editing). A click selects its row
                         // only after this returns, so the record's row is selected again once the
                         // click is over; otherwise the grid would mark a row the editors do not show.
                         QMetaObject::invokeMethod(
                             grid,
                             [rows, grid, table] {
                                 if (table->state() == MemTable::State::Insert) { // still the new record
                                     grid->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
                                     return;
                                 }
                                 const QModelIndex index =
                                     rows.gridIndex(table->currentRow(), qMax(0, grid->currentIndex().column()));
                                 if (index.isValid())
                                     grid->setCurrentIndex(index);
                             },
                             Qt::QueuedConnection);
                     });
    QObject::connect(table, &MemTable::cursorMoved, grid, follow);
    QObject::connect(grid->model(), &QAbstractItemModel::modelReset, grid, follow);
    QObject::connect(grid->model(), &QAbstractItemModel::layoutChanged, grid, follow);
}

void showGridFields(DBGrid *grid, MemTableModel *model, const QStringList &fields, const QList<int> &widths)
{
    const auto apply = [grid, model, fields, widths] {
        QList<int> proportions;
        for (int column = 0; column < model->columnCount(); ++column) {
            const int shown = fields.indexOf(model->headerData(column, Qt::Horizontal).toString());
            grid->setColumnHidden(column, shown < 0);
            proportions.append(shown < 0 ? 0 : widths.value(shown));
        }
        grid->setColumnWidths(proportions);
    };
    QObject::connect(model, &QAbstractItemModel::modelReset, grid, apply);
    apply();
}
