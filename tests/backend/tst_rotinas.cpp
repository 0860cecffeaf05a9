/*
 * Tests the REST routines that read and write the back end's tables: opening a table, reading one
 * field, and updating, inserting and deleting a record. Each test runs against a local TestServer
 * that answers with queued canned responses and records every request it receives, so a test
 * checks both the target, headers and body sent and what the routine did with the answer. init()
 * builds a new ClientFixture per test and cleanup() drops it. Dialogs are recorded through
 * DialogTestHook: tests compare their routine and text with shownDialogs() and choose the next
 * answer with setNextAnswer(). Most tests pair a _data() table of inputs and expected results with
 * one test body.
 */
#include "clientfixture.h"
#include "dialogtesthook.h"
#include "memtable.h"
#include "restwrites.h"
#include "unMsg.h"
#include "uRotinasH.h"
#include "unDmRodidad.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// The exact message the routines show when no connection can be made; tests compare whole dialog
// lines against it.
const QString kConnectionFailure = QStringLiteral("Erro ao enviar dados: Uma conexão com o servidor não pôde ser estabelecida.");
// What DmRodidad->erro holds after an answer that yields no usable row, as in the "no row" and
// "not JSON" rows of getRestFieldValue.
const QString kJsonInvalid = QStringLiteral("Não foi possível verificar o retorno do servidor (JSON inválido)");
// Port 1 on the local machine; every test that switches to this address expects the
// connection-failure message.
const QString kClosedPort = QStringLiteral("http://127.0.0.1:1");

// Only status and body are set here; tests that need Content-Range add it to the returned value
// themselves.
CannedResponse answer(int status, const QByteArray &body)
{
    CannedResponse r;
    r.status = status;
    r.body = body;
    return r;
}

} // namespace

// Lets QFETCH carry a CannedResponse, and QList<CannedResponse>, through the _data() tables.
Q_DECLARE_METATYPE(CannedResponse)

class TestRotinas : public QObject {
    Q_OBJECT
    std::unique_ptr<ClientFixture> fixture;
    // Points into the current fixture, so it is valid only between init() and the following
    // cleanup().
    TestServer *server = nullptr;

private slots:
    void init()
    {
        fixture = std::make_unique<ClientFixture>();
        server = &fixture->server;
    }
    void cleanup() { fixture.reset(); }

