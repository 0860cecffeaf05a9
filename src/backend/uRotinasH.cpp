#include "uRotinasH.h"

#include "json.h"
#include "memtable.h"
#include "plaindialog.h"
#include "requests.h"
#include "restwrites.h"
#include "text.h"
#include "unDmRodidad.h"
#include "unMsg.h"

#include <QScopeGuard>

#include <algorithm>
#include <optional>


namespace {

const QString &jsonInvalidText()
{
    static const QString text = QStringLiteral("Não foi possível verificar o retorno do servidor (JSON inválido)");
    return text;
}

// The status code, a space, a carriage return, then the content as received.
QString failureMessage(const HttpResponse &response)
{
    return QString::number(response.StatusCode()) + u' ' + u'\r' + response.Content();
}

// Same value on both sides: numbers by value, flags as flags, texts exactly (letter case too).
bool sameValue(const QVariant &local, const QVariant &stored)
{
    if (!local.isValid() || !stored.isValid())
        return local.isValid() == stored.isValid();
    const bool localText = local.typeId() == QMetaType::QString;
    const bool storedText = stored.typeId() == QMetaType::QString;
    if (localText || storedText)
        return localText && storedText && local.toString() == stored.toString();
    if (local.typeId() == QMetaType::Bool || stored.typeId() == QMetaType::Bool)
        return local.typeId() == stored.typeId() && local.toBool() == stored.toBool();
    return local.toDouble() == stored.toDouble();
}

} // namespace

QString IfThenText(bool Flag, const QString &WhenTrue, const QString &WhenFalse)
{
    return Flag ? WhenTrue : WhenFalse;
}

QString FilterValue(const QString &value)
{
    return text::percentEncoded(value);
}

int OpenRestTable(MemTable &DataSet, const QString &Table, const QString &Filter, const QString &Columns)
{
    DataSet.DisableControls();
    auto resume = qScopeGuard([&DataSet] { DataSet.EnableControls(); });

    HttpRequest request = backend::newRequest(backend::restUrl(Table, Filter, Columns));
    request.Adapters(&DataSet);
    try {
        return backend::execute(request, HttpMethod::Get)->StatusCode();
    } catch (const ConnectionFailure &) {
        // The views come back before the message, and the table keeps its records.
        resume.dismiss();
        DataSet.EnableControls();
        ShowMessage(ConnectionFailure::userText());
        return 0;
    }
}

QString GetRestFieldValue(MemTable &DataSet, const QString &Table, const QString &Column, const QString &Filter)
{
    // The callers always give a filter, so it is always placed.
    HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/rest/v1/")) + Table + u'?' + Filter
                                              + QStringLiteral("&select=") + Column);
    request.Adapters(&DataSet);
    ResponsePtr response;
    try {
        response = backend::execute(request, HttpMethod::Get);
    } catch (const ConnectionFailure &) {
        ShowMsg(ConnectionFailure::userText(), 0, 0);
        return {};
    }
    return RestFieldValueOf(*response, Column);
}

QString RestFieldValueOf(const HttpResponse &Response, const QString &Column)
{
    TDmRodidad &dm = *DmRodidad;
    const JsonValue root = dm.ReadJson(Response);
    if (root.isArray()) {
        dm.JSONArray = root;
        const JsonValue first = root.at(0);
        if (first.isObject())
            dm.JSONObject = first;
    }
    if (!dm.JSONObject) {
        if (!root || (root.isArray() && root.size() == 0))
            dm.erro = jsonInvalidText();
        else if (!root.isArray())
            dm.erro = QStringLiteral("Conversão inválida: esperava uma lista de objetos JSON, recebeu %1").arg(root.kindName());
        else
            dm.erro = QStringLiteral("Conversão inválida: esperava um objeto JSON na lista, recebeu %1")
                          .arg(root.at(0).kindName());
    }

    const JsonValue error = dm.JSONObject.member(std::string_view("error"));
    if (error.isObject()) {
        dm.JsonRet = error;
        dm.erro = error.member(std::string_view("message")).text();
        ShowMsg(dm.erro, 0, 0);
        return {};
    }
    if (Response.StatusCode() == 400) {
        ShowMsg(failureMessage(Response), 0, 0);
        return {};
    }
    const JsonValue value = dm.JSONObject.find(Column);
    if (value) {
        dm.JSONValue = value;
        return value.text();
    }
    ShowMsg(failureMessage(Response), 0, 0);
    return {};
}

