/*
 * Tests a proxy that filters and sorts a person grid, checking it against a slow reference that
 * works out the rows afresh from the table. referenceRows decides which rows a search keeps and in
 * what order, using the proxy's current sort column and order; shownRows reads the rows the proxy
 * actually maps to. The grid test loads twelve persons from JSON, then searches, sorts, edits,
 * appends and deletes, and compares the two lists after each step. The dates test compares
 * PersonsFilter::dateValue with referenceDate over well-formed and malformed texts, and
 * QAbstractItemModelTester watches the proxy throughout.
 */
#include "memtable.h"
#include "memtablemodel.h"
#include "personsfilter.h"

#include <QAbstractItemModelTester>
#include <QCollator>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace {

// What the grid showed before the order and the search were prepared, worked out the slow way:
// the reference the prepared rows must equal.
std::optional<double> referenceDate(const QString &text)
{
    // Only text of at least ten characters with dashes at positions 4 and 7 can be a date, so
    // "2024-3-1", "Maria" and the empty string give nullopt here.
    if (text.size() < 10 || text.at(4) != u'-' || text.at(7) != u'-')
        return std::nullopt;
    // The form with milliseconds is tried first, then plain ISO; if both fail, text whose first
    // ten characters form a valid day still counts, as that day's midnight.
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(text, Qt::ISODate);
    if (!when.isValid()) {
        const QDate day = QDate::fromString(text.left(10), Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        // Midnight in UTC, so the value does not depend on the machine's time zone.
        when = day.startOfDay(Qt::UTC);
    }
    // Milliseconds since the epoch as a double, so dates fall into the same numeric key kind as
    // numbers when sorting.
    return double(when.toMSecsSinceEpoch());
}

// Keeps only the digit characters, so "123.456.789-09" becomes "12345678909" and CPF searches
// ignore punctuation on both sides.
QString digitsOf(const QString &text)
{
    QString digits;
    for (QChar c : text)
        if (c.isDigit())
            digits += c;
    return digits;
}

QList<int> referenceRows(MemTable &t, const QString &search, int column, Qt::SortOrder order)
{
    const QCollator collator(QLocale(QLocale::Portuguese, QLocale::Brazil));
    const int name = t.FieldByName(u"pes_nome"_s).Index(), cpf = t.FieldByName(u"pes_cpf"_s).Index();
    const QString trimmed = search.trimmed();
    // Any letter makes this a name search; otherwise only the digits count, so "123.4" searches
    // for "1234", and "." or "  " leaves no digits and matches every row.
    const bool byName = std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isLetter(); });
    // Every folded word must occur somewhere in the folded name, in any order, so "silva jo" still
    // finds "João da Silva".
    const QStringList words = byName ? PersonsFilter::folded(trimmed).split(u' ', Qt::SkipEmptyParts) : QStringList();
    const QString digits = byName ? QString() : digitsOf(trimmed);
    // While the table is in Edit or Insert, the current row stays listed even if it no longer
    // matches.
    const bool editing = t.state() == MemTable::State::Edit || t.state() == MemTable::State::Insert;
    QList<int> rows;
    for (int row = 0; row < t.RecordCount(); ++row) {
        const QString n = PersonsFilter::folded(t.valueAt(row, name).toString());
        // An empty search gives no words and no digits, which keeps every row; a null CPF yields
        // no digits and so matches only an empty digit search.
        const bool found = !words.isEmpty()
            ? std::all_of(words.cbegin(), words.cend(), [&n](const QString &w) { return n.contains(w); })
            : digits.isEmpty() || digitsOf(t.valueAt(row, cpf).toString()).contains(digits);
        if (found || (editing && row == t.currentRow()))
            rows << row;
    }
    // A negative column means unsorted: the rows keep table order.
    if (column < 0)
        return rows;
    // Kinds sort in this order: nulls first, then numbers and dates, then text.
    struct Key {
        int kind = 0; // null, number, text
        double number = 0;
        QString text;
    };
    const auto keyOf = [&](int row) {
        Key k;
        const QVariant v = t.valueAt(row, column);
        if (!v.isValid())
            return k;
        // Non-string values compare as numbers; strings that parse as dates compare by their
        // instant, so "2024-03-02T23:00:00-03:00" sorts after "2024-03-03T01:00:00+00:00".
        if (v.typeId() != QMetaType::QString) {
            k = {1, v.toDouble(), {}};
        } else if (const std::optional<double> date = referenceDate(v.toString())) {
            k = {1, *date, {}};
        } else {
            k = {2, 0, v.toString()};
        }
        return k;
    };
    // Ties fall back to the source row, which makes the order total for std::sort, since that sort
    // is not stable.
    const auto less = [&](int a, int b) {
        const Key x = keyOf(a), y = keyOf(b);
        if (x.kind != y.kind)
            return x.kind < y.kind;
        if (x.kind == 1 && x.number != y.number)
            return x.number < y.number;
        if (x.kind == 2)
            if (const int c = collator.compare(x.text, y.text); c != 0)
                return c < 0;
        return a < b;
    };
    std::sort(rows.begin(), rows.end(), less);
    // Descending reverses the whole ascending list, so nulls come last and tied rows appear in
    // falling source order.
    if (order == Qt::DescendingOrder)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

