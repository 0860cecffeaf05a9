/*
 * Exercises the HTTP layer against a local TestServer. It covers how the backend helpers build
 * addresses, headers and the bearer token; how HttpRequest treats bodies and headers; how
 * responses are decoded by charset; and which redirects, proxies and limits are accepted. init
 * gives each test a new ClientFixture and a pointer to its server, and cleanup destroys the
 * fixture after the test. A completed answer, including an error status, is returned, stored in
 * DmRodidad->LResponse and passed to the request's loader. The failures checked here throw instead
 * and store nothing new.
 */
#include "clientfixture.h"
#include "requests.h"
#include "unDmRodidad.h"

#include <QScopeGuard>
#include <QTest>

namespace {
// Counts the loads a request ran and keeps the last content it was given.
struct RecordingLoader : ResponseLoader {
    // Lets a test check that a failed request never reached the loader (0) and a completed one
    // reached it exactly once.
    int loads = 0;
    QString content;
    void LoadResponse(const HttpResponse &response) override
    {
        ++loads;
        content = response.Content();
    }
};
} // namespace

class TestHttp : public QObject {
    Q_OBJECT
    std::unique_ptr<ClientFixture> fixture;
    // Points into fixture, so it is valid only between init and cleanup.
    TestServer *server = nullptr;

private slots:
    void init()
    {
        fixture = std::make_unique<ClientFixture>();
        server = &fixture->server;
    }
    void cleanup() { fixture.reset(); }

