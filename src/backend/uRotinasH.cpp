#include "uRotinasH.h"

#include "memtable.h"
#include "plaindialog.h"
#include "requests.h"
#include "text.h"
#include "unDmRodidad.h"
#include "unMsg.h"

#include <QScopeGuard>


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

// The body text of a value: a text as it is, a number in plain decimal, a flag as true/false.
QString bodyText(const Field &field)
{
    return field.AsString();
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

void OpenRestTable(MemTable &DataSet, const QString &Table, const QString &Filter, const QString &Columns)
{
    DataSet.DisableControls();
    auto resume = qScopeGuard([&DataSet] { DataSet.EnableControls(); });

    HttpRequest request = backend::newRequest(backend::restUrl(Table, Filter, Columns));
    request.Adapters(&DataSet);
    try {
        backend::execute(request, HttpMethod::Get);
    } catch (const ConnectionFailure &) {
        // The views come back before the message, and the table keeps its records.
        resume.dismiss();
        DataSet.EnableControls();
        ShowMessage(ConnectionFailure::userText());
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

    TDmRodidad &dm = *DmRodidad;
    const JsonValue root = dm.ReadJson(*response);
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
    if (response->StatusCode() == 400) {
        ShowMsg(failureMessage(*response), 0, 0);
        return {};
    }
    const JsonValue value = dm.JSONObject.find(Column);
    if (value) {
        dm.JSONValue = value;
        return value.text();
    }
    ShowMsg(failureMessage(*response), 0, 0);
    return {};
}

bool UpdateRestRecord(MemTable &DataSet, const QString &Table, int Id)
{
    // The row as the back end stores it now, in a table of this call's own.
    MemTable stored;
    OpenRestTable(stored, Table, QStringLiteral("id=eq.") + QString::number(Id), QStringLiteral("*"));

    QStringList members;
    for (int i = 0; i < DataSet.FieldCount(); ++i) {
        const Field &field = DataSet.Fields(i);
        const QVariant local = field.Value();
        if (!local.isValid())
            continue; // a null is never sent
        const Field &current = stored.FieldByName(field.FieldName());
        if (sameValue(local, current.Value()))
            continue;
        members << text::jsonQuoted(field.FieldName()) + QStringLiteral(": ") + text::jsonQuoted(bodyText(field));
    }
    if (members.isEmpty())
        return false;

    const QString body = QStringLiteral("{ ") + members.join(QStringLiteral(" , ")) + QStringLiteral(" }");
    HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/rest/v1/")) + Table
                                              + QStringLiteral("?id=eq.") + QString::number(Id));
    request.AddHeader(QStringLiteral("Prefer"), QStringLiteral("return=minimal"))
        .AddBody(body, QStringLiteral("application/json"));
    try {
        const ResponsePtr response = backend::execute(request, HttpMethod::Patch);
        return response->StatusCode() == 204;
    } catch (const ConnectionFailure &) {
        ShowMsg(ConnectionFailure::userText(), 0, 0);
        return false;
    }
}
