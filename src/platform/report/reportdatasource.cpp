/*
 * Keeps an in-memory dataset as value lists in field order. value() finds the field's column by
 * name on each call, and gives a null QVariant for an out-of-range row, an unknown field or a
 * short row.
 */
#include "reportdatasource.h"

ReportDataSource::~ReportDataSource() = default;

ReportRows::ReportRows(QString name, QStringList fields) : name_(std::move(name)), fields_(std::move(fields)) {}

QVariant ReportRows::value(int row, const QString &field) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const qsizetype column = fields_.indexOf(field);
    const QVariantList &values = rows_[size_t(row)];
    return column >= 0 && column < values.size() ? values[column] : QVariant();
}

void ReportRows::append(QVariantList values)
{
    rows_.push_back(std::move(values));
}
