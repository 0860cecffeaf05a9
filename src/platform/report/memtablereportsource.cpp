/*
 * Serves a MemTable's records to a report, giving its record count and looking up each field by
 * name.
 */
#include "memtablereportsource.h"

#include "memtable.h"

MemTableReportSource::MemTableReportSource(const MemTable &table, QString name)
    : table_(table), name_(std::move(name))
{
}

int MemTableReportSource::rowCount() const
{
    return table_.RecordCount();
}

QVariant MemTableReportSource::value(int row, const QString &field) const
{
    // Rows outside the table give a null QVariant. Fields are matched by exact name, searched on
    // every call, and the first match wins.
    if (row < 0 || row >= rowCount())
        return {};
    for (int index = 0; index < table_.FieldCount(); ++index) {
        if (table_.Fields(index).FieldName() != field)
            continue;
        QVariant value = table_.valueAt(row, index);
        // An empty string becomes a null QVariant, so a report treats it like a missing value.
        if (value.typeId() == QMetaType::QString && value.toString().isEmpty())
            return {};
        return value;
    }
    return {};
}
