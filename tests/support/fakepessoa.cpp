/*
 * Serves an in-memory copy of the pessoa table for client tests. serve() sends each server request
 * to answer(), which numbers the request and runs the test's hooks. It then parses the query
 * string into filters, a limit and an order, and reads, inserts or deletes rows under mutex_. The
 * helper methods let a test set or change rows directly, using that same mutex. setRows and insert
 * keep rows_ sorted by id and nextId_ past the largest id.
 */
#include "fakepessoa.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

namespace {

QByteArray jsonText(const QString &text)
{
    // Encodes text as a JSON string literal with its quotes by serializing {"v":text} compactly,
    // then cutting the five leading bytes {"v": and the closing brace; for a it gives "a".
    return QJsonDocument(QJsonObject{{QStringLiteral("v"), text}}).toJson(QJsonDocument::Compact).mid(5).chopped(1);
}

CannedResponse error(int status, const char *code, const QString &message)
{
    // The error body has the service's four keys, and the message is escaped through jsonText.
    return {status, "{\"code\":\"" + QByteArray(code) + "\",\"details\":null,\"hint\":null,\"message\":"
                        + jsonText(message) + '}'};
}

// A filter "col=op.value" as the client sends it, decoded.
struct Condition {
    QString column;
    QString op;
    QString value;
};

bool holds(const FakePessoa::Row &row, const Condition &c)
{
    // Gets the row's value for the filter's column as text; an unknown column, a null CPF or an
    // empty chave leaves it unset, which stands for SQL null.
    std::optional<QString> value;
    if (c.column == u"id")
        value = QString::number(row.id);
    else if (c.column == u"pes_nome")
        value = row.nome;
    else if (c.column == u"pes_cpf")
        value = row.cpf;
    else if (c.column == u"pes_data_cadastro")
        value = row.data;
    else if (c.column == u"pes_chave_inclusao" && !row.chave.isEmpty())
        value = row.chave;
    // is.null holds only for an unset value, and is with any other operand holds for no row.
    if (c.op == u"is")
        return c.value == u"null" && !value;
    if (!value)
        return false;
    if (c.op == u"eq")
        return *value == c.value;
    // Only id takes range operators, compared as numbers; toLongLong gives 0 for a non-number, so
    // id=gt.x means id > 0.
    if (c.column == u"id") {
        const qint64 bound = c.value.toLongLong();
        if (c.op == u"gt")
            return row.id > bound;
        if (c.op == u"gte")
            return row.id >= bound;
        if (c.op == u"lt")
            return row.id < bound;
        if (c.op == u"lte")
            return row.id <= bound;
    }
    return false;
}

// The id a database sequence would give after this one (none after the largest).
qint64 idAfter(qint64 id)
{
    // At the largest qint64 the id itself is returned, instead of overflowing.
    return id < std::numeric_limits<qint64>::max() ? id + 1 : id;
}

} // namespace

QByteArray FakePessoa::rowJson(const Row &row)
{
    // The insert key is left out of the row's JSON, and a null CPF is written as JSON null.
    return "{\"id\":" + QByteArray::number(row.id) + ",\"pes_nome\":" + jsonText(row.nome)
        + ",\"pes_cpf\":" + (row.cpf ? jsonText(*row.cpf) : QByteArray("null"))
        + ",\"pes_data_cadastro\":" + jsonText(row.data) + '}';
}

void FakePessoa::serve(TestServer &server)
{
    // The handler captures this, so the FakePessoa must outlive the server's use of it.
    server.setHandler([this](const RecordedRequest &request) { return answer(request); });
}

void FakePessoa::fill(int count)
{
    QList<Row> rows;
    // Zero-padded to five digits, so row 7 is named Pessoa 00007 and names sort the same way as
    // ids up to 99999.
    for (int i = 1; i <= count; ++i)
        rows.append({i, QStringLiteral("Pessoa %1").arg(i, 5, 10, QLatin1Char('0')), std::nullopt});
    setRows(rows);
}

void FakePessoa::setRows(const QList<Row> &rows)
{
    QMutexLocker lock(&mutex_);
    rows_ = rows;
    std::sort(rows_.begin(), rows_.end(), [](const Row &a, const Row &b) { return a.id < b.id; });
    // The next automatic id follows the largest id present, so after fill(3) the next POST gets id
    // 4.
    nextId_ = rows_.isEmpty() ? 1 : idAfter(rows_.last().id);
}

QList<FakePessoa::Row> FakePessoa::rows() const
{
    QMutexLocker lock(&mutex_);
    return rows_;
}

void FakePessoa::insert(const Row &row)
{
    QMutexLocker lock(&mutex_);
    Row stored = row;
    // An id of 0 or less takes the next automatic id.
    if (stored.id <= 0)
        stored.id = nextId_;
    // max keeps nextId_ ahead of an explicit id: inserting id 50 when the next id was 4 makes it
    // 51, while a lower explicit id leaves it unchanged.
    nextId_ = std::max(nextId_, idAfter(stored.id));
    rows_.append(stored);
    std::sort(rows_.begin(), rows_.end(), [](const Row &a, const Row &b) { return a.id < b.id; });
}

void FakePessoa::remove(qint64 id)
{
    QMutexLocker lock(&mutex_);
    rows_.removeIf([id](const Row &r) { return r.id == id; });
}

void FakePessoa::rename(qint64 id, const QString &nome)
{
    QMutexLocker lock(&mutex_);
    for (Row &r : rows_)
        if (r.id == id)
            r.nome = nome;
}