    void authorizationOnlyWithAToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("nobody signed in") << QString() << true << QByteArray();
        // Blank or missing tokens, or false as newRequest's second argument, must leave out the
        // Authorization header altogether.
        QTest::newRow("blank token") << QStringLiteral(" \t\r\n") << true << QByteArray();
        QTest::newRow("token held") << QStringLiteral("eyJ.a.b") << true << QByteArray("Bearer eyJ.a.b");
        QTest::newRow("auth request never sends it") << QStringLiteral("eyJ.a.b") << false << QByteArray();
    }
    void authorizationOnlyWithAToken()
    {
        QFETCH(QString, token);
        QFETCH(bool, withToken);
        QFETCH(QByteArray, authorization);
        DmRodidad->access_token = token;
        // The answer's body does not matter here; only the recorded request is checked.
        server->setDefault({200, "[]"});
        HttpRequest request = backend::newRequest(backend::restUrl(QStringLiteral("pessoa"), {}, QStringLiteral("*")), withToken);
        backend::execute(request, HttpMethod::Get);

        const RecordedRequest r = server->last();
        QCOMPARE(r.method, QByteArray("GET"));
        // restUrl puts the table name under /rest/v1 and passes the column list as select.
        QCOMPARE(r.target, QByteArray("/rest/v1/pessoa?select=*"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        QCOMPARE(r.header("apikey"), QByteArray("anon-key"));
        QCOMPARE(r.hasHeader("Authorization"), !authorization.isEmpty());
        QCOMPARE(r.header("Authorization"), authorization);
        // Prefer is sent only when a caller adds it, as in bodyAndHeadersOfAChange.
        QVERIFY(!r.hasHeader("Prefer"));
    }

    void restAddresses_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("no filter") << QString() << QStringLiteral("id,pes_nome") << QByteArray("/rest/v1/pessoa?select=id,pes_nome");
        // The filter goes first in the query and select last, joined by &.
        QTest::newRow("filter first, columns last") << QStringLiteral("id=eq.5") << QStringLiteral("*") << QByteArray("/rest/v1/pessoa?id=eq.5&select=*");
    }
    void restAddresses()
    {
        QFETCH(QString, filter);
        QFETCH(QString, columns);
        QFETCH(QByteArray, target);
        HttpRequest request = backend::newRequest(backend::restUrl(QStringLiteral("pessoa"), filter, columns));
        backend::execute(request, HttpMethod::Get);
        QCOMPARE(server->last().target, target);
    }

    void bodyAndHeadersOfAChange()
    {
        server->setDefault({204, {}});
        HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/rest/v1/pessoa?id=eq.1")));
        // The header with a blank value must be dropped. The accents and escaped quotes in the
        // body check that it goes out as UTF-8, unchanged.
        request.AddHeader(QStringLiteral("Prefer"), QStringLiteral("return=minimal"))
            .AddHeader(QString(), QStringLiteral("ignored"))
            .AddHeader(QStringLiteral("X-Blank"), QStringLiteral("  "))
            .AddBody(QStringLiteral("{ \"pes_nome\": \"Conceição \\\"Zé\\\"\" }"));
        const ResponsePtr response = backend::execute(request, HttpMethod::Patch);

        const RecordedRequest r = server->last();
        QCOMPARE(r.method, QByteArray("PATCH"));
        QCOMPARE(r.header("Prefer"), QByteArray("return=minimal"));
        QVERIFY(!r.hasHeader("X-Blank"));
        // A non-blank body brings a JSON Content-Type without the caller setting one.
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.body, QStringLiteral("{ \"pes_nome\": \"Conceição \\\"Zé\\\"\" }").toUtf8());
        QCOMPARE(response->StatusCode(), 204);
        // The pointer stored in DmRodidad is the same shared response that execute returned.
        QCOMPARE(DmRodidad->LResponse, response);
    }

    void blankBodyIsNotSent()
    {
        HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/auth/v1/signup")), false);
        // A body of whitespace only counts as no body: neither a body nor a Content-Type is sent.
        request.AddBody(QStringLiteral("   "));
        backend::execute(request, HttpMethod::Post);
        QVERIFY(server->last().body.isEmpty());
        QVERIFY(!server->last().hasHeader("Content-Type"));
    }

    void errorStatusIsStoredAndLoaded()
    {
        // A 401 is not a failure here: it is stored and loaded like a success, and the loader sees
        // the same content.
        server->setDefault({401, R"({"code":"PGRST301","message":"JWT expired"})"});
        RecordingLoader loader;
        HttpRequest request = backend::newRequest(backend::restUrl(QStringLiteral("pessoa"), {}, QStringLiteral("*")));
        request.Adapters(&loader);
        backend::execute(request, HttpMethod::Get);
        QCOMPARE(DmRodidad->LResponse->StatusCode(), 401);
        QCOMPARE(DmRodidad->LResponse->Content(), QStringLiteral(R"({"code":"PGRST301","message":"JWT expired"})"));
        QCOMPARE(loader.loads, 1);
        QCOMPARE(loader.content, DmRodidad->LResponse->Content());
    }

    void contentDecodedByDeclaredCharset_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        // The same accented text arrives as single bytes that need the declared charset, quoted or
        // not, to decode. Without a charset, UTF-8 is assumed. utf8Body must give the decoded text
        // back re-encoded as UTF-8.
        QTest::newRow("latin-1") << QByteArray("Jos\xe9 Concei\xe7\xe3o") << QByteArray("text/plain; charset=ISO-8859-1");
        QTest::newRow("quoted charset") << QByteArray("Jos\xe9 Concei\xe7\xe3o") << QByteArray("text/plain; charset=\"iso-8859-1\"");
        QTest::newRow("utf-8 by default") << QByteArray("Jos\xc3\xa9 Concei\xc3\xa7\xc3\xa3o") << QByteArray("application/json");
    }
    void contentDecodedByDeclaredCharset()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        server->setDefault({200, body, contentType});
        HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/x")));
        const ResponsePtr response = backend::execute(request, HttpMethod::Get);
        QCOMPARE(response->Content(), QStringLiteral("José Conceição"));
        QCOMPARE(response->utf8Body(), QStringLiteral("José Conceição").toUtf8());
    }

    void redirectWithinTheSameServerIsFollowed()
    {
        server->setHandler([](const RecordedRequest &r) {
            // Only /old redirects; the 303 sends the client on to /new on the same server.
            if (r.target == "/old")
                return CannedResponse{303, {}, "text/plain", {{"Location", "/new"}}};
            return CannedResponse{200, "[1]"};
        });
        DmRodidad->access_token = QStringLiteral("tok");
        HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/old")));
        request.AddBody(QStringLiteral("{}"));
        // A POST with a body, to check that the 303 changes the method and that the token survives
        // the redirect.
        const ResponsePtr response = backend::execute(request, HttpMethod::Post);
        QCOMPARE(response->StatusCode(), 200);
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[1].method, QByteArray("GET")); // 303 turns the POST into a GET
        // The bearer token is kept when the redirect stays on the same server.
        QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer tok"));
    }

    void redirectElsewhereIsRefused_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("another host") << QByteArray("http://127.0.0.2:%1/x");
        QTest::newRow("another scheme") << QByteArray("https://127.0.0.1:%1/x");
        // Location equals the request path, so the client keeps redirecting to itself and must
        // give up at its limit.
        QTest::newRow("endless loop") << QByteArray("/loop");
    }
    void redirectElsewhereIsRefused()
    {
        QFETCH(QByteArray, location);
        // Puts in the live server port, so only the host or the scheme differs from the server
        // itself.
        location.replace("%1", QByteArray::number(server->port()));
        server->setDefault({302, {}, "text/plain", {{"Location", location}}});
        // A known previous response, to show that a refused redirect leaves LResponse as it was.
        DmRodidad->LResponse = std::make_shared<HttpResponse>(200, "before", "text/plain");
        HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/loop")));
        QVERIFY_THROWS_EXCEPTION(NetworkError, backend::execute(request, HttpMethod::Get));
        QCOMPARE(DmRodidad->LResponse->Content(), QStringLiteral("before"));
        // The server may see at most the first request plus maxRedirects followed ones.
        QVERIFY(server->requestCount() <= HttpRequest::defaultLimits().maxRedirects + 1);
    }

    void refusedConnectionIsAConnectionFailure()
    {
        // Port 1 on this computer is expected to have no listener, so the connection is refused.
        fixture->setBaseUrl(QStringLiteral("http://127.0.0.1:1"));
        const ResponsePtr before = std::make_shared<HttpResponse>(200, "[]", "application/json");
        DmRodidad->LResponse = before;
        RecordingLoader loader;
        HttpRequest request = backend::newRequest(backend::restUrl(QStringLiteral("pessoa"), {}, QStringLiteral("*")));
        request.Adapters(&loader);
        try {
            backend::execute(request, HttpMethod::Get);
            QFAIL("no failure");
        } catch (const ConnectionFailure &e) {
            // ConnectionFailure carries a fixed Portuguese message that wraps the refused
            // connection.
            QCOMPARE(e.message(), QStringLiteral("Erro ao enviar dados: Uma conexão com o servidor não pôde ser estabelecida."));
        }
        QCOMPARE(DmRodidad->LResponse, before);
        QCOMPARE(loader.loads, 0);
    }

    void stalledAnswerIsANetworkError()
    {
        // A 1 s read timeout makes the stalled answer fail quickly. The catch order checks that it
        // arrives as a NetworkError, not as a ConnectionFailure.
        HttpRequest::defaultLimits().readTimeout = std::chrono::seconds(1);
        server->setDefault({200, "[]", "application/json", {}, 2500});
        RecordingLoader loader;
        HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/slow")));
        request.Adapters(&loader);
        try {
            backend::execute(request, HttpMethod::Get);
            QFAIL("no failure");
        } catch (const ConnectionFailure &) {
            QFAIL("a time-out is not a connection failure");
        } catch (const NetworkError &e) {
            QVERIFY(!e.message().isEmpty());
        }
        // When the answer never completes, no response is stored and the loader never runs.
        QVERIFY(!DmRodidad->LResponse);
        QCOMPARE(loader.loads, 0);
    }

    // With a proxy in the environment, requests for this computer go straight to it (the local
    // back end's plain http would show the proxy the key, the token and the password); any
    // other host still goes through the proxy.
    void proxyFromTheEnvironment_data()
    {
        QTest::addColumn<QString>("url"); // %1: the test server's port
        QTest::addColumn<bool>("viaProxy");
        QTest::newRow("127.0.0.1") << QStringLiteral("http://127.0.0.1:%1/auth/v1/token?grant_type=password") << false;
        QTest::newRow("localhost") << QStringLiteral("http://localhost:%1/auth/v1/token?grant_type=password") << false;
        QTest::newRow("another host") << QStringLiteral("http://tarvin.invalid/auth/v1/token?grant_type=password") << true;
    }
    void proxyFromTheEnvironment()
    {
        QFETCH(QString, url);
        QFETCH(bool, viaProxy);
        TestServer proxy;
        proxy.setDefault({200, R"({"via":"proxy"})"});
        server->setDefault({200, R"({"via":"direct"})"});
        const QByteArray proxyUrl = proxy.baseUrl().toUtf8();
        // Several spellings are set so that whichever one the client reads points at the second
        // TestServer. Both no_proxy spellings are cleared, so only the client's own rule can keep
        // local hosts off the proxy.
        const char *names[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
        for (const char *name : names)
            qputenv(name, proxyUrl);
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        // Runs on any exit, including a failed QCOMPARE, so later tests do not inherit the proxy
        // variables.
        const auto restore = qScopeGuard([&] {
            for (const char *name : names)
                qunsetenv(name);
        });

        // A bare HttpRequest rather than one from backend::newRequest, so the key header is added
        // by hand.
        HttpRequest request;
        request.Url(url.arg(server->port())).AddHeader(QStringLiteral("apikey"), QStringLiteral("anon-key"));
        request.AddBody(QStringLiteral(R"({"email":"a@b.c","password":"segredo"})"));
        const ResponsePtr answer = request.Post();
        QCOMPARE(answer->Content(), viaProxy ? QStringLiteral(R"({"via":"proxy"})") : QStringLiteral(R"({"via":"direct"})"));
        QCOMPARE(proxy.requestCount(), viaProxy ? 1 : 0);
        QCOMPARE(server->requestCount(), viaProxy ? 0 : 1);
        if (viaProxy)
            QCOMPARE(proxy.last().target, QByteArray("http://tarvin.invalid/auth/v1/token?grant_type=password"));
    }

    void answerOverTheSizeLimitIsRefused()
    {
        // A 5002-byte body against a 1000-byte limit must be refused with a NetworkError, and
        // nothing is stored.
        HttpRequest::defaultLimits().maxBodyBytes = 1000;
        server->setDefault({200, QByteArray(5000, ' ') + "[]"});
        HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/big")));
        QVERIFY_THROWS_EXCEPTION(NetworkError, backend::execute(request, HttpMethod::Get));
        QVERIFY(!DmRodidad->LResponse);
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
