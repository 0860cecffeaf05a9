// Session renewal against the loopback server: before the token expires (on a request and by the
// timer), once after an answer that says it expired, quiet retries after a passing failure, and
// what a refused renewal does. Every clock is injected; the timer is woken by keepSessionAlive.
#include "application.h"
#include "clientfixture.h"
#include "dialogtesthook.h"
#include "memtable.h"
#include "requests.h"
#include "sessionrenewal.h"
#include "uRotinasH.h"
#include "unDmRodidad.h"
#include "unMsg.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <atomic>

namespace {

// The renewal endpoint's target. Every handler compares a request's target with it to tell a
// renewal apart from a REST read.
const QByteArray kRefreshTarget = "/auth/v1/token?grant_type=refresh_token";
// The body of a REST answer for an expired token. It is served with status 401 to any bearer other
// than the current one.
const QByteArray kExpired = R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})";
const QByteArray kRows = R"([{"id":1,"pes_nome":"Ana"}])";

// Builds a successful renewal answer whose lifetime in seconds and access token can be chosen. The
// refresh token is always "ref2", which the tests later expect to find stored.
QByteArray renewedSession(int lifetime = 3600, const QByteArray &token = "tok2")
{
    return R"({"access_token":")" + token + R"(","token_type":"bearer","expires_in":)" + QByteArray::number(lifetime)
        + R"(,"expires_at":1999999999,"refresh_token":"ref2","user":{"id":"u-1","email":"ana@org.com"}})";
}

// A token whose payload says it lives from iat to exp (the server's clock).
QByteArray jwt(qint64 iat, qint64 exp)
{
    // Only iat and exp matter to the code under test. The header is fixed and the signature is a
    // placeholder, so jwt(1900000000, 1900000600) describes a token that lives 600 s.
    const QByteArray payload = R"({"sub":"u-1","iat":)" + QByteArray::number(iat) + R"(,"exp":)" + QByteArray::number(exp) + '}';
    // Both parts use base64url without padding, as the dots between the three parts require.
    const auto url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    return QByteArray(R"({"alg":"HS256"})").toBase64(url) + '.' + payload.toBase64(url) + ".c2ln";
}

// The injected steady clock in milliseconds. signedIn starts it, and the tests then move it
// forward by hand, so no renewal depends on real time passing.
qint64 fakeNow = 0;

} // namespace

// Each test gets a fresh client fixture with its loopback server. It signs in on the fake clock
// and then drives renewals either through a REST request or by waking the keep-alive timer.
class TestSessionRenewal : public QObject {
    Q_OBJECT
    std::unique_ptr<ClientFixture> fixture;
    // Points into fixture and is valid only between init and cleanup.
    TestServer *server = nullptr;
    // Counts calls to the sign-in hook, so a test can check that the user was asked to sign in
    // exactly as often as expected.
    int signInAgainCalls = 0;

    // A signed-in session whose token arrived elapsedMs ago (on the injected clock).
    void signedIn(const QString &lifetime, qint64 elapsedMs)
    {
        // The clock is installed before storeTokens, so the session's stopwatch starts on the fake
        // clock. Moving fakeNow on afterwards makes the token look elapsedMs old.
        fakeNow = 1000000;
        Stopwatch::setClock([] { return fakeNow; });
        DmRodidad->user_id = QStringLiteral("u-1");
        backend::storeTokens({QStringLiteral("tok1"), QStringLiteral("ref1"), lifetime});
        fakeNow += elapsedMs;
    }

    // The server's requests in arrival order as "METHOD target" strings, so a whole exchange can
    // be compared with one list.
    QList<QByteArray> targets() const
    {
        QList<QByteArray> out;
        for (const RecordedRequest &r : server->requests())
            out << r.method + ' ' + r.target;
        return out;
    }