// Lists the source row behind each proxy row, in proxy order.
QList<int> shownRows(const PersonsFilter &filter)
{
    QList<int> rows;
    for (int row = 0; row < filter.rowCount(); ++row)
        rows << filter.mapToSource(filter.index(row, 0)).row();
    return rows;
}

// The persons include case and accent variants of one name, null names, CPFs and dates, an empty
// CPF, a name that looks like a date, impossible dates, and mixed time zone offsets.
QByteArray personsJson()
{
    struct P {
        int id;
        const char *name, *cpf, *date;
    };
    const P persons[] = {
        {1, "João da Silva", "123.456.789-09", "2024-03-01"},
        {2, "JOÃO DA SILVA", "987.654.321-00", "2024-03-02T23:00:00-03:00"},
        {3, "joão da silva", nullptr, "2024-03-03T01:00:00+00:00"},
        {4, nullptr, "111.444.777-35", nullptr},
        {5, "Ângela Dias", "", "2024-03-01T10:00:00.5Z"},
        {6, "Angela Dias", "529.982.247-25", "2024-02-29"},
        {7, "Joana Souza", "123.456.000-00", "2024-03-01T10:00:00+05:30"},
        {8, "2024-01-05", "000.000.001-91", "não é data"},
        {9, "Maria Joaquina", "123", "2023-12-31T23:59:59.999-03:00"},
        {10, "Zé", "12.345.678/0001-95", "2024-03-01"},
        {11, "Joana Souza", "123.456.000-00", "2024-13-01"},
        {12, "Érica Silva", "00000000191", "2024-03-01T10:00:00"},
    };
    QJsonArray rows;
    for (const P &p : persons) {
        // A null pointer becomes a JSON null, which is kept separate from the empty string of
        // person 5.
        const auto value = [](const char *v) { return v ? QJsonValue(QString::fromUtf8(v)) : QJsonValue(); };
        rows.append(QJsonObject{{u"id"_s, p.id}, {u"pes_nome"_s, value(p.name)}, {u"pes_cpf"_s, value(p.cpf)},
                                {u"pes_data_cadastro"_s, value(p.date)}});
    }
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

} // namespace

class TestPersonsFilter : public QObject {
    Q_OBJECT
private slots:
    void dates_data();
    void dates();
    void searchAndOrderAsBefore();
};

// The common shapes are worked out without the general parser, to the same value.
void TestPersonsFilter::dates_data()
{
    QTest::addColumn<QString>("text");
    for (const char *text : {"2024-03-01", "2024-03-01T10:00:00Z", "2024-03-01T10:00:00+00:00", "2024-03-02T23:00:00-03:00",
                             "2024-03-01T10:00:00.5+05:30", "2024-03-01T10:00:00.12Z", "2024-03-01T10:00:00.123-14:00",
                             "2024-03-01T10:00:00.123456+00:00", "1969-12-31T23:59:59Z", "0001-01-01T00:00:00Z",
                             "2024-02-29T12:00:00Z", "2023-02-29T12:00:00Z", "2024-03-01T24:00:00Z", "2024-03-01T10:00:00",
                             "2024-03-01 10:00:00+00:00", "2024-03-01T10:00:00+1400", "2024-03-01T10:00:00+15:00",
                             "2024-03-01xyz", "2024-13-01", "2024-3-1", "Maria", "", "2024-03-0", "ab-cd-efgh",
                             "ã024-03-01", "2024-03-01T10:00:00.Z"})
        QTest::newRow(text) << QString::fromUtf8(text);
}

void TestPersonsFilter::dates()
{
    QFETCH(QString, text);
    const QByteArray utf8 = text.toUtf8();
    // dateValue takes UTF-8 bytes and must match the reference exactly, including nullopt for
    // rejected text.
    QCOMPARE(PersonsFilter::dateValue(std::string_view(utf8.constData(), size_t(utf8.size()))), referenceDate(text));
}

