#pragma once

#include "reportdatasource.h"

class MemTable;

// Lets a report read an in-memory table: the records in the table's order, the values by field
// name. The table is read as it is while the report runs, so it must outlive the report and not
// change meanwhile (the preview is modal). The name is the dataset name the template binds.
class MemTableReportSource : public ReportDataSource {
public:
    MemTableReportSource(const MemTable &table, QString name);

    QString name() const override { return name_; }
    int rowCount() const override;
    // A null QVariant for a field the table lacks, a null value or an empty text.
    QVariant value(int row, const QString &field) const override;

private:
    const MemTable &table_;
    QString name_;
};