namespace {

// A value as the conflict question shows it.
QString shownValue(const Field &field, const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("(vazio)");
    return u'"' + field.TextOf(value) + u'"';
}

// How many rows a PATCH changed, from its Content-Range ("0-0/*", "0-0/1", "*/*", "*/0");
// nothing when the answer carries no such header.
std::optional<long long> changedRows(const HttpResponse &response)
{
    const QByteArray range = response.header("Content-Range").trimmed();
    if (range.isEmpty())
        return std::nullopt;
    const QByteArray span = range.left(range.indexOf('/'));
    if (span == "*")
        return 0;
    const qsizetype dash = span.indexOf('-');
    bool okFirst = false, okLast = false;
    const long long first = span.left(dash).toLongLong(&okFirst);
    const long long last = span.mid(dash + 1).toLongLong(&okLast);
    if (dash < 0 || !okFirst || !okLast || last < first)
        return std::nullopt;
    return last - first + 1;
}

// The quoted name in a PostgreSQL message ('… in column "pes_nome" of …'), empty when none.
QString quotedName(const QString &message)
{
    const qsizetype open = message.indexOf(u'"');
    const qsizetype close = open < 0 ? -1 : message.indexOf(u'"', open + 1);
    return close < 0 ? QString() : message.mid(open + 1, close - open - 1);
}

struct Change {
    const Field *field;
    QVariant mine;
    QVariant loaded;
};


// Why the back end refused a save of these changes, in the user's words.
QString refusalCause(const HttpResponse &response, const QList<Change> &changes)
{
    QStringList columns;
    for (const Change &c : changes)
        columns << c.field->FieldName();
    return RefusalCause(response, columns, WriteKind::Save);
}

QString notSavedText(const QString &cause)
{
    return QStringLiteral("A alteração não foi gravada: ") + cause + u'.';
}

enum class Patched { Rows, NoRow, Failed, Lost };

// Sends the changes with one PATCH filtered by filter and tells whether a row changed; a failure
// has been shown when the result is Failed. Lost: the answer was lost after the request may have
// reached the server (nothing shown; `lostDetail` says how), so nobody knows yet.
Patched patchChanges(const QString &Table, const QString &filter, const QList<Change> &changes, QString &lostDetail)
{
    QStringList members;
    for (const Change &c : changes) {
        members << text::jsonQuoted(c.field->FieldName()) + QStringLiteral(": ")
                + (c.mine.isValid() ? text::jsonQuoted(c.field->TextOf(c.mine)) : QStringLiteral("null"));
    }
    const QString body = QStringLiteral("{ ") + members.join(QStringLiteral(" , ")) + QStringLiteral(" }");
    HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/rest/v1/")) + Table + u'?' + filter);
    request.AddHeader(QStringLiteral("Prefer"), QStringLiteral("return=minimal, count=exact"))
        .AddBody(body, QStringLiteral("application/json"));
    ResponsePtr response;
    try {
        response = backend::execute(request, HttpMethod::Patch);
    } catch (const ConnectionFailure &) {
        ShowMsg(ConnectionFailure::userText(), 0, 0);
        return Patched::Failed;
    } catch (const HttpError &e) {
        if (e.mayHaveReachedServer()) {
            lostDetail = e.message();
            return Patched::Lost;
        }
        ShowMsg(notSavedText(QStringLiteral("a comunicação com o servidor falhou")) + QStringLiteral("\r\r")
                    + e.message(),
                0, 0);
        return Patched::Failed;
    }
    const int status = response->StatusCode();
    if (answerLost(status)) {
        lostDetail = QStringLiteral("um servidor intermediário respondeu %1 no lugar do servidor").arg(status);
        return Patched::Lost;
    }
    if (status < 200 || status > 299) {
        ShowMsg(notSavedText(refusalCause(*response, changes)) + QStringLiteral("\r\r(Retorno ") + QString::number(status)
                    + u')',
                0, 0);
        return Patched::Failed;
    }
    // The hosted service always says how many rows changed; an answer that does not cannot be
    // taken as a save.
    const std::optional<long long> rows = changedRows(*response);
    if (!rows) {
        ShowMsg(notSavedText(QStringLiteral("a resposta do servidor não diz se o registro foi alterado"))
                    + QStringLiteral("\r\r(Retorno ") + QString::number(status) + u')',
                0, 0);
        return Patched::Failed;
    }
    return *rows > 0 ? Patched::Rows : Patched::NoRow;
}

} // namespace

