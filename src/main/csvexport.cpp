/*
 * Builds semicolon-separated text for spreadsheets: each cell passes through field, lines end in
 * CRLF, and the document is UTF-8 with a byte-order mark; dateText turns ISO dates into dd/MM/yyyy
 * for the cells.
 */
#include "csvexport.h"

#include <QDateTime>

namespace csv {

QString field(const QString &value)
{
    QString text = value;
    if (!text.isEmpty()) {
        const QChar first = text.front();
        // A leading formula character gets an apostrophe so the spreadsheet shows the cell as
        // text.
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r')
            text.prepend(u'\'');
    }
    const bool quote = text.contains(u';') || text.contains(u'"') || text.contains(u'\r') || text.contains(u'\n');
    if (!quote)
        return text;
    // Quotes are doubled inside the wrapped cell: a"b;c becomes "a""b;c".
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

QByteArray document(const QStringList &header, const QList<QStringList> &rows)
{
    QString text;
    const auto line = [&text](const QStringList &values) {
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0)
                text += u';';
            text += field(values.at(i));
        }
        text += QStringLiteral("\r\n");
    };
    line(header);
    for (const QStringList &row : rows)
        line(row);
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString dateText(const QString &iso)
{
    if (iso.size() == 10) {
        const QDate day = QDate::fromString(iso, Qt::ISODate);
        if (day.isValid())
            return day.toString(QStringLiteral("dd/MM/yyyy"));
    } else if (iso.size() > 10) {
        // Timestamps are tried with and without milliseconds and shown as their local date; text
        // that parses as neither passes through unchanged.
        QDateTime when = QDateTime::fromString(iso, Qt::ISODateWithMs);
        if (!when.isValid())
            when = QDateTime::fromString(iso, Qt::ISODate);
        if (when.isValid())
            return when.toLocalTime().date().toString(QStringLiteral("dd/MM/yyyy"));
    }
    return iso;
}

} // namespace csv
