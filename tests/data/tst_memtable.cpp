/*
 * Tests MemTable, an in-memory table filled from JSON answers, by turning its fields and records
 * into short texts such as "id:f,nome:s4096" and "1|Ana;2|Bia" and comparing them with expected
 * strings. Loads are checked both whole and streamed: streamLoad feeds a BodyReader piece by piece
 * the way a request does, and compareTables requires identical fields, types and values. Further
 * tests cover the edit and post cycle and its signals, ordering by an index field with a pt-BR
 * collator, key search, as-loaded values, the leave check, required fields and option presets. The
 * collator order is recomputed here independently, so the table's prepared keys are checked
 * against it.
 */
#include "memtable.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace {

// "id:i,nome:s10,valor:f,ativo:b,obs:m" declares fields in advance.
void declare(MemTable &t, const QString &fields)
{
    // Each item is "name:type". The letters i, f, b and m pick a type, and anything else is a text
    // whose size follows its first letter, so "nome:s10" declares a 10-character text. An empty
    // string declares nothing.
    for (const QString &item : fields.split(u',', Qt::SkipEmptyParts)) {
        const QString name = item.section(u':', 0, 0);
        const QString type = item.section(u':', 1);
        switch (type.at(0).unicode()) {
        case 'i': t.AddField(name, FieldType::Integer); break;
        case 'f': t.AddField(name, FieldType::Float); break;
        case 'b': t.AddField(name, FieldType::Boolean); break;
        case 'm': t.AddField(name, FieldType::Memo); break;
        default: t.AddField(name, FieldType::String, type.mid(1).toInt()); break;
        }
    }
}

// The inverse of declare's letters. Only texts show their size, so an inferred text reads as
// "s4096".
QString typeText(const Field &f)
{
    switch (f.DataType()) {
    case FieldType::Float: return QStringLiteral("f");
    case FieldType::Integer: return QStringLiteral("i");
    case FieldType::Boolean: return QStringLiteral("b");
    case FieldType::Memo: return QStringLiteral("m");
    case FieldType::String: return QStringLiteral("s%1").arg(f.Size());
    }
    return {};
}

// The fields in table order as "name:type" joined by commas. An empty table gives an empty string.
QString fieldsText(const MemTable &t)
{
    QStringList out;
    for (int i = 0; i < t.FieldCount(); ++i)
        out << t.Fields(i).FieldName() + u':' + typeText(t.Fields(i));
    return out.join(u',');
}

// Records as "v|v;v|v", null as ~, read through the cursor like a caller would.
QString rowsText(MemTable &t)
{
    // An inactive table reads "closed", and an active one with no records reads "". Walking with
    // First and Next leaves the cursor at Eof, so callers that need a position must set it again.
    QStringList rows;
    if (!t.Active())
        return QStringLiteral("closed");
    for (t.First(); !t.Eof(); t.Next()) {
        QStringList values;
        for (int i = 0; i < t.FieldCount(); ++i)
            values << (t.Fields(i).IsNull() ? QStringLiteral("~") : t.Fields(i).AsString());
        rows << values.join(u'|');
    }
    return rows.join(u';');
}

// Loads the answer the way a request does while it arrives: in pieces of `piece` bytes.
void streamLoad(MemTable &t, const QByteArray &json, qsizetype piece,
                const QByteArray &contentType = "application/json; charset=utf-8")
{
    // When the table returns no reader, the whole answer is loaded at once instead.
    const HttpResponse response(200, json, contentType);
    std::unique_ptr<BodyReader> reader = t.bodyReader(200, contentType, json.size());
    if (!reader) {
        t.LoadResponse(response);
        return;
    }
    // arrived is given the start of the buffer and the total length received so far, not only the
    // new piece. With 10 bytes in pieces of 3 it sees lengths 3, 6, 9 and 10.
    for (qsizetype at = 0; at < json.size(); at += piece)
        reader->arrived(json.constData(), size_t(std::min(json.size(), at + piece)));
    // The reader finishes only with the full response, the same one a whole load would get.
    reader->complete(response);
}

// Fields, then every value of every record, with its type and null flag; texts exactly.
void compareTables(MemTable &a, MemTable &b)
{
    // Values must match in validity and type id as well as value, so an integer 1 against a double
    // 1.0 fails.
    QCOMPARE(fieldsText(a), fieldsText(b));
    QCOMPARE(a.Active(), b.Active());
    QCOMPARE(a.RecordCount(), b.RecordCount());
    for (int row = 0; row < a.RecordCount(); ++row) {
        for (int f = 0; f < a.FieldCount(); ++f) {
            const QVariant x = a.valueAt(row, f);
            const QVariant y = b.valueAt(row, f);
            if (x.isValid() != y.isValid() || x.typeId() != y.typeId() || x != y)
                QFAIL(qPrintable(QStringLiteral("record %1, field %2: %3 against %4")
                                     .arg(row).arg(a.Fields(f).FieldName(), x.toString(), y.toString())));
        }
    }
}

