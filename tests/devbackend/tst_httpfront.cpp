// The server's connections (httpfront.h) with a stand-in for the handlers: slow or many clients
// hold no worker, a full queue is refused at once, a burst of connects waits in the backlog, and
// a kept connection carries one request after another. Every wait here is for an event (an
// answer, a closed connection), never a measured time.
#include "httpfront.h"
#include "rawclient.h"

#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using devbackend::FramedRequest;
using devbackend::FrontSettings;
using devbackend::HttpFront;
using namespace std::chrono_literals;

namespace {

using namespace rawclient;

QByteArray get(const QByteArray &path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// A front with handlers that answer 200 and the request's target; a gate can hold them.
class Fixture {
public:
    explicit Fixture(FrontSettings settings)
        : front_(settings, [this](const FramedRequest &r, httplib::Stream &out, bool) { return serve(r, out); })
    {
        std::string error;
        port = front_.bind("127.0.0.1", 0, error);
    }
    ~Fixture()
    {
        open();
        front_.stop();
        if (loop_.joinable())
            loop_.join();
    }
    void run()
    {
        loop_ = std::thread([this] { front_.run(); });
    }
    // Handlers wait until open().
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        gate_.notify_all();
    }
    HttpFront &front() { return front_; }

    int port = 0;
    std::atomic<int> entered{0};
    std::atomic<int> noDelay{-1}; // TCP_NODELAY of the last answered connection

private:
    bool serve(const FramedRequest &r, httplib::Stream &out)
    {
        ++entered;
        int value = 0;
        socklen_t len = sizeof value;
        if (::getsockopt(out.socket(), IPPROTO_TCP, TCP_NODELAY, &value, &len) == 0)
            noDelay = value;
        {
            std::unique_lock lock(mutex_);
            gate_.wait(lock, [this] { return !held_; });
        }
        // "/big": an answer of 64 MB, more than the connection's buffers hold.
        const std::string body = r.target == "/big" ? std::string(64 * 1024 * 1024, 'x') : r.target;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return out.write(answer.data(), answer.size()) == ssize_t(answer.size());
    }

    HttpFront front_;
    std::thread loop_;
    std::mutex mutex_;
    std::condition_variable gate_;
    bool held_ = false;
};

} // namespace

