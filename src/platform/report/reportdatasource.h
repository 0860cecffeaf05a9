#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

// What a report reads its records from: a named dataset of rows whose values are looked up by
// field name. The report only reads rows it prints or searches, so a source may be large.
class ReportDataSource {
public:
    virtual ~ReportDataSource();

    // The dataset's name as templates refer to it in band bindings and field expressions.
    virtual QString name() const = 0;
    virtual int rowCount() const = 0;
    // The value of a field in a row; a null QVariant for a missing field or an empty value.
    virtual QVariant value(int row, const QString &field) const = 0;
};

// A dataset held in memory as plain rows: what a saved report brings back, and a simple
// source for anything that has its rows at hand.
class ReportRows : public ReportDataSource {
public:
    ReportRows(QString name, QStringList fields);

    QString name() const override { return name_; }
    int rowCount() const override { return int(rows_.size()); }
    QVariant value(int row, const QString &field) const override;

    const QStringList &fields() const { return fields_; }
    // A row's values in field order; missing trailing values read as null.
    void append(QVariantList values);
    void reserve(int rows) { rows_.reserve(size_t(rows)); }
    const QVariantList &row(int index) const { return rows_[size_t(index)]; }

private:
    QString name_;
    QStringList fields_;
    std::vector<QVariantList> rows_;
};