// An answer of `rows` rows over every kind of value: numbers at the edges of 64 bits and of a
// double, nulls, empty texts, escapes, multi-byte text, nested values, and texts that look like
// the place between two rows.
QByteArray mixedAnswer(int rows)
{
    // Row i takes numbers[i % 16] and texts[i % 6]. valor is null when i % 7 == 3, ativo cycles
    // through true, false and null, sub is a nested object every fifth row, and longo is 5000
    // characters when i % 50 == 1. Some texts contain "},{", which a split between rows must not
    // be fooled by.
    static const char *numbers[] = {"0", "-0", "1.5", "-2.25e-3", "1E+20", "2.5e-7", "1.7976931348623157e308",
                                    "5e-324", "1e-400", "123456789012345678901234567890", "-9223372036854775809",
                                    "18446744073709551615", "9223372036854775807", "1e400", "-1.5e400", "2147483648"};
    static const char *texts[] = {R"("Jos\u00e9 \"Z\" \\ \/ \n\t")", R"("ãõé€😀 São Paulo")", R"("a},{\"b\":1}, {c")",
                                  R"("")", "null", R"("x")"};
    QByteArray json = "[";
    for (int i = 0; i < rows; ++i) {
        const QByteArray n = numbers[i % 16];
        const QByteArray t = texts[i % 6];
        json += (i ? ", \n " : "") + QByteArray("{\"id\":") + QByteArray::number(i) + ",\"nome\":" + t
            + ",\"valor\":" + (i % 7 == 3 ? QByteArray("null") : n) + ",\"ativo\":"
            + (i % 3 == 0 ? "true" : i % 3 == 1 ? "false" : "null") + ",\"texto\":" + n
            + ",\"sub\":" + (i % 5 == 0 ? QByteArray(R"({"a":[1,{"b":"}, {"}],"c":null})") : t)
            + ",\"longo\":" + (i % 50 == 1 ? "\"" + QByteArray(5000, 'y') + "\"" : t)
            + ",\"inteiro\":" + n + "}";
    }
    return json + "]";
}

// The persons' JSON: ids from `first` on with these names (a null QString: null).
QByteArray namesJson(const QStringList &names, int first = 1)
{
    // Row i gets the id first + i, so pages built from slices continue the ids of the whole list.
    QJsonArray rows;
    for (qsizetype i = 0; i < names.size(); ++i)
        rows.append(QJsonObject{{QStringLiteral("id"), int(first + i)},
                                {QStringLiteral("nome"), names[i].isNull() ? QJsonValue() : QJsonValue(names[i])}});
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

// The order a collator gives, compared text by text: nulls first, equal texts in the order given.
// The ids of the table's records in their order: what a prepared order must equal.
QList<int> collatorOrder(MemTable &t)
{
    // The locale is set on the collator itself, independent of the default locale.
    const QCollator collator(QLocale(QLocale::Portuguese, QLocale::Brazil));
    struct Rec {
        int id;
        QVariant name;
        int stored;
    };
    QList<Rec> recs;
    for (int row = 0; row < t.RecordCount(); ++row)
        recs.append({t.valueAt(row, 0).toInt(), t.valueAt(row, 1), t.valueAt(row, 0).toInt()});
    // Nulls come first, then collator order. Ties, including texts the collator holds equal, fall
    // back to the storage order. This makes a total order, so std::sort needs no stability.
    std::sort(recs.begin(), recs.end(), [&](const Rec &a, const Rec &b) {
        if (a.name.isValid() != b.name.isValid())
            return !a.name.isValid();
        if (a.name.isValid())
            if (const int c = collator.compare(a.name.toString(), b.name.toString()); c != 0)
                return c < 0;
        return a.stored < b.stored;
    });
    QList<int> ids;
    for (const Rec &r : recs)
        ids << r.id;
    return ids;
}

// The ids in the table's current record order, read by row index.
QList<int> tableOrder(const MemTable &t)
{
    QList<int> ids;
    for (int row = 0; row < t.RecordCount(); ++row)
        ids << t.valueAt(row, 0).toInt();
    return ids;
}

} // namespace

// Declares the tests. Each _data slot supplies rows for the slot of the same name.
class TestMemTable : public QObject {
    Q_OBJECT
private slots:
    void load_data();
    void load();
    void largeAnswers_data();
    void largeAnswers();
    void streamedLoadEqualsLoad_data();
    void streamedLoadEqualsLoad();
    void streamedLoadKeepsTheTableUntilComplete();
    void streamedLoadRefusedRecord();
    void laterLoadsKeepTheFirstFields();
    void loadReplacesRecordsAndRefreshesViewsOnce();
    void fieldByNameNamesTheMissingField();
    void editPostCancel();
    void orderByFieldFollowsEdits();
    void keySearch();
    void preparedOrderIsTheCollatorsOrder_data();
    void preparedOrderIsTheCollatorsOrder();
    void preparedOrderFollowsChanges();
    void asLoadedValuesSurviveLocalPosts();
    void leaveCheckCanKeepTheCursor();
    void requiredFieldsAreCheckedUnlessSwitchedOff();
    void scratchTableSettings();
};

