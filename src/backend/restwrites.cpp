#include "restwrites.h"

#include "json.h"
#include "memtable.h"
#include "requests.h"
#include "text.h"
#include "uRotinasH.h"
#include "unMsg.h"

#include <QLocale>
#include <QUuid>

#include <cmath>

namespace {

QString statusNote(const HttpResponse &response)
{
    return QStringLiteral("\r\r(Retorno ") + QString::number(response.StatusCode()) + u')';
}

// One write on the network: answered, certainly not made (nothing reached the server), or lost
// (it may have been made, and no answer says whether).
struct Exchange {
    enum class Kind { Answered, NotSent, Lost } kind;
    ResponsePtr response;
    QString detail; // why there is no answer: the transport's message
    bool connectionFailure = false;
};

Exchange exchange(HttpRequest &request, HttpMethod method)
{
    try {
        ResponsePtr response = backend::execute(request, method);
        if (answerLost(response->StatusCode()))
            return {Exchange::Kind::Lost, response,
                    QStringLiteral("um servidor intermediário respondeu %1 no lugar do servidor")
                        .arg(response->StatusCode()),
                    false};
        return {Exchange::Kind::Answered, response, {}, false};
    } catch (const ConnectionFailure &e) {
        return {Exchange::Kind::NotSent, nullptr, e.message(), true};
    } catch (const HttpError &e) {
        return {e.mayHaveReachedServer() ? Exchange::Kind::Lost : Exchange::Kind::NotSent, nullptr, e.message(), false};
    }
}

// Shows a write that certainly never reached the server.
void showNotSent(const Exchange &e, const QString &failed)
{
    if (e.connectionFailure)
        ShowMsg(ConnectionFailure::userText(), 0, 0);
    else
        ShowMsg(failed + QStringLiteral("a comunicação com o servidor falhou.\r\r") + e.detail, 0, 0);
}

// The record's name for messages: its pes_nome when it has one, else empty.
QString personName(const MemTable &table)
{
    for (int i = 0; i < table.FieldCount(); ++i) {
        const Field &field = table.Fields(i);
        if (field.FieldName() == u"pes_nome" && !field.OldValue().toString().isEmpty())
            return field.OldValue().toString();
    }
    return QString();
}

// "col=eq.value" for a value as stored ("col=eq." for an empty text, which is not null), or
// "col=is.null". PostgREST reads everything after "eq." as the value, commas, parentheses and
// double quotes included (quoting belongs to in.() lists and or=() trees, which this client does
// not send); percent-encoding keeps "&", "#", "%" and "+" (read as a blank) from being taken
// for something else.
QString condition(const Field &field, const QVariant &value)
{
    return FilterValue(field.FieldName())
        + (value.isValid() ? QStringLiteral("=eq.") + FilterValue(field.TextOf(value)) : QStringLiteral("=is.null"));
}

// Copies a row as stored into the record being edited or inserted, empty texts kept.
void takeRow(MemTable &into, MemTable &row)
{
    for (int i = 0; i < into.FieldCount(); ++i) {
        Field &field = into.Fields(i);
        if (const Field *now = row.FindField(field.FieldName()))
            field.setValueAsStored(now->Value());
    }
}

// A stored row that can be taken into the grid: one row with an id.
bool usableRow(MemTable &rows)
{
    return rows.RecordCount() == 1 && rows.FindField(QStringLiteral("id"))
        && !rows.FieldByName(QStringLiteral("id")).IsNull();
}

QString lostAnswerText(const QString &detail)
{
    return QStringLiteral("a resposta do servidor se perdeu (%1)").arg(detail);
}

} // namespace

bool answerLost(int status)
{
    return status == 502 || status == 504 || (status >= 520 && status <= 524);
}

bool ReadRestRows(MemTable &Rows, const QString &Table, const QString &Filter, const QString &Columns, QString &why)
{
    HttpRequest request = backend::newRequest(backend::restUrl(Table, Filter, Columns));
    try {
        const ResponsePtr response = backend::execute(request, HttpMethod::Get);
        if (response->StatusCode() != 200) {
            why = QStringLiteral("o servidor respondeu %1").arg(response->StatusCode());
            return false;
        }
        // Only a list of rows answers the question: a page that is none (a proxy's "200 OK",
        // a body cut short) must not pass for "no such row".
        const QByteArray body = response->utf8Body().trimmed();
        const auto notRows = [&why] {
            why = QStringLiteral("a resposta do servidor não é uma lista de registros");
            return false;
        };
        if (!body.startsWith('[') || !body.endsWith(']'))
            return notRows();
        Rows.LoadResponse(*response);
        if (Rows.RecordCount() == 0 && !body.mid(1, body.size() - 2).trimmed().isEmpty())
            return notRows();
        return true;
    } catch (const HttpError &e) {
        why = e.message();
        return false;
    }
}

