// The ways a request goes out: the system's proxy answer read and tried in order, kept per host,
// never waited for longer than the time limit, and every proxy failure told with the proxy's name.

#include "http.h"
#include "loopbackproxy.h"
#include "proxyroutes.h"
#include "testserver.h"

#include <curl/curl.h>

#include <QScopeGuard>
#include <QTest>

#include <future>

Q_DECLARE_METATYPE(ProxyRoutes)

namespace {
ProxyRoute httpProxy(const QString &hostPort)
{
    return {QByteArray("http://") + hostPort.toUtf8(), hostPort};
}
ProxyRoute viaProxy(const LoopbackProxy &proxy)
{
    return httpProxy(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
}

// Routes every request by a fixed answer, as the system's settings would.
void routeBy(const ProxyRoutes &routes)
{
    setSystemProxyDiscovery([routes](const QUrl &) { return std::optional<ProxyRoutes>(routes); });
}

const char *const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
} // namespace

class TestProxy : public QObject {
    Q_OBJECT
    std::unique_ptr<TestServer> server;

    QString backendUrl(const QString &path = QStringLiteral("/rest/v1/pessoa?select=*")) const
    {
        // A name that resolves nowhere: only a proxy (which takes every name for this computer)
        // reaches the server behind it.
        return QStringLiteral("http://tarvin-backend.test:%1%2").arg(server->port()).arg(path);
    }

private slots:
    void init()
    {
        for (const char *name : kProxyVariables)
            qunsetenv(name);
        server = std::make_unique<TestServer>();
        server->setDefault({200, R"([{"id":1}])"});
    }
    void cleanup()
    {
        setSystemProxyDiscovery({});
        server.reset();
    }

    void proxyLists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<ProxyRoutes>("routes");
        const ProxyRoute a = httpProxy(QStringLiteral("a.empresa:8080"));
        const ProxyRoute b = httpProxy(QStringLiteral("b.empresa:3128"));
        const ProxyRoute direct = ProxyRoute::direct();
        QTest::newRow("script, in order") << "PROXY a.empresa:8080; PROXY b.empresa:3128; DIRECT" << "https"
                                          << ProxyRoutes{a, b, direct};
        QTest::newRow("script, lower case, no port") << "proxy a.empresa ;direct" << "http"
                                                     << ProxyRoutes{httpProxy(QStringLiteral("a.empresa:80")), direct};
        QTest::newRow("script, other kinds") << "SOCKS5 s:1080; HTTPS p:8443; SOCKS t" << "https"
                                             << ProxyRoutes{{"socks5h://s:1080", QStringLiteral("s:1080")},
                                                            {"https://p:8443", QStringLiteral("p:8443")},
                                                            {"socks4a://t:1080", QStringLiteral("t:1080")}};
        QTest::newRow("WinHTTP") << "a.empresa:8080;b.empresa:3128" << "https" << ProxyRoutes{a, b};
        QTest::newRow("WinHTTP, spaces") << " a.empresa:8080  b.empresa:3128 " << "https" << ProxyRoutes{a, b};
        QTest::newRow("per scheme, https") << "http=a.empresa:8080;https=b.empresa:3128" << "https" << ProxyRoutes{b};
        QTest::newRow("per scheme, http") << "http=a.empresa:8080;https=b.empresa:3128" << "http" << ProxyRoutes{a};
        QTest::newRow("per scheme, SOCKS for the rest") << "http=a.empresa:8080;socks=s:1080" << "https"
                                                        << ProxyRoutes{{"socks4a://s:1080", QStringLiteral("s:1080")}};
        QTest::newRow("per scheme, none for it") << "ftp=a.empresa:21" << "https" << ProxyRoutes{};
        QTest::newRow("with a scheme") << "http://a.empresa:8080" << "https" << ProxyRoutes{a};
        QTest::newRow("IPv6") << "PROXY [fd00::1]:3128" << "https" << ProxyRoutes{httpProxy(QStringLiteral("[fd00::1]:3128"))};
        QTest::newRow("unreadable entries left out")
            << "PROXY ; FOO:x; PROXY a b c; http://; PROXY u:p@x:1; PROXY a.empresa:8080" << "https" << ProxyRoutes{a};
        QTest::newRow("empty") << "" << "https" << ProxyRoutes{};
        QTest::newRow("tabs and empty pieces") << "PROXY\ta.empresa:8080;;\t;PROXY b.empresa:3128\t" << "https"
                                               << ProxyRoutes{a, b};
        QTest::newRow("WinHTTP, then straight") << "a.empresa:8080 b.empresa:3128 direct" << "https"
                                                << ProxyRoutes{a, b, direct};
        QTest::newRow("ports that name no proxy") << "PROXY z:0; PROXY z:65536; PROXY z:-1; z:0; PROXY a.empresa:8080"
                                                  << "https" << ProxyRoutes{a};
        QTest::newRow("international name") << "PROXY PRÔXY.empresa.com.br:8080" << "https"
                                            << ProxyRoutes{{"http://xn--prxy-wqa.empresa.com.br:8080",
                                                            QStringLiteral("prôxy.empresa.com.br:8080")}};
    }
    void proxyLists()
    {
        QFETCH(QString, list);
        QFETCH(QString, scheme);
        QFETCH(ProxyRoutes, routes);
        const ProxyRoutes read = parseProxyList(list, scheme);
        QCOMPARE(read.size(), routes.size());
        for (qsizetype i = 0; i < read.size(); ++i) {
            QCOMPARE(read[i].proxy, routes[i].proxy);
            QCOMPARE(read[i].name, routes[i].name);
        }
    }

