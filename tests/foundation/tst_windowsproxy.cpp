// Windows' own proxy settings, written in the registry as Internet Options writes them, read
// through WinHTTP: the program reaches its back end through the proxy they name. Under Wine the
// registry is the test prefix's; the previous value is put back afterwards.

#include "clientfixture.h"
#include "loopbackproxy.h"
#include "proxyroutes.h"
#include "requests.h"

#include <QTest>

#include <windows.h>

namespace {
// The registry key under HKEY_CURRENT_USER where the connection settings value lives.
const wchar_t *const kConnections = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t *const kValue = L"DefaultConnectionSettings";
// The flags of the value: "direct" is always there; the others are Internet Options' boxes.
constexpr DWORD kDirect = 1, kFixedProxy = 2, kScript = 4;

// The value Internet Options writes: a header, then the proxy, the bypass list and the script's
// address, each as a length and its bytes, then fields this program does not read.
QByteArray connectionSettings(DWORD flags, const QByteArray &proxy, const QByteArray &bypass, const QByteArray &script)
{
    QByteArray blob;
    // Each DWORD is appended in the machine's byte order, little-endian on Windows.
    const auto dword = [&blob](DWORD value) { blob.append(reinterpret_cast<const char *>(&value), sizeof value); };
    // Each string is its length as a DWORD followed by its bytes, with no terminator.
    const auto text = [&](const QByteArray &t) {
        dword(DWORD(t.size()));
        blob.append(t);
    };
    dword(0x46);
    dword(1); // the settings' version counter
    dword(flags);
    text(proxy);
    text(bypass);
    text(script);
    blob.append(QByteArray(32, '\0'));
    return blob;
}

bool writeSettings(const QByteArray &blob)
{
    HKEY key = nullptr;
    // RegCreateKeyExW also creates the key when it does not exist yet, so the write does not
    // depend on it being there.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LSTATUS status = RegSetValueExW(key, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE *>(blob.constData()),
                                          DWORD(blob.size()));
    // The key is closed before the status is returned, whether or not the write succeeded.
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::optional<QByteArray> readSettings()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnections, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD size = 0;
    std::optional<QByteArray> value;
    // The first query passes no buffer and only learns the size; the second fills a buffer of that
    // size.
    if (RegQueryValueExW(key, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        QByteArray blob(qsizetype(size), '\0');
        if (RegQueryValueExW(key, kValue, nullptr, nullptr, reinterpret_cast<BYTE *>(blob.data()), &size) == ERROR_SUCCESS)
            value = blob.left(qsizetype(size));
    }
    RegCloseKey(key);
    // nullopt when the key or the value is missing or cannot be read, which makes cleanupTestCase
    // delete the value rather than write one.
    return value;
}

void removeSettings()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnections, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, kValue);
        RegCloseKey(key);
    }
}
} // namespace

class TestWindowsProxy : public QObject {
    Q_OBJECT
    std::optional<QByteArray> before;

private slots:
    void initTestCase()
    {
        before = readSettings();
        // The proxy environment variables are cleared so only the registry settings decide the
        // route.
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            qunsetenv(name);
    }
    void cleanupTestCase()
    {
        if (before)
            writeSettings(*before);
        else
            removeSettings();
    }
    // After each row the discovery function is set to an empty one, so the lookup a row installs
    // does not carry over.
    void cleanup() { setSystemProxyDiscovery({}); }

