// The table read, the value look-up, the row change and the sign-in against servers that
// misbehave. Whatever the server does, the user sees one clear message, nothing hangs, a failed
// request leaves the last answer and the shown table as they were, and nothing is written.
#include "application.h"
#include "dialogtesthook.h"
#include "memtable.h"
#include "rawserver.h"
#include "settings.h"
#include "testserver.h"
#include "tlscert.h"
#include "uRotinasH.h"
#include "ui_unLogin.h"
#include "unDmRodidad.h"
#include "unLogin.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

const QByteArray kRows = R"([{"id":1,"pes_nome":"Ana"},{"id":2,"pes_nome":"Bia"}])";
const QString kJsonInvalid = QStringLiteral("Não foi possível verificar o retorno do servidor (JSON inválido)");

enum class Hostile {
    Endless,        // an answer that never ends
    DeflateBomb,    // a small compressed answer that expands far beyond the limit
    HugeLength,     // a Content-Length of ten gigabytes, and bytes to match
    CutMidJson,     // the connection closes halfway through the announced body
    CutMidChunk,    // a chunked answer that stops without its last chunk
    NeverAnswers,   // accepts the request and says nothing
    StallsMidBody,  // sends part of the body, then nothing
    Drips,          // one byte now and then, never quite stalling
    ClosesAtOnce,   // closes without a word
    Resets,         // reads the request, then resets the connection
    NotHttp,        // answers with something that is no HTTP
    RedirectLoop,   // redirects to itself for ever
    RedirectAway,   // redirects to another host, where the token must not go
};