    void openRestTableAddress_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("no filter, nobody signed in") << QString() << QString()
                                                     << QByteArray("/rest/v1/pessoa?select=id,pes_nome") << QByteArray();
        // Without a filter, select is the only query item; with one, the filter comes first and
        // select follows after '&'. No token means an empty Authorization header is expected.
        QTest::newRow("filter, token held") << QStringLiteral("id=eq.5") << QStringLiteral("tok")
                                            << QByteArray("/rest/v1/pessoa?id=eq.5&select=id,pes_nome") << QByteArray("Bearer tok");
    }
    void openRestTableAddress()
    {
        QFETCH(QString, filter);
        QFETCH(QString, token);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, authorization);
        // The token on the session object is what the routine turns into the Authorization header.
        DmRodidad->access_token = token;
        server->enqueue(answer(200, R"([{"id":5,"pes_nome":"Ana"},{"id":6,"pes_nome":"Bia"}])"));
        MemTable table;

        OpenRestTable(table, QStringLiteral("pessoa"), filter, QStringLiteral("id,pes_nome"));

        const RecordedRequest r = server->last();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.target, target);
        QCOMPARE(r.header("apikey"), QByteArray("anon-key"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        QCOMPARE(r.header("Authorization"), authorization);
        // After loading, both rows are present, the table is at record 1 and its views are enabled
        // again.
        QCOMPARE(table.RecordCount(), 2);
        QCOMPARE(table.RecNo(), 1);
        QVERIFY(!table.ControlsDisabled());
        QCOMPARE(DmRodidad->LResponse->StatusCode(), 200);
    }

    // An error body that is a single JSON object is loaded as one record whose fields are the
    // object's keys; no dialog is recorded, so only LResponse's status tells it from data.
    void openRestTableLoadsAnErrorAnswerSilently()
    {
        server->enqueue(answer(401, R"({"code":"PGRST301","details":null,"hint":null,"message":"JWT expired"})"));
        MemTable table;
        OpenRestTable(table, QStringLiteral("pessoa"), {}, QStringLiteral("*"));
        QCOMPARE(table.RecordCount(), 1);
        QCOMPARE(table.FieldByName(QStringLiteral("message")).AsString(), QStringLiteral("JWT expired"));
        QCOMPARE(DmRodidad->LResponse->StatusCode(), 401);
        QVERIFY(DialogTestHook::shown().isEmpty());
    }

    void openRestTableFailures()
    {
        MemTable table;
        table.LoadFromJson(R"([{"id":1},{"id":2}])");
        // LResponse is preset to a known pointer so the test can prove a failed request does not
        // replace it.
        const ResponsePtr before = std::make_shared<HttpResponse>(200, "[]", "application/json");
        DmRodidad->LResponse = before;
        int resumedBeforeMessage = -1;
        // Records how many dialogs existed when the table last announced a data change; that shows
        // whether the views were resumed before or after the message.
        connect(&table, &MemTable::dataSetChanged, this, [&] { resumedBeforeMessage = int(DialogTestHook::shown().size()); });

        // No connection: the plain message dialog; rows, last response and views as before.
        fixture->setBaseUrl(kClosedPort);
        OpenRestTable(table, QStringLiteral("cidade"), {}, QStringLiteral("*"));
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowMessage:") + kConnectionFailure});
        // 0 means the views were resumed before the connection message was shown.
        QCOMPARE(resumedBeforeMessage, 0);
        QCOMPARE(table.RecordCount(), 2);
        QCOMPARE(DmRodidad->LResponse, before);
        QVERIFY(!table.ControlsDisabled());

        // Any other failure passes on, after the views are resumed.
        fixture->setBaseUrl(server->baseUrl());
        // A read limit of one second against a default answer delayed 2500 ms makes the request
        // time out, and OpenRestTable lets that NetworkError out to the caller.
        HttpRequest::defaultLimits().readTimeout = std::chrono::seconds(1);
        server->setDefault({200, "[]", "application/json", {}, 2500});
        QVERIFY_THROWS_EXCEPTION(NetworkError, OpenRestTable(table, QStringLiteral("cidade"), {}, QStringLiteral("*")));
        // Even when the failure escapes, the views are enabled again and the rows loaded earlier
        // are kept.
        QVERIFY(!table.ControlsDisabled());
        QCOMPARE(table.RecordCount(), 2);
    }

    void getRestFieldValue_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("shown"); // the ShowMsg text, empty when nothing is shown
        QTest::addColumn<QString>("erro");

        // Each value comes back as its JSON text, so false, null and numbers are returned as the
        // strings "false", "null" and "7".
        QTest::newRow("text") << 200 << QByteArray(R"([{"ten_nome":"Acme"}])") << QStringLiteral("ten_nome") << QStringLiteral("Acme") << QString() << QString();
        QTest::newRow("false") << 200 << QByteArray(R"([{"usr_ativo":false}])") << QStringLiteral("usr_ativo") << QStringLiteral("false") << QString() << QString();
        QTest::newRow("null") << 200 << QByteArray(R"([{"id_tenant":null}])") << QStringLiteral("id_tenant") << QStringLiteral("null") << QString() << QString();
        // Only the first row is read: with ids 7 and 8 the result is "7".
        QTest::newRow("number, first row only") << 200 << QByteArray(R"([{"id_tenant":7},{"id_tenant":8}])") << QStringLiteral("id_tenant") << QStringLiteral("7") << QString() << QString();
        // A dotted column name reaches into a nested object: "t.id" on {"t":{"id":3}} gives "3".
        QTest::newRow("dotted path") << 200 << QByteArray(R"([{"t":{"id":3}}])") << QStringLiteral("t.id") << QStringLiteral("3") << QString() << QString();
        // The dialog text is the status, a blank, a carriage return and the raw body, here "200
        // \r[]"; erro is set as well.
        QTest::newRow("no row") << 200 << QByteArray("[]") << QStringLiteral("usr_ativo") << QString() << QStringLiteral("200 \r[]") << kJsonInvalid;
        // A 400 answer gives no value even though its row holds the column, and it shows the same
        // status-and-body dialog but leaves erro empty.
        QTest::newRow("400 even with the column") << 400 << QByteArray(R"([{"usr_ativo":true}])") << QStringLiteral("usr_ativo") << QString()
                                                  << QStringLiteral("400 \r[{\"usr_ativo\":true}]") << QString();
        // An "error" member that is an object makes its message both the dialog and erro; a plain
        // string under "error" (next row) is treated as ordinary data.
        QTest::newRow("error object") << 200 << QByteArray(R"([{"error":{"message":"sem acesso"},"usr_ativo":true}])") << QStringLiteral("usr_ativo")
                                      << QString() << QStringLiteral("sem acesso") << QStringLiteral("sem acesso");
        QTest::newRow("error text is no error answer") << 200 << QByteArray(R"([{"error":"x","usr_ativo":true}])") << QStringLiteral("usr_ativo")
                                                       << QStringLiteral("true") << QString() << QString();
        // A missing column shows the status-and-body dialog but, unlike an empty array, leaves
        // erro empty.
        QTest::newRow("column missing") << 200 << QByteArray(R"([{"a":1}])") << QStringLiteral("b") << QString()
                                        << QStringLiteral("200 \r[{\"a\":1}]") << QString();
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>") << QStringLiteral("a") << QString()
                                  << QStringLiteral("502 \r<html>Bad gateway</html>") << kJsonInvalid;
    }
    void getRestFieldValue()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, column);
        QFETCH(QString, result);
        QFETCH(QString, shown);
        QFETCH(QString, erro);
        server->enqueue(answer(status, body));
        // The routine reads into the session's shared scratch table, so that table's state
        // afterwards is part of what is checked.
        MemTable &scratch = *DmRodidad->FDMemTable1;

        // The filter arrives already encoded ("%20") and must reach the server unchanged.
        QCOMPARE(GetRestFieldValue(scratch, QStringLiteral("usuario"), column, QStringLiteral("id_auth_users=eq.u%201")), result);

        // select= is appended with the column name exactly as given, so the dotted row asks for
        // select=t.id.
        QCOMPARE(server->last().target, QByteArray("/rest/v1/usuario?id_auth_users=eq.u%201&select=") + column.toUtf8());
        QCOMPARE(shownDialogs(), shown.isEmpty() ? QStringList() : QStringList{QStringLiteral("ShowMsg:") + shown});
        if (!shown.isEmpty())
            QCOMPARE(DialogTestHook::shown().first().kind, 0);
        QCOMPARE(DmRodidad->erro, erro);
        // The scratch table stays active only for a body that is a non-empty JSON array; the 400
        // row's body is one, so the table is active there although no value is returned.
        QVERIFY(scratch.Active() == (body.startsWith('[') && body != "[]"));
    }

    // For a body that is an object rather than an array, erro names some other cause than
    // kJsonInvalid and no JSON object is kept on the session.
    void getRestFieldValueWithoutAnArrayNamesTheConversion()
    {
        server->enqueue(answer(401, R"({"code":"PGRST301","message":"JWT expired"})"));
        QCOMPARE(GetRestFieldValue(*DmRodidad->FDMemTable1, QStringLiteral("tenant"), QStringLiteral("ten_nome"), QStringLiteral("id=eq.1")), QString());
        QVERIFY(!DmRodidad->erro.isEmpty());
        QVERIFY(DmRodidad->erro != kJsonInvalid);
        QVERIFY(!DmRodidad->JSONObject);
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowMsg:401 \r{\"code\":\"PGRST301\",\"message\":\"JWT expired\"}")});
    }

    void getRestFieldValueConnectionFailure()
    {
        // A first successful read leaves JSONValue at "1"; erro is then planted and the dialogs
        // cleared, so the failed read can be shown to change neither.
        server->enqueue(answer(200, R"([{"a":1}])"));
        GetRestFieldValue(*DmRodidad->FDMemTable1, QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("id=eq.1"));
        DmRodidad->erro = QStringLiteral("earlier");
        DialogTestHook::clear();

        fixture->setBaseUrl(kClosedPort);
        QCOMPARE(GetRestFieldValue(*DmRodidad->FDMemTable1, QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("id=eq.1")), QString());
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowMsg:") + kConnectionFailure});
        QCOMPARE(DmRodidad->erro, QStringLiteral("earlier"));
        // A failed connection leaves erro and the last parsed value as they were, and shows only
        // the connection message.
        QCOMPARE(DmRodidad->JSONValue.text(), QStringLiteral("1")); // the views still show the earlier reading
    }

    // The save sends only what the user changed since the load, conditional on the as-loaded
    // values of those fields, and tells success by the rows the answer says changed.
    void updateRestRecord_data()
    {
        QTest::addColumn<QByteArray>("loaded"); // the row as it was loaded
        QTest::addColumn<QStringList>("typed"); // field=value typed into the record; "field=" clears it
        QTest::addColumn<QByteArray>("range");  // Content-Range of the answer to the PATCH
        QTest::addColumn<QByteArray>("target"); // of the PATCH; empty: nothing is sent
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("result");

        // The date field is never typed, so no row expects it in the filter or the body.
        const QByteArray row = R"([{"id":5,"pes_nome":"Ana","pes_cpf":"123","pes_data_cadastro":"2024-01-02"}])";
        // The filter pins id and the as-loaded name, so the PATCH changes no row if the stored
        // name is no longer the one loaded; Content-Range 0-0/1 reports one row changed.
        QTest::newRow("one field changed") << row << QStringList{u"pes_nome=Ana Maria"_qs} << QByteArray("0-0/1")
                                           << QByteArray("/rest/v1/pessoa?id=eq.5&pes_nome=eq.Ana")
                                           << QByteArray(R"({ "pes_nome": "Ana Maria" })") << true;
        QTest::newRow("without count") << row << QStringList{u"pes_nome=Eva"_qs} << QByteArray("0-0/*")
                                       << QByteArray("/rest/v1/pessoa?id=eq.5&pes_nome=eq.Ana")
                                       << QByteArray(R"({ "pes_nome": "Eva" })") << true;
        // The loaded name becomes Z%C3%A9%20%26%20Ana%3D1%2B2%20%25: é as its two UTF-8 bytes,
        // blanks as %20, and &, =, + and % escaped. In the body, quotes and the backslash are
        // escaped as in JSON, and fields are joined by " , ".
        QTest::newRow("filter values encoded, body escaped")
            << QByteArray(R"([{"id":5,"pes_nome":"Zé & Ana=1+2 %","pes_cpf":"123"}])")
            << QStringList{u"pes_nome=Ana \"Zé\" \\ Lima"_qs, u"pes_cpf=999"_qs} << QByteArray("0-0/1")
            << QByteArray("/rest/v1/pessoa?id=eq.5&pes_nome=eq.Z%C3%A9%20%26%20Ana%3D1%2B2%20%25&pes_cpf=eq.123")
            << QByteArray("{ \"pes_nome\": \"Ana \\\"Zé\\\" \\\\ Lima\" , \"pes_cpf\": \"999\" }") << true;
        // A value loaded as null is matched with is.null, since eq. cannot match a null.
        QTest::newRow("loaded null") << QByteArray(R"([{"id":5,"pes_nome":"Ana","pes_cpf":null}])")
                                     << QStringList{u"pes_cpf=529.982.247-25"_qs} << QByteArray("0-0/1")
                                     << QByteArray("/rest/v1/pessoa?id=eq.5&pes_cpf=is.null")
                                     << QByteArray(R"({ "pes_cpf": "529.982.247-25" })") << true;
        // A field typed empty is sent as JSON null, while the filter still pins its as-loaded
        // value 123.
        QTest::newRow("cleared field sent as null") << row << QStringList{u"pes_cpf="_qs} << QByteArray("0-0/1")
                                                    << QByteArray("/rest/v1/pessoa?id=eq.5&pes_cpf=eq.123")
                                                    << QByteArray(R"({ "pes_cpf": null })") << true;
        // Typing the loaded value back leaves no change, so nothing is sent and the routine
        // returns false.
        QTest::newRow("typed back") << row << QStringList{u"pes_nome=Bia"_qs, u"pes_nome=Ana"_qs} << QByteArray("0-0/1")
                                    << QByteArray() << QByteArray() << false;
        // Comparison is case-sensitive: "ana" differs from the loaded "Ana" and is sent.
        QTest::newRow("letter case counts") << row << QStringList{u"pes_nome=ana"_qs} << QByteArray("0-0/1")
                                            << QByteArray("/rest/v1/pessoa?id=eq.5&pes_nome=eq.Ana")
                                            << QByteArray(R"({ "pes_nome": "ana" })") << true;
    }
    void updateRestRecord()
    {
        QFETCH(QByteArray, loaded);
        QFETCH(QStringList, typed);
        QFETCH(QByteArray, range);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(bool, result);

        MemTable persons;
        persons.LoadFromJson(loaded);
        persons.Edit();
        // section(u'=', 1) keeps everything after the first '=', so "pes_cpf=" sets an empty
        // string and values may themselves contain '='.
        for (const QString &t : typed)
            persons.FieldByName(t.section(u'=', 0, 0)).setValue(t.section(u'=', 1));
        // The changed-row count is read from this header of a 204 answer with an empty body.
        CannedResponse patched = answer(204, {});
        patched.headers = {{"Content-Range", range}};
        server->enqueue(patched);

        // The id given here, 5, becomes the id=eq.5 item at the head of the filter.
        QCOMPARE(UpdateRestRecord(persons, QStringLiteral("pessoa"), 5), result);

        QCOMPARE(server->requestCount(), target.isEmpty() ? 0 : 1);
        if (!target.isEmpty()) {
            const RecordedRequest &patch = server->last();
            QCOMPARE(patch.method, QByteArray("PATCH"));
            QCOMPARE(patch.target, target);
            QCOMPARE(patch.header("Prefer"), QByteArray("return=minimal, count=exact"));
            QCOMPARE(patch.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(patch.body, body);
            QVERIFY(QJsonDocument::fromJson(patch.body).isObject()); // what the back end reads back
            // Saved: what was sent is now the record's as-loaded state.
            QVERIFY(!persons.RecordModified());
        }
        // The caller posts: still editing.
        QCOMPARE(persons.state(), MemTable::State::Edit);
        QVERIFY(DialogTestHook::shown().isEmpty());
    }

    void updateRestRecordWritesNumbersAndFlagsPlainly()
    {
        // Declaring the fields before loading makes the JSON values arrive as a float and a flag
        // rather than text.
        MemTable t;
        t.AddField(QStringLiteral("id"), FieldType::Integer);
        t.AddField(QStringLiteral("peso"), FieldType::Float);
        t.AddField(QStringLiteral("ativo"), FieldType::Boolean);
        t.Open();
        t.LoadFromJson(R"([{"id":5,"peso":1.25,"ativo":false}])");
        t.Edit();
        t.FieldByName(QStringLiteral("peso")).setValue(1234.5);
        t.FieldByName(QStringLiteral("ativo")).setValue(true);
        CannedResponse patched = answer(204, {});
        patched.headers = {{"Content-Range", "0-0/*"}};
        server->enqueue(patched);
        QVERIFY(UpdateRestRecord(t, QStringLiteral("x"), 5));
        QCOMPARE(server->last().target, QByteArray("/rest/v1/x?id=eq.5&peso=eq.1.25&ativo=eq.false"));
        // The filter uses the loaded values' plain text, 1.25 and false, while the typed values
        // still go in the body as quoted strings.
        QCOMPARE(server->last().body, QByteArray(R"({ "peso": "1234.5" , "ativo": "true" })"));
    }

    // A save that changes no row re-reads the row and asks; each answer has its effect.
    void updateRestRecordConflict_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("nameAfter"); // the record's pes_nome afterwards
        QTest::addColumn<QString>("cpfAfter");
        QTest::addColumn<bool>("modified"); // still holds unsaved edits

        // The fields the user left alone take the stored values, which the row keeps.
        QTest::newRow("overwrite") << mrYes << true << u"Ana Lima"_qs << u"222"_qs << false;
        // Taking the stored values returns false, shows the server's name and CPF, and leaves edit
        // mode with nothing modified.
        QTest::newRow("take the stored values") << mrNo << false << u"Ana Souza"_qs << u"222"_qs << false;
        // Cancelling keeps the typed name, the loaded CPF and the unsaved edit.
        QTest::newRow("go on editing") << mrCancel << false << u"Ana Lima"_qs << u"123"_qs << true;
    }
    void updateRestRecordConflict()
    {
        QFETCH(int, answer);
        QFETCH(bool, result);
        QFETCH(QString, nameAfter);
        QFETCH(QString, cpfAfter);
        QFETCH(bool, modified);

        MemTable persons;
        // With an index on pes_nome the edited record may sort elsewhere; the checks below read
        // the current record, so the routine has to stay on row id 5.
        persons.setIndexFieldName(QStringLiteral("pes_nome"));
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana","pes_cpf":"123"},{"id":6,"pes_nome":"Bia","pes_cpf":"456"}])");
        persons.Edit();
        persons.FieldByName(QStringLiteral("pes_nome")).setValue(QStringLiteral("Ana Lima"));

        CannedResponse none = ::answer(204, {});
        none.headers = {{"Content-Range", "*/0"}};
        CannedResponse one = ::answer(204, {});
        one.headers = {{"Content-Range", "0-0/1"}};
        server->enqueue(none);
        server->enqueue(::answer(200, R"([{"id":5,"pes_nome":"Ana Souza","pes_cpf":"222"}])"));
        server->enqueue(one);
        // The queued answer is what the one conflict dialog returns.
        DialogTestHook::setNextAnswer(answer);

        QCOMPARE(UpdateRestRecord(persons, QStringLiteral("pessoa"), 5), result);

        const QList<DialogTestHook::Shown> shown = DialogTestHook::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].routine, u"ShowMsgYesNoCancel"_qs);
        // The dialog names each conflicting field with the server's value first and then the
        // user's.
        QVERIFY2(shown[0].text.contains(u"pes_nome: no servidor \"Ana Souza\", o seu \"Ana Lima\""_qs),
                 qPrintable(shown[0].text));
        const QList<RecordedRequest> requests = server->requests();
        // The re-read asks for the whole row by id.
        QCOMPARE(requests[1].target, QByteArray("/rest/v1/pessoa?id=eq.5&select=*"));
        if (answer == mrYes) {
            QCOMPARE(requests.size(), 3);
            // The overwrite PATCH filters on id alone, without the as-loaded values, and sends
            // only the field the user changed.
            QCOMPARE(requests[2].target, QByteArray("/rest/v1/pessoa?id=eq.5"));
            QCOMPARE(requests[2].body, QByteArray(R"({ "pes_nome": "Ana Lima" })"));
        } else {
            QCOMPARE(requests.size(), 2);
        }
        QCOMPARE(persons.FieldByName(QStringLiteral("pes_nome")).AsString(), nameAfter);
        QCOMPARE(persons.FieldByName(QStringLiteral("pes_cpf")).AsString(), cpfAfter);
        QCOMPARE(persons.RecordModified(), modified);
        // Only taking the stored values leaves edit mode; after an overwrite the record stays in
        // Edit, because the caller posts.
        QCOMPARE(persons.state(), answer == mrNo ? MemTable::State::Browse : MemTable::State::Edit);
    }

    // No row changed, but the row holds what the user typed: a save whose answer was lost, or two
    // users making the same edit. Saved, without a question; anything else is a conflict.
    void updateRestRecordAlreadyStored_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("saved");
        // The stored CPF 222 differs from the loaded 123, but the user did not type a CPF, so only
        // the name is compared.
        QTest::newRow("the same name; another field changed meanwhile") << QStringList{u"pes_nome=Ana Lima"_qs}
            << QByteArray(R"([{"id":5,"pes_nome":"Ana Lima","pes_cpf":"222"}])") << true;
        // A field the user emptied matches a stored null.
        QTest::newRow("cleared, stored as null") << QStringList{u"pes_cpf="_qs}
            << QByteArray(R"([{"id":5,"pes_nome":"Ana","pes_cpf":null}])") << true;
        // "Ana lima" against the typed "Ana Lima" is a conflict, because the comparison is
        // case-sensitive.
        QTest::newRow("letter case differs") << QStringList{u"pes_nome=Ana Lima"_qs}
            << QByteArray(R"([{"id":5,"pes_nome":"Ana lima","pes_cpf":"123"}])") << false;
        // Every typed field must match: the name does, but the typed CPF 999 meets a stored 123.
        QTest::newRow("one of two fields differs") << QStringList{u"pes_nome=Ana Lima"_qs, u"pes_cpf=999"_qs}
            << QByteArray(R"([{"id":5,"pes_nome":"Ana Lima","pes_cpf":"123"}])") << false;
    }
    void updateRestRecordAlreadyStored()
    {
        QFETCH(QStringList, typed);
        QFETCH(QByteArray, stored);
        QFETCH(bool, saved);
        MemTable persons;
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana","pes_cpf":"123"}])");
        persons.Edit();
        for (const QString &t : typed)
            persons.FieldByName(t.section(u'=', 0, 0)).setValue(t.section(u'=', 1));
        CannedResponse none = ::answer(204, {});
        none.headers = {{"Content-Range", "*/0"}};
        server->enqueue(none);
        server->enqueue(::answer(200, stored));
        // Cancel is queued so that a conflict dialog returns at once and leaves the record
        // modified.
        DialogTestHook::setNextAnswer(mrCancel);

        QCOMPARE(UpdateRestRecord(persons, QStringLiteral("pessoa"), 5), saved);

        // Both rows of the table send exactly the PATCH and the re-read; a match sends no further
        // PATCH.
        QCOMPARE(server->requestCount(), 2);
        QCOMPARE(DialogTestHook::shown().size(), saved ? 0 : 1);
        QCOMPARE(persons.RecordModified(), !saved);
        if (saved) {
            // The record shows the stored row, as loaded.
            const QJsonObject row = QJsonDocument::fromJson(stored).array().first().toObject();
            QCOMPARE(persons.FieldByName(u"pes_cpf"_qs).AsString(), row.value(u"pes_cpf"_qs).toString());
            QCOMPARE(persons.FieldByName(u"pes_nome"_qs).AsString(), row.value(u"pes_nome"_qs).toString());
        }
    }

    // Refusals and failures end in one Portuguese message naming the cause; nothing is taken as saved.
    void updateRestRecordFailures_data()
    {
        QTest::addColumn<QList<CannedResponse>>("answers");
        QTest::addColumn<QString>("message");

        // Builds an error body shaped like PostgREST's, with the code and message under test.
        const auto refusal = [](int status, const QByteArray &code, const QByteArray &message) {
            return answer(status, R"({"code":")" + code + R"(","details":null,"hint":null,"message":")" + message + R"("})");
        };
        // The required field in the message is the column quoted in the database's text.
        QTest::newRow("not null") << QList{refusal(400, "23502", R"(null value in column \"pes_nome\" of relation \"pessoa\" violates not-null constraint)")}
                                  << u"A alteração não foi gravada: o campo pes_nome é obrigatório.\r\r(Retorno 400)"_qs;
        QTest::newRow("duplicate CPF") << QList{refusal(409, "23505", R"(duplicate key value violates unique constraint \"pessoa_id_tenant_pes_cpf_key\")")}
                                       << u"A alteração não foi gravada: este CPF já está cadastrado para outra pessoa.\r\r(Retorno 409)"_qs;
        QTest::newRow("expired token") << QList{refusal(401, "PGRST303", "JWT expired")}
                                       << u"A alteração não foi gravada: a sessão não é mais válida (acesso expirado ou recusado).\r\r(Retorno 401)"_qs;
        // A gateway's page says nothing of the save: the row read back does.
        QTest::newRow("gateway page, row as loaded")
            << QList{answer(502, "<html>Bad gateway</html>"), answer(200, R"([{"id":5,"pes_nome":"Ana","pes_cpf":null}])")}
            << u"A alteração não foi gravada: a resposta do servidor se perdeu (um servidor intermediário respondeu 502 no "
               "lugar do servidor), e o registro continua como estava no servidor; grave de novo."_qs;
        // When the re-read also fails, the message says the outcome is unknown, names both
        // statuses and says the record stays in edit.
        QTest::newRow("gateway page, row not readable")
            << QList{answer(502, "<html>Bad gateway</html>"), answer(503, "{}")}
            << u"Não se sabe se a alteração foi gravada: a resposta do servidor se perdeu (um servidor intermediário "
               "respondeu 502 no lugar do servidor) e não foi possível perguntar ao servidor (o servidor respondeu 503)."
               "\r\rO registro continua em edição. Ao gravar de novo, o programa confere o que o servidor tem e não "
               "grava por cima da alteração de outro usuário."_qs;
        // This row queues a single answer that carries no Content-Range header.
        QTest::newRow("no Content-Range") << QList{answer(204, {})}
                                          << u"A alteração não foi gravada: a resposta do servidor não diz se o registro foi alterado.\r\r(Retorno 204)"_qs;
        // A 204 reporting no changed row, followed by an empty re-read, is taken to mean the row
        // no longer exists or can no longer be reached.
        QTest::newRow("row gone") << QList{answer(204, {}), answer(200, "[]")}
                                  << u"A alteração não foi gravada: o registro não existe mais no servidor ou não está mais acessível."_qs;
    }
    void updateRestRecordFailures()
    {
        QFETCH(QList<CannedResponse>, answers);
        QFETCH(QString, message);
        MemTable persons;
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana","pes_cpf":null}])");
        persons.Edit();
        persons.FieldByName(QStringLiteral("pes_nome")).setValue(QStringLiteral("Bia"));
        if (!QTest::currentDataTag() || QByteArray(QTest::currentDataTag()) != "no Content-Range")
            answers.first().headers = {{"Content-Range", "*/0"}};
        for (const CannedResponse &a : answers)
            server->enqueue(a);

        QCOMPARE(UpdateRestRecord(persons, QStringLiteral("pessoa"), 5), false);
        QCOMPARE(shownDialogs(), QStringList{u"ShowMsg:"_qs + message});
        // A refused or unknown save keeps the user's edit and edit mode, so the user can save
        // again.
        QVERIFY(persons.RecordModified());
        QCOMPARE(persons.state(), MemTable::State::Edit);
    }

    // A check refusal names the value to correct: the one sent, or one stored earlier under older
    // rules that the database refuses with any change of the row.
    void checkRefusalNamesTheValue_data()
    {
        QTest::addColumn<QString>("changed"); // the one field the save sends
        QTest::addColumn<QByteArray>("constraint");
        QTest::addColumn<QString>("cause");
        // The cause depends on both the constraint and whether its field was sent: the CPF check
        // while only the name was sent blames the CPF already stored.
        QTest::newRow("CPF sent") << u"pes_cpf"_qs << QByteArray("pessoa_pes_cpf_check") << u"o CPF não é válido"_qs;
        QTest::newRow("name sent, stored CPF refused")
            << u"pes_nome"_qs << QByteArray("pessoa_pes_cpf_check")
            << u"o CPF gravado no servidor é inválido; corrija-o antes de gravar"_qs;
        QTest::newRow("name sent") << u"pes_nome"_qs << QByteArray("pessoa_pes_nome_check")
                                   << u"o nome não pode ficar em branco"_qs;
        QTest::newRow("CPF sent, stored name refused")
            << u"pes_cpf"_qs << QByteArray("pessoa_pes_nome_check")
            << u"o nome gravado no servidor está em branco; preencha-o antes de gravar"_qs;
    }
    void checkRefusalNamesTheValue()
    {
        QFETCH(QString, changed);
        QFETCH(QByteArray, constraint);
        QFETCH(QString, cause);
        MemTable persons;
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana","pes_cpf":"222"}])");
        persons.Edit();
        persons.FieldByName(changed).setValue(changed == u"pes_cpf" ? u"529.982.247-25"_qs : u"Bia"_qs);
        // The body quotes the constraint name inside the message, the way the routine looks for
        // it.
        server->enqueue(answer(400, "{\"code\":\"23514\",\"details\":null,\"hint\":null,\"message\":"
                                    "\"new row for relation \\\"pessoa\\\" violates check constraint \\\""
                                        + constraint + "\\\"\"}"));
        QCOMPARE(UpdateRestRecord(persons, QStringLiteral("pessoa"), 5), false);
        // The cause is placed between the fixed opening and the status line "(Retorno 400)".
        QCOMPARE(shownDialogs(), QStringList{u"ShowMsg:A alteração não foi gravada: "_qs + cause + u".\r\r(Retorno 400)"_qs});
        QCOMPARE(persons.state(), MemTable::State::Edit);
    }

    // A new person refused by the back end: the cause in the user's words, the record kept as typed.
    void insertRestRecordRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("cause");
        // Each row pairs a status and code with the cause the user is shown.
        QTest::newRow("name longer than the column") << 400 << QByteArray("22001")
                                                     << QByteArray("value too long for type character varying(150)")
                                                     << u"um texto é mais longo do que o campo permite"_qs;
        QTest::newRow("date out of range") << 400 << QByteArray("22008") << QByteArray("date/time field value out of range")
                                           << u"um valor não tem o formato que o campo exige"_qs;
        QTest::newRow("another organisation") << 403 << QByteArray("42501")
                                              << QByteArray("new row violates row-level security policy for table pessoa")
                                              << u"você não tem permissão para isso"_qs;
    }
    void insertRestRecordRefused()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, message);
        QFETCH(QString, cause);
        MemTable persons;
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana","pes_cpf":null}])");
        persons.Append();
        // Every row types 151 characters; the record must still hold all of them after the
        // refusal.
        persons.FieldByName(QStringLiteral("pes_nome")).setValue(QString(151, u'A'));
        server->enqueue(answer(status, R"({"code":")" + code + R"(","details":null,"hint":null,"message":")" + message + R"("})"));
        // A new LostAnswers means no earlier try of this record is pending.
        LostAnswers lost;
        // The arguments are the fields sent, the columns read back, the key column and the state
        // kept between tries; a refusal returns NotStored.
        QCOMPARE(InsertRestRecord(persons, QStringLiteral("pessoa"), {QStringLiteral("pes_nome"), QStringLiteral("pes_cpf")},
                                  QStringLiteral("id,pes_nome,pes_cpf"), QStringLiteral("pes_chave_inclusao"), lost),
                 Insertion::NotStored);
        QCOMPARE(shownDialogs(), QStringList{u"ShowMsg:A pessoa não foi incluída: "_qs + cause + u".\r\r(Retorno "_qs
                                             + QString::number(status) + u')'});
        // A refused insert stays in Insert mode, keeping what was typed.
        QCOMPARE(persons.state(), MemTable::State::Insert);
        QCOMPARE(persons.FieldByName(QStringLiteral("pes_nome")).AsString(), QString(151, u'A'));
    }

    // An insert whose outcome an answer does not tell (a gateway's page, a refusal that a repeat
    // meets): the row with the record's key is read, and decides. The key stays the same for
    // every try of the record.
    void insertRestRecordAsksByKey_data()
    {
        QTest::addColumn<QList<CannedResponse>>("answers");
        QTest::addColumn<int>("outcome"); // Insertion
        QTest::addColumn<QByteArrayList>("methods");
        QTest::addColumn<QString>("message"); // the start of the one message shown, or none
        const CannedResponse row = answer(200, R"([{"id":7,"pes_nome":"Bia","pes_cpf":"529.982.247-25"}])");
        const CannedResponse none = answer(200, "[]");
        const auto duplicate = [](const QByteArray &constraint) {
            return answer(409, "{\"code\":\"23505\",\"details\":null,\"hint\":null,\"message\":\"duplicate key value "
                                   "violates unique constraint \\\"" + constraint + "\\\"\"}");
        };
        // A gateway page says nothing of the insert; the read by key finds the row, so one POST
        // and one GET suffice.
        QTest::newRow("gateway 502, stored") << QList{answer(502, "<html>Bad gateway</html>"), row} << int(Insertion::Stored)
                                             << QByteArrayList{"POST", "GET"} << QString();
        // An empty read means the first try did not land; the POST is sent again with the same key
        // and its 201 decides.
        QTest::newRow("gateway 504, not stored: sent again")
            << QList{answer(504, "<html>Gateway Time-out</html>"), none, answer(201, R"([{"id":7,"pes_nome":"Bia"}])")}
            << int(Insertion::Stored) << QByteArrayList{"POST", "GET", "POST"} << QString();
        // When the question itself is refused, the outcome is Unknown and no second POST is sent.
        QTest::newRow("gateway, and the question refused") << QList{answer(502, "<html/>"), answer(503, "{}")}
                                                           << int(Insertion::Unknown) << QByteArrayList{"POST", "GET"}
                                                           << u"Não se sabe se a pessoa foi incluída"_qs;
        // Even with both reads empty the result is Unknown rather than NotStored, and no third
        // POST is sent.
        QTest::newRow("both tries lost, not stored when asked")
            << QList{answer(502, "<html/>"), none, answer(504, "<html/>"), none} << int(Insertion::Unknown)
            << QByteArrayList{"POST", "GET", "POST", "GET"}
            << u"Não se sabe se a pessoa foi incluída: as respostas do servidor às duas tentativas se perderam"_qs;
        // A duplicate on the key's own constraint means an earlier try landed; the row found by
        // key is taken.
        QTest::newRow("a repeat meets its key") << QList{duplicate("pessoa_pes_chave_inclusao_key"), row}
                                                << int(Insertion::Stored) << QByteArrayList{"POST", "GET"} << QString();
        // A duplicate CPF also leads to a read by key; finding the row there means this record's
        // earlier try stored it.
        QTest::newRow("a repeat meets the CPF it stored") << QList{duplicate("pessoa_id_tenant_pes_cpf_key"), row}
                                                          << int(Insertion::Stored) << QByteArrayList{"POST", "GET"} << QString();
        // A duplicate CPF with no row under this record's key is another person's CPF: NotStored,
        // with that cause shown.
        QTest::newRow("another person's CPF") << QList{duplicate("pessoa_id_tenant_pes_cpf_key"), none}
                                              << int(Insertion::NotStored) << QByteArrayList{"POST", "GET"}
                                              << u"A pessoa não foi incluída: este CPF já está cadastrado para outra pessoa."_qs;
        // A 201 whose representation is empty still leads to a read by key, which supplies id 7.
        QTest::newRow("stored, no row in the answer") << QList{answer(201, "[]"), row} << int(Insertion::Stored)
                                                      << QByteArrayList{"POST", "GET"} << QString();
    }
    void insertRestRecordAsksByKey()
    {
        QFETCH(QList<CannedResponse>, answers);
        QFETCH(int, outcome);
        QFETCH(QByteArrayList, methods);
        QFETCH(QString, message);
        MemTable persons;
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana","pes_cpf":null}])");
        persons.Append();
        persons.FieldByName(QStringLiteral("pes_nome")).setValue(u"Bia"_qs);
        persons.FieldByName(QStringLiteral("pes_cpf")).setValue(u"529.982.247-25"_qs);
        for (const CannedResponse &a : answers)
            server->enqueue(a);
        LostAnswers lost;

        QCOMPARE(int(InsertRestRecord(persons, u"pessoa"_qs, {u"pes_nome"_qs, u"pes_cpf"_qs}, u"id,pes_nome,pes_cpf"_qs,
                                      u"pes_chave_inclusao"_qs, lost)),
                 outcome);

        // Each request's method is collected; each POST's key is taken from its body, and each GET
        // must filter on the key of the first POST.
        QByteArrayList sent;
        QByteArrayList keys;
        for (const RecordedRequest &r : server->requests()) {
            sent << r.method;
            if (r.method == "POST")
                keys << QJsonDocument::fromJson(r.body).object().value(u"pes_chave_inclusao"_qs).toString().toUtf8();
            else
                QVERIFY2(r.target.startsWith(QByteArray("/rest/v1/pessoa?pes_chave_inclusao=eq." + keys.value(0) + "&select=")),
                         r.target.constData());
        }
        QCOMPARE(sent, methods);
        QVERIFY(!keys.first().isEmpty());
        // The first key's count equals the list's size only if every POST sent the same key.
        QCOMPARE(keys.count(keys.first()), keys.size()); // one key for every try
        const QStringList dialogs = shownDialogs();
        QCOMPARE(dialogs.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QVERIFY2(dialogs.first().startsWith(u"ShowMsg:"_qs + message), qPrintable(dialogs.first()));
        if (outcome == int(Insertion::Stored)) {
            QCOMPARE(persons.state(), MemTable::State::Browse);
            QCOMPARE(persons.FieldByName(u"id"_qs).AsString(), u"7"_qs);
            QVERIFY(lost.insertKey.isEmpty()); // the next record gets a key of its own
        } else {
            QCOMPARE(persons.state(), MemTable::State::Insert);
            // insertUnsure is set only when the outcome is Unknown, so a NotStored refusal leaves
            // nothing pending for the next try.
            QCOMPARE(lost.insertUnsure, outcome == int(Insertion::Unknown));
        }
    }

    // The try before this one lost its answer; this one asks first. Found stored, the person is
    // not sent again; what the user typed since stays as an edit of the stored row. So too when
    // the earlier try lands only after the question (it was still on its way) and this try meets
    // its key: the user's later values are not dropped unseen.
    void insertRestRecordEarlierTryStored_data()
    {
        QTest::addColumn<QList<CannedResponse>>("answers");
        const CannedResponse row = answer(200, R"([{"id":7,"pes_nome":"Bia","pes_cpf":null}])");
        // The question asked first finds the row, so no POST is sent at all.
        QTest::newRow("found when asked first") << QList{row};
        // The first read is empty, the POST then meets its own key because the earlier try landed
        // in between, and a second read by key finds the row: three requests.
        QTest::newRow("stored after the question, the repeat meets its key")
            << QList{answer(200, "[]"),
                     answer(409, "{\"code\":\"23505\",\"details\":\"Key (pes_chave_inclusao)=(0b5f8c4e-2f61-4d7a-9a77-3c1de8f0a111) "
                                 "already exists.\",\"hint\":null,\"message\":\"duplicate key value violates unique "
                                 "constraint \\\"pessoa_pes_chave_inclusao_key\\\"\"}"),
                     row};
    }
    void insertRestRecordEarlierTryStored()
    {
        QFETCH(QList<CannedResponse>, answers);
        MemTable persons;
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana","pes_cpf":null}])");
        persons.Append();
        persons.FieldByName(QStringLiteral("pes_nome")).setValue(u"Bianca"_qs);
        LostAnswers lost;
        // The key and flag of an earlier try whose answer was lost; every request here must use
        // that key.
        lost.insertKey = u"0b5f8c4e-2f61-4d7a-9a77-3c1de8f0a111"_qs;
        lost.insertUnsure = true;
        for (const CannedResponse &a : answers)
            server->enqueue(a);

        QCOMPARE(InsertRestRecord(persons, u"pessoa"_qs, {u"pes_nome"_qs, u"pes_cpf"_qs}, u"id,pes_nome,pes_cpf"_qs,
                                  u"pes_chave_inclusao"_qs, lost),
                 Insertion::Stored);
        // Equal counts mean no request beyond the queued answers: in the first row, not even a
        // POST.
        QCOMPARE(server->requestCount(), answers.size());
        QCOMPARE(server->last().target,
                 QByteArray("/rest/v1/pessoa?pes_chave_inclusao=eq.0b5f8c4e-2f61-4d7a-9a77-3c1de8f0a111&select=id,pes_nome,pes_cpf"));
        // Edit, not Browse: the stored row becomes the record's as-loaded state, and "Bianca",
        // typed since, is an edit over the stored "Bia".
        QCOMPARE(persons.state(), MemTable::State::Edit);
        QCOMPARE(persons.FieldByName(u"id"_qs).AsString(), u"7"_qs);
        QCOMPARE(persons.FieldByName(u"pes_nome"_qs).AsString(), u"Bianca"_qs);
        QCOMPARE(persons.FieldByName(u"pes_nome"_qs).OldValue().toString(), u"Bia"_qs);
        QCOMPARE(shownDialogs().size(), 1);
        QVERIFY2(shownDialogs().first().startsWith(u"ShowMsg:A pessoa já estava incluída"_qs), qPrintable(shownDialogs().first()));
        // Once the earlier try is found stored, nothing about it stays pending.
        QVERIFY(!lost.insertUnsure);
    }

    // Values a filter sends as they are stored: percent-encoded, a blank as %20 and a plus as
    // %2B (a plus would be read as a blank), nothing quoted (PostgREST reads eq. literally).
    void filterValueEncoding_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded");
        // An empty value encodes to an empty string.
        QTest::newRow("empty") << QString() << QString();
        // Every blank becomes %20, including leading, trailing and doubled ones.
        QTest::newRow("blanks") << u" a  b "_qs << u"%20a%20%20b%20"_qs;
        QTest::newRow("plus") << u"a+b"_qs << u"a%2Bb"_qs;
        QTest::newRow("percent") << u"100%"_qs << u"100%25"_qs;
        QTest::newRow("quotes") << u"\"a\" 'b'"_qs << u"%22a%22%20%27b%27"_qs;
        // Commas and parentheses are escaped as well, so a value shaped like an in.() list reaches
        // the server as plain text.
        QTest::newRow("commas and parentheses") << u"in.(a,b)"_qs << u"in.%28a%2Cb%29"_qs;
        QTest::newRow("ampersand, hash, equals") << u"a&b#c=d"_qs << u"a%26b%23c%3Dd"_qs;
        // Each accented letter becomes its two UTF-8 bytes.
        QTest::newRow("accents") << u"Ção"_qs << u"%C3%87%C3%A3o"_qs;
    }
    void filterValueEncoding()
    {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QCOMPARE(FilterValue(value), encoded);
    }

    // A removal whose answer a gateway lost is decided by the row read back, and only by an
    // answer that is a list of rows: a page that is none (a proxy's "200 OK" page) says nothing.
    void deleteRestRecordAsks_data()
    {
        QTest::addColumn<CannedResponse>("read");
        QTest::addColumn<int>("outcome"); // Removal
        // Whitespace around an empty array still counts as a list with no rows.
        QTest::newRow("gone") << answer(200, " [ ] ") << int(Removal::Removed);
        QTest::newRow("still there") << answer(200, R"([{"id":5}])") << int(Removal::NotRemoved);
        QTest::newRow("a page that is no list") << answer(200, "<html><body>OK</body></html>") << int(Removal::Unknown);
        // A list that is not valid JSON decides nothing.
        QTest::newRow("a list cut short") << answer(200, R"([{"id":5},)") << int(Removal::Unknown);
        QTest::newRow("an object") << answer(200, R"({"message":"ok"})") << int(Removal::Unknown);
        QTest::newRow("refused") << answer(503, "{}") << int(Removal::Unknown);
    }
    void deleteRestRecordAsks()
    {
        QFETCH(CannedResponse, read);
        QFETCH(int, outcome);
        MemTable persons;
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana","pes_cpf":null}])");
        // The first answer, to the removal itself, is a gateway page; the second is the read-back.
        server->enqueue(answer(502, "<html>Bad gateway</html>"));
        server->enqueue(read);
        LostAnswers lost;
        QCOMPARE(int(DeleteRestRecord(persons, u"pessoa"_qs, lost)), outcome);
        QCOMPARE(server->requestCount(), 2);
        // The read-back filters on the record's id and asks only for the id.
        QCOMPARE(server->last().target, QByteArray("/rest/v1/pessoa?id=eq.5&select=id"));
        // Still there, it may yet go (the removal may still be on its way): a later try that
        // finds it gone says it removed.
        QCOMPARE(lost.removals.contains(u"5"_qs), outcome != int(Removal::Removed));
    }

    // A failed connection on update shows only the connection message, returns false and keeps the
    // user's edit.
    void updateRestRecordConnectionFailure()
    {
        MemTable persons;
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana"}])");
        persons.Edit();
        persons.FieldByName(QStringLiteral("pes_nome")).setValue(QStringLiteral("Bia"));
        fixture->setBaseUrl(kClosedPort);
        QCOMPARE(UpdateRestRecord(persons, QStringLiteral("pessoa"), 5), false);
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowMsg:") + kConnectionFailure});
        QVERIFY(persons.RecordModified());
    }
};

// QTEST_MAIN builds the application object and runs every private slot above in order.
QTEST_MAIN(TestRotinas)
#include "tst_rotinas.moc"