CannedResponse FakePessoa::answer(const RecordedRequest &request)
{
    // The pre-increment makes the first request number 1.
    const int number = ++requests;
    CannedResponse out = answerNumbered(number, request);
    // The hold gets copies of the number and the request, and it runs only after the answer is
    // built, so it cannot change that answer.
    if (holdAnswer)
        out.beforeSending = [hold = holdAnswer, number, request] { hold(number, request); };
    return out;
}

CannedResponse FakePessoa::answerNumbered(int number, const RecordedRequest &request)
{
    if (beforeAnswer)
        beforeAnswer(number);
    // failRequest starts at 0 and numbers start at 1, so by default no request fails.
    if (number == failRequest)
        return error(failStatus, "XX000", QStringLiteral("falha simulada"));

    const qsizetype mark = request.target.indexOf('?');
    const QByteArray path = request.target.left(mark);
    if (path != "/rest/v1/pessoa")
        return error(404, "PGRST205", QStringLiteral("Could not find the table"));
    QList<Condition> conditions;
    int limit = -1;
    bool descending = false;
    // Each pair is percent-decoded. select is skipped, and order only tells id.desc from anything
    // else. Every other pair becomes a condition split at the first dot, so pes_nome=eq.a.b
    // compares against a.b.
    for (const QByteArray &pair : request.target.mid(mark + 1).split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(eq)));
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1)));
        if (name == u"select")
            continue;
        if (name == u"order") {
            descending = value == u"id.desc";
            continue;
        }
        if (name == u"limit") {
            limit = value.toInt();
            continue;
        }
        const qsizetype dot = value.indexOf(u'.');
        conditions.append({name, value.left(dot), value.mid(dot + 1)});
    }
    // A row must satisfy every condition, and with no conditions every row matches.
    const auto matches = [&conditions](const Row &row) {
        return std::all_of(conditions.cbegin(), conditions.cend(), [&row](const Condition &c) { return holds(row, c); });
    };
    const QByteArray prefer = request.header("Prefer");

    QMutexLocker lock(&mutex_);
    if (request.method == "GET") {
        QList<Row> found;
        for (const Row &row : rows_)
            if (matches(row))
                found.append(row);
        if (descending)
            std::reverse(found.begin(), found.end());
        qint64 total = found.size();
        // firstPageTotal replaces the count only for reads without an id filter; reads filtered by
        // id still count what they match.
        const bool byId = std::any_of(conditions.cbegin(), conditions.cend(), [](const Condition &c) { return c.column == u"id"; });
        if (!byId && firstPageTotal >= 0)
            total = firstPageTotal;
        // The page is cut to the smaller of maxRows and limit, where a negative limit means none
        // was sent.
        qsizetype cap = maxRows;
        if (limit >= 0)
            cap = std::min<qsizetype>(cap, limit);
        found = found.mid(0, cap);
        QByteArray body = "[";
        for (const Row &row : found) {
            if (body.size() > 1)
                body += ',';
            body += rowJson(row);
        }
        body += ']';
        CannedResponse ok{200, body};
        const QByteArray count = prefer.contains("count=exact") ? QByteArray::number(total) : QByteArray("*");
        const QByteArray range = found.isEmpty() ? QByteArray("*/" + count)
                                                 : QByteArray("0-" + QByteArray::number(found.size() - 1) + '/' + count);
        ok.headers = {{QByteArray("Content-Range"), range}};
        return ok;
    }
    if (request.method == "POST") {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        for (auto it = body.begin(); it != body.end(); ++it)
            if (it.key() != u"pes_nome" && it.key() != u"pes_cpf" && it.key() != u"pes_chave_inclusao")
                return error(403, "42501", QStringLiteral("permission denied for table pessoa"));
        const QString chave = body.value(QStringLiteral("pes_chave_inclusao")).toString();
        // A non-empty key that is already stored is refused before the name is checked, and an
        // empty key never conflicts.
        if (!chave.isEmpty() && std::any_of(rows_.cbegin(), rows_.cend(), [&chave](const Row &r) { return r.chave == chave; }))
            return error(409, "23505", QStringLiteral("duplicate key value violates unique constraint "
                                                      "\"pessoa_pes_chave_inclusao_key\""));
        const QString nome = body.value(QStringLiteral("pes_nome")).toString();
        // trimmed() strips only whitespace, so a name made only of a zero-width space passes this
        // check.
        if (nome.trimmed().isEmpty())
            return error(400, "23514", QStringLiteral("new row for relation \"pessoa\" violates check constraint "
                                                      "\"pessoa_pes_nome_check\""));
        // The date is always this fixed value, and nextId_ keeps moving even when rows are later
        // removed.
        Row row{nextId_++, nome, std::nullopt, QStringLiteral("2024-05-02T15:30:00.123456+00:00")};
        // A CPF that is missing or not a JSON string, null included, stays null.
        if (body.value(QStringLiteral("pes_cpf")).isString())
            row.cpf = body.value(QStringLiteral("pes_cpf")).toString();
        row.chave = chave;
        rows_.append(row);
        if (prefer.contains("return=representation"))
            return {201, '[' + rowJson(row) + ']'};
        return {201, {}};
    }
    if (request.method == "DELETE") {
        const qsizetype before = rows_.size();
        // With no conditions, every row is deleted.
        rows_.removeIf(matches);
        CannedResponse done{204, {}};
        // A 204 has no body, so the content type is cleared.
        done.contentType.clear();
        if (prefer.contains("count=exact"))
            done.headers = {{"Content-Range", "*/" + QByteArray::number(before - rows_.size())}};
        return done;
    }
    // Reached by any method other than GET, POST or DELETE.
    return error(405, "PGRST117", QStringLiteral("Unsupported HTTP method"));
}
