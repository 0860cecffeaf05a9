#include "clientfixture.h"
#include "dialogtesthook.h"
#include "memtable.h"
#include "uRotinasH.h"
#include "unDmRodidad.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const QString kConnectionFailure = QStringLiteral("Erro ao enviar dados: Uma conexão com o servidor não pôde ser estabelecida.");
const QString kJsonInvalid = QStringLiteral("Não foi possível verificar o retorno do servidor (JSON inválido)");
const QString kClosedPort = QStringLiteral("http://127.0.0.1:1");

CannedResponse answer(int status, const QByteArray &body)
{
    CannedResponse r;
    r.status = status;
    r.body = body;
    return r;
}

} // namespace

class TestRotinas : public QObject {
    Q_OBJECT
    std::unique_ptr<ClientFixture> fixture;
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
        QTest::newRow("filter, token held") << QStringLiteral("id=eq.5") << QStringLiteral("tok")
                                            << QByteArray("/rest/v1/pessoa?id=eq.5&select=id,pes_nome") << QByteArray("Bearer tok");
    }
    void openRestTableAddress()
    {
        QFETCH(QString, filter);
        QFETCH(QString, token);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, authorization);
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
        QCOMPARE(table.RecordCount(), 2);
        QCOMPARE(table.RecNo(), 1);
        QVERIFY(!table.ControlsDisabled());
        QCOMPARE(DmRodidad->LResponse->StatusCode(), 200);
    }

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
        const ResponsePtr before = std::make_shared<HttpResponse>(200, "[]", "application/json");
        DmRodidad->LResponse = before;
        int resumedBeforeMessage = -1;
        connect(&table, &MemTable::dataSetChanged, this, [&] { resumedBeforeMessage = int(DialogTestHook::shown().size()); });

        // No connection: the plain message dialog; rows, last response and views as before.
        fixture->setBaseUrl(kClosedPort);
        OpenRestTable(table, QStringLiteral("cidade"), {}, QStringLiteral("*"));
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowMessage:") + kConnectionFailure});
        QCOMPARE(resumedBeforeMessage, 0);
        QCOMPARE(table.RecordCount(), 2);
        QCOMPARE(DmRodidad->LResponse, before);
        QVERIFY(!table.ControlsDisabled());

        // Any other failure passes on, after the views are resumed.
        fixture->setBaseUrl(server->baseUrl());
        HttpRequest::defaultLimits().readTimeout = std::chrono::seconds(1);
        server->setDefault({200, "[]", "application/json", {}, 2500});
        QVERIFY_THROWS_EXCEPTION(NetworkError, OpenRestTable(table, QStringLiteral("cidade"), {}, QStringLiteral("*")));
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

        QTest::newRow("text") << 200 << QByteArray(R"([{"ten_nome":"Acme"}])") << QStringLiteral("ten_nome") << QStringLiteral("Acme") << QString() << QString();
        QTest::newRow("false") << 200 << QByteArray(R"([{"usr_ativo":false}])") << QStringLiteral("usr_ativo") << QStringLiteral("false") << QString() << QString();
        QTest::newRow("null") << 200 << QByteArray(R"([{"id_tenant":null}])") << QStringLiteral("id_tenant") << QStringLiteral("null") << QString() << QString();
        QTest::newRow("number, first row only") << 200 << QByteArray(R"([{"id_tenant":7},{"id_tenant":8}])") << QStringLiteral("id_tenant") << QStringLiteral("7") << QString() << QString();
        QTest::newRow("dotted path") << 200 << QByteArray(R"([{"t":{"id":3}}])") << QStringLiteral("t.id") << QStringLiteral("3") << QString() << QString();
        QTest::newRow("no row") << 200 << QByteArray("[]") << QStringLiteral("usr_ativo") << QString() << QStringLiteral("200 \r[]") << kJsonInvalid;
        QTest::newRow("400 even with the column") << 400 << QByteArray(R"([{"usr_ativo":true}])") << QStringLiteral("usr_ativo") << QString()
                                                  << QStringLiteral("400 \r[{\"usr_ativo\":true}]") << QString();
        QTest::newRow("error object") << 200 << QByteArray(R"([{"error":{"message":"sem acesso"},"usr_ativo":true}])") << QStringLiteral("usr_ativo")
                                      << QString() << QStringLiteral("sem acesso") << QStringLiteral("sem acesso");
        QTest::newRow("error text is no error answer") << 200 << QByteArray(R"([{"error":"x","usr_ativo":true}])") << QStringLiteral("usr_ativo")
                                                       << QStringLiteral("true") << QString() << QString();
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
        MemTable &scratch = *DmRodidad->FDMemTable1;

        QCOMPARE(GetRestFieldValue(scratch, QStringLiteral("usuario"), column, QStringLiteral("id_auth_users=eq.u%201")), result);

        QCOMPARE(server->last().target, QByteArray("/rest/v1/usuario?id_auth_users=eq.u%201&select=") + column.toUtf8());
        QCOMPARE(shownDialogs(), shown.isEmpty() ? QStringList() : QStringList{QStringLiteral("ShowMsg:") + shown});
        if (!shown.isEmpty())
            QCOMPARE(DialogTestHook::shown().first().kind, 0);
        QCOMPARE(DmRodidad->erro, erro);
        QVERIFY(scratch.Active() == (body.startsWith('[') && body != "[]"));
    }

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
        server->enqueue(answer(200, R"([{"a":1}])"));
        GetRestFieldValue(*DmRodidad->FDMemTable1, QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("id=eq.1"));
        DmRodidad->erro = QStringLiteral("earlier");
        DialogTestHook::clear();

        fixture->setBaseUrl(kClosedPort);
        QCOMPARE(GetRestFieldValue(*DmRodidad->FDMemTable1, QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("id=eq.1")), QString());
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowMsg:") + kConnectionFailure});
        QCOMPARE(DmRodidad->erro, QStringLiteral("earlier"));
        QCOMPARE(DmRodidad->JSONValue.text(), QStringLiteral("1")); // the views still show the earlier reading
    }

    void updateRestRecord_data()
    {
        QTest::addColumn<QByteArray>("stored");    // the row as the back end has it
        QTest::addColumn<QStringList>("typed");    // field=value typed into the record; "field=" clears it
        QTest::addColumn<int>("patchStatus");
        QTest::addColumn<QByteArray>("body");      // empty: no PATCH is sent
        QTest::addColumn<bool>("result");

        const QByteArray row = R"([{"id":5,"pes_nome":"Ana","pes_cpf":"123","pes_data_cadastro":"2024-01-02"}])";
        QTest::newRow("one field changed") << row << QStringList{QStringLiteral("pes_nome=Ana Maria")} << 204
                                           << QByteArray(R"({ "pes_nome": "Ana Maria" })") << true;
        QTest::newRow("two fields, quotes and backslashes escaped")
            << row << QStringList{QStringLiteral("pes_nome=Ana \"Zé\" \\ Lima"), QStringLiteral("pes_cpf=999")} << 204
            << QByteArray("{ \"pes_nome\": \"Ana \\\"Zé\\\" \\\\ Lima\" , \"pes_cpf\": \"999\" }") << true;
        QTest::newRow("typed back") << row << QStringList{QStringLiteral("pes_nome=Bia"), QStringLiteral("pes_nome=Ana")} << 204
                                    << QByteArray() << false;
        QTest::newRow("letter case counts") << row << QStringList{QStringLiteral("pes_nome=ana")} << 204
                                            << QByteArray(R"({ "pes_nome": "ana" })") << true;
        QTest::newRow("a cleared field is never sent") << row << QStringList{QStringLiteral("pes_cpf=")} << 204 << QByteArray() << false;
        QTest::newRow("stored null differs") << QByteArray(R"([{"id":5,"pes_nome":"Ana","pes_cpf":null,"pes_data_cadastro":"2024-01-02"}])")
                                             << QStringList() << 204 << QByteArray(R"({ "pes_cpf": "123" })") << true;
        QTest::newRow("200 is not saved") << row << QStringList{QStringLiteral("pes_nome=Eva")} << 200
                                          << QByteArray(R"({ "pes_nome": "Eva" })") << false;
    }
    void updateRestRecord()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, typed);
        QFETCH(int, patchStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, result);

        MemTable persons;
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana","pes_cpf":"123","pes_data_cadastro":"2024-01-02"}])");
        persons.Edit();
        for (const QString &t : typed)
            persons.FieldByName(t.section(u'=', 0, 0)).setValue(t.section(u'=', 1));
        server->enqueue(answer(200, stored));
        server->enqueue(answer(patchStatus, {}));

        QCOMPARE(UpdateRestRecord(persons, QStringLiteral("pessoa"), 5), result);

        const QList<RecordedRequest> requests = server->requests();
        QCOMPARE(requests.first().target, QByteArray("/rest/v1/pessoa?id=eq.5&select=*"));
        QCOMPARE(requests.size(), body.isEmpty() ? 1 : 2);
        if (!body.isEmpty()) {
            const RecordedRequest &patch = requests.last();
            QCOMPARE(patch.method, QByteArray("PATCH"));
            QCOMPARE(patch.target, QByteArray("/rest/v1/pessoa?id=eq.5"));
            QCOMPARE(patch.header("Prefer"), QByteArray("return=minimal"));
            QCOMPARE(patch.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(patch.header("apikey"), QByteArray("anon-key"));
            QCOMPARE(patch.body, body);
            QVERIFY(QJsonDocument::fromJson(patch.body).isObject()); // what the back end reads back
            QCOMPARE(DmRodidad->LResponse->StatusCode(), patchStatus);
        }
        // The record is left as it was: still editing, nothing posted.
        QCOMPARE(persons.state(), MemTable::State::Edit);
        QVERIFY(DialogTestHook::shown().isEmpty());
    }

    void updateRestRecordWritesNumbersAndFlagsPlainly()
    {
        MemTable t;
        t.AddField(QStringLiteral("id"), FieldType::Integer);
        t.AddField(QStringLiteral("peso"), FieldType::Float);
        t.AddField(QStringLiteral("ativo"), FieldType::Boolean);
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("id")).setValue(5);
        t.FieldByName(QStringLiteral("peso")).setValue(1234.5);
        t.FieldByName(QStringLiteral("ativo")).setValue(true);
        server->enqueue(answer(200, R"([{"id":5,"peso":1,"ativo":false}])"));
        server->enqueue(answer(204, {}));
        QVERIFY(UpdateRestRecord(t, QStringLiteral("x"), 5));
        QCOMPARE(server->last().body, QByteArray(R"({ "peso": "1234.5" , "ativo": "true" })"));
    }

    void updateRestRecordOfAMissingRowFails()
    {
        MemTable persons;
        persons.LoadFromJson(R"([{"id":9,"pes_nome":"Ana"}])");
        server->enqueue(answer(200, "[]"));
        try {
            UpdateRestRecord(persons, QStringLiteral("pessoa"), 9);
            QFAIL("no error");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Field 'id' not found"));
        }
        QCOMPARE(server->requestCount(), 1);
    }

    void updateRestRecordConnectionFailures()
    {
        MemTable persons;
        persons.LoadFromJson(R"([{"id":5,"pes_nome":"Ana"}])");
        persons.Edit();
        persons.FieldByName(QStringLiteral("pes_nome")).setValue(QStringLiteral("Bia"));

        // During the fetch: the table read shows it, then the empty stored row fails the comparison.
        fixture->setBaseUrl(kClosedPort);
        QVERIFY_THROWS_EXCEPTION(DataSetError, UpdateRestRecord(persons, QStringLiteral("pessoa"), 5));
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowMessage:") + kConnectionFailure});

        // During the PATCH: the server goes away after answering the fetch.
        DialogTestHook::clear();
        fixture->setBaseUrl(server->baseUrl());
        server->setHandler([this](const RecordedRequest &) {
            fixture->setBaseUrl(kClosedPort); // the client reads it only after this answer has arrived
            return answer(200, R"([{"id":5,"pes_nome":"Ana"}])");
        });
        QCOMPARE(UpdateRestRecord(persons, QStringLiteral("pessoa"), 5), false);
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowMsg:") + kConnectionFailure});
        QCOMPARE(server->requestCount(), 1);
    }
};

QTEST_MAIN(TestRotinas)
#include "tst_rotinas.moc"