long long writtenRows(const HttpResponse &response)
{
    const QByteArray range = response.header("Content-Range").trimmed();
    const qsizetype slash = range.indexOf('/');
    if (slash < 0)
        return -1;
    bool ok = false;
    const long long count = range.mid(slash + 1).toLongLong(&ok);
    return ok && count >= 0 ? count : -1;
}

std::optional<qint64> recordId(const Field &id, bool asLoaded)
{
    const QVariant value = asLoaded ? id.OldValue() : id.Value();
    if (!value.isValid())
        return std::nullopt;
    if (id.DataType() == FieldType::Integer)
        return qint64(value.toInt());
    bool ok = false;
    const double d = value.toDouble(&ok);
    // 2^53: past it a double no longer tells neighbouring whole numbers apart.
    constexpr double kExact = 9007199254740992.0;
    if (!ok || !std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= kExact)
        return std::nullopt;
    return qint64(d);
}

QString unusableIdText(const Field &id, bool asLoaded)
{
    const QVariant value = asLoaded ? id.OldValue() : id.Value();
    if (!value.isValid())
        return QStringLiteral("o registro não tem id; abra as pessoas de novo");
    return QStringLiteral("o id do registro (%1) não é um número inteiro que o programa guarde exato (até %2); "
                          "gravar com ele poderia atingir outro registro")
        .arg(id.TextOf(value), QLocale(QLocale::Portuguese, QLocale::Brazil).toString(qint64(9007199254740991)));
}