    // The REST service of the server: rows for the current token "tok2", "JWT expired" for any other.
    void serveRows(const CannedResponse &refreshAnswer)
    {
        // A renewal gets refreshAnswer. Otherwise only the bearer "tok2" gets rows, so a REST read
        // succeeds only after a renewal or sign-in has stored that token.
        server->setHandler([refreshAnswer](const RecordedRequest &r) {
            if (r.target == kRefreshTarget)
                return refreshAnswer;
            if (r.header("Authorization") == "Bearer tok2")
                return CannedResponse{200, kRows};
            return CannedResponse{401, kExpired};
        });
    }

private slots:
    // The default sign-in hook counts its call and declines, so any question that a test does not
    // expect ends without a new session.
    void init()
    {
        fixture = std::make_unique<ClientFixture>();
        server = &fixture->server;
        signInAgainCalls = 0;
        backend::setSignInAgain([this] {
            ++signInAgainCalls;
            return false;
        });
    }
    // The timer is switched off before the fixture is reset, and the hooks and clock are cleared,
    // so no test inherits a running renewal or a fake clock.
    void cleanup()
    {
        backend::keepSessionAlive(false);
        backend::setSignInAgain({});
        Stopwatch::setClock({});
        fixture.reset();
    }

    // The rows show how close to the end a renewal becomes due. With 3600 s the margin is a
    // minute, so it is due from 3600000 − 60000 = 3540000 ms, and 3539999 ms is too early. With 3
    // s the margin is a third, 1000 ms, so it is due from 2000 ms. With no lifetime there is never
    // a renewal.
    void renewsBeforeTheTokenExpires_data()
    {
        QTest::addColumn<QString>("lifetime");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<bool>("renews");
        QTest::newRow("an hour, just before the minute of margin") << QStringLiteral("3600") << qint64(3539999) << false;
        QTest::newRow("an hour, in the minute of margin") << QStringLiteral("3600") << qint64(3540000) << true;
        QTest::newRow("an hour, long expired") << QStringLiteral("3600") << qint64(7200000) << true;
        QTest::newRow("three seconds: a third is the margin") << QStringLiteral("3") << qint64(1999) << false;
        QTest::newRow("three seconds, in the margin") << QStringLiteral("3") << qint64(2000) << true;
        QTest::newRow("lifetime unknown") << QString() << qint64(7200000) << false;
    }
    void renewsBeforeTheTokenExpires()
    {
        QFETCH(QString, lifetime);
        QFETCH(qint64, elapsedMs);
        QFETCH(bool, renews);
        signedIn(lifetime, elapsedMs);
        // The renewal answers with a lifetime of 7 s, so the check on expires_in below shows that
        // the stored lifetime comes from the new answer.
        server->setHandler([](const RecordedRequest &r) {
            return r.target == kRefreshTarget ? CannedResponse{200, renewedSession(7)} : CannedResponse{200, kRows};
        });
        MemTable table;

        // Opening the table is the request that checks the clock. When a renewal is due, it goes
        // out before the GET.
        OpenRestTable(table, QStringLiteral("pessoa"), {}, QStringLiteral("*"));

        const QList<QByteArray> expected = renews
            ? QList<QByteArray>{"POST " + kRefreshTarget, "GET /rest/v1/pessoa?select=*"}
            : QList<QByteArray>{"GET /rest/v1/pessoa?select=*"};
        QCOMPARE(targets(), expected);
        QCOMPARE(DmRodidad->access_token, renews ? QStringLiteral("tok2") : QStringLiteral("tok1"));
        if (renews) {
            const RecordedRequest refresh = server->requests().first();
            // The renewal carries no bearer. It identifies itself with the apikey header and sends
            // the old refresh token as the only member of its JSON body.
            QVERIFY(!refresh.hasHeader("Authorization"));
            QCOMPARE(refresh.header("apikey"), QByteArray("anon-key"));
            QCOMPARE(QJsonDocument::fromJson(refresh.body).object(),
                     QJsonObject({{QStringLiteral("refresh_token"), QStringLiteral("ref1")}}));
            QCOMPARE(server->last().header("Authorization"), QByteArray("Bearer tok2"));
            // The new lifetime counts from now.
            QCOMPARE(DmRodidad->refresh_token, QStringLiteral("ref2"));
            QCOMPARE(DmRodidad->expires_in, QStringLiteral("7"));
            // The fake clock has not moved since the renewal, so a stopwatch restarted by the
            // renewal reads exactly 0.
            QCOMPARE(DmRodidad->StopWatch.ElapsedMilliseconds(), 0);
        }
        QVERIFY(DialogTestHook::shown().isEmpty());
    }

