// The server as a whole, started by each test over the fixture's database: what its connections
// stand (slow clients, bursts of connects, framing), the limits its shipped settings have, and
// how it ends when it cannot listen. Every wait is for an event, never a measured time.
#include "rawclient.h"

#include <httplib.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace rawclient;

int status(const Answer &answer)
{
    return answer.status;
}

} // namespace

class TstDevbackendServer : public QObject {
    Q_OBJECT

    std::string anonKey_, pgHost_, pgPort_;
    QTemporaryDir dir_;
    int started_ = 0;

    QStringList arguments(const QByteArray &config, int port, const QString &portFile) const
    {
        return {u"--config"_qs, QString::fromLocal8Bit(config), u"--db-host"_qs, QString::fromStdString(pgHost_),
                u"--db-port"_qs, QString::fromStdString(pgPort_), u"--port"_qs, QString::number(port), u"--port-file"_qs, portFile};
    }

    // Starts a server with `config` (the test settings unless named) and these settings on top;
    // returns its port, 0 when it did not start.
    int start(QProcess &process, const QStringList &settings = {}, QByteArray config = {})
    {
        if (config.isEmpty())
            config = qgetenv("DEVBACKEND_CONFIG");
        const QString portFile = dir_.filePath(u"port-%1"_qs.arg(++started_));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromLocal8Bit(qgetenv("DEVBACKEND_SERVER")), arguments(config, 0, portFile) + settings);
        if (!process.waitForStarted())
            return 0;
        for (int i = 0; i < 1200 && !QFile::exists(portFile) && process.state() == QProcess::Running; ++i)
            QTest::qWait(50);
        QFile file(portFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
    }

    static void stop(QProcess &process)
    {
        ::kill(pid_t(process.processId()), SIGCONT);
        process.terminate();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QByteArray health() const
    {
        return "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\napikey: " + QByteArray::fromStdString(anonKey_) + "\r\n\r\n";
    }

private slots:
    void initTestCase()
    {
        QFile env(QString::fromLocal8Bit(qgetenv("DEVBACKEND_DIR")) + u"/env"_qs);
        QVERIFY2(env.open(QIODevice::ReadOnly), "the back end is not running (no env file): run through CTest");
        while (!env.atEnd()) {
            const QByteArray line = env.readLine().trimmed();
            const QByteArray key = line.left(line.indexOf('='));
            const std::string value = line.mid(line.indexOf('=') + 1).toStdString();
            if (key == "DEVBACKEND_ANON_KEY")
                anonKey_ = value;
            else if (key == "DEVBACKEND_PGHOST")
                pgHost_ = value;
            else if (key == "DEVBACKEND_PGPORT")
                pgPort_ = value;
        }
        QVERIFY(!anonKey_.empty() && !pgHost_.empty());
        QVERIFY(!qgetenv("DEVBACKEND_SERVER").isEmpty() && !qgetenv("DEVBACKEND_CONFIG").isEmpty());
    }

    // Twenty clients that have begun a request and send no more, five times the server's
    // workers: a health check sent whole is answered while every one of them is still open.
    void halfSentRequestsHoldNoWorker()
    {
        QProcess server;
        const int port = start(server, {u"--threads"_qs, u"4"_qs});
        QVERIFY(port > 0);
        Sockets slow;
        for (int i = 0; i < 20; ++i) {
            const int fd = connectTo(port);
            QVERIFY(fd >= 0);
            QVERIFY(sendAll(fd, "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\nX-Slow: a"));
            slow.fds.push_back(fd);
        }
        Sockets fine;
        fine.fds.push_back(connectTo(port));
        QVERIFY(sendAll(fine.fds[0], health()));
        QCOMPARE(status(readAnswer(fine.fds[0])), 200);
        for (const int fd : slow.fds)
            QVERIFY(stillOpen(fd));
        stop(server);
    }

    // Forty connects while the server takes none (stopped): the kernel completes them all in
    // the listen backlog, and each is answered once the server goes on.
    void burstOfConnectsIsAnswered()
    {
        QProcess server;
        const int port = start(server);
        QVERIFY(port > 0);
        QCOMPARE(::kill(pid_t(server.processId()), SIGSTOP), 0);
        Sockets s;
        for (int i = 0; i < 40; ++i) {
            const int fd = connectTo(port, false);
            QVERIFY(fd >= 0);
            s.fds.push_back(fd);
        }
        const auto connected = [&] { return connectedCount(s.fds); };
        QTRY_COMPARE_WITH_TIMEOUT(connected(), 40, 20000);
        QCOMPARE(::kill(pid_t(server.processId()), SIGCONT), 0);
        for (const int fd : s.fds) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            QVERIFY(sendAll(fd, health()));
        }
        for (const int fd : s.fds)
            QCOMPARE(status(readAnswer(fd)), 200);
        stop(server);
    }