Insertion InsertRestRecord(MemTable &DataSet, const QString &Table, const QStringList &Columns, const QString &Select,
                           const QString &KeyColumn, LostAnswers &lost)
{
    const QString failed = QStringLiteral("A pessoa não foi incluída: ");
    if (lost.insertKey.isEmpty())
        lost.insertKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString byKey = FilterValue(KeyColumn) + QStringLiteral("=eq.") + FilterValue(lost.insertKey);

    // What the user typed, to compare with a row that an earlier try stored.
    QList<QVariant> typed;
    for (const QString &column : Columns)
        typed << DataSet.FieldByName(column).Value();

    // The row as stored becomes the record. A row that an earlier try stored (before the user
    // pressed Gravar this time) may hold other values than the record now: those stay as an edit.
    const auto take = [&](MemTable &stored, bool earlierTry) {
        takeRow(DataSet, stored);
        QList<int> differing;
        for (int i = 0; earlierTry && i < Columns.size(); ++i)
            if (DataSet.FieldByName(Columns[i]).Value() != typed[i])
                differing << i;
        DataSet.Post();
        DataSet.AcceptRecord();
        lost.newRecord();
        if (differing.isEmpty())
            return Insertion::Stored;
        DataSet.Edit();
        for (const int i : differing)
            DataSet.FieldByName(Columns[i]).setValueAsStored(typed[i]);
        ShowMsg(QStringLiteral("A pessoa já estava incluída: a gravação anterior chegou ao servidor, mas a resposta "
                               "dela se perdeu. Ela foi gravada com os valores daquela gravação; as alterações feitas "
                               "depois continuam no registro: grave de novo para gravá-las."),
                0, 0);
        return Insertion::Stored;
    };
    // Asks for the row with the key: stored, not there, or nothing known (the reason in `why`).
    enum class Asked { Stored, Absent, Failed };
    const auto ask = [&](QString &why, bool earlierTry = false) {
        MemTable stored;
        if (!ReadRestRows(stored, Table, byKey, Select, why))
            return Asked::Failed;
        return usableRow(stored) ? (take(stored, earlierTry), Asked::Stored) : Asked::Absent;
    };
    const auto unknown = [&](const QString &lostDetail, const QString &why) {
        ShowMsg(QStringLiteral("Não se sabe se a pessoa foi incluída: ") + lostAnswerText(lostDetail)
                    + QStringLiteral(" e não foi possível perguntar ao servidor (%1).\r\rO registro continua aberto. "
                                     "Ao gravar de novo, o programa pergunta primeiro ao servidor se ela já está "
                                     "lá: ela não será incluída duas vezes.")
                          .arg(why),
                0, 0);
        return Insertion::Unknown;
    };

    // A try of an earlier Gravar may be stored, with the values of then: a row found by the key
    // from now on may be that one (it may land after the question below, still on its way), so
    // every row found is compared with what the user typed, not only the first one.
    const bool earlierTry = lost.insertUnsure;
    QString why;
    if (earlierTry) {
        switch (ask(why, true)) {
        case Asked::Stored:
            return Insertion::Stored;
        case Asked::Failed:
            return unknown(QStringLiteral("na gravação anterior"), why);
        case Asked::Absent:
            break; // not (yet) stored: sent again with the same key
        }
    }

    QStringList members;
    for (const QString &column : Columns) {
        const Field &field = DataSet.FieldByName(column);
        members << text::jsonQuoted(column) + QStringLiteral(": ")
                + (field.IsNull() ? QStringLiteral("null") : text::jsonQuoted(field.AsString()));
    }
    members << text::jsonQuoted(KeyColumn) + QStringLiteral(": ") + text::jsonQuoted(lost.insertKey);
    const QString body = QStringLiteral("{ ") + members.join(QStringLiteral(" , ")) + QStringLiteral(" }");

    // A lost answer that the read shows not stored is sent once more with the same key.
    QString lostDetail;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/rest/v1/")) + Table
                                                  + QStringLiteral("?select=") + Select);
        request.AddHeader(QStringLiteral("Prefer"), QStringLiteral("return=representation")).AddBody(body);
        const Exchange sent = exchange(request, HttpMethod::Post);
        if (sent.kind == Exchange::Kind::NotSent) {
            showNotSent(sent, failed);
            return Insertion::NotStored;
        }
        if (sent.kind == Exchange::Kind::Lost) {
            lost.insertUnsure = true;
            lostDetail = sent.detail;
            switch (ask(why, earlierTry)) {
            case Asked::Stored:
                return Insertion::Stored;
            case Asked::Failed:
                return unknown(lostDetail, why);
            case Asked::Absent:
                continue;
            }
        }
        const HttpResponse &response = *sent.response;
        const int status = response.StatusCode();
        if (status == 201) {
            MemTable stored;
            stored.LoadResponse(response);
            if (usableRow(stored))
                return take(stored, false);
            if (ask(why, earlierTry) == Asked::Stored)
                return Insertion::Stored;
            lost.insertUnsure = true;
            ShowMsg(QStringLiteral("O servidor respondeu à inclusão sem devolver a pessoa gravada; abra as pessoas de "
                                   "novo para vê-la.")
                        + statusNote(response),
                    0, 0);
            return Insertion::Unknown;
        }
        JsonDocument document;
        document.parse(QByteArrayView(response.utf8Body()));
        const JsonValue error = document.root();
        if (status == 409 && error.member(std::string_view("code")).text() == u"23505") {
            // A repeat of an insert stored before meets the key (or, first, the CPF it stored):
            // the row with the key says which.
            switch (ask(why, earlierTry)) {
            case Asked::Stored:
                return Insertion::Stored;
            case Asked::Failed:
                return unknown(QStringLiteral("a inclusão encontrou um registro igual"), why);
            case Asked::Absent:
                break;
            }
            const QString about = error.member(std::string_view("message")).text()
                + error.member(std::string_view("details")).text();
            if (about.contains(KeyColumn)) {
                // The key was used by a try of this record whose row this user no longer sees:
                // another user removed it, or it is another organisation's (the user signed in
                // to another one). Nothing says which, and nothing of that row is shown. Not
                // stored again unasked: the next Gravar is a new person, with a key of its own.
                lost.newRecord();
                ShowMsg(QStringLiteral("A pessoa não foi incluída de novo: uma gravação anterior dela chegou ao servidor, "
                                       "mas o registro gravado não está mais acessível (outro usuário pode tê-lo "
                                       "excluído, ou ele é de outra organização).\r\rAbra as pessoas de novo para "
                                       "conferir; para incluí-la mesmo assim, grave de novo.")
                            + statusNote(response),
                        0, 0);
                return Insertion::NotStored;
            }
        }
        // A refusal: this try stored nothing. An earlier one whose answer was lost did not
        // either, or the read above would have found it.
        ShowMsg(failed + RefusalCause(response, Columns, WriteKind::Insert) + u'.' + statusNote(response), 0, 0);
        return Insertion::NotStored;
    }
    // The server was asked after each try and had no row yet: a try may still be on its way.
    ShowMsg(QStringLiteral("Não se sabe se a pessoa foi incluída: as respostas do servidor às duas tentativas se "
                           "perderam (%1), e ela ainda não estava no servidor quando o programa perguntou.\r\rO "
                           "registro continua aberto. Ao gravar de novo, o programa pergunta primeiro ao servidor se "
                           "ela já está lá: ela não será incluída duas vezes.")
                .arg(lostDetail),
            0, 0);
    return Insertion::Unknown;
}