    void backendThroughTheSystemProxy_data()
    {
        QTest::addColumn<uint>("flags");
        QTest::addColumn<QByteArray>("proxy"); // %1: the loopback proxy's port
        QTest::addColumn<QByteArray>("bypass");
        QTest::addColumn<bool>("script"); // the script's address is the back end's /proxy.pac
        QTest::newRow("fixed proxy") << uint(kDirect | kFixedProxy) << QByteArray("127.0.0.1:%1") << QByteArray("<local>")
                                     << false;
        QTest::newRow("fixed proxy per scheme")
            << uint(kDirect | kFixedProxy) << QByteArray("https=127.0.0.1:1;http=127.0.0.1:%1") << QByteArray() << false;
        QTest::newRow("proxy script") << uint(kDirect | kScript) << QByteArray() << QByteArray() << true;
    }
    void backendThroughTheSystemProxy()
    {
        QFETCH(uint, flags);
        QFETCH(QByteArray, proxy);
        QFETCH(QByteArray, bypass);
        QFETCH(bool, script);
        ClientFixture fixture;
        LoopbackProxy loopbackProxy;
        const QByteArray port = QByteArray::number(loopbackProxy.port());
        // The script sends hosts under direto.test straight to the server and everything else
        // through the loopback proxy, with DIRECT as fallback.
        const QByteArray pac = "function FindProxyForURL(url, host) {\n"
                               "  if (shExpMatch(host, \"*.direto.test\")) return \"DIRECT\";\n"
                               "  return \"PROXY 127.0.0.1:" + port + "; DIRECT\";\n}\n";
        fixture.server.setHandler([pac](const RecordedRequest &request) -> CannedResponse {
            if (request.target == "/proxy.pac")
                return {200, pac, "application/x-ns-proxy-autoconfig"};
            return {200, R"([{"id":7,"nome":"Ana"}])"};
        });
        // The script is served by the same test server as the back end, at /proxy.pac; the other
        // rows write no script address.
        const QByteArray scriptUrl = script ? fixture.server.baseUrl().toUtf8() + "/proxy.pac" : QByteArray();
        // replace puts the loopback proxy's real port in place of %1; a row without %1 is left
        // unchanged.
        QVERIFY(writeSettings(connectionSettings(DWORD(flags), proxy.replace("%1", port), bypass, scriptUrl)));
        setSystemProxyDiscovery(discoverPlatformProxy); // a directory of its own for each row

        // The back end by a name that resolves nowhere: only the proxy reaches it.
        fixture.setBaseUrl(QStringLiteral("http://tarvin-backend.test:%1").arg(fixture.server.port()));
        HttpRequest request = backend::newRequest(backend::restUrl(QStringLiteral("pessoa"), {}, QStringLiteral("*")));
        const ResponsePtr answer = backend::execute(request, HttpMethod::Get);
        QCOMPARE(answer->StatusCode(), 200);
        QCOMPARE(answer->Content(), QStringLiteral(R"([{"id":7,"nome":"Ana"}])"));
        // Only the back-end request passes through the loopback proxy; fetching /proxy.pac adds
        // nothing to seen().
        QCOMPARE(loopbackProxy.seen().size(), 1);
        // The proxy receives the full absolute URL as its target, with the REST path and the
        // select query restUrl built.
        QCOMPARE(loopbackProxy.seen().first().target,
                 "http://tarvin-backend.test:" + QByteArray::number(fixture.server.port()) + "/rest/v1/pessoa?select=*");
        // The request reached the test server through the proxy still carrying the fixture's API
        // key.
        QCOMPARE(fixture.server.last().header("apikey"), QByteArray("anon-key"));
    }

    // The addresses Windows' settings send straight to the server.
    void straightToTheServer_data()
    {
        QTest::addColumn<uint>("flags");
        QTest::addColumn<QByteArray>("bypass");
        QTest::addColumn<bool>("script");
        QTest::addColumn<QString>("url");
        // Only the direct flag is set: the proxy written below is ignored because its flag is off.
        QTest::newRow("nothing set") << uint(kDirect) << QByteArray() << false << "https://x.supabase.co/auth/v1/token";
        QTest::newRow("in the bypass list") << uint(kDirect | kFixedProxy) << QByteArray("<local>;*.supabase.co") << false
                                            << "https://x.supabase.co/auth/v1/token";
        // The host matches *.direto.test, so the script answers DIRECT; the fixed proxy's flag is
        // off.
        QTest::newRow("the script says DIRECT") << uint(kDirect | kScript) << QByteArray() << true
                                                << "https://api.direto.test/rest/v1/pessoa";
    }
    void straightToTheServer()
    {
        QFETCH(uint, flags);
        QFETCH(QByteArray, bypass);
        QFETCH(bool, script);
        QFETCH(QString, url);
        // A server of its own serves only the script, so its request count shows whether the
        // script was fetched.
        TestServer scripts;
        scripts.setDefault({200,
                            "function FindProxyForURL(url, host) {\n"
                            "  if (shExpMatch(host, \"*.direto.test\")) return \"DIRECT\";\n"
                            "  return \"PROXY 127.0.0.1:1\";\n}\n",
                            "application/x-ns-proxy-autoconfig"});
        const QByteArray scriptUrl = script ? scripts.baseUrl().toUtf8() + "/proxy.pac" : QByteArray();
        QVERIFY(writeSettings(connectionSettings(DWORD(flags), "127.0.0.1:1", bypass, scriptUrl)));
        // The platform lookup is called straight, with no request made.
        const std::optional<ProxyRoutes> routes = discoverPlatformProxy(QUrl(url));
        QVERIFY(routes);
        // A single direct route: no proxy ahead of a DIRECT fallback.
        QCOMPARE(routes->size(), 1);
        QVERIFY(routes->first().isDirect());
        // The script is fetched exactly once when it is configured, and not at all otherwise.
        QCOMPARE(scripts.requestCount(), script ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestWindowsProxy)
#include "tst_windowsproxy.moc"