// Columns: declared fields in declare's format, the answer, then the expected fieldsText and
// rowsText. The rows show the inference: a first text up to 4096 characters becomes s4096, a
// longer one memo, numbers float, booleans boolean, and null starts a text.
void TestMemTable::load_data()
{
    QTest::addColumn<QString>("declared");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("rows");

    // The size every inferred text field gets.
    const QString s = QStringLiteral(":s4096");
    QTest::newRow("array") << QString() << QByteArray(R"([{"id":1,"nome":"Ana","ativo":true},{"id":2.5,"nome":"Bia","ativo":false}])")
                           << QStringLiteral("id:f,nome") + s + QStringLiteral(",ativo:b") << QStringLiteral("1|Ana|true;2.5|Bia|false");
    QTest::newRow("single object") << QString() << QByteArray("  {\"a\":\"x\"}\n") << QStringLiteral("a") + s << QStringLiteral("x");
    QTest::newRow("error object is one row")
        << QString() << QByteArray(R"({"code":"PGRST301","details":null,"hint":null,"message":"JWT expired"})")
        << QStringLiteral("code%1,details%1,hint%1,message%1").arg(s) << QStringLiteral("PGRST301|~|~|JWT expired");
    // With no fields the table stays closed. Declared fields open it with no records, so rowsText
    // is "".
    QTest::newRow("empty array, no fields") << QString() << QByteArray("[]") << QString() << QStringLiteral("closed");
    QTest::newRow("empty array, declared fields") << QStringLiteral("id:i") << QByteArray("[]") << QStringLiteral("id:i") << QString();
    QTest::newRow("not JSON, declared fields") << QStringLiteral("id:i") << QByteArray("<html>") << QStringLiteral("id:i") << QString();
    QTest::newRow("empty content") << QString() << QByteArray() << QString() << QStringLiteral("closed");
    QTest::newRow("broken JSON loads nothing") << QString() << QByteArray(R"([{"a":1},{"a":)") << QString() << QStringLiteral("closed");
    QTest::newRow("trailing garbage loads nothing") << QString() << QByteArray(R"({"a":1} x)") << QString() << QStringLiteral("closed");
    QTest::newRow("4096 characters stay text") << QString() << QByteArray("[{\"t\":\"" + QByteArray(4096, 'x') + "\"}]")
                                               << QStringLiteral("t") + s << QString(4096, u'x');
    // Two bytes per character: more than 4096 bytes but not more than 4096 characters.
    QTest::newRow("4096 accented characters stay text") << QString() << QByteArray("[{\"t\":\"" + QString(4096, QChar(0xE3)).toUtf8() + "\"}]")
                                                        << QStringLiteral("t") + s << QString(4096, QChar(0xE3));
    QTest::newRow("longer first value is long text") << QString() << QByteArray("[{\"t\":\"" + QByteArray(4097, 'x') + "\"}]")
                                                     << QStringLiteral("t:m") << QString(4097, u'x');
    // An empty text is a value of its own: a write must find the row by it.
    QTest::newRow("nulls and empty strings apart") << QString() << QByteArray(R"([{"a":"","b":null,"c":"x"},{"a":"y","b":"","c":null}])")
                                                   << QStringLiteral("a%1,b%1,c%1").arg(s) << QStringLiteral("|~|x;y||~");
    // A whole-number field takes only integers that fit and numeric texts. 3.5, 1e3 and 3000000000
    // become 0, and "7" becomes 7.
    QTest::newRow("numbers into whole-number fields")
        << QStringLiteral("n:i") << QByteArray(R"([{"n":12},{"n":3.5},{"n":1e3},{"n":"7"},{"n":-4},{"n":3000000000},{"n":null}])")
        << QStringLiteral("n:i") << QStringLiteral("12;0;0;7;-4;0;~");
    QTest::newRow("members without a field are ignored") << QStringLiteral("id:i,nome:s10") << QByteArray(R"([{"x":[1,2],"id":5,"y":{"z":1}}])")
                                                         << QStringLiteral("id:i,nome:s10") << QStringLiteral("5|~");
    QTest::newRow("missing member is null, any member order")
        << QString() << QByteArray(R"([{"a":1,"b":"x"},{"b":"y"},{"b":"z","a":3}])") << QStringLiteral("a:f,b") + s
        << QStringLiteral("1|x;~|y;3|z");
    QTest::newRow("escaped member name") << QString() << QByteArray(R"([{"id":1},{"\u0069d":2}])") << QStringLiteral("id:f") << QStringLiteral("1;2");
    QTest::newRow("nested values as JSON text") << QString() << QByteArray(R"([{"o":{"k":[1, 2]}}])") << QStringLiteral("o") + s
                                                << QStringLiteral("{\"k\":[1, 2]}");
    QTest::newRow("null first value makes text, numbers fill it") << QString() << QByteArray(R"([{"v":null},{"v":5},{"v":true}])")
                                                                  << QStringLiteral("v") + s << QStringLiteral("~;5;true");
    QTest::newRow("only objects are rows") << QString() << QByteArray(R"([1,"a",{"a":1},null])") << QStringLiteral("a:f") << QStringLiteral("1");
    // The declared size counts characters, not bytes, so "ãõéx" is cut to "ãõé".
    QTest::newRow("declared text keeps its size") << QStringLiteral("s:s3") << QByteArray(R"([{"s":"abcdef"},{"s":"ãõéx"}])")
                                                  << QStringLiteral("s:s3") << QStringLiteral("abc;ãõé");
    // Only the first row object decides the fields. Here it is empty, so the second row's "a"
    // makes no field and the table stays closed.
    QTest::newRow("only the first row object defines fields") << QString() << QByteArray(R"([{},{"a":1}])") << QString()
                                                              << QStringLiteral("closed");
    // Into text, a number keeps its digits where it can. 1E+20 is written out in full, -2.5e-7
    // becomes -0.00000025, 1e-400 becomes 0, 12.50 becomes 12.5, and 1.5e400 becomes 15 followed
    // by 399 zeros.
    QTest::newRow("numbers at the edges into text")
        << QStringLiteral("t:m")
        << QByteArray(R"([{"t":123456789012345678901234567890},{"t":-9223372036854775809},{"t":18446744073709551615},)"
                      R"({"t":1E+20},{"t":-2.5e-7},{"t":1e-400},{"t":12.50},{"t":1.5e400}])")
        << QStringLiteral("t:m")
        << QStringLiteral("123456789012345678901234567890;-9223372036854775809;18446744073709551615;"
                          "100000000000000000000;-0.00000025;0;12.5;15")
               + QString(399, u'0');
    // Beyond a double's range, 1e400 gives 0 in a float or integer field, while -1e400 gives true
    // in a boolean field.
    QTest::newRow("numbers beyond a double into numbers") << QStringLiteral("f:f,b:b,i:i")
                                                         << QByteArray(R"([{"f":1e400,"b":-1e400,"i":1e400},{"f":1E+20,"b":0,"i":7}])")
                                                         << QStringLiteral("f:f,b:b,i:i")
                                                         << QStringLiteral("0|true|0;100000000000000000000|false|7");
    // 1.e5 is not a valid JSON number, so the whole answer is rejected, even though its first row
    // was fine.
    QTest::newRow("invalid number loads nothing") << QString() << QByteArray(R"([{"a":"x"},{"a":1.e5}])") << QString()
                                                  << QStringLiteral("closed");
    QTest::newRow("quotes and escapes unchanged") << QString() << QByteArray(R"([{"s":"a\"b\\c\nd é"}])") << QStringLiteral("s") + s
                                                  << QStringLiteral("a\"b\\c\nd é");
}

