/*
 * Presents a MemTable to Qt item views. Each reset caches the record count, the field count and
 * the header titles, so the grid's shape changes only when the table emits dataSetChanged. Cell
 * values are read from the table on each request through valueAt, so a recordChanged needs only a
 * dataChanged over that row. With no fields, the titles from setTitlesBeforeFields serve as
 * columns whose cells stay empty. Cells can be selected but not edited.
 */
#include "memtablemodel.h"

MemTableModel::MemTableModel(MemTable *table, QObject *parent) : QAbstractTableModel(parent), table_(table)
{
    connect(table, &MemTable::dataSetChanged, this, &MemTableModel::reset);
    connect(table, &MemTable::recordChanged, this, &MemTableModel::recordChanged);
    reset();
}

void MemTableModel::setTitlesBeforeFields(const QStringList &titles)
{
    titlesBeforeFields_ = titles;
    reset();
}

// Example: a table without fields and titles {"Code","Name"} gives two header-only columns; once a
// load creates three fields, the next reset shows the three field names and ignores the titles.
void MemTableModel::reset()
{
    beginResetModel();
    rows_ = table_ ? table_->RecordCount() : 0;
    columns_ = table_ ? table_->FieldCount() : 0;
    headers_.clear();
    for (int f = 0; f < columns_; ++f)
        headers_ << table_->Fields(f).FieldName();
    if (columns_ == 0) {
        headers_ = titlesBeforeFields_;
        columns_ = int(headers_.size());
    }
    endResetModel();
}

void MemTableModel::recordChanged(int row)
{
    // A row beyond the cached count is skipped, since the view learns of it only at the next
    // reset.
    if (row >= 0 && row < rows_ && columns_ > 0)
        emit dataChanged(index(row, 0), index(row, columns_ - 1));
}

int MemTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int MemTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns_;
}

QVariant MemTableModel::data(const QModelIndex &index, int role) const
{
    if (!table_ || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Between a change and the refresh the table may hold fewer records or fields than shown.
    if (index.column() >= table_->FieldCount())
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        // Numbers as the table writes them: whole numbers in full ("1234567", never
        // "1,23457E+06"), no group separator.
        const QVariant value = table_->valueAt(index.row(), index.column());
        const FieldType type = table_->Fields(index.column()).DataType();
        // A null value is returned unchanged, so the cell shows nothing rather than 0 or false.
        if (!value.isValid() || value.isNull())
            return value;
        if (type == FieldType::Float)
            return memtable::numberText(value.toDouble());
        if (type == FieldType::Integer)
            return QString::number(value.toLongLong());
        return value;
    }
    case Qt::EditRole:
        return table_->valueAt(index.row(), index.column());
    case Qt::TextAlignmentRole: {
        const FieldType type = table_->Fields(index.column()).DataType();
        if (type == FieldType::Float || type == FieldType::Integer)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    }
    default:
        return {};
    }
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        // Row headers are 1-based positions, the same numbering as RecNo.
        if (role == Qt::DisplayRole && section >= 0 && section < rows_)
            return section + 1;
        return {};
    }
    if (section < 0 || section >= columns_)
        return {};
    if (role == Qt::DisplayRole)
        return headers_.at(section);
    // A title-only column has no field, so it reports no width.
    if (role == DisplayWidthRole && table_ && section < table_->FieldCount())
        return table_->Fields(section).DisplayWidth();
    return {};
}

Qt::ItemFlags MemTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
