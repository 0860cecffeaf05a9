#include "restwrites.h"

#include "json.h"
#include "memtable.h"
#include "requests.h"
#include "text.h"
#include "uRotinasH.h"
#include "unMsg.h"

namespace {

QString statusNote(const HttpResponse &response)
{
    return QStringLiteral("\r\r(Retorno ") + QString::number(response.StatusCode()) + u')';
}

// Runs a write; a failure without an answer is shown (with `failed` before it) and gives null.
ResponsePtr send(HttpRequest &request, HttpMethod method, const QString &failed)
{
    try {
        return backend::execute(request, method);
    } catch (const ConnectionFailure &) {
        ShowMsg(ConnectionFailure::userText(), 0, 0);
    } catch (const HttpError &e) {
        ShowMsg(failed + QStringLiteral("a comunicação com o servidor falhou.\r\r") + e.message(), 0, 0);
    }
    return nullptr;
}

// The record's name for messages: its pes_nome when it has one, else its id.
QString personName(const MemTable &table)
{
    for (int i = 0; i < table.FieldCount(); ++i) {
        const Field &field = table.Fields(i);
        if (field.FieldName() == u"pes_nome" && !field.OldValue().toString().isEmpty())
            return field.OldValue().toString();
    }
    return QString();
}

} // namespace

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

bool InsertRestRecord(MemTable &DataSet, const QString &Table, const QStringList &Columns, const QString &Select)
{
    const QString failed = QStringLiteral("A pessoa não foi incluída: ");
    QStringList members;
    for (const QString &column : Columns) {
        const Field &field = DataSet.FieldByName(column);
        members << text::jsonQuoted(column) + QStringLiteral(": ")
                + (field.IsNull() ? QStringLiteral("null") : text::jsonQuoted(field.AsString()));
    }
    HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/rest/v1/")) + Table
                                              + QStringLiteral("?select=") + Select);
    request.AddHeader(QStringLiteral("Prefer"), QStringLiteral("return=representation"))
        .AddBody(QStringLiteral("{ ") + members.join(QStringLiteral(" , ")) + QStringLiteral(" }"));
    const ResponsePtr response = send(request, HttpMethod::Post, failed);
    if (!response)
        return false;
    if (response->StatusCode() != 201) {
        ShowMsg(failed + RefusalCause(*response, Columns, WriteKind::Insert) + u'.' + statusNote(*response), 0, 0);
        return false;
    }
    // The row as stored: one object in an array.
    MemTable stored;
    stored.LoadResponse(*response);
    if (stored.RecordCount() != 1 || !stored.FindField(QStringLiteral("id"))
        || stored.FieldByName(QStringLiteral("id")).IsNull()) {
        ShowMsg(QStringLiteral("O servidor respondeu à inclusão sem devolver a pessoa gravada; abra as pessoas de "
                               "novo para vê-la.")
                    + statusNote(*response),
                0, 0);
        return false;
    }
    for (int i = 0; i < DataSet.FieldCount(); ++i) {
        Field &field = DataSet.Fields(i);
        if (const Field *now = stored.FindField(field.FieldName()))
            field.setValue(now->Value());
    }
    DataSet.Post();
    DataSet.AcceptRecord();
    return true;
}

Removal DeleteRestRecord(MemTable &DataSet, const QString &Table)
{
    const QString who = personName(DataSet);
    const QString failed = who.isEmpty() ? QStringLiteral("A pessoa não foi excluída: ")
                                         : QStringLiteral("A pessoa \"%1\" não foi excluída: ").arg(who);
    const Field &id = DataSet.FieldByName(QStringLiteral("id"));
    const QString byId = QStringLiteral("id=eq.") + FilterValue(id.TextOf(id.OldValue()));
    // The row goes only if it still holds what the user saw: a row changed by another user
    // meanwhile is never removed unseen.
    QString filter = byId;
    for (int i = 0; i < DataSet.FieldCount(); ++i) {
        const Field &field = DataSet.Fields(i);
        if (field.FieldName() == u"id")
            continue;
        const QVariant loaded = field.OldValue();
        filter += u'&' + FilterValue(field.FieldName())
            + (loaded.isValid() ? QStringLiteral("=eq.") + FilterValue(field.TextOf(loaded)) : QStringLiteral("=is.null"));
    }
    HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/rest/v1/")) + Table + u'?' + filter);
    request.AddHeader(QStringLiteral("Prefer"), QStringLiteral("return=minimal, count=exact"));
    const ResponsePtr response = send(request, HttpMethod::Delete, failed);
    if (!response)
        return Removal::NotRemoved;
    const int status = response->StatusCode();
    if (status < 200 || status > 299) {
        ShowMsg(failed + RefusalCause(*response, {}, WriteKind::Remove) + u'.' + statusNote(*response), 0, 0);
        return Removal::NotRemoved;
    }
    const long long rows = writtenRows(*response);
    if (rows < 0) {
        ShowMsg(failed + QStringLiteral("a resposta do servidor não diz se o registro foi excluído.")
                    + statusNote(*response),
                0, 0);
        return Removal::NotRemoved;
    }
    if (rows > 0)
        return Removal::Removed;

    // Nothing went: the row is gone, hidden now, or someone changed it. Read it again to say which.
    MemTable stored;
    const int readStatus = OpenRestTable(stored, Table, byId, QStringLiteral("*"));
    if (readStatus == 0)
        return Removal::NotRemoved;
    QString why;
    if (readStatus < 200 || readStatus > 299)
        why = QStringLiteral("não foi possível verificar o registro no servidor (Retorno %1)").arg(readStatus);
    else if (stored.RecordCount() == 0)
        why = QStringLiteral("ela não existe mais no servidor (outro usuário a excluiu) ou não está mais acessível");
    else
        why = QStringLiteral("outro usuário alterou o registro depois que você o abriu");
    const QString text = failed + why + QStringLiteral(".\r\rDeseja abrir as pessoas de novo para ver como estão?");
    return ShowMsgCaption(text, QStringLiteral("Exclusão não realizada"), 3, false) == mrYes ? Removal::NotRemovedReload
                                                                                           : Removal::NotRemoved;
}