Removal DeleteRestRecord(MemTable &DataSet, const QString &Table, LostAnswers &lost)
{
    const QString who = personName(DataSet);
    const QString failed = who.isEmpty() ? QStringLiteral("A pessoa não foi excluída: ")
                                         : QStringLiteral("A pessoa \"%1\" não foi excluída: ").arg(who);
    const Field &id = DataSet.FieldByName(QStringLiteral("id"));
    const std::optional<qint64> number = recordId(id, true);
    if (!number) {
        ShowMsg(failed + unusableIdText(id, true) + u'.', 0, 0);
        return Removal::NotRemoved;
    }
    const QString idText = QString::number(*number);
    const QString byId = QStringLiteral("id=eq.") + idText;
    // The row goes only if it still holds what the user saw: a row changed by another user
    // meanwhile is never removed unseen.
    QString filter = byId;
    for (int i = 0; i < DataSet.FieldCount(); ++i) {
        const Field &field = DataSet.Fields(i);
        if (field.FieldName() != u"id")
            filter += u'&' + condition(field, field.OldValue());
    }
    HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/rest/v1/")) + Table + u'?' + filter);
    request.AddHeader(QStringLiteral("Prefer"), QStringLiteral("return=minimal, count=exact"));
    const Exchange sent = exchange(request, HttpMethod::Delete);
    if (sent.kind == Exchange::Kind::NotSent) {
        showNotSent(sent, failed);
        return Removal::NotRemoved;
    }
    QString why;
    if (sent.kind == Exchange::Kind::Lost) {
        // Ask before saying anything: the row is there or it is not.
        lost.removals.insert(idText);
        MemTable stored;
        if (!ReadRestRows(stored, Table, byId, QStringLiteral("id"), why)) {
            const QString subject = who.isEmpty() ? QStringLiteral("a pessoa") : QStringLiteral("a pessoa \"%1\"").arg(who);
            ShowMsg(QStringLiteral("Não se sabe se %1 foi excluída: ").arg(subject) + lostAnswerText(sent.detail)
                        + QStringLiteral(" e não foi possível perguntar ao servidor (%1).\r\rAbra as pessoas de novo "
                                         "para ver se ela continua lá.")
                              .arg(why),
                    0, 0);
            return Removal::Unknown;
        }
        if (stored.RecordCount() == 0) {
            lost.removals.remove(idText);
            return Removal::Removed;
        }
        ShowMsg(failed + lostAnswerText(sent.detail)
                    + QStringLiteral(", e ela continua no servidor. Tente excluir de novo."),
                0, 0);
        return Removal::NotRemoved;
    }
    const HttpResponse &response = *sent.response;
    const int status = response.StatusCode();
    if (status < 200 || status > 299) {
        ShowMsg(failed + RefusalCause(response, {}, WriteKind::Remove) + u'.' + statusNote(response), 0, 0);
        return Removal::NotRemoved;
    }
    const long long rows = writtenRows(response);
    if (rows < 0) {
        ShowMsg(failed + QStringLiteral("a resposta do servidor não diz se o registro foi excluído.")
                    + statusNote(response),
                0, 0);
        return Removal::NotRemoved;
    }
    if (rows > 0) {
        lost.removals.remove(idText);
        return Removal::Removed;
    }

    // Nothing went: the row is gone, hidden now, or someone changed it. Read it again to say which.
    MemTable stored;
    if (!ReadRestRows(stored, Table, byId, QStringLiteral("*"), why)) {
        ShowMsg(failed + QStringLiteral("não foi possível verificar o registro no servidor (%1).").arg(why), 0, 0);
        return Removal::NotRemoved;
    }
    if (stored.RecordCount() == 0 && lost.removals.contains(idText)) {
        // An earlier removal of this user's, whose answer was lost, went through after all.
        lost.removals.remove(idText);
        return Removal::Removed;
    }
    const QString because = stored.RecordCount() == 0
        ? QStringLiteral("ela não existe mais no servidor (outro usuário a excluiu) ou não está mais acessível")
        : QStringLiteral("outro usuário alterou o registro depois que você o abriu");
    const QString text = failed + because + QStringLiteral(".\r\rDeseja abrir as pessoas de novo para ver como estão?");
    return ShowMsgCaption(text, QStringLiteral("Exclusão não realizada"), 3, false) == mrYes ? Removal::NotRemovedReload
                                                                                           : Removal::NotRemoved;
}