    void bypassLists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("bypassed");
        QTest::newRow("<local>, a bare name") << "<local>" << "http://intranet/x" << true;
        QTest::newRow("<local>, a dotted name") << "<local>" << "https://x.supabase.co" << false;
        QTest::newRow("wildcard domain") << "*.empresa.com.br" << "https://API.Empresa.com.br" << true;
        QTest::newRow("wildcard domain, not the parent") << "*.empresa.com.br" << "https://empresa.com.br" << false;
        QTest::newRow("address range") << "10.*;192.168.*" << "http://10.1.2.3:8000" << true;
        QTest::newRow("among others, commas and spaces") << "a.b, <local> x.supabase.co" << "https://x.supabase.co" << true;
        QTest::newRow("scheme given, other scheme") << "http://*.supabase.co" << "https://x.supabase.co" << false;
        QTest::newRow("scheme given, same scheme") << "https://*.supabase.co" << "https://x.supabase.co" << true;
        QTest::newRow("port given, same port") << "x.supabase.co:443" << "https://x.supabase.co" << true;
        QTest::newRow("port given, other port") << "x.supabase.co:8443" << "https://x.supabase.co" << false;
        QTest::newRow("empty") << "" << "https://x.supabase.co" << false;
        QTest::newRow("IPv6 range") << "[fd00::*]" << "http://[fd00::5]:8080/" << true;
        QTest::newRow("IPv6 with its port") << "[fd00::5]:8080" << "http://[fd00::5]:8080/" << true;
        QTest::newRow("IPv6, other port") << "[fd00::5]:8080" << "http://[fd00::5]:9090/" << false;
    }
    void bypassLists()
    {
        QFETCH(QString, list);
        QFETCH(QString, url);
        QFETCH(bool, bypassed);
        QCOMPARE(proxyBypassed(list, QUrl(url)), bypassed);
    }

    // Each host is asked once and its answer kept for a while (the clock is the test's).
    void discoveryIsKeptPerHost()
    {
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        auto asked = std::make_shared<std::atomic<int>>(0);
        ProxyDirectory directory(
            [asked](const QUrl &) {
                ++*asked;
                return std::optional<ProxyRoutes>(ProxyRoutes{httpProxy(QStringLiteral("p:1"))});
            },
            {std::chrono::minutes(10), std::chrono::minutes(5), [now] { return *now; }});
        const QUrl a(QStringLiteral("https://x.supabase.co/auth/v1/token"));
        QCOMPARE(directory.routesFor(a)->first().name, QStringLiteral("p:1"));
        directory.routesFor(QUrl(QStringLiteral("https://x.supabase.co/rest/v1/pessoa")));
        QCOMPARE(asked->load(), 1);
        directory.routesFor(QUrl(QStringLiteral("https://x.supabase.co:8443/")));
        directory.routesFor(QUrl(QStringLiteral("https://y.supabase.co/")));
        QCOMPARE(asked->load(), 3);
        *now += std::chrono::minutes(4);
        directory.routesFor(a);
        QCOMPARE(asked->load(), 3);
        *now += std::chrono::minutes(2);
        directory.routesFor(a);
        QTRY_COMPARE(asked->load(), 4);
        QTRY_VERIFY(directory.knows(a));
        directory.forget(a);
        directory.routesFor(a);
        QCOMPARE(asked->load(), 5);
    }

    // Once the kept answer is past its time, requests go on with it at once while the host is
    // asked again (a slow automatic detection would otherwise hold the window every few minutes,
    // then send the request straight to the server); the new answer serves from then on.
    void oldAnswerServesWhileAskedAgain()
    {
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        auto asked = std::make_shared<std::atomic<int>>(0);
        ProxyDirectory directory(
            [asked, released](const QUrl &) {
                if (++*asked > 1)
                    released.wait();
                return std::optional<ProxyRoutes>(ProxyRoutes{httpProxy(QStringLiteral("p:%1").arg(asked->load()))});
            },
            {std::chrono::milliseconds(0), std::chrono::minutes(5), [now] { return *now; }});
        const QUrl url(QStringLiteral("https://x.supabase.co/"));
        directory.prefetch(url);
        QTRY_VERIFY(directory.knows(url));
        *now += std::chrono::minutes(6);
        for (int i = 0; i < 2; ++i) {
            const std::optional<ProxyRoutes> routes = directory.routesFor(url);
            QVERIFY(routes);
            QCOMPARE(routes->first().name, QStringLiteral("p:1"));
        }
        release->set_value();
        QTRY_VERIFY(directory.knows(url));
        QCOMPARE(directory.routesFor(url)->first().name, QStringLiteral("p:2"));
        QCOMPARE(asked->load(), 2);
    }

    // Discovery hears of the host alone: a proxy script, which may come from anywhere on the
    // network, never sees the path, the query (a filter with a person's data) or credentials.
    void discoveryHearsOfTheHostAlone()
    {
        auto heard = std::make_shared<QStringList>();
        ProxyDirectory directory(
            [heard](const QUrl &url) {
                heard->append(url.toString());
                return std::optional<ProxyRoutes>(ProxyRoutes{ProxyRoute::direct()});
            },
            {});
        directory.routesFor(QUrl(QStringLiteral("https://ana:segredo@x.supabase.co/rest/v1/pessoa?email=eq.ana@a.br#f")));
        directory.prefetch(QUrl(QStringLiteral("http://y.supabase.co:8080/auth/v1/token?grant_type=password")));
        QTRY_VERIFY(directory.knows(QUrl(QStringLiteral("http://y.supabase.co:8080/"))));
        QCOMPARE(*heard, (QStringList{QStringLiteral("https://x.supabase.co/"), QStringLiteral("http://y.supabase.co:8080/")}));
    }

    // A discovery that has not answered within the time limit leaves the request to libcurl's
    // own rules; its answer, when it comes, serves the requests after it. One that fails has no say.
    void lateOrFailedDiscovery()
    {
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        ProxyDirectory directory(
            [released](const QUrl &url) -> std::optional<ProxyRoutes> {
                if (url.host() == u"falha.test")
                    throw std::runtime_error("no script");
                released.wait();
                return ProxyRoutes{httpProxy(QStringLiteral("p:1"))};
            },
            {std::chrono::milliseconds(0), std::chrono::minutes(5), {}});
        const QUrl url(QStringLiteral("https://x.supabase.co/"));
        directory.prefetch(url);
        QVERIFY(!directory.routesFor(url));
        QVERIFY(!directory.routesFor(url));
        QVERIFY(!directory.knows(url));
        release->set_value();
        QTRY_VERIFY(directory.knows(url));
        QCOMPARE(directory.routesFor(url)->first().name, QStringLiteral("p:1"));

        const QUrl failing(QStringLiteral("https://falha.test/"));
        directory.prefetch(failing);
        QTRY_VERIFY(directory.knows(failing));
        QVERIFY(!directory.routesFor(failing));
    }

    // The first proxy cannot be reached: the next one in the list carries the request.
    void routesTriedInOrder()
    {
        LoopbackProxy proxy;
        const int closed = closedLoopbackPort();
        routeBy({httpProxy(QStringLiteral("127.0.0.1:%1").arg(closed)), viaProxy(proxy), ProxyRoute::direct()});
        HttpRequest request;
        request.Url(backendUrl()).AddHeader(QStringLiteral("apikey"), QStringLiteral("anon-key"));
        const ResponsePtr answer = request.Get();
        QCOMPARE(answer->StatusCode(), 200);
        QCOMPARE(answer->Content(), QStringLiteral(R"([{"id":1}])"));
        QCOMPARE(proxy.seen().size(), 1);
        QCOMPARE(proxy.seen().first().target, backendUrl().toUtf8());
        QCOMPARE(server->last().target, QByteArray("/rest/v1/pessoa?select=*"));
        QCOMPARE(server->last().header("apikey"), QByteArray("anon-key"));
    }

    // Loopback never goes through a proxy, and a proxy variable in the environment decides
    // instead of the system's settings: neither asks them.
    void systemNotAsked_data()
    {
        QTest::addColumn<bool>("loopback");
        QTest::newRow("loopback") << true;
        QTest::newRow("proxy variable") << false;
    }
    void systemNotAsked()
    {
        QFETCH(bool, loopback);
        LoopbackProxy proxy;
        auto asked = std::make_shared<std::atomic<int>>(0);
        const ProxyRoutes routes{viaProxy(proxy)};
        setSystemProxyDiscovery([asked, routes](const QUrl &) {
            ++*asked;
            return std::optional<ProxyRoutes>(routes);
        });
        const auto restore = qScopeGuard([] {
            for (const char *name : kProxyVariables)
                qunsetenv(name);
        });
        if (!loopback) {
            for (const char *name : kProxyVariables)
                qputenv(name, QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port()));
        }
        HttpRequest request;
        request.Url(loopback ? server->baseUrl() + QStringLiteral("/rest/v1/pessoa") : backendUrl());
        QCOMPARE(request.Get()->StatusCode(), 200);
        QCOMPARE(asked->load(), 0);
        QCOMPARE(proxy.seen().size(), loopback ? 0 : 1);
    }

    // Every failure caused by the proxy is told with its name; none reaches the server.
    void proxyFailures_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("refusal"); // the proxy's answer; -1: none (it closes); 0: the proxies cannot be reached
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("unreachable"); // proxies in front that cannot be reached
        QTest::addColumn<bool>("thenDirect");
        QTest::addColumn<QString>("message"); // %1: the answering proxy, %2 and %3: the closed ones
        QTest::newRow("unreachable") << "http" << 0 << QByteArray() << 1 << false
                                     << "Não foi possível conectar ao proxy %2 (recusou a conexão).";
        QTest::newRow("none reachable") << "https" << 0 << QByteArray() << 2 << false
                                        << "nenhum dos proxies indicados para este endereço: %2 (recusou a conexão), "
                                           "%3 (recusou a conexão).";
        QTest::newRow("neither proxy nor direct")
            << "http" << 0 << QByteArray() << 1 << true
            << "Não foi possível conectar ao servidor: nem pelo proxy (%2 (recusou a conexão)) nem diretamente.";
        QTest::newRow("sign-in refused, plain http") << "http" << 407 << QByteArray("Proxy-Authenticate: NTLM") << 0
                                                     << false << "O proxy %1 recusou a autenticação (status 407)";
        QTest::newRow("sign-in refused, tunnel") << "https" << 407 << QByteArray("Proxy-Authenticate: Negotiate") << 1
                                                 << false << "O proxy %1 recusou a autenticação (status 407)";
        QTest::newRow("tunnel closed unanswered, none after it")
            << "https" << -1 << QByteArray() << 1 << false
            << "nenhum dos proxies indicados para este endereço: %2 (recusou a conexão), %1 (encerrou a conexão sem "
               "responder).";
        QTest::newRow("tunnel closed unanswered, then straight")
            << "https" << -1 << QByteArray() << 0 << true
            << "Não foi possível conectar ao servidor: nem pelo proxy (%1 (encerrou a conexão sem responder)) nem diretamente.";
        QTest::newRow("tunnel refused") << "https" << 403 << QByteArray() << 0 << false
                                        << "O proxy %1 recusou a conexão com tarvin-backend.invalid (status 403).";
    }
    void proxyFailures()
    {
        QFETCH(QString, scheme);
        QFETCH(int, refusal);
        QFETCH(QByteArray, header);
        QFETCH(int, unreachable);
        QFETCH(bool, thenDirect);
        QFETCH(QString, message);
        LoopbackProxy proxy;
        proxy.refuseWith(refusal, header);
        ProxyRoutes routes;
        QStringList closedNames;
        for (int i = 0; i < unreachable; ++i) {
            closedNames << QStringLiteral("127.0.0.1:%1").arg(closedLoopbackPort());
            routes << httpProxy(closedNames.last());
        }
        if (refusal)
            routes << viaProxy(proxy);
        if (thenDirect)
            routes << ProxyRoute::direct();
        routeBy(routes);
        message.replace(QStringLiteral("%1"), QStringLiteral("127.0.0.1:%1").arg(proxy.port()))
            .replace(QStringLiteral("%2"), closedNames.value(0))
            .replace(QStringLiteral("%3"), closedNames.value(1));

        HttpRequest request;
        request.Url(QStringLiteral("%1://tarvin-backend.invalid:%2/rest/v1/pessoa").arg(scheme).arg(server->port()));
        try {
            request.Get();
            QFAIL("the request did not fail");
        } catch (const ProxyError &e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
        QCOMPARE(server->requestCount(), 0);
        const QList<LoopbackProxy::Seen> seen = proxy.seen();
        if (refusal == 407) {
            // Where the Windows sign-in is offered the proxy may be asked again, and any sign-in
            // sent is in the scheme the proxy named (Wine's SSPI makes none: it has no Kerberos,
            // and its NTLM needs Samba's helper).
            QVERIFY(!seen.isEmpty());
            QVERIFY(seen.first().proxyAuthorization.isEmpty());
            const QByteArray offered = header.mid(header.indexOf(':') + 1).trimmed();
            for (const LoopbackProxy::Seen &again : seen.mid(1))
                QVERIFY2(again.proxyAuthorization.isEmpty() || again.proxyAuthorization.startsWith(QByteArray(offered + ' ')),
                         again.proxyAuthorization.constData());
        } else {
            QCOMPARE(seen.size(), refusal ? 1 : 0);
        }
    }

    // What this system's transfers are given (Wine shows neither the revocation check nor the
    // Windows sign-in: the options are checked here, and that libcurl was built to honour them).
    void transferSetupOfThisSystem()
    {
        const ProxyRoute proxy = httpProxy(QStringLiteral("p:8080"));
        const ProxyRoute direct = ProxyRoute::direct();
        const TransferSetup viaProxy = transferSetup(&proxy);
        const TransferSetup straight = transferSetup(&direct);
        const TransferSetup ownRules = transferSetup(nullptr);
        QCOMPARE(viaProxy.proxy.value_or("unset"), QByteArray("http://p:8080"));
        QCOMPARE(straight.proxy.value_or("unset"), QByteArray(""));
        QVERIFY(!ownRules.proxy);
        QCOMPARE(straight.proxyAuth, 0);
#ifdef _WIN32
        for (const TransferSetup &setup : {viaProxy, straight, ownRules})
            QCOMPARE(setup.sslOptions, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
        QCOMPARE(viaProxy.proxyAuth, long(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
        QCOMPARE(viaProxy.proxyUserPwd, QByteArray(":"));
        const curl_version_info_data *curl = curl_version_info(CURLVERSION_NOW);
        QVERIFY2(curl->features & CURL_VERSION_SSPI, "libcurl without SSPI");
        QVERIFY2(curl->features & CURL_VERSION_SPNEGO, "libcurl without Negotiate");
        QVERIFY2(curl->features & CURL_VERSION_NTLM, "libcurl without NTLM");
        QVERIFY2(QByteArray(curl->ssl_version).contains("Schannel"), curl->ssl_version);
        // HTTP/2 where the server takes it (ALPN; libcurl offers it from Windows 8.1 on, never
        // under Wine, whose Schannel it does not trust with ALPN).
        QVERIFY2(curl->features & CURL_VERSION_HTTP2, "libcurl without HTTP/2 (nghttp2)");
#else
        QCOMPARE(viaProxy.sslOptions, 0);
        QCOMPARE(viaProxy.proxyAuth, 0);
#endif
    }
};

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