void TestMemTable::load()
{
    QFETCH(QString, declared);
    QFETCH(QByteArray, json);
    QFETCH(QString, fields);
    QFETCH(QString, rows);

    MemTable t;
    declare(t, declared);
    t.LoadFromJson(json);
    QCOMPARE(fieldsText(t), fields);
    QCOMPARE(rowsText(t), rows);
    if (t.RecordCount() > 0) {
        t.First();
        // Reloading the same answer puts the cursor back on the first record.
        t.LoadFromJson(json); // the cursor ends on the first record
        QCOMPARE(t.RecNo(), 1);
    }

    // Read while it arrives, in pieces of three bytes: the same table.
    MemTable streamed;
    declare(streamed, declared);
    // Pieces of three bytes split nearly every token, so the streamed reader must carry partial
    // values across calls.
    streamLoad(streamed, json, 3);
    QCOMPARE(fieldsText(streamed), fields);
    QCOMPARE(rowsText(streamed), rows);
}

// 60000 rows make each answer larger than 1.5 MB, large enough to be read in parts. A trailing
// comma, or a double comma at row 20000, must reject everything, records and fields alike.
void TestMemTable::largeAnswers_data()
{
    // Large arrays are read in parts cut between row objects; texts and nested values that
    // look like such a cut must not split a row.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("records");

    const auto big = [](const QByteArray &row, const QByteArray &tail = "]") {
        QByteArray json = "[";
        for (int i = 0; i < 60000; ++i)
            json += (i ? ", \n " : "") + QByteArray(row).replace("#", QByteArray::number(i));
        return QByteArray(json + tail);
    };
    QTest::newRow("plain rows") << big(R"({"id":#,"nome":"Cidade #","uf":11})") << 60000;
    QTest::newRow("cuts inside texts and nested rows")
        << big(R"({"id":#,"nome":"a},{\"b\":1}, {c","sub":[{"k":1},{"k":2}],"uf":11})") << 60000;
    QTest::newRow("broken at the end") << big(R"({"id":#,"nome":"x","uf":11})", ",]") << 0;
    QTest::newRow("broken in the middle") << big(R"({"id":#,"nome":"x","uf":11})").replace(", \n {\"id\":20000,", ", \n {\"id\":20000,,") << 0;
}

void TestMemTable::largeAnswers()
{
    QFETCH(QByteArray, json);
    QFETCH(int, records);
    QVERIFY(json.size() > 1500000);
    MemTable t;
    t.LoadFromJson(json);
    QCOMPARE(t.RecordCount(), records);
    if (!records) {
        QCOMPARE(t.FieldCount(), 0);
        return;
    }
    t.Last();
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), records - 1);
    QCOMPARE(t.FieldByName(QStringLiteral("uf")).AsInteger(), 11);
    // moveTo counts from 0 and ids start at 0 here, so row 12345 has the id 12345.
    t.moveTo(12345);
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 12345);
    // FindField returns null for a missing field. Only the second row's answer has sub.
    if (Field *sub = t.FindField(QStringLiteral("sub")))
        QCOMPARE(sub->AsString(), QStringLiteral(R"([{"k":1},{"k":2}])"));
}

// The piece sizes cover network-like pieces, pieces that do not line up with rows, single bytes,
// and 1 << 30, where arrived is called once with everything. A charset other than UTF-8 is read
// only once the answer is complete.
void TestMemTable::streamedLoadEqualsLoad_data()
{
    QTest::addColumn<QString>("declared");
    QTest::addColumn<int>("piece");
    QTest::addColumn<QByteArray>("contentType");

    const QString declared = QStringLiteral("id:i,nome:s10,valor:f,ativo:b,texto:s4096,sub:m,longo:s4096,inteiro:i");
    QTest::newRow("fields from the first row, network-sized pieces") << QString() << 16384 << QByteArray("application/json");
    QTest::newRow("fields from the first row, odd pieces") << QString() << 997 << QByteArray("application/json");
    QTest::newRow("declared fields, one byte at a time") << declared << 1 << QByteArray("application/json; charset=utf-8");
    QTest::newRow("declared fields, all at once") << declared << (1 << 30) << QByteArray("application/json");
    QTest::newRow("another charset is read once complete") << declared << 4096 << QByteArray("application/json; charset=iso-8859-1");
}