// One grid walked through searches, orders, edits, a new and a removed person: after every step
// the rows shown are those the slow reference finds, in its order.
void TestPersonsFilter::searchAndOrderAsBefore()
{
    MemTable t;
    t.setIndexFieldName(u"pes_nome"_s);
    t.LoadFromJson(personsJson());
    MemTableModel model(&t);
    PersonsFilter filter;
    filter.setSourceModel(&model);
    // Reports any inconsistent signals or mappings from the proxy as test failures, through every
    // step below.
    QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QString search;
    // Compares the row lists by first column, then checks that each proxy row maps to its source
    // and back to the same row.
    const auto check = [&](const QString &step) {
        const QList<int> expected = referenceRows(t, search, filter.sortColumn(), filter.sortOrder());
        const QList<int> shown = shownRows(filter);
        if (shown != expected) {
            QStringList a, b;
            for (int r : shown)
                a << t.valueAt(r, 0).toString();
            for (int r : expected)
                b << t.valueAt(r, 0).toString();
            QFAIL(qPrintable(step + u": ids "_s + a.join(u',') + u", expected "_s + b.join(u',')));
        }
        for (int row = 0; row < filter.rowCount(); ++row) // and back
            QCOMPARE(filter.mapFromSource(filter.mapToSource(filter.index(row, 1))).row(), row);
    };
    // Keeps the reference's search text and the filter's search text in step, then checks.
    const auto type = [&](const QString &text) {
        search = text;
        filter.setSearch(text);
        check(u"search \""_s + text + u'"');
    };

    check(u"loaded"_s);
    // Simulates typing keystroke by keystroke, including a trailing space, unaccented letters and
    // swapped words.
    for (const QString &text : {u"j"_s, u"jo"_s, u"joa"_s, u"joão "_s, u"joão s"_s, u"joao si"_s, u"joão"_s, u"jo"_s,
                                u"silva jo"_s, u"ANGELA"_s, u"angela d"_s, u""_s})
        type(text);
    for (const QString &text : {u"1"_s, u"12"_s, u"123"_s, u"123.4"_s, u"12"_s, u"191"_s, u"."_s, u"  "_s, u""_s})
        type(text);

    // Each column is searched both ascending and descending; -1 drops back to table order
    // mid-sequence, before column 3 is sorted again.
    for (int column : {2, 3, 0, 1, -1, 3}) {
        filter.sort(column, Qt::AscendingOrder);
        check(u"sorted by %1"_s.arg(column));
        type(u"silva"_s);
        type(u"silva j"_s);
        type(u"sil"_s);
        type(u"123"_s);
        filter.sort(column, Qt::DescendingOrder);
        check(u"reversed %1"_s.arg(column));
        type(u""_s);
    }

    // A name edited while a search shows it: it stays in view while it is edited, and finds its
    // place once posted (the table's key follows it).
    const int name = t.FieldByName(u"pes_nome"_s).Index();
    filter.sort(name, Qt::AscendingOrder);
    type(u"jo"_s);
    const QModelIndex first = filter.mapToSource(filter.index(0, name));
    // The first person shown under "jo" becomes the table's current record.
    t.moveTo(first.row());
    t.Edit();
    t.FieldByName(u"pes_nome"_s).setValue(u"Xavier"_s);
    check(u"edited"_s);
    // Although "Xavier" no longer matches "jo", the row stays visible and already shows the new
    // value while it is being edited.
    QCOMPARE(filter.mapFromSource(model.index(t.currentRow(), name)).data().toString(), u"Xavier"_s);
    t.Post();
    // Once posted, the row leaves the "jo" results.
    check(u"posted"_s);
    type(u"x"_s);
    type(u""_s);
    t.moveTo(3);
    t.Edit();
    t.FieldByName(u"pes_cpf"_s).setValue(u"000.000.000-00"_s); // no reorder: the row alone changes
    t.Post();
    filter.sort(t.FieldByName(u"pes_cpf"_s).Index(), Qt::AscendingOrder);
    type(u"0000"_s);

    // The new person repeats an existing name, so the sort must order the duplicates by source
    // row.
    t.Append();
    t.FieldByName(u"id"_s).setValue(13);
    t.FieldByName(u"pes_nome"_s).setValue(u"Joana Souza"_s);
    t.FieldByName(u"pes_cpf"_s).setValue(u"123.999.000-00"_s);
    t.Post();
    type(u"joana"_s);
    type(u"123"_s);
    // Deletes whichever person is shown first under the "123" search.
    t.moveTo(filter.mapToSource(filter.index(0, 0)).row());
    t.Delete();
    check(u"removed"_s);
    type(u""_s);
    // Sorting by -1 returns the proxy to the table's own row order.
    filter.sort(-1);
    check(u"the table's order"_s);
}

QTEST_MAIN(TestPersonsFilter)
#include "tst_personsfilter.moc"
