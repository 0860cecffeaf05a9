#pragma once

#include "reportdatasource.h"

// Cities made up from their row number, so that any number of them costs no memory:
// id n, "Cidade n", IBGE code 1100000 + n, state 11 + n % 27, tenant 987654 (never printed).
// It counts the values read, to show what the report touches.
class GeneratedCities : public ReportDataSource {
public:
    explicit GeneratedCities(int rows, QString name = QStringLiteral("frxDBDataset1"))
        : rows_(rows), name_(std::move(name)) {}

    QString name() const override { return name_; }
    int rowCount() const override { return rows_; }
    QVariant value(int row, const QString &field) const override
    {
        ++reads;
        const int n = row + 1;
        if (field == u"id")
            return n;
        if (field == u"cid_nome")
            return QStringLiteral("Cidade %1").arg(n);
        if (field == u"cid_codigo_ibge")
            return QString::number(1100000 + n);
        if (field == u"id_uf")
            return 11 + n % 27;
        if (field == u"id_tenant")
            return 987654;
        return {};
    }

    mutable qint64 reads = 0;

private:
    int rows_;
    QString name_;
};