void TestMemTable::streamedLoadEqualsLoad()
{
    QFETCH(QString, declared);
    QFETCH(int, piece);
    QFETCH(QByteArray, contentType);

    const QByteArray json = mixedAnswer(14000);
    // 14000 mixed rows exceed 3 MiB, so the streamed path really reads in parts.
    QVERIFY(json.size() > 3 * 1024 * 1024); // read in parts while it arrives
    MemTable loaded;
    declare(loaded, declared);
    loaded.LoadResponse(HttpResponse(200, json, contentType));
    QCOMPARE(loaded.RecordCount(), 14000);

    MemTable streamed;
    declare(streamed, declared);
    QSignalSpy refreshes(&streamed, &MemTable::dataSetChanged);
    streamLoad(streamed, json, piece, contentType);
    compareTables(loaded, streamed);
    // A streamed load tells views exactly once, like a whole load.
    QCOMPARE(refreshes.count(), 1);

    // Broken near its end, the answer loads nothing either way.
    QByteArray broken = json;
    // A comma inserted 100 bytes before the end breaks the last row. Both tables are reused here,
    // and both must end up empty.
    broken.insert(broken.size() - 100, ',');
    loaded.LoadFromJson(broken);
    streamLoad(streamed, broken, piece, contentType);
    compareTables(loaded, streamed);
    QCOMPARE(streamed.RecordCount(), 0);

    // Bytes that are no UTF-8: the content is read with replacement characters, as always.
    QByteArray latin = json;
    // The byte 0xFA alone is not UTF-8. Both paths must replace it the same way and still load
    // every record.
    latin.replace("Paulo", "Pa\xfalo");
    loaded.LoadResponse(HttpResponse(200, latin, contentType));
    streamLoad(streamed, latin, piece, contentType);
    compareTables(loaded, streamed);
    QCOMPARE(streamed.RecordCount(), 14000);
}

void TestMemTable::streamedLoadKeepsTheTableUntilComplete()
{
    MemTable t;
    t.LoadFromJson(R"([{"id":1,"nome":"Ana"},{"id":2,"nome":"Bia"}])");
    // moveTo(1) is the second record, so RecNo reads 2 below.
    t.moveTo(1);
    QSignalSpy refreshes(&t, &MemTable::dataSetChanged);

    // Most of a large answer arrives, then the request fails: the reader is dropped.
    const QByteArray json = mixedAnswer(14000);
    std::unique_ptr<BodyReader> reader = t.bodyReader(200, "application/json", json.size());
    QVERIFY(reader);
    reader->arrived(json.constData(), size_t(json.size() - 10));
    // The reader is dropped without complete, as when a request fails. The table's records,
    // cursor, fields and signals must be untouched.
    reader.reset();

    QCOMPARE(rowsText(t), QStringLiteral("1|Ana;2|Bia"));
    QCOMPARE(t.RecNo(), 2);
    QCOMPARE(refreshes.count(), 0);
    QCOMPARE(fieldsText(t), QStringLiteral("id:f,nome:s4096"));
}

void TestMemTable::streamedLoadRefusedRecord()
{
    // A record the table refuses ends the load with the table's error; the records before it
    // stay, as without reading while the answer arrives.
    const QByteArray json = mixedAnswer(14000).replace(R"("valor":null)", R"("valor":null,"x":0)");
    for (bool stream : {false, true}) {
        MemTable t;
        declare(t, QStringLiteral("id:i,valor:f"));
        t.FieldByName(QStringLiteral("valor")).setRequired(true);
        try {
            if (stream)
                streamLoad(t, json, 65536);
            else
                t.LoadFromJson(json);
            QFAIL("no error");
        } catch (const DataSetError &e) {
            QCOMPARE(e.message(), QStringLiteral("Field 'valor' must have a value"));
        }
        QCOMPARE(t.RecordCount(), 3);
    }
}

void TestMemTable::laterLoadsKeepTheFirstFields()
{
    MemTable t;
    // A first answer that is an error object decides the fields for the life of the table.
    t.LoadFromJson(R"({"code":"42501","message":"denied"})");
    t.LoadFromJson(R"([{"id":1,"message":"hello","code":7},{"id":2}])");
    QCOMPARE(fieldsText(t), QStringLiteral("code:s4096,message:s4096"));
    QCOMPARE(rowsText(t), QStringLiteral("7|hello;~|~"));

    // An empty array leaves such a table closed, with its fields.
    t.LoadFromJson("[]");
    QVERIFY(!t.Active());
    QCOMPARE(t.RecordCount(), 0);
    QCOMPARE(t.FieldCount(), 2);
}

void TestMemTable::loadReplacesRecordsAndRefreshesViewsOnce()
{
    MemTable t;
    QSignalSpy refreshes(&t, &MemTable::dataSetChanged);
    QSignalSpy records(&t, &MemTable::recordChanged);
    t.LoadFromJson(R"([{"a":1},{"a":2},{"a":3}])");
    QCOMPARE(refreshes.count(), 1);
    t.LoadFromJson(R"([{"a":4}])");
    QCOMPARE(rowsText(t), QStringLiteral("4"));
    QCOMPARE(refreshes.count(), 2);

    // Suspended views hear nothing until the counter is back at zero, then once.
    t.DisableControls();
    // The suspension is counted. Two DisableControls need two EnableControls before views hear
    // anything, and then they hear a single refresh, with no record signal for the post made
    // meanwhile.
    t.DisableControls();
    t.LoadFromJson(R"([{"a":5},{"a":6}])");
    t.Edit();
    t.FieldByName(QStringLiteral("a")).setValue(7);
    t.Post();
    t.EnableControls();
    QCOMPARE(refreshes.count(), 2);
    t.EnableControls();
    QCOMPARE(refreshes.count(), 3);
    QCOMPARE(records.count(), 0);
}

void TestMemTable::fieldByNameNamesTheMissingField()
{
    MemTable t;
    t.LoadFromJson(R"([{"id":1}])");
    try {
        t.FieldByName(QStringLiteral("pes_nome"));
        QFAIL("no error");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Field 'pes_nome' not found"));
    }
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 1);
}