    // Bytes that end a header line for one reader and not for another: refused, the connection
    // closed, the server free for the next client.
    void ambiguousLineEndsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        const QByteArray get = "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n";
        QTest::newRow("bare CR in a header line") << (get + "X-A: 1\rapikey: {key}\r\n\r\n");
        QTest::newRow("NUL in a header value") << (get + QByteArray("X-A: 1\0002\r\napikey: {key}\r\n\r\n", 27));
        QTest::newRow("NUL in a header name") << (get + QByteArray("X-\000A: 1\r\napikey: {key}\r\n\r\n", 26));
    }
    void ambiguousLineEndsAreRefused()
    {
        QFETCH(QByteArray, request);
        QProcess server;
        const int port = start(server);
        QVERIFY(port > 0);
        request.replace("{key}", QByteArray::fromStdString(anonKey_));
        Sockets s;
        s.fds.push_back(connectTo(port));
        QVERIFY(sendAll(s.fds[0], request));
        const Answer answer = readAnswer(s.fds[0]);
        QCOMPARE(status(answer), 400);
        QCOMPARE(answer.body, QByteArray(R"({"message":"Bad Request"})"));
        s.fds.push_back(connectTo(port));
        QVERIFY(sendAll(s.fds[1], health()));
        QCOMPARE(status(readAnswer(s.fds[1])), 200);
        stop(server);
    }

    // The shipped local settings limit sign-ins and sign-ups to 30, refreshes to 150, per
    // address and five minutes, as the Supabase CLI's local stack does. Requests refused for
    // their body count too, so empty ones are enough. The allowance comes back evenly over the
    // five minutes (one sign-in every 10 s, one refresh every 2 s), so a slow machine may see a
    // few more let through before the first 429: only twice the limit, five minutes' worth of
    // refill, would be wrong. Sign-ins and sign-ups, sent in turn, share one count.
    void localSettingsLimitSignIns()
    {
        QProcess server;
        const int port = start(server, {}, qgetenv("DEVBACKEND_LOCAL_CONFIG"));
        QVERIFY(port > 0);
        httplib::Client client("127.0.0.1", port);
        const httplib::Headers key{{"apikey", anonKey_}};
        const auto post = [&](const char *path) {
            const auto r = client.Post(path, key, "{}", "application/json");
            return r ? r->status : -1;
        };
        // How many of `paths`, in turn, are let through (400: the empty body) before the first 429.
        const auto allowedBefore429 = [&](std::initializer_list<const char *> paths, int limit) {
            for (int i = 0; i < 2 * limit; ++i) {
                const int status = post(paths.begin()[std::size_t(i) % paths.size()]);
                if (status == 429)
                    return i;
                if (status != 400)
                    return -status;
            }
            return 2 * limit;
        };
        const int signIns = allowedBefore429({"/auth/v1/token?grant_type=password", "/auth/v1/signup"}, 30);
        QVERIFY2(signIns >= 30 && signIns < 60, qPrintable(QString::number(signIns)));
        const int refreshes = allowedBefore429({"/auth/v1/token?grant_type=refresh_token"}, 150);
        QVERIFY2(refreshes >= 150 && refreshes < 300, qPrintable(QString::number(refreshes)));
        stop(server);
    }

    // A second server on a port in use says so and ends, cleanly: nothing it leaves running
    // (its signal thread) outlives the frame it uses. The sanitizer build watches for that.
    void portInUseEndsCleanly()
    {
        QProcess first;
        const int port = start(first);
        QVERIFY(port > 0);
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString asan = env.value(u"ASAN_OPTIONS"_qs);
        env.insert(u"ASAN_OPTIONS"_qs, (asan.isEmpty() ? QString() : asan + u':') + u"detect_stack_use_after_return=1"_qs);
        second.setProcessEnvironment(env);
        second.start(QString::fromLocal8Bit(qgetenv("DEVBACKEND_SERVER")),
                     arguments(qgetenv("DEVBACKEND_CONFIG"), port, dir_.filePath(u"second-port"_qs)));
        QVERIFY(second.waitForStarted());
        QVERIFY(second.waitForFinished(kPatienceMs));
        const QByteArray said = second.readAllStandardError();
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(said.contains(QByteArray("127.0.0.1:" + QByteArray::number(port) + " is already in use")), said.constData());
        QVERIFY2(!said.contains("Sanitizer") && !said.contains("runtime error"), said.constData());
        stop(first);
    }
};

QTEST_GUILESS_MAIN(TstDevbackendServer)
#include "tst_devbackend_server.moc"