    // The rows show which 401 bodies count as an expired token: code PGRST303, or PGRST301 with
    // the message "JWT expired". A PGRST301 with another message, or a bad API key, is passed on
    // without renewing.
    void expiredAnswerRenewsAndRepeatsOnce_data()
    {
        QTest::addColumn<QByteArray>("refusal");
        QTest::addColumn<bool>("renews");
        QTest::newRow("current service") << kExpired << true;
        QTest::newRow("older service")
            << QByteArray(R"({"code":"PGRST301","details":null,"hint":null,"message":"JWT expired"})") << true;
        QTest::newRow("malformed token is no expiry")
            << QByteArray(R"({"code":"PGRST301","details":null,"hint":null,"message":"Expected 3 parts in JWT; got 2"})")
            << false;
        QTest::newRow("wrong API key") << QByteArray(R"({"message":"Invalid API key"})") << false;
    }
    void expiredAnswerRenewsAndRepeatsOnce()
    {
        QFETCH(QByteArray, refusal);
        QFETCH(bool, renews);
        // The server ended the token although the client still counts it valid.
        signedIn(QStringLiteral("3600"), 1000);
        server->setHandler([refusal](const RecordedRequest &r) {
            if (r.target == kRefreshTarget)
                return CannedResponse{200, renewedSession()};
            if (r.header("Authorization") == "Bearer tok2")
                return CannedResponse{200, kRows};
            return CannedResponse{401, refusal};
        });
        MemTable table;

        const QString value = GetRestFieldValue(table, QStringLiteral("pessoa"), QStringLiteral("pes_nome"),
                                                QStringLiteral("id=eq.1"));

        // The select part is built from the field name and comes after the filter.
        const QByteArray get = "GET /rest/v1/pessoa?id=eq.1&select=pes_nome";
        QList<QByteArray> expected{get};
        if (renews)
            expected << "POST " + kRefreshTarget << get;
        QCOMPARE(targets(), expected);
        QCOMPARE(value, renews ? QStringLiteral("Ana") : QString());
        // LResponse holds the answer the caller ends up with: the repeated GET's 200, or the
        // original 401 when nothing was renewed.
        QCOMPARE(DmRodidad->LResponse->StatusCode(), renews ? 200 : 401);
    }

    // Every REST read is refused, even with tok2. The exchange stops after GET, renewal and one
    // repeated GET, three requests in all, and the caller gets the 401.
    void expiredAgainAfterRenewalIsNotRepeatedAgain()
    {
        signedIn(QStringLiteral("3600"), 1000);
        server->setHandler([](const RecordedRequest &r) {
            if (r.target == kRefreshTarget)
                return CannedResponse{200, renewedSession()};
            return CannedResponse{401, kExpired};
        });
        MemTable table;
        OpenRestTable(table, QStringLiteral("pessoa"), {}, QStringLiteral("*"));
        QCOMPARE(server->requestCount(), 3);
        QCOMPARE(DmRodidad->LResponse->StatusCode(), 401);
    }

