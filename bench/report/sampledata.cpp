/*
 * Builds the sample cities rows for the report benchmarks and screenshots. An optional
 * tab-separated municipality list is read first, and then `rows` rows are filled by cycling
 * through it. If the list is empty, unreadable or missing, the rows are invented instead.
 */
#include "sampledata.h"

#include <QFile>

std::unique_ptr<ReportRows> sampleCities(int rows, const QString &municipalitiesTsv)
{
    struct City { QString code; int uf; QString name; };
    std::vector<City> known;
    if (!municipalitiesTsv.isEmpty()) {
        QFile file(municipalitiesTsv);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            // Skips the header line.
            file.readLine();
            while (!file.atEnd()) {
                const QStringList parts = QString::fromUtf8(file.readLine()).trimmed().split(u'\t');
                // Lines with fewer than three fields are dropped.
                if (parts.size() >= 3)
                    known.push_back({parts[0], parts[1].toInt(), parts[2]});
            }
        }
    }

    auto data = std::make_unique<ReportRows>(
        QStringLiteral("frxDBDataset1"),
        QStringList{QStringLiteral("id"), QStringLiteral("cid_nome"), QStringLiteral("cid_codigo_ibge"),
                    QStringLiteral("id_uf"), QStringLiteral("id_tenant")});
    data->reserve(rows);
    for (int i = 0; i < rows; ++i) {
        if (!known.empty()) {
            // The list repeats: with 5,570 cities, row i = 5570 gets the first city again, now
            // with id 5571.
            const City &city = known[size_t(i) % known.size()];
            data->append({i + 1, city.name, city.code, city.uf, 1});
        } else {
            // `%` binds before `+`, so row i = 2 gets the code 1100014 and the state 13, and
            // states cycle through 11..53.
            data->append({i + 1, QStringLiteral("Município número %1").arg(i + 1),
                          QString::number(1100000 + i * 7 % 5300000), 11 + i % 43, 1});
        }
    }
    return data;
}