void TestMemTable::editPostCancel()
{
    MemTable t;
    t.LoadFromJson(R"([{"id":1,"nome":"Ana"},{"id":2,"nome":"Bia"}])");
    QSignalSpy edits(&t, &MemTable::afterEdit);
    Field &nome = t.FieldByName(QStringLiteral("nome"));

    // Outside an edit, setting a value throws instead of changing the record.
    QVERIFY_THROWS_EXCEPTION(DataSetError, nome.setValue(QStringLiteral("x")));

    t.Edit();
    t.Edit(); // already editing: no second notification
    QCOMPARE(t.state(), MemTable::State::Edit);
    QCOMPARE(edits.count(), 1);
    nome.setValue(QStringLiteral("Carla"));
    QCOMPARE(nome.AsString(), QStringLiteral("Carla"));
    // valueAt shows the edit buffer, not only the posted record.
    QCOMPARE(t.valueAt(0, 1).toString(), QStringLiteral("Carla")); // views see the buffer
    t.Cancel();
    QCOMPARE(nome.AsString(), QStringLiteral("Ana"));

    t.Edit();
    nome.setValue(QString()); // an emptied text is null
    t.Next();                 // moving on posts
    QCOMPARE(t.state(), MemTable::State::Browse);
    QCOMPARE(rowsText(t), QStringLiteral("1|~;2|Bia"));

    t.Append();
    t.FieldByName(QStringLiteral("id")).setValue(QStringLiteral("3"));
    t.Post();
    QCOMPARE(t.RecordCount(), 3);
    // Append posts at the end, and RecNo counts from 1.
    QCOMPARE(t.RecNo(), 3);
    QCOMPARE(rowsText(t), QStringLiteral("1|~;2|Bia;3|~"));

    t.Close();
    QCOMPARE(t.RecordCount(), 0);
    // Close drops the records but keeps the fields.
    QCOMPARE(t.FieldCount(), 2);
}

void TestMemTable::orderByFieldFollowsEdits()
{
    MemTable t;
    t.LoadFromJson(R"([{"id":1,"pes_nome":"Carlos"},{"id":2,"pes_nome":"Ana"},{"id":3,"pes_nome":null},{"id":4,"pes_nome":"Bia"}])");
    t.setIndexFieldName(QStringLiteral("pes_nome"));
    // Nulls sort before every name.
    QCOMPARE(rowsText(t), QStringLiteral("3|~;2|Ana;4|Bia;1|Carlos"));

    t.moveTo(1); // Ana
    t.Edit();
    t.FieldByName(QStringLiteral("pes_nome")).setValue(QStringLiteral("Zeca"));
    t.Post();
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 2); // the cursor stays on the record
    // The renamed record moves to its sorted place, the fourth, and the cursor moves with it.
    QCOMPARE(t.RecNo(), 4);
    QCOMPARE(rowsText(t), QStringLiteral("3|~;4|Bia;1|Carlos;2|Zeca"));

    // A new load comes in the same order.
    t.LoadFromJson(R"([{"id":5,"pes_nome":"Eva"},{"id":6,"pes_nome":"Dora"}])");
    QCOMPARE(rowsText(t), QStringLiteral("6|Dora;5|Eva"));

    // An order named before the first load made the field applies to that load.
    MemTable fresh;
    fresh.setIndexFieldName(QStringLiteral("pes_nome"));
    QCOMPARE(fresh.IndexFieldName(), QStringLiteral("pes_nome"));
    fresh.LoadFromJson(R"([{"id":1,"pes_nome":"Carlos"},{"id":2,"pes_nome":"Ana"}])");
    QCOMPARE(rowsText(fresh), QStringLiteral("2|Ana;1|Carlos"));

    // Accented names sort where a Brazilian reader looks for them, whatever the locale.
    const QLocale before;
    // The default locale is set to C around the load, so the accented order below must come from
    // the table's own collator.
    QLocale::setDefault(QLocale::c());
    MemTable accented;
    accented.setIndexFieldName(QStringLiteral("pes_nome"));
    accented.LoadFromJson(
        R"([{"id":1,"pes_nome":"Fernanda"},{"id":2,"pes_nome":"Fábio"},{"id":3,"pes_nome":"Érica"},{"id":4,"pes_nome":"Eduardo"},{"id":5,"pes_nome":"Zoe"}])");
    QLocale::setDefault(before);
    QCOMPARE(rowsText(accented), QStringLiteral("4|Eduardo;3|Érica;2|Fábio;1|Fernanda;5|Zoe"));
}