class TstHttpFront : public QObject {
    Q_OBJECT

private slots:
    // Eighty clients that trickle their headers, more than there are workers, and one that
    // sends its request whole: it is answered while all eighty are still open.
    void tricklingClientsHoldNoWorker()
    {
        FrontSettings settings;
        settings.workers = 2;
        settings.headerTimeout = 600s; // no trickler runs out of time during the test
        Fixture f(settings);
        QVERIFY(f.port > 0);
        f.run();
        Sockets slow;
        for (int i = 0; i < 80; ++i) {
            const int fd = connectTo(f.port);
            QVERIFY(fd >= 0);
            QVERIFY(sendAll(fd, "GET /slow HTTP/1.1\r\nX-Slow: "));
            slow.fds.push_back(fd);
        }
        for (int round = 0; round < 3; ++round)
            for (const int fd : slow.fds)
                QVERIFY(sendAll(fd, "a"));
        Sockets fine;
        fine.fds.push_back(connectTo(f.port));
        QVERIFY(sendAll(fine.fds[0], get("/fine")));
        const Answer a = readAnswer(fine.fds[0]);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body, QByteArray("/fine"));
        for (const int fd : slow.fds)
            QVERIFY(stillOpen(fd));
        QCOMPARE(f.entered.load(), 1);
    }

    // Clients that take too long: answered 408 (or, having said nothing, closed) and let go,
    // however steadily they keep sending.
    void slowRequestsAreCutOff_data()
    {
        QTest::addColumn<QByteArray>("begun");
        QTest::addColumn<QByteArray>("trickle"); // sent a byte at a time until the server closes
        QTest::addColumn<int>("status");         // 0: closed without an answer

        QTest::newRow("header trickled") << QByteArray("GET /slow HTTP/1.1\r\n") << QByteArray(100000, 'X') << 408;
        QTest::newRow("body below the minimum rate")
            << QByteArray("POST /slow HTTP/1.1\r\nContent-Length: 100000\r\n\r\n") << QByteArray(100000, ' ') << 408;
        QTest::newRow("a connection that says nothing") << QByteArray() << QByteArray() << 0;
    }
    void slowRequestsAreCutOff()
    {
        QFETCH(QByteArray, begun);
        QFETCH(QByteArray, trickle);
        QFETCH(int, status);
        FrontSettings settings;
        settings.headerTimeout = 300ms;
        settings.bodyMinRate = 1000000; // a byte at a time is far below it
        Fixture f(settings);
        f.run();
        Sockets s;
        s.fds.push_back(connectTo(f.port));
        const int fd = s.fds[0];
        QVERIFY(sendAll(fd, begun));
        std::atomic<bool> done{false};
        std::thread sender([&] {
            for (const char c : trickle) {
                if (done || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1)
                    break;
                std::this_thread::sleep_for(10ms);
            }
        });
        const Answer a = readAnswer(fd);
        done = true;
        sender.join();
        QCOMPARE(a.status, status);
        if (status)
            QCOMPARE(a.body, QByteArray(R"({"message":"Request Timeout"})"));
        QCOMPARE(f.entered.load(), 0);
    }

    // Two workers busy and the one place in the queue taken: the next request is answered 503
    // at once; the others are served once the workers are free.
    void fullQueueAnswers503()
    {
        FrontSettings settings;
        settings.workers = 2;
        settings.queueSize = 1;
        Fixture f(settings);
        f.run();
        f.hold();
        Sockets s;
        for (const char *path : {"/a", "/b"}) {
            s.fds.push_back(connectTo(f.port));
            QVERIFY(sendAll(s.fds.back(), get(path)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.entered.load(), 2, kPatienceMs);
        s.fds.push_back(connectTo(f.port));
        QVERIFY(sendAll(s.fds.back(), get("/c")));
        QTRY_COMPARE_WITH_TIMEOUT(f.front().queued(), std::size_t(1), kPatienceMs);
        const int refused = connectTo(f.port);
        s.fds.push_back(refused);
        QVERIFY(sendAll(refused, get("/d")));
        const Answer busy = readAnswer(refused);
        QCOMPARE(busy.status, 503);
        QVERIFY(busy.head.contains("Retry-After: 1\r\n"));
        QCOMPARE(busy.body, QByteArray(R"({"message":"Service Unavailable"})"));
        QCOMPARE(readAnswer(refused).status, 0); // and closed
        f.open();
        for (int i = 0; i < 3; ++i) {
            const Answer a = readAnswer(s.fds[std::size_t(i)]);
            QCOMPARE(a.status, 200);
            QCOMPARE(a.body, QByteArray(i == 0 ? "/a" : i == 1 ? "/b" : "/c"));
        }
        QCOMPARE(f.entered.load(), 3);
    }

    // At the cap, a new connection takes the place of the one that has waited longest without
    // a request, else of the oldest request still being read (answered 503): connections left
    // open, idle after an answer or trickling cannot keep everyone else out.
    void connectionsBeyondTheCapTakeAnIdlePlace()
    {
        FrontSettings settings;
        settings.maxConnections = 3;
        settings.headerTimeout = 600s; // only a new connection makes any of them go
        settings.keepAliveTimeout = 600s;
        Fixture f(settings);
        f.run();
        Sockets s;
        const auto open = [&] {
            s.fds.push_back(connectTo(f.port));
            return s.fds.back();
        };
        // The head of a request whose body has not come yet: the 100 Continue says it was read.
        const auto begin = [&](int fd) {
            if (!sendAll(fd, "POST /begun HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"))
                return false;
            const QByteArray expected = "HTTP/1.1 100 Continue\r\n\r\n";
            QByteArray got(expected.size(), '\0');
            return ::recv(fd, got.data(), size_t(got.size()), MSG_WAITALL) == expected.size() && got == expected;
        };
        const int never = open(); // sends nothing
        const int kept = open();
        QVERIFY(sendAll(kept, get("/kept")));
        QCOMPARE(readAnswer(kept).status, 200);
        const int slow = open();
        QVERIFY(begin(slow));

        const int first = open(); // the oldest without a request makes room
        QVERIFY(closedWithoutAnswer(never));
        const int second = open(); // then the one kept open after its answer, not the slow one
        QVERIFY(closedWithoutAnswer(kept));
        QVERIFY(begin(first));
        QVERIFY(begin(second));
        const int third = open(); // every one is in a request: the oldest of them goes
        QByteArray rest;
        QCOMPARE(readAnswer(slow, rest).status, 503);
        QVERIFY(rest.isEmpty() && closedWithoutAnswer(slow));

        QVERIFY(sendAll(first, "{}"));
        QCOMPARE(readAnswer(first).body, QByteArray("/begun"));
        QVERIFY(sendAll(third, get("/third")));
        QCOMPARE(readAnswer(third).body, QByteArray("/third"));
        QVERIFY(stillOpen(second));
    }

    // Only when every connection has its request with a worker or in the queue is the one
    // beyond the cap answered 503 and closed.
    void connectionsBeyondTheCapAllBusy()
    {
        FrontSettings settings;
        settings.maxConnections = 2;
        settings.workers = 1;
        settings.queueSize = 1;
        Fixture f(settings);
        f.run();
        f.hold();
        Sockets s;
        for (const char *path : {"/a", "/b"}) {
            s.fds.push_back(connectTo(f.port));
            QVERIFY(sendAll(s.fds.back(), get(path)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.entered.load(), 1, kPatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.front().queued(), std::size_t(1), kPatienceMs);
        s.fds.push_back(connectTo(f.port));
        QCOMPARE(readAnswer(s.fds[2]).status, 503);
        f.open();
        QCOMPARE(readAnswer(s.fds[0]).body, QByteArray("/a"));
        QCOMPARE(readAnswer(s.fds[1]).body, QByteArray("/b"));
    }

    // A server out of file descriptors: a new connection takes an idle one's place as at the
    // cap, rather than waiting in the backlog until the idle ones time out. The server runs in a
    // process of its own, whose descriptor limit leaves room for two connections.
    void outOfDescriptorsAnIdleConnectionGivesWay()
    {
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            FrontSettings settings;
            settings.headerTimeout = 600s; // only a new connection makes an idle one go
            settings.keepAliveTimeout = 600s;
            HttpFront front(settings, [](const FramedRequest &r, httplib::Stream &out, bool) {
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.target.size()) + "\r\n\r\n" + r.target;
                return out.write(answer.data(), answer.size()) == ssize_t(answer.size());
            });
            std::string error;
            const int port = front.bind("127.0.0.1", 0, error);
            std::thread loop([&front] { front.run(); });
            const auto openDescriptors = [] {
                int n = 0;
                for (int fd = 0; fd < 65536; ++fd)
                    n += ::fcntl(fd, F_GETFD) != -1;
                return n;
            };
            // One request answered with descriptors to spare: the sanitizers' type checks, which
            // open a pipe on their first look at a type, have looked by then.
            const int warm = connectTo(port);
            QByteArray buffer;
            if (!sendAll(warm, get("/warm")) || readAnswer(warm, buffer).status != 200)
                ::_exit(1);
            const int withWarm = openDescriptors();
            ::close(warm);
            while (openDescriptors() > withWarm - 2) // until the server has closed its side too
                std::this_thread::sleep_for(1ms);
            int highest = 0;
            for (int fd = 0; fd < 65536; ++fd)
                if (::fcntl(fd, F_GETFD) != -1)
                    highest = fd;
            for (;;) { // descriptors below the highest left free are taken: only two are left
                const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (fd > highest) {
                    ::close(fd);
                    break;
                }
            }
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = rlim_t(highest + 1 + 2);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            int room[2] = {port, 0}; // the port, and the descriptors left
            std::vector<int> probe;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                probe.push_back(fd);
            room[1] = int(probe.size());
            for (const int fd : probe)
                ::close(fd);
            [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], room, sizeof room);
            loop.join();
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        int room[2] = {};
        QCOMPARE(::read(pipeFds[0], room, sizeof room), ssize_t(sizeof room));
        const int port = room[0];
        ::close(pipeFds[0]);
        const auto end = qScopeGuard([child] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        });
        QVERIFY(port > 0);
        QVERIFY2(room[1] > 0 && room[1] <= 2, qPrintable(QString::number(room[1])));
        Sockets s;
        for (int i = 0; i < room[1]; ++i) { // every descriptor the server has left
            s.fds.push_back(connectTo(port));
            QVERIFY(sendAll(s.fds.back(), get("/idle")));
            QCOMPARE(readAnswer(s.fds.back()).body, QByteArray("/idle"));
        }
        s.fds.push_back(connectTo(port));
        QVERIFY(sendAll(s.fds.back(), get("/third")));
        QCOMPARE(readAnswer(s.fds.back()).body, QByteArray("/third"));
        QVERIFY(closedWithoutAnswer(s.fds[0]));
    }

    // Connections made before the server takes any (a burst of parallel connects) complete in
    // the backlog, and are all answered once it does.
    void burstOfConnectsWaitsInTheBacklog()
    {
        Fixture f(FrontSettings{});
        QVERIFY(f.port > 0);
        Sockets s;
        for (int i = 0; i < 40; ++i) {
            const int fd = connectTo(f.port, false);
            QVERIFY(fd >= 0);
            s.fds.push_back(fd);
        }
        const auto connected = [&] { return connectedCount(s.fds); };
        QTRY_COMPARE_WITH_TIMEOUT(connected(), 40, 20000);
        f.run();
        for (const int fd : s.fds) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            QVERIFY(sendAll(fd, get("/burst")));
        }
        for (const int fd : s.fds)
            QCOMPARE(readAnswer(fd).status, 200);
    }

    // A client that reads its answer more slowly than the minimum rate loses the connection, and
    // the only worker is free for the next client.
    void slowReaderGivesTheWorkerBack()
    {
        FrontSettings settings;
        settings.workers = 1;
        settings.writeTimeout = 300ms;
        settings.bodyMinRate = 100 * 1024 * 1024; // far above what the reader below takes
        Fixture f(settings);
        f.run();
        Sockets s;
        s.fds.push_back(connectTo(f.port));
        QVERIFY(sendAll(s.fds[0], get("/big")));
        qsizetype received = 0;
        char chunk[65536];
        for (;;) {
            pollfd p{s.fds[0], POLLIN, 0};
            if (::poll(&p, 1, kPatienceMs) <= 0)
                break;
            const ssize_t n = ::recv(s.fds[0], chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            received += n;
            std::this_thread::sleep_for(20ms);
        }
        QVERIFY2(received < 64 * 1024 * 1024, "the whole answer was sent to a reader below the minimum rate");
        s.fds.push_back(connectTo(f.port));
        QVERIFY(sendAll(s.fds[1], get("/next")));
        QCOMPARE(readAnswer(s.fds[1]).body, QByteArray("/next"));
    }

    // One connection carries request after request, also several sent at once, each answered
    // in order; answers are not held back (TCP_NODELAY).
    void keptConnectionCarriesTheNextRequest()
    {
        Fixture f(FrontSettings{});
        f.run();
        Sockets s;
        s.fds.push_back(connectTo(f.port));
        const int fd = s.fds[0];
        QByteArray buffer;
        QVERIFY(sendAll(fd, get("/1")));
        QCOMPARE(readAnswer(fd, buffer).body, QByteArray("/1"));
        QVERIFY(sendAll(fd, get("/2")));
        QCOMPARE(readAnswer(fd, buffer).body, QByteArray("/2"));
        QVERIFY(sendAll(fd, get("/3") + get("/4") + "POST /5 HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}" + get("/6")));
        for (const char *path : {"/3", "/4", "/5", "/6"})
            QCOMPARE(readAnswer(fd, buffer).body, QByteArray(path));
        QCOMPARE(f.entered.load(), 6);
        QCOMPARE(f.noDelay.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TstHttpFront)
#include "tst_httpfront.moc"
