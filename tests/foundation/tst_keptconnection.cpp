// Requests keep their connection: one per server while it stays open, a closed one replaced
// without a word, and a write whose answer was lost never sent a second time.

#include "http.h"
#include "rawserver.h"

#include <QTest>

#include <atomic>
#include <thread>

namespace {

const QByteArray kAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]";

// Answers every request on the connection, until the client goes.
void answerAll(RawServer::Connection &c)
{
    while (!c.readRequest().isEmpty())
        if (!c.send(kAnswer))
            return;
}

ResponsePtr send(const QString &url, HttpMethod method)
{
    HttpRequest request;
    request.Url(url + QStringLiteral("/rest/v1/pessoa?id=eq.1"));
    if (method != HttpMethod::Get)
        request.AddBody(QStringLiteral("{\"pes_nome\":\"Ana\"}"));
    return request.execute(method);
}

QByteArray methodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get:
        return "GET";
    case HttpMethod::Post:
        return "POST";
    case HttpMethod::Patch:
        return "PATCH";
    case HttpMethod::Delete:
        return "DELETE";
    }
    return {};
}

int countOf(const QList<QByteArray> &heads, HttpMethod method)
{
    return int(std::count_if(heads.cbegin(), heads.cend(),
                             [&](const QByteArray &head) { return head.startsWith(QByteArray(methodName(method) + ' ')); }));
}

} // namespace

Q_DECLARE_METATYPE(HttpMethod)

class TestKeptConnection : public QObject {
    Q_OBJECT

private slots:
    void everyRequestTakesTheSameConnection()
    {
        RawServer server(answerAll);
        for (HttpMethod method : {HttpMethod::Post, HttpMethod::Get, HttpMethod::Patch, HttpMethod::Get,
                                  HttpMethod::Delete, HttpMethod::Get})
            QCOMPARE(send(server.url(), method)->StatusCode(), 200);
        QCOMPARE(server.requests().size(), 6);
        QCOMPARE(server.connections(), 1);
    }

    void methods_data()
    {
        QTest::addColumn<HttpMethod>("method");
        QTest::newRow("GET") << HttpMethod::Get;
        QTest::newRow("POST") << HttpMethod::Post;
        QTest::newRow("PATCH") << HttpMethod::Patch;
        QTest::newRow("DELETE") << HttpMethod::Delete;
    }

    // The server ended the kept connection while the client was idle: the next request goes out
    // once, on a new connection, whatever its method (nothing of it had been sent).
    void connectionClosedBetweenRequestsIsReplaced_data() { methods_data(); }
    void connectionClosedBetweenRequestsIsReplaced()
    {
        QFETCH(HttpMethod, method);
        std::atomic<bool> firstClosed{false};
        std::atomic<int> accepted{0};
        RawServer server([&](RawServer::Connection &c) {
            if (accepted++ > 0)
                return answerAll(c);
            if (!c.readRequest().isEmpty())
                c.send(kAnswer);
            c.closeWrite(); // the client reads the end before it is told (the script's end closes it all)
            firstClosed = true;
        });
        QCOMPARE(send(server.url(), HttpMethod::Get)->StatusCode(), 200);
        QTRY_VERIFY(firstClosed);
        QCOMPARE(send(server.url(), method)->StatusCode(), 200);
        QCOMPARE(server.connections(), 2);
        QCOMPARE(countOf(server.requests(), method), method == HttpMethod::Get ? 2 : 1);
    }

    // The server read the request on the kept connection and closed it without an answer. libcurl
    // itself sends the same request again on a fresh connection, whatever its method: a GET may
    // go again, a write must not (the server may have carried it out).
    void lostAnswerRepeatsOnlyAGet_data() { methods_data(); }
    void lostAnswerRepeatsOnlyAGet()
    {
        QFETCH(HttpMethod, method);
        std::atomic<int> accepted{0};
        RawServer server([&](RawServer::Connection &c) {
            if (accepted++ > 0)
                return answerAll(c);
            if (!c.readRequest().isEmpty())
                c.send(kAnswer);
            c.readRequest(); // and no answer
        });
        QCOMPARE(send(server.url(), HttpMethod::Get)->StatusCode(), 200);
        if (method == HttpMethod::Get) {
            QCOMPARE(send(server.url(), method)->StatusCode(), 200);
            QCOMPARE(server.connections(), 2);
            QCOMPARE(countOf(server.requests(), method), 3);
            return;
        }
        try {
            send(server.url(), method);
            QFAIL("the write was answered");
        } catch (const UnansweredWrite &e) {
            QVERIFY(e.message().contains(u"não foi repetido"));
        }
        QCOMPARE(countOf(server.requests(), method), 1);
        QCOMPARE(server.connections(), 1);
        // The next request goes out on a fresh connection.
        QCOMPARE(send(server.url(), HttpMethod::Get)->StatusCode(), 200);
        QCOMPARE(server.connections(), 2);
    }

