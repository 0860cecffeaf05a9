#include "gridlink.h"

#include "dbgrid.h"
#include "memtable.h"
#include "memtablemodel.h"

#include <QItemSelectionModel>

void linkGridToTable(DBGrid *grid, MemTableModel *model)
{
    MemTable *table = model->table();
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, table,
                     [table](const QModelIndex &current) {
                         if (current.isValid() && current.row() != table->currentRow())
                             table->moveTo(current.row());
                     });
    const auto follow = [grid, model, table] {
        const int row = table->currentRow();
        if (row < 0 || row >= model->rowCount())
            return;
        const int column = grid->currentIndex().isValid() ? grid->currentIndex().column() : 0;
        if (grid->currentIndex().row() != row)
            grid->setCurrentIndex(model->index(row, qMax(0, column)));
    };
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
