// The Auth endpoints' limit per client address, on a clock the test moves.
#include "ratelimit.h"

#include <QTest>

using namespace std::chrono_literals;

class TstRateLimit : public QObject {
    Q_OBJECT

private slots:
    void limitPerAddressGivenBackOverTheWindow()
    {
        auto now = std::chrono::steady_clock::time_point{} + 1h;
        devbackend::RateLimiter limiter(30, 5min, [&] { return now; });
        for (int i = 0; i < 30; ++i)
            QVERIFY2(limiter.allow("10.0.0.1"), qPrintable(QString::number(i)));
        QVERIFY(!limiter.allow("10.0.0.1"));
        // Another address has its own allowance.
        QVERIFY(limiter.allow("10.0.0.2"));
        // One request comes back every ten seconds (30 per five minutes), not all at once.
        now += 9s;
        QVERIFY(!limiter.allow("10.0.0.1"));
        now += 1s;
        QVERIFY(limiter.allow("10.0.0.1"));
        QVERIFY(!limiter.allow("10.0.0.1"));
        // A quiet address gets its whole allowance back, never more.
        now += 1h;
        for (int i = 0; i < 30; ++i)
            QVERIFY(limiter.allow("10.0.0.1"));
        QVERIFY(!limiter.allow("10.0.0.1"));
    }
};

QTEST_GUILESS_MAIN(TstRateLimit)
#include "tst_ratelimit.moc"