    void timerRenewsAgainAndAgain()
    {
        signedIn(QStringLiteral("3600"), 0);
        // Every request gets a renewal answer with a lifetime of 3600 s, so the timer's requests
        // all succeed.
        server->setDefault({200, renewedSession(3600)});
        backend::keepSessionAlive(true);
        // Each renewal restarts the stopwatch at the current fakeNow, so each further advance of
        // 3540000 ms makes the next renewal due again. The loop expects exactly one new request
        // per turn.
        for (int renewals = 1; renewals <= 3; ++renewals) {
            fakeNow += 3540000; // into the minute of margin
            backend::keepSessionAlive(true); // wakes the timer, which looks at the clock
            QTRY_COMPARE(server->requestCount(), renewals);
        }
        for (const RecordedRequest &r : server->requests())
            QCOMPARE(r.target, kRefreshTarget);
        QCOMPARE(DmRodidad->access_token, QStringLiteral("tok2"));

        // Closed: no more renewals.
        backend::keepSessionAlive(false);
        // Two hours pass after the timer is stopped, and no request follows.
        fakeNow += 7200000;
        QTest::qWait(50);
        QCOMPARE(server->requestCount(), 3);
    }

    // The machine slept past the token's end: the steady clock stood still, the wall clock did not.
    // The timer looks again every few seconds, so the renewal catches up by itself.
    void renewalCatchesUpAfterSleep()
    {
        // The steady clock shows 1000 ms elapsed, far from any margin. Only the wall clock's jump
        // can make the renewal due.
        signedIn(QStringLiteral("3600"), 1000);
        qint64 wall = 1700000000000LL;
        Stopwatch::setWallClock([&wall] { return wall; });
        // Passing nullopt keeps both stored tokens and only restarts the stopwatch with the wall
        // clock now injected.
        backend::storeTokens({std::nullopt, std::nullopt, QStringLiteral("3600")}); // the clocks start now
        server->setDefault({200, renewedSession(3600)});
        backend::keepSessionAlive(true);
        // The wall clock moves two hours while fakeNow stays put, as after a sleep.
        wall += 2 * 3600 * 1000;
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(), 1, 30000);
        QCOMPARE(DmRodidad->access_token, QStringLiteral("tok2"));
        // After the renewal, the elapsed time counted across the sleep starts again from 0.
        QCOMPARE(DmRodidad->StopWatch.ElapsedAcrossSleep(), 0);
        Stopwatch::setWallClock({});
    }

    // An answer without a usable expires_in takes the token's own lifetime, or keeps the session's;
    // it never leaves the old clock running, which would make the next renewal due at once.
    void renewalWithoutUsableLifetime_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("lifetime");
        // {<head>"access_token":"<token>","refresh_token":"ref2","user":{"id":"u-1"}}
        const auto answer = [](const QByteArray &head, const QByteArray &token) -> QByteArray {
            return "{" + head + "\"access_token\":\"" + token + "\",\"refresh_token\":\"ref2\",\"user\":{\"id\":\"u-1\"}}";
        };
        const QByteArray token = jwt(1900000000, 1900000600);
        QTest::newRow("no expires_in: exp - iat") << answer({}, token) << QStringLiteral("600");
        QTest::newRow("expires_in 0") << answer("\"expires_in\":0,", token) << QStringLiteral("600");
        QTest::newRow("expires_in negative, token without times")
            << answer("\"expires_in\":-5,", "a.b.c") << QStringLiteral("3600");
        QTest::newRow("expires_in a text, exp before iat")
            << answer("\"expires_in\":\"soon\",", jwt(1900000600, 1900000000)) << QStringLiteral("3600");
        // More seconds than the countdown and the clock's milliseconds can count.
        QTest::newRow("expires_in beyond the clock's range")
            << answer("\"expires_in\":9223372036854775807,", token) << QStringLiteral("600");
    }
    void renewalWithoutUsableLifetime()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, lifetime);
        // At 3540000 ms the renewal is already due, so waking the timer sends it at once.
        signedIn(QStringLiteral("3600"), 3540000);
        server->setDefault({200, answer});
        backend::keepSessionAlive(true);
        QTRY_COMPARE(server->requestCount(), 1);
        // The event loop runs on: a renewal due at once would follow at once, again and again.
        QTest::qWait(200);
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(DmRodidad->refresh_token, QStringLiteral("ref2"));
        QCOMPARE(DmRodidad->expires_in, lifetime);
        QCOMPARE(DmRodidad->StopWatch.ElapsedMilliseconds(), 0);
        QVERIFY(DialogTestHook::shown().isEmpty());
    }

    // No connection, a server failure, too many requests, a gateway's page: nobody is asked; the
    // renewal is tried again after 5, 10, 20 s, which the status text counts down, and a request
    // meanwhile does not try sooner. Also after the token has ended.
    void passingFailureRetriesQuietly_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::newRow("server unreachable") << 0 << QByteArray() << qint64(3540000);
        QTest::newRow("server failure") << 503 << QByteArray(R"({"code":503,"msg":"Service Unavailable"})") << qint64(3540000);
        QTest::newRow("gateway page") << 502 << QByteArray("<html>Bad gateway</html>") << qint64(3540000);
        QTest::newRow("too many requests") << 429
            << QByteArray(R"({"code":429,"error_code":"over_request_rate_limit","msg":"Request rate limit reached"})")
            << qint64(3540000);
        QTest::newRow("unreachable after the token ended") << 0 << QByteArray() << qint64(7200000);
    }
    void passingFailureRetriesQuietly()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, elapsedMs);
        signedIn(QStringLiteral("3600"), elapsedMs);
        // The handler runs on the server's thread while the test sets the flag on its own, so the
        // flag must be atomic.
        std::atomic<bool> back = false; // read on the server's thread
        server->setHandler([&back, status, body](const RecordedRequest &) {
            return back ? CannedResponse{200, renewedSession()} : CannedResponse{status, body};
        });
        // The client is pointed elsewhere so the renewal cannot connect and gets no status.
        if (status == 0)
            fixture->setBaseUrl(QStringLiteral("http://127.0.0.1:1"));

        backend::keepSessionAlive(true);
        // Each pause doubles: 5, 10, 20 s. For pause 5 the clock moves 4999 ms, so 1 ms is left
        // and the status shows "1 s". Neither a bearer lookup nor a timer wake may send anything
        // then. Moving the last millisecond and waking the timer lets the retry go out.
        for (const int pause : {5, 10, 20}) {
            QTRY_COMPARE(backend::renewalStatusText(), QStringLiteral("Renovação falhou; nova tentativa em %1 s").arg(pause));
            const int sent = server->requestCount();
            backend::accessToken(); // a request's bearer: no try before the pause is over
            fakeNow += pause * 1000 - 1;
            backend::keepSessionAlive(true);
            QTest::qWait(20);
            QCOMPARE(server->requestCount(), sent);
            QCOMPARE(backend::renewalStatusText(), QStringLiteral("Renovação falhou; nova tentativa em 1 s"));
            fakeNow += 1;
            // Before the third retry the server answers again, and the client goes back to its
            // address, so that retry succeeds.
            if (pause == 20) {
                // The server is back.
                back = true;
                fixture->setBaseUrl(server->baseUrl());
            }
            backend::keepSessionAlive(true);
        }
        QTRY_COMPARE(DmRodidad->access_token, QStringLiteral("tok2"));
        // A successful renewal clears the countdown text.
        QCOMPARE(backend::renewalStatusText(), QString());
        QVERIFY(DialogTestHook::shown().isEmpty());
        QVERIFY(!Application::Terminated());
    }

    // A refusal met by the timer while another dialog is open is asked about once it closes.
    void refusalWaitsForAnOpenDialog()
    {
        // At 3540000 ms a renewal is due, so the timer sends it. The refusal then calls for a
        // question, and the sign-in hook answers it by storing tok2.
        signedIn(QStringLiteral("3600"), 3540000);
        serveRows({400, R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})"});
        backend::setSignInAgain([this] {
            ++signInAgainCalls;
            backend::storeTokens({QStringLiteral("tok2"), QStringLiteral("ref9"), QStringLiteral("3600")});
            return true;
        });
        DialogTestHook::setNextAnswer(mrYes);
        QDialog other;
        // It starts as true, so the check below fails if the watch never sees the renewal and
        // never closes the dialog.
        bool askedWhileOpen = true;
        QTimer watch;
        // This polls every 10 ms inside the other dialog's event loop. Once the renewal has been
        // sent, it records whether the question has already appeared, then closes the dialog.
        connect(&watch, &QTimer::timeout, &other, [&] {
            if (server->requestCount() == 0)
                return;
            askedWhileOpen = !DialogTestHook::shown().isEmpty();
            other.accept();
        });
        watch.start(10);
        // The context object is the dialog, and the call is queued before exec, so the timer is
        // woken only when the dialog's own loop is running.
        QTimer::singleShot(0, &other, [] { backend::keepSessionAlive(true); }); // fires inside the dialog's loop
        other.exec();
        QVERIFY(!askedWhileOpen);
        QTRY_COMPARE(DialogTestHook::shown().size(), 1);
        QCOMPARE(DialogTestHook::shown()[0].caption, QStringLiteral("Sessão expirada"));
        QCOMPARE(signInAgainCalls, 1);
        QCOMPARE(DmRodidad->access_token, QStringLiteral("tok2"));
        // The only request is the refused renewal. The new session comes from the sign-in hook,
        // not from the server.
        QCOMPARE(server->requestCount(), 1);
    }

    // Each row pairs a refused answer with the cause the question must name. Spent, unknown or
    // old-style invalid refresh tokens mean the session is revoked. Banned and removed accounts
    // have causes of their own. A 200 answer without both tokens, with a line break in either
    // token, or for another user id does not count as a valid session.
    void refusedRenewal_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("cause");
        const QString revoked = QStringLiteral("o servidor não aceita mais esta sessão");
        QTest::newRow("spent token") << 400
            << QByteArray(R"({"code":400,"error_code":"refresh_token_already_used","msg":"Invalid Refresh Token: Already Used"})")
            << revoked;
        QTest::newRow("unknown or revoked token") << 400
            << QByteArray(R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})")
            << revoked;
        QTest::newRow("older service") << 400
            << QByteArray(R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})") << revoked;
        QTest::newRow("banned account") << 400
            << QByteArray(R"({"code":400,"error_code":"user_banned","msg":"User is banned"})")
            << QStringLiteral("a conta está bloqueada");
        QTest::newRow("removed account") << 404
            << QByteArray(R"({"code":404,"error_code":"user_not_found","msg":"User not found"})")
            << QStringLiteral("a conta não existe mais");
        QTest::newRow("no token in the answer") << 200 << QByteArray(R"({"user":{"id":"u-1"}})")
                                                << QStringLiteral("o servidor respondeu sem um token válido");
        QTest::newRow("no refresh token in the answer") << 200
            << QByteArray(R"({"access_token":"tok2","expires_in":3600,"user":{"id":"u-1"}})")
            << QStringLiteral("o servidor respondeu sem um token válido");
        // The doubled backslashes put JSON escapes into the body, so the access token decodes with
        // a real carriage return and line feed in it.
        QTest::newRow("line break in the access token") << 200 << renewedSession(3600, "tok2\\r\\nX-Evil: 1")
                                                        << QStringLiteral("o servidor respondeu sem um token válido");
        QTest::newRow("line break in the refresh token") << 200
            << QByteArray(R"({"access_token":"tok2","expires_in":3600,"refresh_token":"r\nX: 1","user":{"id":"u-1"}})")
            << QStringLiteral("o servidor respondeu sem um token válido");
        QTest::newRow("another user's session") << 200
            << QByteArray(R"({"access_token":"tok2","expires_in":3600,"refresh_token":"r2","user":{"id":"u-9"}})")
            << QStringLiteral("o servidor respondeu com a sessão de outro usuário");
    }
    void refusedRenewal()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, cause);
        // At 3599000 ms a second is left, inside the margin, so opening the table renews first and
        // meets the refusal.
        signedIn(QStringLiteral("3600"), 3599000);
        server->setHandler([refusal = CannedResponse{status, body}](const RecordedRequest &r) {
            return r.target == kRefreshTarget ? refusal : CannedResponse{200, kRows};
        });
        backend::setSignInAgain([this] {
            ++signInAgainCalls;
            // The hook accepts but stores nothing, so the old tokens must still be in place
            // afterwards.
            return true; // signed in again, tokens left as they were
        });
        DialogTestHook::setNextAnswer(mrYes);

        MemTable table;
        OpenRestTable(table, QStringLiteral("pessoa"), {}, QStringLiteral("*"));

        const auto shown = DialogTestHook::shown();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown[0].routine, QStringLiteral("ShowQuestion"));
        QCOMPARE(shown[0].caption, QStringLiteral("Sessão expirada"));
        QVERIFY2(shown[0].text.startsWith(QStringLiteral("Não foi possível renovar a sua sessão: ") + cause), qPrintable(shown[0].text));
        QVERIFY(shown[0].text.contains(QStringLiteral("Deseja entrar novamente?")));
        QCOMPARE(signInAgainCalls, 1);
        // The session keeps what it had: nothing of a refused answer is stored.
        QCOMPARE(DmRodidad->access_token, QStringLiteral("tok1"));
        QCOMPARE(DmRodidad->refresh_token, QStringLiteral("ref1"));
        // None of the refused tokens may have reached a bearer header, which would carry the line
        // break into the request.
        for (const RecordedRequest &r : server->requests())
            QVERIFY(!r.header("Authorization").contains('\n'));
    }

    void signingInAgainContinuesTheRequest()
    {
        // No renewal is due, so the sequence is: GET with tok1 gets 401, the renewal is refused,
        // the user answers yes, the hook stores tok2, and the GET is repeated and gets the rows.
        signedIn(QStringLiteral("3600"), 1000);
        serveRows({400, R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})"});
        backend::setSignInAgain([this] {
            ++signInAgainCalls;
            backend::storeTokens({QStringLiteral("tok2"), QStringLiteral("ref9"), QStringLiteral("3600")});
            return true;
        });
        DialogTestHook::setNextAnswer(mrYes);
        MemTable table;
        OpenRestTable(table, QStringLiteral("pessoa"), {}, QStringLiteral("*"));
        QCOMPARE(signInAgainCalls, 1);
        QCOMPARE(table.RecordCount(), 1);
        QCOMPARE(table.FieldByName(QStringLiteral("pes_nome")).AsString(), QStringLiteral("Ana"));
        QCOMPARE(server->last().header("Authorization"), QByteArray("Bearer tok2"));
        QVERIFY(!Application::Terminated());
    }

    // Last: it ends the program, which stays ended for the rest of this run.
    void declinedSignInEndsTheProgram()
    {
        signedIn(QStringLiteral("3600"), 3599000);
        serveRows({400, R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})"});
        // Sim, then the login window left: the question again. Não, the window keeps its unsaved
        // work: the question again. Closing the question, the work let go: the program ends.
        int endChecks = 0;
        // The first end check says no, because the window still holds unsaved work. The second
        // says yes.
        backend::setEndCheck([&endChecks] { return ++endChecks > 1; });
        // The answers are queued in order for the three questions that are expected.
        for (const int answer : {mrYes, mrNo, mrCancel})
            DialogTestHook::setNextAnswer(answer);
        // The call reports failure when the user finally declines to sign in again.
        QVERIFY(!backend::renewSession());
        backend::setEndCheck({});
        QCOMPARE(signInAgainCalls, 1);
        QCOMPARE(endChecks, 2);
        QCOMPARE(DialogTestHook::shown().size(), 3);
        QVERIFY(Application::Terminated());
    }
};

// The tests run inside the program's Application object, whose Terminated state they check.
int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestSessionRenewal test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sessionrenewal.moc"