bool UpdateRestRecord(MemTable &DataSet, const QString &Table, qint64 Id)
{
    // The fields the user changed since the record was loaded, and the values they had then.
    QList<Change> changes;
    for (int i = 0; i < DataSet.FieldCount(); ++i) {
        const Field &field = DataSet.Fields(i);
        const QVariant mine = field.Value();
        const QVariant loaded = field.OldValue();
        if (!sameValue(mine, loaded))
            changes.append({&field, mine, loaded});
    }
    if (changes.isEmpty())
        return false;

    // The row changes only if those fields still hold the values loaded: another user's change
    // made meanwhile is never overwritten unseen.
    const QString byId = QStringLiteral("id=eq.") + QString::number(Id);
    // An empty text is a value ("col=eq."), not null ("col=is.null").
    QString filter = byId;
    for (const Change &c : changes) {
        filter += u'&' + FilterValue(c.field->FieldName())
            + (c.loaded.isValid() ? QStringLiteral("=eq.") + FilterValue(c.field->TextOf(c.loaded))
                                  : QStringLiteral("=is.null"));
    }
    QString lostDetail;
    const Patched patched = patchChanges(Table, filter, changes, lostDetail);
    switch (patched) {
    case Patched::Rows:
        DataSet.AcceptRecord();
        return true;
    case Patched::Failed:
        return false;
    case Patched::NoRow:
    case Patched::Lost:
        break;
    }

    // No row changed, or nobody knows: the row is gone, hidden now, holds the user's values
    // already, or someone changed it. Its stored values tell.
    const QString gone = notSavedText(QStringLiteral("o registro não existe mais no servidor ou não está mais acessível"));
    MemTable stored;
    QString why;
    if (!ReadRestRows(stored, Table, byId, QStringLiteral("*"), why)) {
        if (patched == Patched::Lost)
            ShowMsg(QStringLiteral("Não se sabe se a alteração foi gravada: a resposta do servidor se perdeu (%1) e não "
                                   "foi possível perguntar ao servidor (%2).\r\rO registro continua em edição. Ao "
                                   "gravar de novo, o programa confere o que o servidor tem e não grava por cima da "
                                   "alteração de outro usuário.")
                        .arg(lostDetail, why),
                    0, 0);
        else
            ShowMsg(notSavedText(QStringLiteral("não foi possível verificar o registro no servidor (%1)").arg(why)), 0, 0);
        return false;
    }
    if (stored.RecordCount() == 0) {
        ShowMsg(gone, 0, 0);
        return false;
    }
    // The row already holds what the user typed (a save whose answer was lost, or another user
    // made the same change): that is a save, and the record takes the stored row.
    const bool sameAsMine = std::all_of(changes.cbegin(), changes.cend(), [&stored](const Change &c) {
        const Field *now = stored.FindField(c.field->FieldName());
        return now && sameValue(c.mine, now->Value());
    });
    if (sameAsMine) {
        for (int i = 0; i < DataSet.FieldCount(); ++i) {
            Field &field = DataSet.Fields(i);
            if (const Field *now = stored.FindField(field.FieldName()))
                field.setValueAsStored(now->Value());
        }
        DataSet.AcceptRecord();
        return true;
    }
    // A lost answer, and the row as the user loaded it: this save was not made.
    const bool asLoaded = std::all_of(changes.cbegin(), changes.cend(), [&stored](const Change &c) {
        const Field *now = stored.FindField(c.field->FieldName());
        return now && sameValue(c.loaded, now->Value());
    });
    if (patched == Patched::Lost && asLoaded) {
        ShowMsg(notSavedText(QStringLiteral("a resposta do servidor se perdeu (%1), e o registro continua como "
                                            "estava no servidor; grave de novo")
                                 .arg(lostDetail)),
                0, 0);
        return false;
    }
    QStringList lines;
    for (const Change &c : changes) {
        const Field *now = stored.FindField(c.field->FieldName());
        lines << c.field->FieldName() + QStringLiteral(": no servidor ")
                + (now ? shownValue(*c.field, now->Value()) : QStringLiteral("(vazio)")) + QStringLiteral(", o seu ")
                + shownValue(*c.field, c.mine);
    }
    const QString question =
        QStringLiteral("Outro usuário alterou este registro depois que você o abriu; nada foi gravado.\r\r")
        + lines.join(u'\r')
        + QStringLiteral("\r\rSobrescrever: grava os seus valores por cima dos do servidor.\r"
                         "Usar do servidor: descarta as suas alterações deste registro.\r"
                         "Cancelar: continua editando.");
    switch (ShowMsgYesNoCancel(question, QStringLiteral("Conflito de gravação"), QStringLiteral("Sobrescrever"),
                               QStringLiteral("Usar do servidor"))) {
    case mrYes:
        switch (patchChanges(Table, byId, changes, lostDetail)) {
        case Patched::Rows:
            // The row holds the stored values with the user's changes over them: so does the
            // record, or it would show, and later check against, what the row no longer holds.
            for (int i = 0; i < DataSet.FieldCount(); ++i) {
                Field &field = DataSet.Fields(i);
                const bool changed = std::any_of(changes.cbegin(), changes.cend(),
                                                 [&field](const Change &c) { return c.field == &field; });
                if (const Field *now = stored.FindField(field.FieldName()); now && !changed)
                    field.setValueAsStored(now->Value());
            }
            DataSet.AcceptRecord();
            return true;
        case Patched::NoRow:
            ShowMsg(gone, 0, 0);
            return false;
        case Patched::Lost:
            ShowMsg(QStringLiteral("Não se sabe se a alteração foi gravada: a resposta do servidor se perdeu (%1).\r\r"
                                   "O registro continua em edição; ao gravar de novo, o programa confere o que o "
                                   "servidor tem.")
                        .arg(lostDetail),
                    0, 0);
            return false;
        case Patched::Failed:
            return false;
        }
        return false;
    case mrNo: {
        // The record takes the stored row, which becomes its as-loaded values.
        DataSet.Cancel();
        DataSet.Edit();
        for (int i = 0; i < DataSet.FieldCount(); ++i) {
            Field &field = DataSet.Fields(i);
            if (const Field *now = stored.FindField(field.FieldName()))
                field.setValueAsStored(now->Value());
        }
        DataSet.Post();
        DataSet.AcceptRecord();
        return false;
    }
    default:
        return false;
    }
}