// The keys made per record compare as the collator compares the texts; equal texts (and texts
// the collator holds equal) keep the order they were stored in. The ids are the storage order.
void TestMemTable::preparedOrderIsTheCollatorsOrder_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::newRow("accents and letter case") << QStringList{u"Fernanda"_s, u"Fábio"_s, u"fábio"_s, u"FABIO"_s, u"Fabio"_s,
                                                             u"Érica"_s, u"Eduardo"_s, u"eduardo"_s, u"Zoe"_s, u"zoé"_s,
                                                             u"Ângela"_s, u"angela"_s, u"Çá"_s, u"ca"_s};
    QTest::newRow("equal names keep the load order") << QStringList{u"Bia"_s, u"Ana"_s, u"Bia"_s, u"Ana"_s, u"Ana"_s};
    QTest::newRow("nulls first, in load order") << QStringList{QString(), u"Ana"_s, QString(), u"Ábaco"_s, QString()};
    QTest::newRow("punctuation, digits, spaces")
        << QStringList{u"a-b"_s, u"ab"_s, u"a b"_s, u"a.b"_s, u"10"_s, u"9"_s, u"1a"_s, u"A1"_s, u" a"_s, u"a"_s};
    // Forty names share a long beginning and differ only by 0 to 2 spaces and a digit from 0 to 6.
    // The shorter base name and a duplicate are added, so keys are prefixes of one another.
    QStringList prefixes; // keys alike for dozens of bytes, some a prefix of another
    for (int i = 0; i < 40; ++i)
        prefixes << u"Maria da Conceição Silva Santos Oliveira"_s + QString(i % 3, u' ') + QString::number(i % 7);
    prefixes << u"Maria da Conceição Silva Santos Oliveira"_s << u"Maria da Conceição"_s << u"Maria da Conceição"_s;
    QTest::newRow("long common beginnings") << prefixes;
    QTest::newRow("beyond Latin, composed and decomposed")
        << QStringList{u"Ωμέγα"_s, u"Alfa"_s, u"日本"_s, u"Ǆ"_s, u"ﬀ"_s, u"Joa\u0303o"_s, u"João"_s, u"😀"_s, u"Jo"_s};
}

void TestMemTable::preparedOrderIsTheCollatorsOrder()
{
    QFETCH(QStringList, names);
    const QByteArray json = namesJson(names);
    // One answer, and the same rows staged page by page (two rows a page).
    MemTable whole;
    whole.setIndexFieldName(QStringLiteral("nome"));
    whole.LoadFromJson(json);
    QCOMPARE(tableOrder(whole), collatorOrder(whole));

    MemTable paged;
    paged.setIndexFieldName(QStringLiteral("nome"));
    {
        // Staging reads the rows page by page, two rows a page, with ids continuing from first +
        // 1. Only handOver gives them to the table, before the staging object leaves scope.
        MemTable::Staging staging(paged);
        for (qsizetype first = 0; first < names.size(); first += 2)
            QVERIFY(staging.read(namesJson(names.mid(first, 2), int(first + 1))));
        staging.handOver();
    }
    QCOMPARE(tableOrder(paged), tableOrder(whole));

    // The order named after the load: the same.
    MemTable later;
    later.LoadFromJson(json);
    later.setIndexFieldName(QStringLiteral("nome"));
    QCOMPARE(tableOrder(later), tableOrder(whole));
}

// A record edited, added or removed after the keys were made moves to its place (its key follows
// its value); the key search finds by the same order.
void TestMemTable::preparedOrderFollowsChanges()
{
    MemTable t;
    t.setIndexFieldName(QStringLiteral("nome"));
    // The ids follow the list: 1 Carlos, 2 ana, 3 null, 4 Bia, 5 Ana, 6 Édson, 7 bia.
    t.LoadFromJson(namesJson({u"Carlos"_s, u"ana"_s, QString(), u"Bia"_s, u"Ana"_s, u"Édson"_s, u"bia"_s}));
    Field &nome = t.FieldByName(QStringLiteral("nome"));
    const auto check = [&t](const char *step) {
        if (tableOrder(t) != collatorOrder(t))
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(step), QVariant::fromValue(tableOrder(t)).toStringList().join(u','))));
    };
    check("loaded");

    // moveToId scans every row and moves to the one with the given id. The ids are unique, so it
    // lands once.
    const auto moveToId = [&t](int id) {
        for (int row = 0; row < t.RecordCount(); ++row)
            if (t.valueAt(row, 0).toInt() == id)
                t.moveTo(row);
    };
    moveToId(2); // ana -> Zé, last
    t.Edit();
    nome.setValue(u"Zé"_s);
    t.Post();
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 2);
    QCOMPARE(t.RecNo(), t.RecordCount());
    check("renamed to the end");
    // Renamed back to "Ana", id 2 sorts before id 5's equal text because it is stored earlier.
    moveToId(2); // and back to the front, before its equal
    t.Edit();
    nome.setValue(u"Ana"_s);
    t.Post();
    check("renamed back");
    moveToId(3); // the null gets a name, the name a null
    t.Edit();
    nome.setValue(u"Dora"_s);
    t.Post();
    moveToId(6);
    t.Edit();
    nome.Clear();
    t.Post();
    // Édson became null and is now the first record.
    QCOMPARE(t.RecNo(), 1);
    check("null and name swapped");

    t.Append();
    t.FieldByName(QStringLiteral("id")).setValue(8);
    nome.setValue(u"Bia"_s); // after the stored Bia and bia
    t.Post();
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 8);
    check("inserted");
    moveToId(4);
    t.Delete();
    check("removed");
    moveToId(1);
    t.Delete();
    check("removed again");

    // The key search finds id 7, whose text is exactly "bia". "Bía" differs by its accent and
    // finds nothing.
    t.SetKey();
    nome.setValue(u"bia"_s);
    QVERIFY(t.GotoKey());
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 7);
    t.SetKey();
    nome.setValue(u"Bía"_s);
    QVERIFY(!t.GotoKey());
}