QByteArray chunk(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// 64 MiB of JSON blanks after "[", compressed to a few dozen kilobytes.
const QByteArray &deflateBomb()
{
    static const QByteArray bomb = [] {
        QByteArray plain(64 * 1024 * 1024, ' ');
        plain[0] = '[';
        return qCompress(plain, 9).mid(4); // qCompress puts the length before the zlib stream
    }();
    return bomb;
}

RawServer::Script script(Hostile kind, int elsewherePort)
{
    return [kind, elsewherePort](RawServer::Connection &c) {
        if (c.readRequest().isEmpty())
            return;
        const QByteArray json = "Content-Type: application/json; charset=utf-8\r\n";
        switch (kind) {
        case Hostile::Endless: {
            c.send("HTTP/1.1 200 OK\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n" + chunk("["));
            const QByteArray rows = chunk(QByteArray("{\"id\":1,\"pes_nome\":\"Ana\"},").repeated(2000));
            while (!c.stopping() && c.send(rows)) {
            }
            return;
        }
        case Hostile::DeflateBomb:
            c.send("HTTP/1.1 200 OK\r\n" + json + "Content-Encoding: deflate\r\nContent-Length: "
                   + QByteArray::number(deflateBomb().size()) + "\r\n\r\n" + deflateBomb());
            c.waitForClose();
            return;
        case Hostile::HugeLength: {
            c.send("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 10000000000\r\n\r\n[");
            const QByteArray rows = QByteArray("{\"id\":1,\"pes_nome\":\"Ana\"},").repeated(2000);
            while (!c.stopping() && c.send(rows)) {
            }
            return;
        }
        case Hostile::CutMidJson:
            c.send("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 200\r\n\r\n" + "[{\"id\":1,\"pes_nome\":\"An");
            return;
        case Hostile::CutMidChunk:
            c.send("HTTP/1.1 200 OK\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n" + chunk("[{\"id\":1,"));
            return;
        case Hostile::NeverAnswers:
            c.waitForClose();
            return;
        case Hostile::StallsMidBody:
            c.send("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 100\r\n\r\n" + "[{\"id\":1,");
            c.waitForClose();
            return;
        case Hostile::Drips:
            c.send("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 100000\r\n\r\n[");
            while (!c.stopping() && c.send(" "))
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return;
        case Hostile::ClosesAtOnce:
            return;
        case Hostile::Resets:
            c.resetOnClose();
            return;
        case Hostile::NotHttp:
            c.send("SSH-2.0-OpenSSH_9.2\r\n\r\n");
            return;
        case Hostile::RedirectLoop:
            // The script closes the connection after its answer, and says so: a server that closed
            // without a word would race the client's next request on it, which a write then never
            // sends again.
            c.send("HTTP/1.1 302 Found\r\nLocation: /rest/v1/pessoa?select=*\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        case Hostile::RedirectAway:
            c.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: http://localhost:" + QByteArray::number(elsewherePort)
                   + "/rest/v1/pessoa?select=*\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
    };
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT
    std::unique_ptr<TDmRodidad> session;
    std::unique_ptr<TdfmLogin> login;
    QStringList errors; // what the application's error box would have shown
    const HttpLimits defaults = HttpRequest::defaultLimits();
    ResponsePtr before;

    void useBaseUrl(const QString &url)
    {
        Settings s;
        s.BackendBaseUrl = url;
        s.BackendApiKey = QStringLiteral("anon-key");
        Settings::setCurrent(s);
    }

    // Runs code the way a button's handler runs: an error that escapes reaches the application's
    // top-level handler. Fails the test when it takes longer than the limits allow.
    void asHandler(const std::function<void()> &code)
    {
        bool ran = false;
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, qApp, [&] {
            ran = true;
            code();
        });
        while (!ran)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QVERIFY2(clock.elapsed() < 15000, "the request did not end within its limits");
    }

    QStringList shownDialogs() const
    {
        QStringList out;
        for (const auto &s : DialogTestHook::shown())
            out << s.routine + u'|' + s.text;
        return out;
    }

private slots:
    void initTestCase()
    {
        Application::setErrorReporter([this](const QString &message) { errors << message; });
        deflateBomb(); // made before any server needs it, so that no answer waits for it
    }

    void init()
    {
        session = std::make_unique<TDmRodidad>();
        DmRodidad = session.get();
        before = std::make_shared<HttpResponse>(200, "[]", "application/json");
        DmRodidad->LResponse = before;
        DmRodidad->erro = QStringLiteral("earlier");
        login = std::make_unique<TdfmLogin>();
        DialogTestHook::enable();
        errors.clear();
        // Short limits, so that the cases that wait end quickly.
        HttpLimits &limits = HttpRequest::defaultLimits();
        limits.readTimeout = std::chrono::seconds(1);
        limits.totalTimeout = std::chrono::seconds(3);
        limits.maxBodyBytes = 1024 * 1024;
    }

    void cleanup()
    {
        DialogTestHook::disable();
        HttpRequest::defaultLimits() = defaults;
        login.reset();
        DmRodidad = nullptr;
        session.reset();
    }

    void failuresWithoutAnAnswer_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const QString overLimit = QStringLiteral("excede o limite de 1 MiB");
        const QString cutOff = QStringLiteral("chegou incompleta");
        QTest::newRow("endless answer") << int(Hostile::Endless) << overLimit;
        QTest::newRow("compressed answer expanding past the limit") << int(Hostile::DeflateBomb) << overLimit;
        QTest::newRow("Content-Length of ten gigabytes") << int(Hostile::HugeLength) << overLimit;
        QTest::newRow("cut off mid-JSON") << int(Hostile::CutMidJson) << cutOff;
        QTest::newRow("chunked answer cut off") << int(Hostile::CutMidChunk) << cutOff;
        QTest::newRow("accepts and never answers") << int(Hostile::NeverAnswers) << QStringLiteral("não respondeu em 1 segundos");
        QTest::newRow("stalls mid-body") << int(Hostile::StallsMidBody) << QStringLiteral("não respondeu em 1 segundos");
        QTest::newRow("drips a byte at a time") << int(Hostile::Drips) << QStringLiteral("não terminou em 3 segundos");
        QTest::newRow("closes without a word") << int(Hostile::ClosesAtOnce) << QStringLiteral("sem responder");
        QTest::newRow("resets the connection") << int(Hostile::Resets) << QStringLiteral("conexão com o servidor foi interrompida");
        QTest::newRow("answers something that is no HTTP") << int(Hostile::NotHttp) << QStringLiteral("não é uma resposta HTTP");
        QTest::newRow("redirect loop") << int(Hostile::RedirectLoop) << QStringLiteral("vezes demais");
        QTest::newRow("redirect to another host") << int(Hostile::RedirectAway) << QStringLiteral("outro endereço");
    }
    void failuresWithoutAnAnswer()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        RawServer elsewhere([](RawServer::Connection &c) { c.readRequest(); });
        RawServer server(script(Hostile(kind), elsewhere.port()));
        useBaseUrl(server.url());
        DmRodidad->access_token = QStringLiteral("secret-token");

        // The persons list: the error box, and the list as it was.
        MemTable persons;
        persons.LoadFromJson(kRows);
        persons.moveTo(1);
        asHandler([&] { OpenRestTable(persons, QStringLiteral("pessoa"), {}, QStringLiteral("id,pes_nome")); });
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(message), qPrintable(errors[0]));
        QCOMPARE(persons.RecordCount(), 2);
        QCOMPARE(persons.RecNo(), 2);
        QVERIFY(!persons.ControlsDisabled());
        QCOMPARE(DmRodidad->LResponse, before);
        QVERIFY(DialogTestHook::shown().isEmpty());

        // A value look-up: the error box; the session's reading untouched.
        errors.clear();
        asHandler([&] {
            GetRestFieldValue(*DmRodidad->FDMemTable1, QStringLiteral("usuario"), QStringLiteral("usr_ativo"),
                              QStringLiteral("id=eq.1"));
        });
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(message), qPrintable(errors[0]));
        QCOMPARE(DmRodidad->erro, QStringLiteral("earlier"));
        QCOMPARE(DmRodidad->LResponse, before);

        // Saving an edited person: the request may have reached the server, so the save asks
        // (the question fails the same way) and says nobody knows, naming the failure; the
        // record stays in editing.
        errors.clear();
        persons.Edit();
        persons.FieldByName(QStringLiteral("pes_nome")).setAsString(QStringLiteral("Zé"));
        asHandler([&] { UpdateRestRecord(persons, QStringLiteral("pessoa"), 2); });
        QCOMPARE(errors, QStringList());
        const auto saveShown = DialogTestHook::shown();
        QCOMPARE(saveShown.size(), 1);
        QVERIFY2(saveShown[0].text.startsWith(QStringLiteral("Não se sabe se a alteração foi gravada")) && saveShown[0].text.contains(message),
                 qPrintable(saveShown[0].text));
        DialogTestHook::clear();
        QCOMPARE(persons.state(), MemTable::State::Edit);
        QCOMPARE(persons.FieldByName(QStringLiteral("pes_nome")).AsString(), QStringLiteral("Zé"));

        // The sign-in: its own warning, the log left at its first line, the window open.
        errors.clear();
        login->ui().edt_user->setText(QStringLiteral("ana@x.com"));
        login->ui().edt_password->setText(QStringLiteral("123456"));
        login->btnLogarClick();
        QCOMPARE(errors, QStringList());
        const auto shown = DialogTestHook::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].routine, QStringLiteral("ShowWarning"));
        QVERIFY2(shown[0].text.contains(message), qPrintable(shown[0].text));
        QCOMPARE(login->ui().mmLogin->toPlainText(), QStringLiteral("Verificando..."));
        QVERIFY(login->result() != QDialog::Accepted);
        QCOMPARE(DmRodidad->LResponse, before);

        // The token never went elsewhere.
        QCOMPARE(elsewhere.connections(), 0);

        // Each of these happens after the request went: a write may have been made.
        try {
            HttpRequest write;
            write.Url(server.url() + QStringLiteral("/rest/v1/pessoa")).AddBody(QStringLiteral("{}"));
            write.Post();
            QFAIL("no failure");
        } catch (const HttpError &e) {
            QVERIFY2(e.mayHaveReachedServer(), qPrintable(e.message()));
        }
    }

    void answersThatAreNotWhatTheySay_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("rows");      // persons listed afterwards
        QTest::addColumn<QString>("name");  // the first person's name, and the looked-up value
        QTest::addColumn<QString>("shown"); // what the look-up shows ("" for nothing)
        const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
        QTest::newRow("invalid UTF-8 inside a name")
            << 200 << QByteArray("application/json; charset=utf-8") << QByteArray("[{\"id\":1,\"pes_nome\":\"Jo\xff\xfeo\"}]")
            << 1 << QStringLiteral("Jo\uFFFD\uFFFDo") << QString();
        QTest::newRow("a proxy's HTML page labelled as JSON")
            << 502 << QByteArray("application/json") << QByteArray("<html><body>Bad Gateway</body></html>") << 0
            << QString() << QStringLiteral("502 \r<html><body>Bad Gateway</body></html>");
        QTest::newRow("JSON labelled as Latin-1 HTML is read as Latin-1")
            << 200 << QByteArray("text/html; charset=iso-8859-1") << QByteArray("[{\"id\":1,\"pes_nome\":\"Jos\xc3\xa9\"}]")
            << 1 << QStringLiteral("Jos\u00c3\u00a9") << QString();
        QTest::newRow("a character set nobody knows is read as UTF-8")
            << 200 << QByteArray("application/json; charset=x-klingon") << QByteArray("[{\"id\":1,\"pes_nome\":\"Jos\xc3\xa9\"}]")
            << 1 << QStringLiteral("José") << QString();
        QTest::newRow("UTF-16 declared on UTF-8 bytes") << 200 << QByteArray("application/json; charset=utf-16")
                                                        << QByteArray(R"([{"id":1,"pes_nome":"Ana"}])") << 0 << QString()
                                                        << QStringLiteral("200 \r");
        QTest::newRow("nested a hundred thousand levels deep")
            << 200 << QByteArray("application/json") << deep << 0 << QString() << QString::fromLatin1("200 \r" + deep);
    }
    void answersThatAreNotWhatTheySay()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, rows);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        TestServer server;
        server.setDefault({status, body, contentType});
        useBaseUrl(server.baseUrl());

        // The list shows what the answer holds, read as the text its label says; an answer that
        // is no JSON leaves the list empty, and the read itself shows nothing.
        MemTable persons;
        persons.LoadFromJson(kRows);
        asHandler([&] { OpenRestTable(persons, QStringLiteral("pessoa"), {}, QStringLiteral("id,pes_nome")); });
        QCOMPARE(errors, QStringList());
        QVERIFY(DialogTestHook::shown().isEmpty());
        QCOMPARE(persons.RecordCount(), rows);
        QCOMPARE(DmRodidad->LResponse->StatusCode(), status);
        if (rows > 0)
            QCOMPARE(persons.FieldByName(QStringLiteral("pes_nome")).AsString(), name);

        // The look-up gives the value, or shows the status and the content as received.
        QString value;
        asHandler([&] {
            value = GetRestFieldValue(*DmRodidad->FDMemTable1, QStringLiteral("pessoa"), QStringLiteral("pes_nome"),
                                      QStringLiteral("id=eq.1"));
        });
        QCOMPARE(errors, QStringList());
        QCOMPARE(value, name);
        const auto dialogs = DialogTestHook::shown();
        if (shown.isEmpty()) {
            QVERIFY(dialogs.isEmpty());
        } else {
            QCOMPARE(dialogs.size(), 1);
            QVERIFY(dialogs[0].text.startsWith(shown));
            QCOMPARE(DmRodidad->erro, kJsonInvalid);
        }

        // A save answered so is no save: one PATCH, one message, the record still in editing.
        if (rows == 0) {
            DialogTestHook::clear();
            persons.LoadFromJson(kRows);
            persons.Edit();
            persons.FieldByName(QStringLiteral("pes_nome")).setAsString(QStringLiteral("Zé"));
            server.clear();
            server.setDefault({status, body, contentType});
            asHandler([&] { UpdateRestRecord(persons, QStringLiteral("pessoa"), 1); });
            QCOMPARE(errors, QStringList());
            const auto saveShown = DialogTestHook::shown();
            QCOMPARE(saveShown.size(), 1);
            // A gateway's page does not say whether the save was made: it is asked about (the
            // question is answered the same way), never taken as refused.
            const bool gateway = status == 502;
            QVERIFY2(saveShown[0].text.startsWith(gateway ? QStringLiteral("Não se sabe se a alteração foi gravada")
                                                          : QStringLiteral("A alteração não foi gravada")),
                     qPrintable(saveShown[0].text));
            QCOMPARE(server.requestCount(), gateway ? 2 : 1);
            QCOMPARE(persons.state(), MemTable::State::Edit);
        }
    }

    void largeAnswerReadWhileItArrives_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("complete");
        QTest::newRow("announced length") << QStringLiteral("length") << true;
        QTest::newRow("chunked and compressed") << QStringLiteral("deflate") << true;
        QTest::newRow("cut off after many rows") << QStringLiteral("length") << false;
        QTest::newRow("compressed, cut off after many rows") << QStringLiteral("deflate") << false;
    }
    void largeAnswerReadWhileItArrives()
    {
        // Several megabytes, so that rows are read while the rest is still on its way.
        QFETCH(QString, how);
        QFETCH(bool, complete);
        HttpRequest::defaultLimits().maxBodyBytes = 64 * 1024 * 1024;
        QByteArray body = "[";
        for (int i = 0; i < 120000; ++i)
            body += (i ? ",\n" : "") + QByteArray("{\"id\":") + QByteArray::number(i) + ",\"pes_nome\":\"Pessoa \xc3\xa3 "
                + QByteArray::number(i) + "\"}";
        body += ']';
        RawServer server([&](RawServer::Connection &c) {
            if (c.readRequest().isEmpty())
                return;
            const QByteArray json = "Content-Type: application/json; charset=utf-8\r\n";
            if (how == u"deflate") {
                const QByteArray packed = qCompress(body, 1).mid(4);
                c.send("HTTP/1.1 200 OK\r\n" + json + "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n");
                const qsizetype sent = complete ? packed.size() : packed.size() / 2;
                for (qsizetype at = 0; at < sent; at += 16384)
                    c.send(chunk(packed.mid(at, std::min<qsizetype>(16384, sent - at))));
                if (complete)
                    c.send("0\r\n\r\n");
            } else {
                c.send("HTTP/1.1 200 OK\r\n" + json + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
                const qsizetype sent = complete ? body.size() : body.size() * 3 / 4;
                for (qsizetype at = 0; at < sent; at += 65536)
                    c.send(body.mid(at, std::min<qsizetype>(65536, sent - at)));
            }
            if (complete)
                c.waitForClose();
        });
        useBaseUrl(server.url());

        MemTable persons;
        persons.LoadFromJson(kRows);
        persons.moveTo(1);
        asHandler([&] { OpenRestTable(persons, QStringLiteral("pessoa"), {}, QStringLiteral("id,pes_nome")); });
        if (!complete) {
            // The rows read so far are forgotten: the list is as it was.
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].contains(QStringLiteral("chegou incompleta")), qPrintable(errors[0]));
            QCOMPARE(persons.RecordCount(), 2);
            QCOMPARE(persons.RecNo(), 2);
            QCOMPARE(persons.FieldByName(QStringLiteral("pes_nome")).AsString(), QStringLiteral("Bia"));
            QCOMPARE(DmRodidad->LResponse, before);
            return;
        }
        QCOMPARE(errors, QStringList());
        QCOMPARE(DmRodidad->LResponse->body(), body);
        MemTable loaded;
        loaded.LoadFromJson(kRows);
        loaded.LoadFromJson(body);
        QCOMPARE(persons.RecordCount(), 120000);
        for (int row : {0, 1, 65432, 119999}) {
            persons.moveTo(row);
            loaded.moveTo(row);
            QCOMPARE(persons.FieldByName(QStringLiteral("id")).Value(), loaded.FieldByName(QStringLiteral("id")).Value());
            QCOMPARE(persons.FieldByName(QStringLiteral("pes_nome")).AsString(),
                     QStringLiteral("Pessoa ã %1").arg(row));
        }
    }

    void invalidUtf8InTheSignInAnswer()
    {
        // Bytes that are no UTF-8 become U+FFFD in the text; the rest of the answer counts.
        TestServer server;
        server.setDefault({400, "{\"error_description\":\"Invalid login credentials\",\"x\":\"\xff\"}"});
        useBaseUrl(server.baseUrl());
        login->btnLogarClick();
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowWarning|Usuário ou Senha inválido")});
    }

    void unknownHostIsNamed()
    {
        // ".invalid" never resolves: the error names the host, in Portuguese.
        useBaseUrl(QStringLiteral("https://nao-existe.invalid"));
        MemTable persons;
        asHandler([&] { OpenRestTable(persons, QStringLiteral("pessoa"), {}, QStringLiteral("id")); });
        QCOMPARE(errors, QStringList{QStringLiteral("Servidor não encontrado: nao-existe.invalid. "
                                                    "Verifique o endereço e a conexão com a internet.")});
        // Nothing of a write got anywhere; neither does it where nothing listens.
        for (const QString &base : {QStringLiteral("https://nao-existe.invalid"),
                                    QStringLiteral("http://127.0.0.1:1")}) {
            try {
                HttpRequest write;
                write.Url(base + QStringLiteral("/rest/v1/pessoa")).AddBody(QStringLiteral("{}"));
                write.Post();
                QFAIL("no failure");
            } catch (const HttpError &e) {
                QVERIFY2(!e.mayHaveReachedServer(), qPrintable(e.message()));
            }
        }
    }

    void selfSignedCertificateIsRefused()
    {
        QTemporaryDir folder;
        const TestCertificate cert = makeSelfSignedCertificate(folder.path());
        httplib::SSLServer tls(cert.certFile.toLocal8Bit().constData(), cert.keyFile.toLocal8Bit().constData());
        std::atomic<int> handled{0};
        const auto answer = [&](const httplib::Request &, httplib::Response &res) {
            ++handled;
            res.set_content(kRows.toStdString(), "application/json");
        };
        tls.Get(".*", answer);
        tls.Post(".*", answer);
        const int port = tls.bind_to_any_port("127.0.0.1");
        std::thread thread([&] { tls.listen_after_bind(); });
        const auto stop = qScopeGuard([&] {
            HttpRequest::closeIdleConnections(); // else the server waits for the kept one to idle out
            tls.stop();
            thread.join();
        });
        while (!tls.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        useBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
        DmRodidad->access_token = QStringLiteral("secret-token");

        MemTable persons;
        persons.LoadFromJson(kRows);
        asHandler([&] { OpenRestTable(persons, QStringLiteral("pessoa"), {}, QStringLiteral("*")); });
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(QStringLiteral("certificado do servidor não é confiável")), qPrintable(errors[0]));
        QCOMPARE(persons.RecordCount(), 2);
        QCOMPARE(DmRodidad->LResponse, before);

        login->btnLogarClick();
        QCOMPARE(DialogTestHook::shown().size(), 1);
        QVERIFY(DialogTestHook::shown()[0].text.contains(QStringLiteral("certificado do servidor não é confiável")));
        QCOMPARE(handled.load(), 0); // no request, so no token and no password, reached it

        // Trusted, the same server is read: the refusal was the certificate's.
        HttpRequest::defaultLimits().caFile = cert.certFile.toLocal8Bit();
        errors.clear();
        MemTable fresh;
        asHandler([&] { OpenRestTable(fresh, QStringLiteral("pessoa"), {}, QStringLiteral("*")); });
        QCOMPARE(errors, QStringList());
        QCOMPARE(fresh.RecordCount(), 2);
        QCOMPARE(handled.load(), 1);
    }

    void secureServerNeverRedirectsToPlainHttp()
    {
        QTemporaryDir folder;
        const TestCertificate cert = makeSelfSignedCertificate(folder.path());
        HttpRequest::defaultLimits().caFile = cert.certFile.toLocal8Bit();
        RawServer plain([](RawServer::Connection &c) { c.readRequest(); });
        httplib::SSLServer tls(cert.certFile.toLocal8Bit().constData(), cert.keyFile.toLocal8Bit().constData());
        std::atomic<int> handled{0};
        tls.Get(".*", [&](const httplib::Request &req, httplib::Response &res) {
            ++handled;
            if (req.path == "/moved") { // within the same server: followed, with the token
                res.set_content(kRows.toStdString(), "application/json");
                return;
            }
            const bool within = req.get_param_value("select") == "id";
            res.status = 302;
            res.set_header("Location", within ? std::string("/moved")
                                              : "http://127.0.0.1:" + std::to_string(plain.port()) + req.target);
        });
        const int port = tls.bind_to_any_port("127.0.0.1");
        std::thread thread([&] { tls.listen_after_bind(); });
        const auto stop = qScopeGuard([&] {
            HttpRequest::closeIdleConnections(); // else the server waits for the kept one to idle out
            tls.stop();
            thread.join();
        });
        while (!tls.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        useBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
        DmRodidad->access_token = QStringLiteral("secret-token");

        MemTable persons;
        persons.LoadFromJson(kRows);
        asHandler([&] { OpenRestTable(persons, QStringLiteral("pessoa"), {}, QStringLiteral("*")); });
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(QStringLiteral("outro endereço")), qPrintable(errors[0]));
        QCOMPARE(plain.connections(), 0);
        QCOMPARE(persons.RecordCount(), 2);

        errors.clear();
        MemTable moved;
        asHandler([&] { OpenRestTable(moved, QStringLiteral("pessoa"), {}, QStringLiteral("id")); });
        QCOMPARE(errors, QStringList());
        QCOMPARE(moved.RecordCount(), 2);
        QCOMPARE(handled.load(), 3);
    }

    // The client keeps its connections and TLS sessions between requests: neither serves a request
    // that trusts another authority (one with the same name, another key), which must check the
    // server's certificate anew and refuse it.
    void keptSecureConnectionNotTakenUnderAnotherAuthority()
    {
        QTemporaryDir folder, otherFolder;
        const TestCertificate cert = makeSelfSignedCertificate(folder.path());
        const TestCertificate other = makeSelfSignedCertificate(otherFolder.path());
        httplib::SSLServer tls(cert.certFile.toLocal8Bit().constData(), cert.keyFile.toLocal8Bit().constData());
        std::atomic<int> handled{0};
        tls.Get(".*", [&](const httplib::Request &, httplib::Response &res) {
            ++handled;
            res.set_content(kRows.toStdString(), "application/json");
        });
        const int port = tls.bind_to_any_port("127.0.0.1");
        std::thread thread([&] { tls.listen_after_bind(); });
        const auto stop = qScopeGuard([&] {
            HttpRequest::closeIdleConnections(); // else the server waits for the kept one to idle out
            tls.stop();
            thread.join();
        });
        while (!tls.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto get = [port] {
            HttpRequest request;
            request.Url(QStringLiteral("https://127.0.0.1:%1/rest/v1/pessoa").arg(port));
            return request.Get()->StatusCode();
        };

        HttpRequest::defaultLimits().caFile = cert.certFile.toLocal8Bit();
        QCOMPARE(get(), 200);
        HttpRequest::defaultLimits().caFile = other.certFile.toLocal8Bit();
        for (int i = 0; i < 2; ++i) {
            try {
                get();
                QFAIL("a certificate the trusted authority never signed was taken");
            } catch (const NetworkError &e) {
                QVERIFY2(e.message().contains(QStringLiteral("certificado do servidor não é confiável")),
                         qPrintable(e.message()));
            }
        }
        QCOMPARE(handled.load(), 1);
        HttpRequest::defaultLimits().caFile = cert.certFile.toLocal8Bit();
        QCOMPARE(get(), 200);
        QCOMPARE(handled.load(), 2);
    }

    void plainHttpAwayFromThisComputerIsRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("loopback address") << QStringLiteral("http://127.0.0.1:54321") << true;
        QTest::newRow("localhost") << QStringLiteral("http://LOCALHOST:8080") << true;
        QTest::newRow("IPv6 loopback") << QStringLiteral("http://[::1]:54321") << true;
        QTest::newRow("https anywhere") << QStringLiteral("https://abc.supabase.co") << true;
        QTest::newRow("a name that starts like loopback") << QStringLiteral("http://127.0.0.1.example.com") << false;
        QTest::newRow("a name that starts like localhost") << QStringLiteral("http://localhost.example.com") << false;
        QTest::newRow("loopback as user name") << QStringLiteral("http://127.0.0.1@example.com") << false;
        QTest::newRow("loopback after a fragment") << QStringLiteral("http://example.com#@127.0.0.1") << false;
        QTest::newRow("IPv4-mapped IPv6 of another host") << QStringLiteral("http://[::ffff:10.0.0.1]") << false;
        QTest::newRow("private network") << QStringLiteral("http://10.0.0.1") << false;
        QTest::newRow("upper-case scheme elsewhere") << QStringLiteral("HTTP://example.com") << false;
    }
    void plainHttpAwayFromThisComputerIsRefused()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("tarvin.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("BackendBaseUrl=" + url.toUtf8() + "\nBackendApiKey=k\n");
        file.close();
        try {
            const Settings s = Settings::loadFrom(path);
            QVERIFY2(accepted, qPrintable(s.BackendBaseUrl));
        } catch (const SettingsError &e) {
            QVERIFY2(!accepted, qPrintable(e.message()));
            QVERIFY(e.message().contains(QStringLiteral("BackendBaseUrl")));
        }
    }
};

int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestHostile test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_hostile.moc"
