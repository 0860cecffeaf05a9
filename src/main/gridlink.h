#pragma once

#include <QStringList>

class DBGrid;
class MemTable;
class MemTableModel;

// Joins a grid to the table behind its model the way a data-bound grid is (the grid may show the
// model through a proxy that filters or sorts): selecting a row moves
// the table's cursor (which posts a pending edit), and a cursor moved by the table selects its
// row in the grid.
void linkGridToTable(DBGrid *grid, MemTableModel *model);

// Shows only the named fields, in the table's field order, with these width proportions; other
// fields stay hidden. Applied again whenever the table's fields change.
void showGridFields(DBGrid *grid, MemTableModel *model, const QStringList &fields, const QList<int> &widths);
