// The table load: an answer's content into an in-memory table that has no fields, fields of its
// own declared in advance, or fields an earlier load made; then every value is read back.
#include "fuzzinput.h"
#include "memtable.h"

#include <QCoreApplication>

namespace {

void readEverything(MemTable &t)
{
    (void)t.RecordCount();
    (void)t.memoryUsage();
    for (int r = 0; r < t.RecordCount() && r < 64; ++r) {
        t.moveTo(r);
        for (int f = 0; f < t.FieldCount(); ++f) {
            Field &field = t.Fields(f);
            (void)field.Value();
            (void)field.AsString();
            (void)field.IsNull();
            (void)t.valueAt(r, f);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t mode = in.choice();
    const QByteArray contentType = contentTypeFor(in.choice());

    MemTable table;
    switch (mode % 4) {
    case 0: // no fields: the first row makes them
        break;
    case 1: // the cities' way: fields declared in advance
        table.AddField(QStringLiteral("id"), FieldType::Integer);
        table.AddField(QStringLiteral("cid_nome"), FieldType::String, 10);
        table.AddField(QStringLiteral("valor"), FieldType::Float);
        table.AddField(QStringLiteral("ativo"), FieldType::Boolean);
        table.AddField(QStringLiteral("obs"), FieldType::Memo);
        break;
    case 2: // ordered by a field, as the persons table
        table.AddField(QStringLiteral("id"), FieldType::Integer);
        table.AddField(QStringLiteral("pes_nome"), FieldType::String, 60);
        table.setIndexFieldName(QStringLiteral("pes_nome"));
        break;
    case 3: // fields from an earlier load of another answer
        break;
    }
    try {
        if (mode % 4 == 3) {
            table.LoadFromJson(in.piece());
            readEverything(table);
        }
        HttpResponse response(200, in.piece(), contentType);
        table.LoadResponse(response);
        readEverything(table);
        table.LoadFromJson(in.piece());
        readEverything(table);
    } catch (const DataSetError &) {
        // A value a declared field refuses: the table's own error, shown by the top-level handler.
    }
    return 0;
}