    // A request that ended before its answer did (cancelled, over the size limit, stalled), or
    // whose answer ended its connection (said so, or the server closed its side), leaves no
    // connection behind for the next one: a write after it goes out once, on a new connection,
    // and is answered.
    void endedConnectionIsNotTakenAgain_data()
    {
        QTest::addColumn<QString>("end");
        for (const char *end : {"cancelled", "over the limit", "stalled", "Connection: close", "half-closed"})
            QTest::newRow(end) << QString::fromLatin1(end);
    }
    void endedConnectionIsNotTakenAgain()
    {
        QFETCH(QString, end);
        const auto cancel = std::make_shared<std::atomic<bool>>(false);
        std::atomic<bool> firstDone{false};
        std::atomic<int> accepted{0}, readAfterEnd{0};
        const QByteArray part = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n[1,2,3";
        RawServer server([&](RawServer::Connection &c) {
            if (accepted++ > 0)
                return answerAll(c);
            c.readRequest();
            if (end == u"Connection: close") {
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]");
            } else if (end == u"half-closed") {
                c.send(kAnswer);
                c.closeWrite();
            } else if (end == u"over the limit") {
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(1000, ' '));
            } else {
                c.send(part);
                if (end == u"cancelled")
                    *cancel = true;
            }
            firstDone = true;
            // Whatever the client sends on this connection from now on stays unanswered.
            while (!c.readRequest().isEmpty())
                ++readAfterEnd;
        });
        const HttpLimits defaults = HttpRequest::defaultLimits();
        HttpRequest::defaultLimits().maxBodyBytes = end == u"over the limit" ? 100 : defaults.maxBodyBytes;
        HttpRequest::defaultLimits().readTimeout = std::chrono::milliseconds(end == u"stalled" ? 300 : 30000);
        HttpRequest limited; // the limits are read when a request is made
        HttpRequest::defaultLimits() = defaults;
        limited.Url(server.url() + QStringLiteral("/rest/v1/pessoa")).CancelFlag(cancel);
        try {
            QCOMPARE(limited.Get()->StatusCode(), 200);
            QVERIFY(end == u"Connection: close" || end == u"half-closed");
        } catch (const RequestCancelled &) {
            QCOMPARE(end, QStringLiteral("cancelled"));
        } catch (const NetworkError &e) {
            QVERIFY2(end == u"over the limit" || end == u"stalled", qPrintable(e.message()));
        }
        QTRY_VERIFY(firstDone);
        QCOMPARE(send(server.url(), HttpMethod::Patch)->StatusCode(), 200);
        QCOMPARE(server.connections(), 2);
        QCOMPARE(countOf(server.requests(), HttpMethod::Patch), 1);
        QCOMPARE(readAfterEnd.load(), 0);
    }

    // Requests on several threads at once each take a kept connection of their own and give it
    // back: no more connections than ever ran at once, and every answer arrives.
    void threadsAtOnceKeepTheirConnections()
    {
        RawServer server(answerAll);
        constexpr int kThreads = 4, kEach = 15;
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    try {
                        if (send(server.url(), i % 5 == 4 ? HttpMethod::Patch : HttpMethod::Get)->StatusCode() == 200)
                            ++answered;
                    } catch (const HttpError &) {
                    }
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
        QCOMPARE(answered.load(), kThreads * kEach);
        QVERIFY2(server.connections() <= 8, QByteArray::number(server.connections()));
        // One after another again: one of those connections serves them.
        const int before = server.connections();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(send(server.url(), HttpMethod::Get)->StatusCode(), 200);
        QCOMPARE(server.connections(), before);
    }
};

QTEST_GUILESS_MAIN(TestKeptConnection)
#include "tst_keptconnection.moc"
