#include "gridlink.h"

#include "dbgrid.h"
#include "memtable.h"
#include "memtablemodel.h"

#include <QItemSelectionModel>

void linkGridToTable(DBGrid *grid, MemTableModel *model)
{
    MemTable *table = model->table();
    const auto follow = [grid, model, table] {
        const int row = table->currentRow();
        if (row < 0 || row >= model->rowCount())
            return;
        const int column = grid->currentIndex().isValid() ? grid->currentIndex().column() : 0;
        if (grid->currentIndex().row() != row)
            grid->setCurrentIndex(model->index(row, qMax(0, column)));
    };
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, table,
                     [grid, model, table](const QModelIndex &current) {
                         if (!current.isValid() || current.row() == table->currentRow())
                             return;
                         table->moveTo(current.row());
                         if (table->currentRow() == current.row())
                             return;
                         // The move was refused (the user kept editing). A click selects its row
                         // only after this returns, so the record's row is selected again once the
                         // click is over; otherwise the grid would mark a row the editors do not show.
                         QMetaObject::invokeMethod(
                             grid,
                             [grid, model, table] {
                                 const int row = table->currentRow();
                                 if (row < 0 || row >= model->rowCount())
                                     return;
                                 const int column = qMax(0, grid->currentIndex().column());
                                 grid->setCurrentIndex(model->index(row, column));
                             },
                             Qt::QueuedConnection);
                     });
    QObject::connect(table, &MemTable::cursorMoved, grid, follow);
    QObject::connect(model, &QAbstractItemModel::modelReset, grid, follow);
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