void TestMemTable::asLoadedValuesSurviveLocalPosts()
{
    MemTable t;
    t.setIndexFieldName(QStringLiteral("nome"));
    t.LoadFromJson(R"([{"id":1,"nome":"Bia","cpf":null},{"id":2,"nome":"Ana","cpf":"1"},{"id":3,"nome":"Caio","cpf":"3"}])");
    Field &nome = t.FieldByName(QStringLiteral("nome"));
    Field &cpf = t.FieldByName(QStringLiteral("cpf"));
    t.moveTo(1); // Bia
    t.Edit();
    nome.setValue(QStringLiteral("Zoe"));
    cpf.setValue(QStringLiteral("9"));
    // The record counts as modified because its values differ from the values as loaded. OldValue
    // returns those loaded values.
    QVERIFY(t.RecordModified());
    QCOMPARE(nome.OldValue(), QVariant(u"Bia"_qs));
    t.Post(); // reorders: Zoe goes last, its as-loaded values go with it
    QCOMPARE(t.RecNo(), 3);
    QVERIFY(t.RecordModified());
    QCOMPARE(nome.OldValue(), QVariant(u"Bia"_qs));
    // cpf was loaded as null, so its as-loaded value is invalid.
    QVERIFY(!cpf.OldValue().isValid());

    // Deleting an earlier record moves the storage rows; the as-loaded values follow.
    t.First();
    t.Delete(); // Ana
    t.Last();
    QCOMPARE(nome.AsString(), u"Zoe"_qs);
    QCOMPARE(nome.OldValue(), QVariant(u"Bia"_qs));

    // Typed back to the loaded values: nothing modified any more.
    t.Edit();
    nome.setValue(QStringLiteral("Bia"));
    // Clearing cpf brings it back to its loaded null, so every value again equals the loaded ones.
    cpf.Clear();
    QVERIFY(!t.RecordModified());
    t.Post();
    QVERIFY(!t.RecordModified());

    // A save accepts the values while editing; the post then leaves nothing modified.
    t.Edit();
    nome.setValue(QStringLiteral("Bia Lima"));
    // AcceptRecord makes the current buffer the new as-loaded values in the middle of an edit.
    t.AcceptRecord();
    QVERIFY(!t.RecordModified());
    QCOMPARE(nome.OldValue(), QVariant(u"Bia Lima"_qs));
    t.Post();
    QVERIFY(!t.RecordModified());
    QCOMPARE(nome.OldValue(), QVariant(u"Bia Lima"_qs));

    // A reload forgets everything.
    t.Edit();
    nome.setValue(QStringLiteral("X"));
    t.Post();
    t.LoadFromJson(R"([{"id":1,"nome":"Bia","cpf":null}])");
    QVERIFY(!t.RecordModified());
    QCOMPARE(nome.OldValue(), QVariant(u"Bia"_qs));
}

void TestMemTable::leaveCheckCanKeepTheCursor()
{
    MemTable t;
    t.LoadFromJson(R"([{"id":1,"nome":"Ana"},{"id":2,"nome":"Bia"},{"id":3,"nome":"Caio"}])");
    QSignalSpy moved(&t, &MemTable::cursorMoved);
    bool allow = false;
    int asked = 0;
    t.setLeaveCheck([&] {
        ++asked;
        return allow;
    });
    // The check is consulted only while editing, so a move in browse state asks nothing.
    t.moveTo(2); // not editing: nothing asked
    QCOMPARE(asked, 0);
    t.Edit();
    t.FieldByName(QStringLiteral("nome")).setValue(QStringLiteral("Caio Lima"));
    moved.clear();
    // Both moves are asked about and refused, so the cursor stays on record 3 in edit state. The
    // single cursorMoved is what sends views back to it.
    t.Prior();
    t.Next();
    QCOMPARE(asked, 2);
    QCOMPARE(t.RecNo(), 3);
    QCOMPARE(t.state(), MemTable::State::Edit);
    QCOMPARE(moved.size(), 1); // views that moved ahead are sent back
    allow = true;
    // Once the check allows it, leaving posts the edit and the table returns to browse.
    t.First();
    QCOMPARE(t.RecNo(), 1);
    QCOMPARE(t.state(), MemTable::State::Browse);
}

void TestMemTable::keySearch()
{
    MemTable t;
    t.LoadFromJson(R"([{"id":1,"pes_nome":"Carlos"},{"id":2,"pes_nome":"Ana"},{"id":3,"pes_nome":"Bia"}])");
    t.setIndexFieldName(QStringLiteral("pes_nome"));
    t.SetKey();
    QCOMPARE(t.state(), MemTable::State::SetKey);
    t.FieldByName(QStringLiteral("pes_nome")).setValue(QStringLiteral("Bia"));
    QVERIFY(t.GotoKey());
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 3);
    t.SetKey();
    t.FieldByName(QStringLiteral("pes_nome")).setValue(QStringLiteral("Beto"));
    // A failed search leaves the cursor where it was and ends the key state.
    QVERIFY(!t.GotoKey());
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 3);
    QCOMPARE(t.state(), MemTable::State::Browse);
}

void TestMemTable::requiredFieldsAreCheckedUnlessSwitchedOff()
{
    MemTable t;
    declare(t, QStringLiteral("id:i,nome:s20"));
    t.FieldByName(QStringLiteral("nome")).setRequired(true);
    t.Open();
    t.Append();
    QVERIFY_THROWS_EXCEPTION(DataSetError, t.Post());
    t.Cancel();

    // The formTable preset switches off the required check, so an empty record posts.
    t.setOptions(MemTable::formTable());
    t.Append();
    t.Post();
    QCOMPARE(t.RecordCount(), 1);
}

void TestMemTable::scratchTableSettings()
{
    auto t = MemTable::newScratchTable();
    QVERIFY(!t->Active());
    QCOMPARE(t->FieldCount(), 0);
    QCOMPARE(t->RecordCount(), 0);
    const MemTable::Options o = t->options();
    QVERIFY(o.fetchAll);
    QVERIFY(o.silent);
    QVERIFY(!o.checkRequired);
    QVERIFY(o.autoCommit);
}

// The tests need no GUI, so the GUI-less main is enough.
QTEST_GUILESS_MAIN(TestMemTable)
#include "tst_memtable.moc"