// Why the back end refused a write that sent these columns, in the user's words.
QString RefusalCause(const HttpResponse &response, const QStringList &sentColumns, WriteKind kind)
{
    const auto sent = [&sentColumns](QStringView column) { return sentColumns.contains(column); };
    JsonDocument document;
    document.parse(QByteArrayView(response.utf8Body()));
    const JsonValue root = document.root();
    const QString code = root.member(std::string_view("code")).text();
    const QString message = root.member(std::string_view("message")).text();
    const int status = response.StatusCode();
    if (code == u"23514") {
        // The database checks the whole row: a value stored earlier under older rules refuses a
        // save that did not touch it, and the user has to know which one to correct.
        if (message.contains(u"pes_cpf"))
            return sent(u"pes_cpf") ? QStringLiteral("o CPF não é válido")
                                              : QStringLiteral("o CPF gravado no servidor é inválido; corrija-o antes de gravar");
        if (message.contains(u"pes_nome"))
            return sent(u"pes_nome") ? QStringLiteral("o nome não pode ficar em branco")
                                               : QStringLiteral("o nome gravado no servidor está em branco; preencha-o antes de gravar");
        return QStringLiteral("um valor não atende às regras do banco de dados");
    }
    if (code == u"23502") {
        const QString column = quotedName(message);
        return column.isEmpty() ? QStringLiteral("um campo obrigatório ficou vazio")
                                : QStringLiteral("o campo %1 é obrigatório").arg(column);
    }
    if (code == u"23505")
        return message.contains(u"pes_cpf") ? QStringLiteral("este CPF já está cadastrado para outra pessoa")
                                             : QStringLiteral("já existe outro registro com o mesmo valor");
    if (code == u"23503")
        return QStringLiteral("outros registros dependem deste");
    if (code == u"22001")
        return QStringLiteral("um texto é mais longo do que o campo permite");
    if (code.startsWith(u"22"))
        return QStringLiteral("um valor não tem o formato que o campo exige");
    if (code == u"42501" || status == 403)
        return kind == WriteKind::Save ? QStringLiteral("você não tem permissão para alterar este registro")
                                       : QStringLiteral("você não tem permissão para isso");
    if (status == 401)
        return QStringLiteral("a sessão não é mais válida (acesso expirado ou recusado)");
    if (code == u"PGRST204" || code == u"42703")
        return QStringLiteral("o servidor não conhece um dos campos enviados");
    if (status == 404)
        return QStringLiteral("o servidor não conhece a tabela");
    if (status == 429)
        return QStringLiteral("o servidor recebeu pedidos demais; tente de novo em instantes");
    if (status >= 500)
        return QStringLiteral("o servidor está com problemas; tente de novo mais tarde");
    return kind == WriteKind::Save ? QStringLiteral("o servidor recusou a alteração")
                                   : QStringLiteral("o servidor recusou o pedido");
}
