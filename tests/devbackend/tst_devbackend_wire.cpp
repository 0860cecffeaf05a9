// Wire behaviour of the local back end: what goes over HTTP, and what ends up in PostgreSQL.
// Runs against the cluster and server that the "devbackend" CTest fixture starts; the fixture
// writes their addresses to $DEVBACKEND_DIR/env.
#include "json.h"
#include "jwt.h"

#include "tst_devbackend_wire.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

using namespace std::string_view_literals;

namespace {

constexpr auto kActive = "ativo@tarvin.test";
constexpr auto kInactive = "inativo@tarvin.test";
constexpr auto kNoTenant = "semorg@tarvin.test";
constexpr auto kSecondTenant = "segunda@tarvin.test";
constexpr auto kPassword = "tarvin123";

QStringList memberNames(const JsonValue &object)
{
    QStringList names;
    simdjson::dom::object o;
    if (object.element().get(o) == simdjson::SUCCESS)
        for (const auto field : o)
            names << QString::fromUtf8(field.key.data(), qsizetype(field.key.size()));
    return names;
}

// Sends `request` on a connection of its own (all of it, from another thread, then ends the
// sending side) and returns everything the server wrote until it closed the connection.
QByteArray exchange(int port, const QByteArray &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    std::thread sender([&] {
        const char *next = request.constData();
        qsizetype left = request.size();
        while (left > 0) {
            const ssize_t n = ::send(fd, next, std::size_t(left), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            next += n;
            left -= n;
        }
        ::shutdown(fd, SHUT_WR);
    });
    QByteArray answer;
    char buffer[16384];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 120000) <= 0) // only a server that hangs ends here
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    sender.join();
    ::close(fd);
    return answer;
}

QByteArray gzipped(const QByteArray &text)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(text.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

} // namespace

Reply TstDevbackendWire::send(const std::string &method, const std::string &target, const httplib::Headers &extra,
                                const std::string &body, Key key, int port) const
{
    httplib::Client client("127.0.0.1", port ? port : port_);
    client.set_url_encode(false); // targets are written already encoded, as a client sends them
    httplib::Request req;
    req.method = method;
    req.path = target;
    req.headers = extra;
    if (!req.has_header("Accept"))
        req.headers.emplace("Accept", "application/json");
    if (key == Key::Valid)
        req.headers.emplace("apikey", anonKey_);
    else if (key == Key::Unknown)
        req.headers.emplace("apikey", anonKey_.substr(0, anonKey_.size() - 2) + "xx");
    if (method == "POST" || method == "PATCH" || (method == "DELETE" && !body.empty())) {
        req.body = body;
        if (!req.has_header("Content-Type"))
            req.headers.emplace("Content-Type", "application/json");
    }
    const auto result = client.send(req);
    if (!result)
        return Reply{-1, "no answer: " + httplib::to_string(result.error()), {}};
    return Reply{result->status, result->body, result->headers};
}

std::string TstDevbackendWire::signIn(const char *email) const
{
    const Reply r = send("POST", "/auth/v1/token?grant_type=password", {},
                         std::string(R"({"email":")") + email + R"(","password":")" + kPassword + R"("})");
    if (r.status != 200)
        qFatal("sign-in of %s refused: %d %s", email, r.status, r.body.c_str());
    return r.body;
}

std::string TstDevbackendWire::accessToken(const char *email) const
{
    JsonDocument doc;
    doc.parse(QByteArrayView(signIn(email)));
    return doc.root().member("access_token"sv).text().toStdString();
}

QString TstDevbackendWire::sql(const char *query, const std::vector<std::string> &params) const
{
    std::vector<const char *> values;
    for (const auto &p : params)
        values.push_back(p.c_str());
    PGresult *r = PQexecParams(db_.get(), query, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
    QString value;
    if (ok && PQntuples(r) > 0 && PQnfields(r) > 0)
        value = QString::fromUtf8(PQgetvalue(r, 0, 0));
    const QByteArray error = PQresultErrorMessage(r);
    PQclear(r);
    if (!ok)
        qFatal("query failed: %s", error.constData());
    return value;
}

QString TstDevbackendWire::fingerprint() const
{
    return sql("select concat_ws('|',"
               " (select md5(string_agg(p::text, ',' order by p.id)) from public.pessoa p),"
               " (select md5(string_agg(u::text, ',' order by u.id)) from public.usuario u),"
               " (select md5(string_agg(t::text, ',' order by t.id)) from public.tenant t),"
               " (select count(*) from public.cidade),"
               " (select count(*) from auth.users),"
               " (select count(*) from pg_class c join pg_namespace n on n.oid = c.relnamespace where n.nspname = 'public'))");
}

std::string TstDevbackendWire::firstPersonOf(int tenant) const
{
    return sql("select min(id) from public.pessoa where id_tenant = $1", {std::to_string(tenant)}).toStdString();
}

void TstDevbackendWire::initTestCase()
{
    const QByteArray dir = qgetenv("DEVBACKEND_DIR");
    QVERIFY2(!dir.isEmpty(), "DEVBACKEND_DIR is not set: run through CTest, whose fixture starts the back end");
    QFile file(QString::fromLocal8Bit(dir) + u"/env");
    QVERIFY2(file.open(QIODevice::ReadOnly), "the back end is not running (no env file)");
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const auto eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        const std::string value = line.mid(eq + 1).toStdString();
        if (key == "DEVBACKEND_URL")
            port_ = std::stoi(value.substr(value.rfind(':') + 1));
        else if (key == "DEVBACKEND_ANON_KEY")
            anonKey_ = value;
        else if (key == "DEVBACKEND_JWT_SECRET")
            secret_ = value;
        else if (key == "DEVBACKEND_PGHOST")
            pgHost_ = value;
        else if (key == "DEVBACKEND_PGPORT")
            pgPort_ = value;
    }
    QVERIFY(port_ > 0 && !anonKey_.empty() && !secret_.empty());
    const char *keys[] = {"host", "port", "dbname", "user", nullptr};
    const char *values[] = {pgHost_.c_str(), pgPort_.c_str(), "postgres", "postgres", nullptr};
    db_.reset(PQconnectdbParams(keys, values, 0));
    QVERIFY2(PQstatus(db_.get()) == CONNECTION_OK, PQerrorMessage(db_.get()));

    // An account whose password has the most bytes bcrypt reads.
    longPasswordEmail_ = "longa." + std::to_string(QDateTime::currentMSecsSinceEpoch()) + "@tarvin.test";
    const Reply r = send("POST", "/auth/v1/signup", {},
                         R"({"email":")" + longPasswordEmail_ + R"(","password":")" + std::string(72, 'p') + R"("})");
    QCOMPARE(r.status, 200);
}

void TstDevbackendWire::signInAnswersWithASession()
{
    JsonDocument doc;
    QVERIFY(doc.parse(QByteArrayView(signIn(kActive))));
    const JsonValue root = doc.root();
    QCOMPARE(memberNames(root), (QStringList{u"access_token"_qs, u"token_type"_qs, u"expires_in"_qs, u"expires_at"_qs,
                                             u"refresh_token"_qs, u"user"_qs}));
    QCOMPARE(root.member("token_type"sv).text(), u"bearer");
    QCOMPARE(root.member("expires_in"sv).text(), u"3600");
    QVERIFY(std::abs(root.member("expires_at"sv).text().toLongLong() - (std::time(nullptr) + 3600)) < 60);
    QCOMPARE(root.find(u"user.id"_qs).text(), u"6f1c2b9e-0a4d-4c1e-9b7a-000000000001");
    QCOMPARE(root.find(u"user.email"_qs).text(), QString::fromUtf8(kActive));
    QCOMPARE(memberNames(root.member("user"sv)).mid(0, 4), (QStringList{u"id"_qs, u"aud"_qs, u"role"_qs, u"email"_qs}));
    QCOMPARE(root.find(u"user.app_metadata.provider"_qs).text(), u"email");

    // The access token verifies with the project's secret and names the user and role.
    const auto verified = devbackend::jwt::verify(root.member("access_token"sv).text().toStdString(), secret_, std::time(nullptr));
    QVERIFY(verified.ok());
    QCOMPARE(verified.sub, "6f1c2b9e-0a4d-4c1e-9b7a-000000000001");
    QCOMPARE(verified.role, "authenticated");
}

void TstDevbackendWire::signInRefusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("apiVersion");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected"); // the whole body, or the error_code when it ends in '*'

    const QByteArray invalid = R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})";
    QTest::newRow("wrong password") << QByteArray(R"({"email":"ativo@tarvin.test","password":"errada"})") << QByteArray() << 400 << invalid;
    QTest::newRow("unknown e-mail") << QByteArray(R"({"email":"ninguem@tarvin.test","password":"tarvin123"})") << QByteArray() << 400 << invalid;
    QTest::newRow("empty password") << QByteArray(R"({"email":"ativo@tarvin.test","password":""})") << QByteArray() << 400 << invalid;
    QTest::newRow("e-mail in other letter case, wrong password")
        << QByteArray(R"({"email":"ATIVO@tarvin.test","password":"TARVIN123"})") << QByteArray() << 400 << invalid;
    QTest::newRow("API version 2024-01-01") << QByteArray(R"({"email":"ativo@tarvin.test","password":"errada"})")
                                            << QByteArray("2024-01-01") << 400
                                            << QByteArray(R"({"code":"invalid_credentials","message":"Invalid login credentials"})");
    QTest::newRow("no e-mail") << QByteArray(R"({"password":"tarvin123"})") << QByteArray() << 400
                               << QByteArray(R"({"code":400,"error_code":"validation_failed","msg":"missing email or phone"})");
    QTest::newRow("malformed JSON") << QByteArray(R"({"email":"ativo@tarvin.test",)") << QByteArray() << 400 << QByteArray("bad_json*");
    QTest::newRow("password not a string") << QByteArray(R"({"email":"ativo@tarvin.test","password":123})") << QByteArray() << 400
                                           << QByteArray("bad_json*");
    // bcrypt reads 72 bytes: a longer password must not match on its first 72 ({long} has those).
    QTest::newRow("first 72 bytes right, more after")
        << QByteArray(R"({"email":"{long}","password":")" + QByteArray(72, 'p') + R"(extra"})") << QByteArray() << 400 << invalid;
    // Nothing after a U+0000 may be dropped on the way to the comparison.
    QTest::newRow("right password, U+0000 and more") << QByteArray(R"({"email":"ativo@tarvin.test","password":"tarvin123\u0000x"})")
                                                    << QByteArray() << 400 << invalid;
    QTest::newRow("right e-mail, U+0000 and more") << QByteArray(R"({"email":"ativo@tarvin.test\u0000x","password":"tarvin123"})")
                                                  << QByteArray() << 400 << invalid;
}

void TstDevbackendWire::signInRefusals()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, apiVersion);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);
    httplib::Headers headers;
    if (!apiVersion.isEmpty())
        headers.emplace("X-Supabase-Api-Version", apiVersion.toStdString());
    body.replace("{long}", longPasswordEmail_.c_str());
    const QString sessionsBefore = sql("select count(*) from auth.sessions");
    const Reply r = send("POST", "/auth/v1/token?grant_type=password", headers, body.toStdString());
    QCOMPARE(r.status, status);
    QCOMPARE(sql("select count(*) from auth.sessions"), sessionsBefore);
    if (expected.endsWith('*')) {
        JsonDocument doc;
        QVERIFY(doc.parse(QByteArrayView(r.body)));
        QCOMPARE(doc.root().member("error_code"sv).text().toUtf8(), expected.chopped(1));
        QCOMPARE(r.header("x-sb-error-code"), expected.chopped(1).toStdString());
    } else {
        QCOMPARE(QByteArray::fromStdString(r.body), expected);
    }
    // Supabase Auth internal/api/errors.go: the version an error answer is written in is echoed.
    QCOMPARE(r.header("X-Supabase-Api-Version"), apiVersion.toStdString());
}

void TstDevbackendWire::signUp_data()
{
    QTest::addColumn<QByteArray>("email");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected"); // whole body; empty for a session
    QTest::addColumn<QByteArray>("data");     // the "data" member (user metadata), when not empty

    QTest::newRow("new account") << QByteArray("novo.{n}@tarvin.test") << QByteArray("segredo1") << 200 << QByteArray() << QByteArray();
    QTest::newRow("already registered") << QByteArray("ativo@tarvin.test") << QByteArray("outrasenha") << 422
                                        << QByteArray(R"({"code":422,"error_code":"user_already_exists","msg":"User already registered"})") << QByteArray();
    QTest::newRow("already registered, other letter case") << QByteArray("Ativo@Tarvin.test") << QByteArray("outrasenha") << 422
                                                            << QByteArray(R"({"code":422,"error_code":"user_already_exists","msg":"User already registered"})") << QByteArray();
    QTest::newRow("five-character password")
        << QByteArray("curta.{n}@tarvin.test") << QByteArray("12345") << 422
        << QByteArray(R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 6 characters.","weak_password":{"reasons":["length"]}})") << QByteArray();
    QTest::newRow("no password") << QByteArray("sem.{n}@tarvin.test") << QByteArray() << 400
                                 << QByteArray(R"({"code":400,"error_code":"validation_failed","msg":"Signup requires a valid password"})") << QByteArray();
    const QByteArray invalidFormat = R"({"code":400,"error_code":"validation_failed","msg":"Unable to validate email address: invalid format"})";
    QTest::newRow("not an e-mail address") << QByteArray("ninguem") << QByteArray("segredo1") << 400 << invalidFormat << QByteArray();
    QTest::newRow("capitals: stored in lower case") << QByteArray("Maiusculas.{n}@Tarvin.TEST") << QByteArray("segredo1") << 200
                                                    << QByteArray() << QByteArray();
    // ASCII only: no look-alike letters beside the plain ones, no invisible or control characters.
    QTest::newRow("non-ASCII letter") << QByteArray("\\u00c1tomo.{n}@tarvin.test") << QByteArray("segredo1") << 400 << invalidFormat << QByteArray();
    QTest::newRow("U+007F delete") << QByteArray("a\\u007fb.{n}@tarvin.test") << QByteArray("segredo1") << 400 << invalidFormat << QByteArray();
    QTest::newRow("U+0085 C1 control") << QByteArray("a\\u0085b.{n}@tarvin.test") << QByteArray("segredo1") << 400 << invalidFormat << QByteArray();
    QTest::newRow("U+200B zero-width space") << QByteArray("a\\u200bb.{n}@tarvin.test") << QByteArray("segredo1") << 400 << invalidFormat << QByteArray();
    QTest::newRow("U+2028 line separator") << QByteArray("a.{n}@tarvin\\u2028.test") << QByteArray("segredo1") << 400 << invalidFormat << QByteArray();
    QTest::newRow("U+202E right-to-left override") << QByteArray("\\u202ea.{n}@tarvin.test") << QByteArray("segredo1") << 400 << invalidFormat << QByteArray();
    QTest::newRow("U+FEFF byte order mark") << QByteArray("\\ufeffa.{n}@tarvin.test") << QByteArray("segredo1") << 400 << invalidFormat << QByteArray();
    // bcrypt and PostgreSQL text: the password would be stored as "a".
    QTest::newRow("U+0000 in the password")
        << QByteArray("nul.{n}@tarvin.test") << QByteArray("a\\u0000bcdef") << 400
        << QByteArray(R"j({"code":400,"error_code":"validation_failed","msg":"Password cannot contain the null character (\\u0000)"})j")
        << QByteArray();
    QTest::newRow("U+0000 in the metadata")
        << QByteArray("nuldata.{n}@tarvin.test") << QByteArray("segredo1") << 400
        << QByteArray(R"j({"code":400,"error_code":"validation_failed","msg":"User metadata cannot contain the null character (\\u0000)"})j")
        << QByteArray(R"({"nome":"a\u0000b"})");
    // The metadata goes into every access token: a megabyte of it made megabyte tokens.
    QTest::newRow("metadata over 4 KiB")
        << QByteArray("grande.{n}@tarvin.test") << QByteArray("segredo1") << 400
        << QByteArray(R"({"code":400,"error_code":"validation_failed","msg":"User metadata cannot be larger than 4096 bytes"})")
        << (R"({"nome":")" + QByteArray(5000, 'x') + R"("})");
}

void TstDevbackendWire::signUp()
{
    QFETCH(QByteArray, email);
    QFETCH(QByteArray, password);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, data);
    const std::string address = QString::fromUtf8(email).replace(u"{n}"_qs, QString::number(QDateTime::currentMSecsSinceEpoch())).toStdString();
    const QString usersBefore = sql("select count(*) from auth.users");
    const Reply r = send("POST", "/auth/v1/signup", {},
                         R"({"email":")" + address + R"(","password":")" + password.toStdString() + R"(")"
                             + (data.isEmpty() ? std::string() : ",\"data\":" + data.toStdString()) + "}");
    QCOMPARE(r.status, status);
    if (status != 200) {
        QCOMPARE(QByteArray::fromStdString(r.body), expected);
        QCOMPARE(sql("select count(*) from auth.users"), usersBefore);
        return;
    }
    JsonDocument doc;
    QVERIFY(doc.parse(QByteArrayView(r.body)));
    QCOMPARE(memberNames(doc.root()).first(), u"access_token");
    const std::string stored = QString::fromStdString(address).toLower().toStdString();
    QCOMPARE(doc.root().find(u"user.email"_qs).text().toStdString(), stored);
    // The new account can sign in, and has a usuario row without an organisation.
    QCOMPARE(send("POST", "/auth/v1/token?grant_type=password", {},
                  R"({"email":")" + address + R"(","password":")" + password.toStdString() + R"("})")
                 .status,
             200);
    QCOMPARE(sql("select u.usr_ativo::text || ' ' || u.id_tenant from public.usuario u join auth.users a on a.id = u.id_auth_users "
                 "where a.email = $1",
                 {stored}),
             u"true 0");
    QVERIFY(sql("select encrypted_password from auth.users where email = $1", {stored}).startsWith(u"$2a$"));
}

void TstDevbackendWire::refreshAndLogout()
{
    JsonDocument first;
    QVERIFY(first.parse(QByteArrayView(signIn(kActive))));
    const std::string refresh1 = first.root().member("refresh_token"sv).text().toStdString();

    const Reply refreshed = send("POST", "/auth/v1/token?grant_type=refresh_token", {}, R"({"refresh_token":")" + refresh1 + R"("})");
    QCOMPARE(refreshed.status, 200);
    JsonDocument second;
    QVERIFY(second.parse(QByteArrayView(refreshed.body)));
    const std::string refresh2 = second.root().member("refresh_token"sv).text().toStdString();
    const std::string access2 = second.root().member("access_token"sv).text().toStdString();
    QVERIFY(refresh2 != refresh1);
    QCOMPARE(second.root().find(u"user.email"_qs).text(), QString::fromUtf8(kActive));

    // The parent of the active token again (the client lost the answer), however long after:
    // a new access token and the active refresh token, no new one.
    sql("update auth.refresh_tokens set updated_at = updated_at - interval '1 hour' where token = $1", {refresh1});
    const QString tokensBefore = sql("select count(*) from auth.refresh_tokens");
    const Reply again = send("POST", "/auth/v1/token?grant_type=refresh_token", {}, R"({"refresh_token":")" + refresh1 + R"("})");
    QCOMPARE(again.status, 200);
    JsonDocument third;
    QVERIFY(third.parse(QByteArrayView(again.body)));
    QCOMPARE(third.root().member("refresh_token"sv).text().toStdString(), refresh2);
    QVERIFY(devbackend::jwt::verify(third.root().member("access_token"sv).text().toStdString(), secret_, std::time(nullptr)).ok());
    QCOMPARE(sql("select count(*) from auth.refresh_tokens"), tokensBefore);

    const Reply noToken = send("POST", "/auth/v1/logout", {}, "");
    QCOMPARE(noToken.status, 401);
    const Reply out = send("POST", "/auth/v1/logout", bearer(access2), "");
    QCOMPARE(out.status, 204);
    QCOMPARE(out.body, "");

    const Reply afterLogout = send("POST", "/auth/v1/token?grant_type=refresh_token", {}, R"({"refresh_token":")" + refresh2 + R"("})");
    QCOMPARE(afterLogout.status, 400);
    QCOMPARE(afterLogout.body,
             R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})");
}

void TstDevbackendWire::authUser_data()
{
    QTest::addColumn<QByteArray>("token");      // valid, none, expired, forged, anon, ended, nosession, none-alg
    QTest::addColumn<QByteArray>("apiVersion"); // X-Supabase-Api-Version, none when empty
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected"); // the whole body; empty: the user

    // Supabase Auth internal/api/auth.go (requireAuthentication, parseJWTClaims,
    // maybeLoadUserOrSession) with golang-jwt v5's error texts; internal/api/errors.go writes
    // {code, message} and echoes the version for clients that name 2024-01-01 or later.
    const QByteArray prefix = "invalid JWT: unable to parse or verify signature, ";
    QTest::newRow("a valid token") << QByteArray("valid") << QByteArray() << 200 << QByteArray();
    QTest::newRow("a token without a session") << QByteArray("nosession") << QByteArray() << 200 << QByteArray();
    QTest::newRow("no token") << QByteArray("none") << QByteArray() << 401
                              << QByteArray(R"({"code":401,"error_code":"no_authorization","msg":"This endpoint requires a Bearer token"})");
    QTest::newRow("an expired token") << QByteArray("expired") << QByteArray() << 403
                                      << R"({"code":403,"error_code":"bad_jwt","msg":")" + prefix + R"(token has invalid claims: token is expired"})";
    QTest::newRow("an expired token, version 2024-01-01")
        << QByteArray("expired") << QByteArray("2024-01-01") << 403
        << R"({"code":"bad_jwt","message":")" + prefix + R"(token has invalid claims: token is expired"})";
    QTest::newRow("a version that is no date") << QByteArray("none") << QByteArray("2024-13-01") << 401
                                               << QByteArray(R"({"code":401,"error_code":"no_authorization","msg":"This endpoint requires a Bearer token"})");
    QTest::newRow("signed with another key") << QByteArray("forged") << QByteArray("2024-01-01") << 403
                                             << R"({"code":"bad_jwt","message":")" + prefix + R"(token signature is invalid: signature is invalid"})";
    QTest::newRow("unsigned") << QByteArray("none-alg") << QByteArray("2024-01-01") << 403
                              << R"({"code":"bad_jwt","message":")" + prefix + R"(token signature is invalid: signing method none is invalid"})";
    QTest::newRow("the anon key") << QByteArray("anon") << QByteArray("2024-01-01") << 403
                                  << QByteArray(R"({"code":"bad_jwt","message":"invalid claim: missing sub claim"})");
    QTest::newRow("a session that ended") << QByteArray("ended") << QByteArray("2024-01-01") << 403
                                          << QByteArray(R"({"code":"session_not_found","message":"Session from session_id claim in JWT does not exist"})");
}

void TstDevbackendWire::authUser()
{
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, apiVersion);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);
    const std::time_t now = std::time(nullptr);
    const std::string claims = R"({"sub":"6f1c2b9e-0a4d-4c1e-9b7a-000000000001","aud":"authenticated","role":"authenticated")";
    httplib::Headers headers;
    if (token == "valid")
        headers = bearer(accessToken(kActive));
    else if (token == "nosession")
        headers = bearer(this->token(claims + R"(,"exp":)" + std::to_string(now + 600) + "}", secret_));
    else if (token == "expired")
        headers = bearer(this->token(claims + R"(,"exp":)" + std::to_string(now - 60) + "}", secret_));
    else if (token == "forged")
        headers = bearer(this->token(claims + R"(,"exp":)" + std::to_string(now + 600) + "}",
                                     "a-different-secret-of-at-least-thirty-two-characters"));
    else if (token == "none-alg")
        headers = bearer(devbackend::jwt::base64url(R"({"alg":"none","typ":"JWT"})") + "." + devbackend::jwt::base64url(claims + "}") + ".");
    else if (token == "anon")
        headers = bearer(anonKey_);
    else if (token == "ended") {
        headers = bearer(accessToken(kActive));
        QCOMPARE(send("POST", "/auth/v1/logout?scope=local", headers).status, 204);
        // Signing out again with the same token: the session is gone.
        httplib::Headers again = headers;
        again.emplace("X-Supabase-Api-Version", "2024-01-01");
        const Reply second = send("POST", "/auth/v1/logout?scope=local", again);
        QCOMPARE(second.status, 403);
        QCOMPARE(QByteArray::fromStdString(second.body), expected);
    }
    if (!apiVersion.isEmpty())
        headers.emplace("X-Supabase-Api-Version", apiVersion.toStdString());
    const Reply r = send("GET", "/auth/v1/user", headers);
    QCOMPARE(r.status, status);
    if (status == 200) {
        JsonDocument doc;
        QVERIFY(doc.parse(QByteArrayView(r.body)));
        QCOMPARE(doc.root().member("email"sv).text(), QString::fromUtf8(kActive));
        QCOMPARE(memberNames(doc.root()).mid(0, 4), (QStringList{u"id"_qs, u"aud"_qs, u"role"_qs, u"email"_qs}));
        return;
    }
    QCOMPARE(QByteArray::fromStdString(r.body), expected);
    QCOMPARE(r.header("X-Supabase-Api-Version"), apiVersion == "2024-01-01" ? "2024-01-01" : "");
    JsonDocument doc;
    QVERIFY(doc.parse(QByteArrayView(r.body)));
    const JsonValue code = doc.root().member(apiVersion == "2024-01-01" ? "code"sv : "error_code"sv);
    QCOMPARE(r.header("x-sb-error-code"), code.text().toStdString());
}

void TstDevbackendWire::restGet_data()
{
    QTest::addColumn<QByteArray>("email");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("usr_ativo of the active user")
        << QByteArray(kActive) << QByteArray("/rest/v1/usuario?id_auth_users=eq.6f1c2b9e-0a4d-4c1e-9b7a-000000000001&select=usr_ativo")
        << QByteArray(R"([{"usr_ativo":true}])");
    QTest::newRow("usr_ativo of the inactive user")
        << QByteArray(kInactive) << QByteArray("/rest/v1/usuario?id_auth_users=eq.6f1c2b9e-0a4d-4c1e-9b7a-000000000002&select=usr_ativo")
        << QByteArray(R"([{"usr_ativo":false}])");
    QTest::newRow("id_tenant of the user without organisation")
        << QByteArray(kNoTenant) << QByteArray("/rest/v1/usuario?id_auth_users=eq.6f1c2b9e-0a4d-4c1e-9b7a-000000000003&select=id_tenant")
        << QByteArray(R"([{"id_tenant":0}])");
    QTest::newRow("ten_nome of the first organisation")
        << QByteArray(kActive) << QByteArray("/rest/v1/tenant?id=eq.1&select=ten_nome")
        << QByteArray(R"([{"ten_nome":"Tarvin Demonstração Ltda"}])");
    QTest::newRow("members in select order, not table order")
        << QByteArray(kActive) << QByteArray("/rest/v1/usuario?select=id_tenant,usr_ativo,id_auth_users")
        << QByteArray(R"([{"id_tenant":1,"usr_ativo":true,"id_auth_users":"6f1c2b9e-0a4d-4c1e-9b7a-000000000001"}])");
    QTest::newRow("two filters") << QByteArray(kActive) << QByteArray("/rest/v1/cidade?cid_codigo_ibge=eq.2807402&id_uf=eq.28&select=cid_nome")
                                 << QByteArray(R"([{"cid_nome":"Tobias Barreto"}])");
    QTest::newRow("percent-encoded value") << QByteArray(kActive)
                                           << QByteArray("/rest/v1/cidade?cid_nome=eq.Alta%20Floresta%20D%27Oeste&select=cid_codigo_ibge")
                                           << QByteArray(R"([{"cid_codigo_ibge":"1100015"}])");
    QTest::newRow("no match") << QByteArray(kActive) << QByteArray("/rest/v1/tenant?id=eq.2&select=ten_nome") << QByteArray("[]");
    // "+" is a blank, as the REST service's query parser reads it (it replaces plus, see
    // PostgREST src/PostgREST/ApiRequest/QueryParams.hs, parseQueryReplacePlus); a plus is %2B.
    QTest::newRow("plus in a value is a blank") << QByteArray(kActive)
                                                << QByteArray("/rest/v1/cidade?cid_nome=eq.Tobias+Barreto&select=cid_nome")
                                                << QByteArray(R"([{"cid_nome":"Tobias Barreto"}])");
    QTest::newRow("percent-encoded plus is a plus") << QByteArray(kActive)
                                                    << QByteArray("/rest/v1/cidade?cid_nome=eq.Tobias%2BBarreto&select=cid_nome")
                                                    << QByteArray("[]");
}

void TstDevbackendWire::restGet()
{
    QFETCH(QByteArray, email);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, expected);
    const Reply r = send("GET", target.toStdString(), bearer(accessToken(email.constData())));
    QCOMPARE(r.status, 200);
    QCOMPARE(QByteArray::fromStdString(r.body), expected);
    QCOMPARE(r.header("Content-Type"), "application/json; charset=utf-8");
    QCOMPARE(r.header("Content-Range"), expected == "[]" ? "*/*" : "0-0/*");
}

void TstDevbackendWire::selectAllFollowsTableOrderAndMaxRows()
{
    const Reply r = send("GET", "/rest/v1/cidade?select=*", bearer(accessToken(kActive)));
    QCOMPARE(r.status, 200);
    JsonDocument doc;
    QVERIFY(doc.parse(QByteArrayView(r.body)));
    // 5,570 cities are stored for this organisation; an answer stops at max_rows.
    QCOMPARE(doc.root().size(), 1000);
    QCOMPARE(r.header("Content-Range"), "0-999/*");
    QCOMPARE(memberNames(doc.root().at(0)),
             (QStringList{u"id"_qs, u"cid_nome"_qs, u"cid_codigo_ibge"_qs, u"id_uf"_qs, u"id_tenant"_qs}));

    const Reply paged = send("GET", "/rest/v1/cidade?select=id&limit=5000&offset=5000", bearer(accessToken(kActive)));
    QVERIFY(paged.body.find("\"id\"") != std::string::npos);
    QCOMPARE(paged.header("Content-Range"), "5000-5569/*");
    const Reply counted = send("GET", "/rest/v1/cidade?select=id&limit=10", {{"Authorization", "Bearer " + accessToken(kActive)},
                                                                               {"Prefer", "count=exact"}});
    QCOMPARE(counted.status, 206);
    QCOMPARE(counted.header("Content-Range"), "0-9/5570");
}

void TstDevbackendWire::rowLevelSecurity_data()
{
    QTest::addColumn<QByteArray>("email");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("tenant"); // every row's id_tenant (or id for tenant); -1: not checked

    QTest::newRow("first organisation's persons") << QByteArray(kActive) << QByteArray("pessoa") << 36 << 1;
    QTest::newRow("second organisation's persons") << QByteArray(kSecondTenant) << QByteArray("pessoa") << 24 << 2;
    QTest::newRow("second organisation's cities") << QByteArray(kSecondTenant) << QByteArray("cidade") << 75 << 2;
    QTest::newRow("own organisation only") << QByteArray(kSecondTenant) << QByteArray("tenant") << 1 << 2;
    QTest::newRow("own usuario row only") << QByteArray(kActive) << QByteArray("usuario") << 1 << 1;
    QTest::newRow("inactive user sees no persons") << QByteArray(kInactive) << QByteArray("pessoa") << 0 << -1;
    QTest::newRow("no organisation, no persons") << QByteArray(kNoTenant) << QByteArray("pessoa") << 0 << -1;
    QTest::newRow("no organisation, no tenant") << QByteArray(kNoTenant) << QByteArray("tenant") << 0 << -1;
    QTest::newRow("states are shared") << QByteArray(kSecondTenant) << QByteArray("uf") << 27 << -1;
}

void TstDevbackendWire::rowLevelSecurity()
{
    QFETCH(QByteArray, email);
    QFETCH(QByteArray, table);
    QFETCH(int, rows);
    QFETCH(int, tenant);
    const Reply r = send("GET", "/rest/v1/" + table.toStdString() + "?select=*", bearer(accessToken(email.constData())));
    QCOMPARE(r.status, 200);
    JsonDocument doc;
    QVERIFY(doc.parse(QByteArrayView(r.body)));
    QCOMPARE(doc.root().size(), rows);
    if (tenant < 0)
        return;
    const std::string column = table == "tenant" ? "id" : "id_tenant";
    for (qsizetype i = 0; i < doc.root().size(); ++i)
        QCOMPARE(doc.root().at(i).member(column).text().toInt(), tenant);
}

void TstDevbackendWire::patchSavesTheChange_data()
{
    QTest::addColumn<QByteArray>("prefer");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("status");

    QTest::newRow("return=minimal") << QByteArray("return=minimal") << QByteArray("Ana Beatriz Carvalho Neto") << 204;
    QTest::newRow("no Prefer") << QByteArray() << QByteArray("Ana B. Carvalho") << 204;
    QTest::newRow("return=representation") << QByteArray("return=representation") << QByteArray("Ana Beatriz C.") << 200;
    QTest::newRow("quotes, backslash, SQL") << QByteArray("return=minimal") << QByteArray(R"(O'Brien \"x\" \\ '; drop table pessoa; --)")
                                            << 204;
}

void TstDevbackendWire::patchSavesTheChange()
{
    QFETCH(QByteArray, prefer);
    QFETCH(QByteArray, name);
    QFETCH(int, status);
    const std::string id = firstPersonOf(1);
    httplib::Headers headers = bearer(accessToken(kActive));
    if (!prefer.isEmpty())
        headers.emplace("Prefer", prefer.toStdString());
    // Every value as a JSON string, as the client writes them; PostgreSQL converts the date.
    const Reply r = send("PATCH", "/rest/v1/pessoa?id=eq." + id, headers,
                         R"({ "pes_nome": ")" + name.toStdString() + R"(" , "pes_data_cadastro": "2024-02-29" })");
    QCOMPARE(r.status, status);
    JsonDocument json;
    QVERIFY(json.parse(QByteArrayView(QByteArray(QByteArray("\"") + name + "\""))));
    const QString stored = json.root().text();
    QCOMPARE(sql("select pes_nome from public.pessoa where id = $1", {id}), stored);
    QCOMPARE(sql("select pes_data_cadastro::text from public.pessoa where id = $1", {id}), u"2024-02-29");
    if (status == 204) {
        QCOMPARE(r.body, "");
    } else {
        JsonDocument doc;
        QVERIFY(doc.parse(QByteArrayView(r.body)));
        QCOMPARE(doc.root().size(), 1);
        QCOMPARE(doc.root().at(0).member("pes_nome"sv).text(), stored);
        QCOMPARE(memberNames(doc.root().at(0)).first(), u"id");
    }
}

void TstDevbackendWire::patchTellsHowManyRowsChanged_data()
{
    QTest::addColumn<QByteArray>("prefer");
    QTest::addColumn<QByteArray>("condition"); // filter terms after id=eq.<id>; {cpf}: the stored CPF
    QTest::addColumn<QByteArray>("range");     // Content-Range of the answer
    QTest::addColumn<bool>("changed");

    const QByteArray minimal = "return=minimal", counted = "return=minimal, count=exact";
    QTest::newRow("changed") << minimal << QByteArray() << QByteArray("0-0/*") << true;
    QTest::newRow("changed, counted") << counted << QByteArray() << QByteArray("0-0/1") << true;
    QTest::newRow("as-loaded value still stored") << counted << QByteArray("&pes_cpf=eq.{cpf}") << QByteArray("0-0/1") << true;
    QTest::newRow("someone changed it") << minimal << QByteArray("&pes_cpf=eq.000.000.001-91") << QByteArray("*/*") << false;
    QTest::newRow("someone changed it, counted") << counted << QByteArray("&pes_cpf=eq.000.000.001-91") << QByteArray("*/0")
                                                 << false;
    QTest::newRow("loaded null, stored value") << counted << QByteArray("&pes_cpf=is.null") << QByteArray("*/0") << false;
}

void TstDevbackendWire::patchTellsHowManyRowsChanged()
{
    QFETCH(QByteArray, prefer);
    QFETCH(QByteArray, condition);
    QFETCH(QByteArray, range);
    QFETCH(bool, changed);
    const std::string id = firstPersonOf(1);
    const QString before = sql("select pes_nome from public.pessoa where id = $1", {id});
    const std::string filter = "id=eq." + id
        + QString::fromUtf8(condition)
              .replace(u"{cpf}"_qs, sql("select pes_cpf from public.pessoa where id = $1", {id}))
              .toStdString();
    httplib::Headers headers = bearer(accessToken(kActive));
    headers.emplace("Prefer", prefer.toStdString());
    const Reply r = send("PATCH", "/rest/v1/pessoa?" + filter, headers, R"({ "pes_nome": "Nome Conferido" })");
    QCOMPARE(r.status, 204);
    QCOMPARE(r.header("Content-Range"), range.toStdString());
    QCOMPARE(sql("select pes_nome from public.pessoa where id = $1", {id}), changed ? u"Nome Conferido"_qs : before);
}

void TstDevbackendWire::refusedRequestsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target"); // {id}: a person of the first organisation
    QTest::addColumn<int>("key");           // Key
    QTest::addColumn<QByteArray>("token");  // user, second, inactive, noorg, none, forged, expired, parts, none-alg, role
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("code");    // "code" member of a REST error; empty for the gateway's
    QTest::addColumn<QByteArray>("message"); // "message" member; empty: not compared (for 200: the whole body, else "[]")
    QTest::addColumn<QByteArray>("header");  // one more request header, "Name: value"

    const int valid = int(Key::Valid);
    const QByteArray get = "GET", patch = "PATCH", post = "POST", del = "DELETE";
    const QByteArray name = R"({"pes_nome":"Mudado"})";

    // SQL in values: bound, so it only fails to match or to convert.
    QTest::newRow("quote in text filter") << get << QByteArray("/rest/v1/pessoa?pes_nome=eq.x%27%20or%20%271%27=%271&select=id")
                                          << valid << QByteArray("user") << QByteArray() << 200 << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("statement in text filter")
        << get << QByteArray("/rest/v1/pessoa?pes_nome=eq.a%27%3B%20drop%20table%20public.pessoa%3B%20--&select=id") << valid
        << QByteArray("user") << QByteArray() << 200 << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("statement in number filter") << get << QByteArray("/rest/v1/pessoa?id=eq.1;delete%20from%20public.pessoa")
                                                << valid << QByteArray("user") << QByteArray() << 400 << QByteArray("22P02")
                                                << QByteArray(R"(invalid input syntax for type integer: "1;delete from public.pessoa")") << QByteArray();
    QTest::newRow("statement in PATCH filter") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}%20or%201=1") << valid
                                               << QByteArray("user") << name << 400 << QByteArray("22P02") << QByteArray() << QByteArray();
    // SQL in names: refused before any SQL is written.
    QTest::newRow("statement in select") << get << QByteArray("/rest/v1/pessoa?select=id;drop%20table%20public.pessoa") << valid
                                         << QByteArray("user") << QByteArray() << 400 << QByteArray("PGRST100") << QByteArray() << QByteArray();
    QTest::newRow("comment in select") << get << QByteArray("/rest/v1/pessoa?select=id--") << valid << QByteArray("user")
                                       << QByteArray() << 400 << QByteArray("PGRST100") << QByteArray() << QByteArray();
    // A quoted name may hold any character, and is checked against the table like any other.
    QTest::newRow("quoted name in select") << get << QByteArray("/rest/v1/pessoa?select=%22pes_nome;drop%20table%20pessoa%22") << valid
                                           << QByteArray("user") << QByteArray() << 400 << QByteArray("42703")
                                           << QByteArray("column pessoa.pes_nome;drop table pessoa does not exist") << QByteArray();
    QTest::newRow("subquery in select") << get << QByteArray("/rest/v1/pessoa?select=(select%20usr_ativo%20from%20usuario)")
                                        << valid << QByteArray("user") << QByteArray() << 400 << QByteArray("PGRST100") << QByteArray() << QByteArray();
    QTest::newRow("statement as filter name") << get << QByteArray("/rest/v1/pessoa?id;drop%20table%20x=eq.1") << valid
                                              << QByteArray("user") << QByteArray() << 400 << QByteArray("PGRST100") << QByteArray() << QByteArray();
    QTest::newRow("unknown column in select") << get << QByteArray("/rest/v1/pessoa?select=id,nada") << valid << QByteArray("user")
                                              << QByteArray() << 400 << QByteArray("42703")
                                              << QByteArray("column pessoa.nada does not exist") << QByteArray();
    QTest::newRow("unknown column in filter") << get << QByteArray("/rest/v1/pessoa?nada=eq.1&select=id") << valid << QByteArray("user")
                                              << QByteArray() << 400 << QByteArray("42703")
                                              << QByteArray("column pessoa.nada does not exist") << QByteArray();
    // PostgREST src/PostgREST/ApiRequest/QueryParams.hs: "failed to parse filter (noop.0)" (line 1, column 6).
    QTest::newRow("unknown operator") << get << QByteArray("/rest/v1/pessoa?pes_nome=noop.ana") << valid << QByteArray("user")
                                      << QByteArray() << 400 << QByteArray("PGRST100")
                                      << QByteArray(R"j("failed to parse filter (noop.ana)" (line 1, column 6))j") << QByteArray();
    QTest::newRow("a quantifier on neq") << get << QByteArray("/rest/v1/pessoa?pes_nome=neq(any).{a,b}") << valid << QByteArray("user")
                                         << QByteArray() << 400 << QByteArray("PGRST100") << QByteArray() << QByteArray();
    QTest::newRow("unknown operator in or=") << get << QByteArray("/rest/v1/pessoa?or=(pes_nome.xx.1)") << valid << QByteArray("user")
                                             << QByteArray() << 400 << QByteArray("PGRST100")
                                             << QByteArray(R"j("failed to parse logic tree ((pes_nome.xx.1))" (line 1, column 16))j") << QByteArray();
    QTest::newRow("or= left open") << get << QByteArray("/rest/v1/pessoa?or=(pes_nome.eq.x") << valid << QByteArray("user")
                                   << QByteArray() << 400 << QByteArray("PGRST100")
                                   << QByteArray(R"j("failed to parse logic tree ((pes_nome.eq.x)" (line 1, column 17))j") << QByteArray();
    QTest::newRow("or= nested past the limit") << get << "/rest/v1/pessoa?or=(" + QByteArray("or(").repeated(70) + "id.eq.1" + QByteArray(")").repeated(71)
                                               << valid << QByteArray("user") << QByteArray() << 400 << QByteArray("PGRST100")
                                               << QByteArray() << QByteArray();
    QTest::newRow("unknown column in or=") << get << QByteArray("/rest/v1/pessoa?or=(nada.eq.1,id.eq.1)") << valid << QByteArray("user")
                                           << QByteArray() << 400 << QByteArray("42703") << QByteArray("column pessoa.nada does not exist")
                                           << QByteArray();
    // What the REST layer serves and this server does not: refused (PostgREST's NotImplemented,
    // PGRST127), never misread.
    QTest::newRow("full-text operator") << get << QByteArray("/rest/v1/pessoa?pes_nome=fts.ana") << valid << QByteArray("user")
                                        << QByteArray() << 400 << QByteArray("PGRST127") << QByteArray("Feature not implemented") << QByteArray();
    QTest::newRow("embedding in select") << get << QByteArray("/rest/v1/pessoa?select=id,tenant(ten_nome)") << valid << QByteArray("user")
                                         << QByteArray() << 400 << QByteArray("PGRST127") << QByteArray("Feature not implemented") << QByteArray();
    QTest::newRow("alias in select") << get << QByteArray("/rest/v1/pessoa?select=nome:pes_nome") << valid << QByteArray("user")
                                     << QByteArray() << 400 << QByteArray("PGRST127") << QByteArray() << QByteArray();
    QTest::newRow("function call") << post << QByteArray("/rest/v1/rpc/nome_em_branco") << valid << QByteArray("user")
                                   << QByteArray("{}") << 400 << QByteArray("PGRST127") << QByteArray() << QByteArray();
    QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user") << name << 400
                         << QByteArray("PGRST127") << QByteArray() << QByteArray();
    // PostgREST src/PostgREST/Error.hs: NotEmbedded (PGRST108), UnacceptableSchema (PGRST106),
    // MediaTypeError (PGRST107), InvalidPreferences (PGRST122).
    QTest::newRow("filter on a table not embedded") << get << QByteArray("/rest/v1/pessoa?tenant.ten_nome=eq.x") << valid
                                                    << QByteArray("user") << QByteArray() << 400 << QByteArray("PGRST108")
                                                    << QByteArray("'tenant' is not an embedded resource in this request") << QByteArray();
    QTest::newRow("another schema") << get << QByteArray("/rest/v1/pessoa?select=id") << valid << QByteArray("user") << QByteArray()
                                    << 406 << QByteArray("PGRST106") << QByteArray("Invalid schema: private")
                                    << QByteArray("Accept-Profile: private");
    QTest::newRow("write to another schema") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user") << name
                                             << 406 << QByteArray("PGRST106") << QByteArray("Invalid schema: auth")
                                             << QByteArray("Content-Profile: auth");
    QTest::newRow("a media type not served") << get << QByteArray("/rest/v1/pessoa?select=id") << valid << QByteArray("user") << QByteArray()
                                             << 406 << QByteArray("PGRST107")
                                             << QByteArray("None of these media types are available: application/xml")
                                             << QByteArray("Accept: application/xml");
    QTest::newRow("an unknown preference, strict") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user") << name
                                                   << 400 << QByteArray("PGRST122")
                                                   << QByteArray("Invalid preferences given with handling=strict")
                                                   << QByteArray("Prefer: handling=strict, return=everything");
    QTest::newRow("a time zone nobody knows, strict") << get << QByteArray("/rest/v1/pessoa?select=id") << valid << QByteArray("user")
                                                      << QByteArray() << 400 << QByteArray("PGRST122") << QByteArray()
                                                      << QByteArray("Prefer: handling=strict, timezone=Marte/Olimpo");
    // PostgREST src/PostgREST/Query.hs (max-affected with handling=strict): the statement runs,
    // is found to touch too many rows and is rolled back.
    QTest::newRow("delete past max-affected") << del << QByteArray("/rest/v1/pessoa?id=gt.0") << valid << QByteArray("user") << QByteArray()
                                              << 400 << QByteArray("PGRST124")
                                              << QByteArray("Query result exceeds max-affected preference constraint")
                                              << QByteArray("Prefer: handling=strict, max-affected=1");
    QTest::newRow("update past max-affected") << patch << QByteArray("/rest/v1/pessoa?id=gt.0") << valid << QByteArray("user") << name
                                              << 400 << QByteArray("PGRST124") << QByteArray()
                                              << QByteArray("Prefer: handling=strict, max-affected=35");
    // A request for one object that would change several rows: 406 and nothing changed.
    QTest::newRow("one object asked, many rows changed")
        << patch << QByteArray("/rest/v1/pessoa?id=gt.0") << valid << QByteArray("user") << name << 406 << QByteArray("PGRST116")
        << QByteArray("Cannot coerce the result to a single JSON object") << QByteArray("Accept: application/vnd.pgrst.object+json");
    QTest::newRow("one object asked, many rows deleted")
        << del << QByteArray("/rest/v1/pessoa?id=gt.0") << valid << QByteArray("user") << QByteArray() << 406 << QByteArray("PGRST116")
        << QByteArray() << QByteArray("Accept: application/vnd.pgrst.object+json");
    QTest::newRow("unknown table") << get << QByteArray("/rest/v1/nada?select=*") << valid << QByteArray("user") << QByteArray() << 404
                                   << QByteArray("PGRST205") << QByteArray("Could not find the table 'public.nada' in the schema cache") << QByteArray();
    QTest::newRow("table of another schema") << get << QByteArray("/rest/v1/pg_authid?select=*") << valid << QByteArray("user")
                                             << QByteArray() << 404 << QByteArray("PGRST205") << QByteArray() << QByteArray();
    QTest::newRow("statement as table") << patch << QByteArray("/rest/v1/pessoa%3Bdrop%20table%20pessoa?id=eq.{id}") << valid
                                        << QByteArray("user") << name << 404 << QByteArray("PGRST205") << QByteArray() << QByteArray();
    // Bodies.
    QTest::newRow("malformed JSON body") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user")
                                         << QByteArray(R"({"pes_nome":)") << 400 << QByteArray("PGRST102")
                                         << QByteArray("Empty or invalid json") << QByteArray();
    QTest::newRow("empty body") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user") << QByteArray()
                                << 400 << QByteArray("PGRST102") << QByteArray("Empty or invalid json") << QByteArray();
    QTest::newRow("array body") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user")
                                << QByteArray(R"([{"pes_nome":"x"}])") << 400 << QByteArray("PGRST102") << QByteArray() << QByteArray();
    QTest::newRow("oversized body") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user")
                                    << (R"({"pes_nome":")" + QByteArray(2 * 1024 * 1024, 'a') + R"("})") << 413 << QByteArray()
                                    << QByteArray("Request size limit exceeded") << QByteArray();
    QTest::newRow("unknown column in body") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user")
                                            << QByteArray(R"({"pes_nome":"x","nada":"y"})") << 400 << QByteArray("PGRST204")
                                            << QByteArray("Could not find the 'nada' column of 'pessoa' in the schema cache") << QByteArray();
    QTest::newRow("SQL as column in body") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user")
                                           << QByteArray(R"({"pes_nome\" = 'x'; --":"y"})") << 400 << QByteArray("PGRST204") << QByteArray() << QByteArray();
    QTest::newRow("column the user may not change") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user")
                                                    << QByteArray(R"({"id_tenant":"2"})") << 403 << QByteArray("42501") << QByteArray() << QByteArray();
    QTest::newRow("value of the wrong type") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user")
                                             << QByteArray(R"({"pes_data_cadastro":"ontem"})") << 400 << QByteArray("22007") << QByteArray() << QByteArray();
    QTest::newRow("PATCH without filter") << patch << QByteArray("/rest/v1/pessoa") << valid << QByteArray("user") << name << 400
                                          << QByteArray("21000") << QByteArray("UPDATE requires a WHERE clause") << QByteArray();
    // Row-level security: another organisation's row is invisible, so nothing is updated.
    QTest::newRow("second organisation changes a first-organisation person")
        << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("second") << name << 204 << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("second organisation reads a first-organisation person")
        << get << QByteArray("/rest/v1/pessoa?id=eq.{id}&select=id") << valid << QByteArray("second") << QByteArray() << 200
        << QByteArray() << QByteArray() << QByteArray();
    // Tokens.
    QTest::newRow("no token reads") << get << QByteArray("/rest/v1/pessoa?select=id") << valid << QByteArray("none") << QByteArray() << 401
                                    << QByteArray("42501") << QByteArray("permission denied for table pessoa") << QByteArray();
    QTest::newRow("no token writes") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("none") << name << 401
                                     << QByteArray("42501") << QByteArray("permission denied for table pessoa") << QByteArray();
    // PostgREST src/PostgREST/Error.hs, JwtDecodeErr KeyError: details "None of the keys was able to decode the JWT".
    QTest::newRow("forged token") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("forged") << name << 401
                                  << QByteArray("PGRST301") << QByteArray("No suitable key or wrong key type") << QByteArray();
    QTest::newRow("expired token") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("expired") << name << 401
                                   << QByteArray("PGRST303") << QByteArray("JWT expired") << QByteArray();
    QTest::newRow("two-part token") << get << QByteArray("/rest/v1/pessoa?select=id") << valid << QByteArray("parts") << QByteArray()
                                    << 401 << QByteArray("PGRST301") << QByteArray("Expected 3 parts in JWT; got 2") << QByteArray();
    QTest::newRow("unsigned token") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("none-alg") << name << 401
                                    << QByteArray("PGRST301") << QByteArray() << QByteArray();
    QTest::newRow("token with a role the server may not take")
        << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("role") << name << 403 << QByteArray("42501")
        << QByteArray() << QByteArray();
    // The gateway.
    QTest::newRow("no apikey") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << int(Key::Missing) << QByteArray("user") << name << 401
                               << QByteArray() << QByteArray("No API key found in request") << QByteArray();
    QTest::newRow("unknown apikey") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << int(Key::Unknown) << QByteArray("user") << name
                                    << 401 << QByteArray() << QByteArray("Invalid API key") << QByteArray();
    QTest::newRow("sign-up without apikey") << post << QByteArray("/auth/v1/signup") << int(Key::Missing) << QByteArray("none")
                                            << QByteArray(R"({"email":"semchave@tarvin.test","password":"segredo1"})") << 401
                                            << QByteArray() << QByteArray("No API key found in request") << QByteArray();
    // U+0000 cannot reach PostgreSQL text: refused as PostgreSQL refuses it, never cut short there.
    QTest::newRow("U+0000 in a filter value") << get << QByteArray("/rest/v1/pessoa?pes_nome=eq.Ana%00x&select=id") << valid
                                              << QByteArray("user") << QByteArray() << 400 << QByteArray("22021")
                                              << QByteArray(R"(invalid byte sequence for encoding "UTF8": 0x00)") << QByteArray();
    QTest::newRow("U+0000 in a body value") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user")
                                            << QByteArray(R"({"pes_nome":"Ana\u0000x"})") << 400 << QByteArray("22P05") << QByteArray()
                                            << QByteArray();
    // Reads the REST layer refuses.
    QTest::newRow("order by an unknown column") << get << QByteArray("/rest/v1/pessoa?select=id&order=nada.asc") << valid
                                                << QByteArray("user") << QByteArray() << 400 << QByteArray("42703")
                                                << QByteArray("column pessoa.nada does not exist") << QByteArray();
    QTest::newRow("order in an unknown direction") << get << QByteArray("/rest/v1/pessoa?select=id&order=id.up") << valid
                                                   << QByteArray("user") << QByteArray() << 400 << QByteArray("PGRST100")
                                                   << QByteArray(R"j("failed to parse order (id.up)" (line 1, column 4))j") << QByteArray();
    QTest::newRow("SQL in order") << get << QByteArray("/rest/v1/pessoa?select=id&order=id;drop%20table%20pessoa") << valid
                                  << QByteArray("user") << QByteArray() << 400 << QByteArray("PGRST100") << QByteArray() << QByteArray();
    QTest::newRow("in without parentheses") << get << QByteArray("/rest/v1/pessoa?select=id&id=in.1,2") << valid << QByteArray("user")
                                            << QByteArray() << 400 << QByteArray("PGRST100") << QByteArray() << QByteArray();
    // An element that opens a quote and does not close it is read as plain text ("a and b).
    QTest::newRow("in with an open quote") << get << QByteArray("/rest/v1/pessoa?select=id&pes_nome=in.(%22a,b)") << valid
                                           << QByteArray("user") << QByteArray() << 200 << QByteArray() << QByteArray() << QByteArray();
    // Inserts the schema or the REST layer refuses: nothing is stored, not even the good rows
    // of an array.
    const QByteArray pessoa = "/rest/v1/pessoa";
    const QByteArray rlsRefusal = R"(new row violates row-level security policy for table "pessoa")";
    QTest::newRow("insert naming the organisation") << post << pessoa << valid << QByteArray("user")
                                                    << QByteArray(R"({"pes_nome":"Intrusa","id_tenant":2})") << 403 << QByteArray("42501")
                                                    << QByteArray("permission denied for table pessoa") << QByteArray();
    QTest::newRow("insert naming the date") << post << pessoa << valid << QByteArray("user")
                                            << QByteArray(R"({"pes_nome":"Datada","pes_data_cadastro":"2020-01-01"})") << 403
                                            << QByteArray("42501") << QByteArray("permission denied for table pessoa") << QByteArray();
    QTest::newRow("insert by a user without organisation") << post << pessoa << valid << QByteArray("noorg")
                                                           << QByteArray(R"({"pes_nome":"Sem Casa"})") << 403 << QByteArray("42501")
                                                           << rlsRefusal << QByteArray();
    QTest::newRow("insert by an inactive user") << post << pessoa << valid << QByteArray("inactive")
                                                << QByteArray(R"({"pes_nome":"Inativa"})") << 403 << QByteArray("42501") << rlsRefusal
                                                << QByteArray();
    QTest::newRow("insert without a token") << post << pessoa << valid << QByteArray("none") << QByteArray(R"({"pes_nome":"Anônima"})")
                                            << 401 << QByteArray("42501") << QByteArray("permission denied for table pessoa") << QByteArray();
    QTest::newRow("insert a blank name") << post << pessoa << valid << QByteArray("user") << QByteArray(R"({"pes_nome":"  "})") << 400
                                         << QByteArray("23514") << QByteArray() << QByteArray();
    QTest::newRow("insert a CPF with wrong check digits") << post << pessoa << valid << QByteArray("user")
                                                          << QByteArray(R"({"pes_nome":"Errada","pes_cpf":"889.862.170-16"})") << 400
                                                          << QByteArray("23514") << QByteArray() << QByteArray();
    QTest::newRow("insert without a name") << post << pessoa << valid << QByteArray("user") << QByteArray(R"({"pes_cpf":null})") << 400
                                           << QByteArray("23502") << QByteArray() << QByteArray();
    QTest::newRow("insert an empty object: every column its default")
        << post << pessoa << valid << QByteArray("user") << QByteArray("{}") << 400 << QByteArray("23502") << QByteArray() << QByteArray();
    QTest::newRow("insert a CPF the organisation has") << post << pessoa << valid << QByteArray("user")
                                                       << QByteArray(R"({"pes_nome":"Repetida","pes_cpf":"507.896.158-51"})") << 409
                                                       << QByteArray("23505") << QByteArray() << QByteArray();
    QTest::newRow("insert an array whose second row is refused")
        << post << pessoa << valid << QByteArray("user") << QByteArray(R"([{"pes_nome":"Boa"},{"pes_nome":""}])") << 400
        << QByteArray("23514") << QByteArray() << QByteArray();
    QTest::newRow("insert an unknown column") << post << pessoa << valid << QByteArray("user")
                                              << QByteArray(R"({"pes_nome":"X","nada":1})") << 400 << QByteArray("PGRST204")
                                              << QByteArray("Could not find the 'nada' column of 'pessoa' in the schema cache") << QByteArray();
    QTest::newRow("insert an unknown column named in columns=")
        << post << QByteArray("/rest/v1/pessoa?columns=%22pes_nome%22,%22nada%22") << valid << QByteArray("user")
        << QByteArray(R"({"pes_nome":"X"})") << 400 << QByteArray("PGRST204") << QByteArray() << QByteArray();
    QTest::newRow("insert malformed JSON") << post << pessoa << valid << QByteArray("user") << QByteArray(R"({"pes_nome":)") << 400
                                           << QByteArray("PGRST102") << QByteArray("Empty or invalid json") << QByteArray();
    QTest::newRow("insert objects with different keys")
        << post << pessoa << valid << QByteArray("user") << QByteArray(R"([{"pes_nome":"A"},{"pes_nome":"B","pes_cpf":null}])") << 400
        << QByteArray("PGRST102") << QByteArray("All object keys must match") << QByteArray();
    QTest::newRow("insert an array of numbers") << post << pessoa << valid << QByteArray("user") << QByteArray("[1,2]") << 400
                                                << QByteArray("PGRST102") << QByteArray() << QByteArray();
    QTest::newRow("insert a number") << post << pessoa << valid << QByteArray("user") << QByteArray("42") << 400
                                     << QByteArray("PGRST102") << QByteArray("Empty or invalid json") << QByteArray();
    // The body is read as its Content-Type says (PostgREST src/PostgREST/ApiRequest.hs): CSV and
    // form bodies, which the REST layer reads, are refused here; any other type is "not
    // acceptable" (PGRST102). Never a JSON body under another name.
    QTest::newRow("insert a JSON body sent as CSV") << post << pessoa << valid << QByteArray("user")
                                                    << QByteArray(R"({"pes_nome":"Csv"})") << 400 << QByteArray("PGRST127")
                                                    << QByteArray("Feature not implemented") << QByteArray("Content-Type: text/csv");
    QTest::newRow("insert a CSV body") << post << pessoa << valid << QByteArray("user") << QByteArray("pes_nome\nCsv") << 400
                                       << QByteArray("PGRST127") << QByteArray() << QByteArray("Content-Type: text/csv; charset=utf-8");
    QTest::newRow("update from a form body") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("user")
                                             << QByteArray("pes_nome=Mudado") << 400 << QByteArray("PGRST127") << QByteArray()
                                             << QByteArray("Content-Type: application/x-www-form-urlencoded");
    QTest::newRow("update from a JSON body sent as text") << patch << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid
                                                          << QByteArray("user") << name << 400 << QByteArray("PGRST102")
                                                          << QByteArray("Content-Type not acceptable: text/plain")
                                                          << QByteArray("Content-Type: text/plain");
    // Deletes that remove nothing.
    QTest::newRow("delete without filter") << del << pessoa << valid << QByteArray("user") << QByteArray() << 400
                                           << QByteArray("21000") << QByteArray("DELETE requires a WHERE clause") << QByteArray();
    QTest::newRow("delete with a limit") << del << QByteArray("/rest/v1/pessoa?id=gt.0&limit=1") << valid << QByteArray("user")
                                         << QByteArray() << 400 << QByteArray("PGRST127") << QByteArray() << QByteArray();
    QTest::newRow("delete without a token") << del << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("none")
                                            << QByteArray() << 401 << QByteArray("42501")
                                            << QByteArray("permission denied for table pessoa") << QByteArray();
    QTest::newRow("second organisation deletes a first-organisation person")
        << del << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("second") << QByteArray() << 204 << QByteArray()
        << QByteArray() << QByteArray();
    QTest::newRow("inactive user deletes a person of the organisation")
        << del << QByteArray("/rest/v1/pessoa?id=eq.{id}") << valid << QByteArray("inactive") << QByteArray() << 204 << QByteArray()
        << QByteArray() << QByteArray();
    // A byte range would cut the JSON answer: the header is ignored, as the REST layer does.
    QTest::newRow("Range: bytes=0-5") << get << QByteArray("/rest/v1/pessoa?id=eq.{id}&select=id") << valid << QByteArray("user")
                                      << QByteArray() << 200 << QByteArray() << QByteArray(R"([{"id":{id}}])")
                                      << QByteArray("Range: bytes=0-5");
}

void TstDevbackendWire::refusedRequestsChangeNothing()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, key);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, header);

    const std::time_t now = std::time(nullptr);
    const std::string sub = R"("sub":"6f1c2b9e-0a4d-4c1e-9b7a-000000000001")";
    httplib::Headers headers;
    if (token == "user")
        headers = bearer(accessToken(kActive));
    else if (token == "second")
        headers = bearer(accessToken(kSecondTenant));
    else if (token == "inactive")
        headers = bearer(accessToken(kInactive));
    else if (token == "noorg")
        headers = bearer(accessToken(kNoTenant));
    else if (token == "forged")
        headers = bearer(this->token("{" + sub + R"(,"role":"authenticated","exp":)" + std::to_string(now + 600) + "}",
                                     "a-different-secret-of-at-least-thirty-two-characters"));
    else if (token == "expired")
        headers = bearer(this->token("{" + sub + R"(,"role":"authenticated","exp":)" + std::to_string(now - 3600) + "}", secret_));
    else if (token == "parts")
        headers = bearer("eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9");
    else if (token == "none-alg")
        headers = bearer(devbackend::jwt::base64url(R"({"alg":"none","typ":"JWT"})") + "."
                         + devbackend::jwt::base64url("{" + sub + R"(,"role":"authenticated"})") + ".");
    else if (token == "role")
        headers = bearer(this->token("{" + sub + R"(,"role":"postgres","exp":)" + std::to_string(now + 600) + "}", secret_));

    if (const auto colon = header.indexOf(": "); colon > 0)
        headers.emplace(header.left(colon).toStdString(), header.mid(colon + 2).toStdString());
    const QString person = QString::fromStdString(firstPersonOf(1));
    const std::string path = QString::fromUtf8(target).replace(u"{id}"_qs, person).toStdString();
    const QString before = fingerprint();
    const Reply r = send(method.toStdString(), path, headers, body.toStdString(), Key(key));
    QCOMPARE(r.status, status);
    QCOMPARE(fingerprint(), before);

    if (status == 204) {
        QCOMPARE(r.body, "");
        return;
    }
    JsonDocument doc;
    QVERIFY2(doc.parse(QByteArrayView(r.body)), r.body.c_str());
    if (status == 200) {
        QCOMPARE(QString::fromStdString(r.body), message.isEmpty() ? u"[]"_qs : QString::fromUtf8(message).replace(u"{id}"_qs, person));
        return;
    }
    const JsonValue root = doc.root();
    if (status == 413) {
        QCOMPARE(memberNames(root), QStringList{u"message"_qs});
    } else if (code.isEmpty()) {
        QCOMPARE(memberNames(root), (QStringList{u"message"_qs, u"hint"_qs}));
    } else {
        QCOMPARE(memberNames(root), (QStringList{u"code"_qs, u"details"_qs, u"hint"_qs, u"message"_qs}));
        QCOMPARE(root.member("code"sv).text().toUtf8(), code);
    }
    if (!message.isEmpty())
        QCOMPARE(root.member("message"sv).text(), QString::fromUtf8(message));
    if (code.startsWith("PGRST30"))
        QVERIFY(r.header("WWW-Authenticate").rfind("Bearer error=\"invalid_token\"", 0) == 0);
    if (token == "forged")
        QCOMPARE(root.member("details"sv).text(), u"None of the keys was able to decode the JWT");
}

void TstDevbackendWire::concurrentSaves()
{
    const std::string first = accessToken(kActive);
    const std::string second = accessToken(kSecondTenant);
    const int base = std::stoi(firstPersonOf(1));
    const QString secondBefore = sql("select md5(string_agg(p::text, ',' order by id)) from public.pessoa p where id_tenant = 2");
    constexpr int kClients = 8, kRounds = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            const std::string id = std::to_string(base + 1 + c);
            for (int round = 0; round < kRounds; ++round) {
                const std::string name = "Pessoa " + id + " rodada " + std::to_string(round);
                // Odd clients are the other organisation: their saves must find no row.
                const bool intruder = c % 2 == 1;
                const Reply r = send("PATCH", "/rest/v1/pessoa?id=eq." + id, bearer(intruder ? second : first),
                                     R"({"pes_nome":")" + name + R"("})");
                if (r.status != 204)
                    ++failures;
            }
        });
    }
    for (auto &t : clients)
        t.join();
    QCOMPARE(failures.load(), 0);
    for (int c = 0; c < kClients; ++c) {
        const std::string id = std::to_string(base + 1 + c);
        const QString stored = sql("select pes_nome from public.pessoa where id = $1", {id});
        if (c % 2 == 0)
            QCOMPARE(stored, QString::fromStdString("Pessoa " + id + " rodada " + std::to_string(kRounds - 1)));
        else
            QVERIFY2(!stored.startsWith(u"Pessoa "), qPrintable(stored));
    }
    QCOMPARE(sql("select md5(string_agg(p::text, ',' order by id)) from public.pessoa p where id_tenant = 2"), secondBefore);
}


void TstDevbackendWire::olderErrorFormats_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("token"); // none, expired
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("wrong password") << QByteArray("POST") << QByteArray("/auth/v1/token?grant_type=password") << QByteArray("none")
                                    << QByteArray(R"({"email":"ativo@tarvin.test","password":"errada"})") << 400
                                    << QByteArray(R"({"error":"invalid_grant","error_description":"Invalid login credentials"})");
    QTest::newRow("already registered") << QByteArray("POST") << QByteArray("/auth/v1/signup") << QByteArray("none")
                                        << QByteArray(R"({"email":"ativo@tarvin.test","password":"segredo1"})") << 422
                                        << QByteArray(R"({"code":422,"msg":"User already registered"})");
    QTest::newRow("unknown table") << QByteArray("GET") << QByteArray("/rest/v1/nada?select=*") << QByteArray("none") << QByteArray()
                                   << 404 << QByteArray(R"({"code":"42P01","details":null,"hint":null,"message":"relation \"public.nada\" does not exist"})");
    QTest::newRow("expired token") << QByteArray("GET") << QByteArray("/rest/v1/pessoa?select=id") << QByteArray("expired") << QByteArray()
                                   << 401 << QByteArray(R"({"code":"PGRST301","details":null,"hint":null,"message":"JWT expired"})");
}

void TstDevbackendWire::olderErrorFormats()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);

    if (!olderServer_) {
        // A second server over the same database, configured for the older formats.
        olderServer_ = std::make_unique<QProcess>();
        olderPort_ = startServer(*olderServer_, {u"--error-formats"_qs, u"older"_qs});
        QVERIFY(olderPort_ > 0);
    }
    httplib::Headers headers;
    if (token == "expired")
        headers = bearer(this->token(R"({"role":"authenticated","exp":)" + std::to_string(std::time(nullptr) - 3600) + "}", secret_));
    const int ownPort = port_;
    port_ = olderPort_;
    const Reply r = send(method.toStdString(), target.toStdString(), headers, body.toStdString());
    port_ = ownPort;
    QCOMPARE(r.status, status);
    QCOMPARE(QByteArray::fromStdString(r.body), expected);
}

int TstDevbackendWire::startServer(QProcess &process, const QStringList &settings) const
{
    const QByteArray server = qgetenv("DEVBACKEND_SERVER"), config = qgetenv("DEVBACKEND_CONFIG");
    if (server.isEmpty() || config.isEmpty()) {
        qWarning("DEVBACKEND_SERVER and DEVBACKEND_CONFIG are not set");
        return 0;
    }
    static QTemporaryDir dir;
    static int started = 0;
    const QString portFile = dir.filePath(u"port-%1"_qs.arg(++started));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromLocal8Bit(server),
                  QStringList{u"--config"_qs, QString::fromLocal8Bit(config), u"--db-host"_qs, QString::fromStdString(pgHost_),
                              u"--db-port"_qs, QString::fromStdString(pgPort_), u"--port"_qs, u"0"_qs, u"--port-file"_qs, portFile}
                      + settings);
    if (!process.waitForStarted())
        return 0;
    for (int i = 0; i < 200 && !QFile::exists(portFile) && process.state() == QProcess::Running; ++i)
        QTest::qWait(50);
    QFile file(portFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toInt();
}

std::string TstDevbackendWire::newAccount(const std::string &prefix, std::string &refreshToken) const
{
    const std::string address = prefix + "." + std::to_string(QDateTime::currentMSecsSinceEpoch()) + "@tarvin.test";
    const Reply r = send("POST", "/auth/v1/signup", {}, R"({"email":")" + address + R"(","password":"segredo1"})");
    JsonDocument doc;
    if (r.status != 200 || !doc.parse(QByteArrayView(r.body)))
        qFatal("sign-up of %s refused: %d %s", address.c_str(), r.status, r.body.c_str());
    refreshToken = doc.root().member("refresh_token"sv).text().toStdString();
    return address;
}

QByteArray TstDevbackendWire::sqlState(const QByteArray &statements) const
{
    PQclear(PQexec(db_.get(), "begin"));
    PGresult *r = PQexec(db_.get(), statements.constData());
    const ExecStatusType status = PQresultStatus(r);
    QByteArray state;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char *code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        state = code ? QByteArray(code) : QByteArray("?");
    }
    PQclear(r);
    PQclear(PQexec(db_.get(), "rollback"));
    return state;
}

void TstDevbackendWire::refreshRefusals_data()
{
    QTest::addColumn<QByteArray>("attack");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray used = R"({"code":400,"error_code":"refresh_token_already_used","msg":"Invalid Refresh Token: Already Used"})";
    // A token spent before the active one's parent comes back after the reuse interval (one of
    // two holders stole it): the session's active token stops working too.
    QTest::newRow("older spent token after the reuse interval") << QByteArray("reused") << used;
    QTest::newRow("banned account") << QByteArray("banned") << QByteArray(R"({"code":400,"error_code":"user_banned","msg":"User is banned"})");
    QTest::newRow("deleted account") << QByteArray("deleted")
                                     << QByteArray(R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})");
    QTest::newRow("U+0000 after a valid token") << QByteArray("nul")
                                                << QByteArray(R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})");
}

void TstDevbackendWire::refreshRefusals()
{
    QFETCH(QByteArray, attack);
    QFETCH(QByteArray, expected);
    std::string token;
    const std::string address = newAccount("refresh", token);
    const auto refresh = [&](const std::string &t) {
        return send("POST", "/auth/v1/token?grant_type=refresh_token", {}, R"({"refresh_token":")" + t + R"("})");
    };
    if (attack == "reused") {
        // first -> second -> third; first is then neither active nor the active token's parent.
        std::string next = token;
        for (int i = 0; i < 2; ++i) {
            const Reply r = refresh(next);
            QCOMPARE(r.status, 200);
            JsonDocument doc;
            QVERIFY(doc.parse(QByteArrayView(r.body)));
            next = doc.root().member("refresh_token"sv).text().toStdString();
        }
        // The interval has passed (the fixture's is ten seconds): spent an hour ago.
        sql("update auth.refresh_tokens set updated_at = updated_at - interval '1 hour' where token = $1", {token});
    } else if (attack == "banned") {
        sql("update auth.users set banned_until = now() + interval '1 day' where email = $1", {address});
    } else if (attack == "deleted") {
        sql("update auth.users set deleted_at = now() where email = $1", {address});
    } else if (attack == "nul") {
        token += "\\u0000x";
    }
    const char *count = "select count(*) from auth.refresh_tokens t join auth.users u on u.id::text = t.user_id "
                        "where u.email = $1 and not t.revoked";
    const QString activeBefore = sql(count, {address});
    const Reply r = refresh(token);
    QCOMPARE(r.status, 400);
    QCOMPARE(QByteArray::fromStdString(r.body), expected);
    // No new token; after a reuse, none of the session's tokens is left.
    QCOMPARE(sql(count, {address}), attack == "reused" ? u"0"_qs : activeBefore);
}

void TstDevbackendWire::signUpWithConfirmation()
{
    QProcess server;
    const int port = startServer(server, {u"--email-confirmations"_qs, u"on"_qs});
    QVERIFY(port > 0);
    const int ownPort = port_;
    port_ = port;
    const auto restore = qScopeGuard([&] {
        port_ = ownPort;
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    });
    const std::string address = "confirmar." + std::to_string(QDateTime::currentMSecsSinceEpoch()) + "@tarvin.test";
    const Reply r = send("POST", "/auth/v1/signup", {}, R"({"email":")" + address + R"(","password":"segredo1"})");
    QCOMPARE(r.status, 200);
    JsonDocument doc;
    QVERIFY(doc.parse(QByteArrayView(r.body)));
    // A bare user: no tokens, the confirmation on its way.
    QCOMPARE(memberNames(doc.root()).mid(0, 4), (QStringList{u"id"_qs, u"aud"_qs, u"role"_qs, u"email"_qs}));
    QVERIFY(!memberNames(doc.root()).contains(u"access_token"_qs));
    QVERIFY(!doc.root().member("confirmation_sent_at"sv).text().isEmpty());
    QCOMPARE(doc.root().member("identities"sv).size(), 1);
    QCOMPARE(sql("select (email_confirmed_at is null)::text from auth.users where email = $1", {address}), u"true"_qs);
    const Reply signIn = send("POST", "/auth/v1/token?grant_type=password", {},
                              R"({"email":")" + address + R"(","password":"segredo1"})");
    QCOMPARE(signIn.status, 400);
    QCOMPARE(signIn.body, R"({"code":400,"error_code":"email_not_confirmed","msg":"Email not confirmed"})");

    // A taken address answers like a new one, with a user that has no identities; nothing is stored.
    const QString usersBefore = sql("select count(*) from auth.users");
    const Reply taken = send("POST", "/auth/v1/signup", {}, R"({"email":"ativo@tarvin.test","password":"outrasenha"})");
    QCOMPARE(taken.status, 200);
    JsonDocument takenDoc;
    QVERIFY(takenDoc.parse(QByteArrayView(taken.body)));
    QCOMPARE(takenDoc.root().member("identities"sv).size(), 0);
    QVERIFY(takenDoc.root().member("id"sv).text() != u"6f1c2b9e-0a4d-4c1e-9b7a-000000000001");
    QCOMPARE(sql("select count(*) from auth.users"), usersBefore);
}

void TstDevbackendWire::slowClientsDoNotHoldTheServer()
{
    // A server that gives a request one second to arrive whole, so the test need not wait long.
    QProcess server;
    const int port = startServer(server, {u"--header-timeout"_qs, u"1"_qs});
    QVERIFY(port > 0);
    const auto stop = qScopeGuard([&] {
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    });
    const auto connectTo = [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? fd : (::close(fd), -1);
    };
    // Ten clients begin a request and add a byte now and then, never finishing it.
    std::vector<int> slow;
    for (int i = 0; i < 10; ++i) {
        const int fd = connectTo();
        QVERIFY(fd >= 0);
        const char *begun = "GET /auth/v1/health HTTP/1.1\r\nX-A";
        QVERIFY(::send(fd, begun, std::strlen(begun), MSG_NOSIGNAL) == ssize_t(std::strlen(begun)));
        slow.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::atomic<int> closedByServer{0};
    std::thread trickle([&] {
        std::vector<bool> closed(slow.size(), false);
        while (!done) {
            for (std::size_t i = 0; i < slow.size(); ++i) {
                if (closed[i])
                    continue;
                if (::send(slow[i], "a", 1, MSG_NOSIGNAL) != 1) {
                    closed[i] = true;
                    ++closedByServer;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const auto finish = qScopeGuard([&] {
        done = true;
        trickle.join();
        for (const int fd : slow)
            ::close(fd);
    });
    // Everyone else is served meanwhile.
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(2, 0);
    for (int i = 0; i < 5; ++i) {
        const auto r = client.Get("/auth/v1/health", httplib::Headers{{"apikey", anonKey_}});
        QVERIFY2(r, "the health check was not answered");
        QCOMPARE(r->status, 200);
    }
    // And the slow clients are let go once their request time is up (writes to a closed
    // connection fail after the peer's reset).
    QTRY_COMPARE_WITH_TIMEOUT(closedByServer.load(), 10, 15000);
}

void TstDevbackendWire::publishedSecretOnlyOnLoopback_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("every IPv4 address") << u"0.0.0.0"_qs;
    QTest::newRow("every IPv6 address") << u"::"_qs;
    QTest::newRow("a network address") << u"192.0.2.10"_qs;
}

void TstDevbackendWire::publishedSecretOnlyOnLoopback()
{
    QFETCH(QString, host);
    QProcess server;
    const QByteArray program = qgetenv("DEVBACKEND_SERVER"), config = qgetenv("DEVBACKEND_CONFIG");
    server.start(QString::fromLocal8Bit(program), {u"--config"_qs, QString::fromLocal8Bit(config), u"--port"_qs, u"0"_qs,
                                                   u"--host"_qs, host, u"--db-host"_qs, QString::fromStdString(pgHost_),
                                                   u"--db-port"_qs, QString::fromStdString(pgPort_)});
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 2);
    QVERIFY(server.readAllStandardError().contains("published development secret"));
}

void TstDevbackendWire::schemaRefusals_data()
{
    QTest::addColumn<QByteArray>("statements");
    QTest::addColumn<QByteArray>("sqlstate"); // empty: allowed

    const QByteArray noOrg = "(select id from auth.users where email = 'semorg@tarvin.test')";
    // usuario.id_tenant: an existing organisation or 0, and only for a confirmed account.
    QTest::newRow("link to an organisation that does not exist")
        << ("update public.usuario set id_tenant = 99 where id_auth_users = " + noOrg) << QByteArray("23503");
    QTest::newRow("new usuario for a future organisation id")
        << QByteArray("insert into auth.users (id, email, email_confirmed_at) values ('00000000-0000-0000-0000-0000000000aa', 'x@y.z', now());"
                      "update public.usuario set id_tenant = 3 where id_auth_users = '00000000-0000-0000-0000-0000000000aa'")
        << QByteArray("23503");
    QTest::newRow("remove an organisation that has users")
        << ("insert into public.tenant (id, ten_nome) values (50, 'Outra');"
            "update public.usuario set id_tenant = 50 where id_auth_users = " + noOrg + ";"
            "delete from public.tenant where id = 50")
        << QByteArray("23503");
    QTest::newRow("link an unconfirmed account")
        << ("update auth.users set email_confirmed_at = null where email = 'semorg@tarvin.test';"
            "update public.usuario set id_tenant = 1 where id_auth_users = " + noOrg)
        << QByteArray("23514");
    QTest::newRow("link a confirmed account") << ("update public.usuario set id_tenant = 2 where id_auth_users = " + noOrg) << QByteArray();
    QTest::newRow("unlink (0)") << QByteArray("update public.usuario set id_tenant = 0") << QByteArray();
    // Dates and required texts.
    QTest::newRow("registered at infinity") << QByteArray("update public.pessoa set pes_data_cadastro = 'infinity'") << QByteArray("23514");
    QTest::newRow("registered in year 5874897") << QByteArray("update public.pessoa set pes_data_cadastro = '5874897-12-31'")
                                                << QByteArray("23514");
    QTest::newRow("registered in 1899") << QByteArray("update public.pessoa set pes_data_cadastro = '1899-12-31'") << QByteArray("23514");
    QTest::newRow("registered on 2100-12-31") << QByteArray("update public.pessoa set pes_data_cadastro = '2100-12-31'") << QByteArray();
    QTest::newRow("blank organisation name") << QByteArray("update public.tenant set ten_nome = ' \t'") << QByteArray("23514");
    QTest::newRow("blank city name") << QByteArray("update public.cidade set cid_nome = ''") << QByteArray("23514");
    QTest::newRow("IBGE code not seven digits") << QByteArray("update public.cidade set cid_codigo_ibge = '12a'") << QByteArray("23514");
    QTest::newRow("blank state name") << QByteArray("update public.uf set uf_nome = ' '") << QByteArray("23514");
    QTest::newRow("state abbreviation not two letters") << QByteArray("update public.uf set uf_sigla = 's1'") << QByteArray("23514");
    // Sequences: the API roles may neither draw nor set ids, also for sequences created later.
    QTest::newRow("authenticated draws an id") << QByteArray("set local role authenticated; select nextval('public.pessoa_id_seq')")
                                               << QByteArray("42501");
    QTest::newRow("anon sets a sequence") << QByteArray("set local role anon; select setval('public.tenant_id_seq', 1000)")
                                          << QByteArray("42501");
    QTest::newRow("sequence created later")
        << QByteArray("create sequence public.nova_seq; set local role authenticated; select nextval('public.nova_seq')")
        << QByteArray("42501");
}

void TstDevbackendWire::schemaRefusals()
{
    QFETCH(QByteArray, statements);
    QFETCH(QByteArray, sqlstate);
    QCOMPARE(sqlState(statements), sqlstate);
}

void TstDevbackendWire::hostedSeedCreatesNoLogins()
{
    // A fresh database gets what a hosted project gets: its own auth schema (the stand-in),
    // the migrations and supabase/seed.sql, nothing of the local-only demo accounts.
    const QByteArray source = qgetenv("TARVIN_SOURCE_DIR");
    QVERIFY2(!source.isEmpty(), "TARVIN_SOURCE_DIR is not set");
    const QDir supabase(QString::fromLocal8Bit(source) + u"/supabase"_qs);
    QStringList files{supabase.filePath(u"local-only/00000000000000_auth_stand_in.sql"_qs)};
    const QDir migrations(supabase.filePath(u"migrations"_qs));
    for (const QString &name : migrations.entryList({u"*.sql"_qs}, QDir::Files, QDir::Name))
        files << migrations.filePath(name);
    files << supabase.filePath(u"seed.sql"_qs);

    sql("drop database if exists tarvin_hosted_seed");
    sql("create database tarvin_hosted_seed");
    const auto drop = qScopeGuard([&] { sql("drop database if exists tarvin_hosted_seed with (force)"); });
    {
        const char *keys[] = {"host", "port", "dbname", "user", nullptr};
        const char *values[] = {pgHost_.c_str(), pgPort_.c_str(), "tarvin_hosted_seed", "postgres", nullptr};
        std::unique_ptr<PGconn, decltype(&PQfinish)> fresh(PQconnectdbParams(keys, values, 0), &PQfinish);
        QVERIFY2(PQstatus(fresh.get()) == CONNECTION_OK, PQerrorMessage(fresh.get()));
        PQclear(PQexec(fresh.get(), "set client_min_messages = warning"));
        const auto run = [&](const QByteArray &text) {
            PGresult *r = PQexec(fresh.get(), text.constData());
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            const QByteArray value = ok && PQntuples(r) > 0 ? QByteArray(PQgetvalue(r, 0, 0)) : QByteArray(PQresultErrorMessage(r));
            PQclear(r);
            return std::pair(ok, value);
        };
        for (const QString &path : files) {
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            // One transaction per file, as the CLI and the local back end apply them.
            const auto [ok, error] = run("begin;\n" + file.readAll() + "\n;commit;");
            QVERIFY2(ok, qPrintable(path + u": "_qs + QString::fromUtf8(error)));
        }
        QCOMPARE(run("select concat_ws(' ', (select count(*) from auth.users), (select count(*) from auth.identities), "
                     "(select count(*) from public.usuario))").second,
                 QByteArray("0 0 0"));
        // The demo data itself is there.
        QCOMPARE(run("select concat_ws(' ', (select count(*) from public.tenant), (select count(*) from public.pessoa))").second,
                 QByteArray("2 60"));
    }
}

int TstDevbackendWire::scratchTenant()
{
    if (scratchTenant_ > 0)
        return scratchTenant_;
    scratchTenant_ = sql("insert into public.tenant (ten_nome) values ('Organização de teste') returning id").toInt();
    scratchEmail_ = "teste." + std::to_string(QDateTime::currentMSecsSinceEpoch()) + "@tarvin.test";
    const Reply r = send("POST", "/auth/v1/signup", {}, R"({"email":")" + scratchEmail_ + R"(","password":")" + kPassword + R"("})");
    if (r.status != 200)
        qFatal("sign-up of %s refused: %d %s", scratchEmail_.c_str(), r.status, r.body.c_str());
    sql("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where email = $1", {scratchEmail_});
    sql("update public.usuario set id_tenant = $1 where id_auth_users = (select id from auth.users where email = $2)",
        {std::to_string(scratchTenant_), scratchEmail_});
    return scratchTenant_;
}

void TstDevbackendWire::fillScratch()
{
    const std::string tenant = std::to_string(scratchTenant());
    sql("delete from public.pessoa where id_tenant = $1", {tenant});
    // Names in mixed case and accents, two without CPF, two pairs of equal dates.
    sql("insert into public.pessoa (pes_nome, pes_cpf, pes_data_cadastro, id_tenant)"
        " select v.nome, v.cpf, v.data::date, $1 from (values"
        "  (1, 'Ana Souza', '889.862.170-15', '2024-01-10'),"
        "  (2, 'Bruno Lima', null, '2024-01-10'),"
        "  (3, 'ana maria', '507.896.158-51', '2024-02-01'),"
        "  (4, 'João Ânimo', null, '2023-12-31'),"
        "  (5, 'Caio', '125.930.146-01', '2024-02-01')) v(k, nome, cpf, data) order by v.k",
        {tenant});
}

QString TstDevbackendWire::letters(const std::string &rows)
{
    static const QStringList names{u"Ana Souza"_qs, u"Bruno Lima"_qs, u"ana maria"_qs, u"João Ânimo"_qs, u"Caio"_qs};
    JsonDocument doc;
    if (!doc.parse(QByteArrayView(rows)))
        return u"not JSON: "_qs + QString::fromStdString(rows);
    QString out;
    for (qsizetype i = 0; i < doc.root().size(); ++i) {
        const qsizetype k = names.indexOf(doc.root().at(i).member("pes_nome"sv).text());
        out += k < 0 ? QChar(u'?') : QChar(char16_t(u'A' + k));
    }
    return out;
}

void TstDevbackendWire::readOrderAndFilters_data()
{
    QTest::addColumn<QByteArray>("terms"); // after select=pes_nome&
    QTest::addColumn<QString>("expected"); // the persons' letters, in answer order

    // Without nullsfirst/nullslast, nulls come last ascending and first descending.
    QTest::newRow("CPF ascending, then id") << QByteArray("order=pes_cpf.asc,id") << u"ECABD"_qs;
    QTest::newRow("CPF ascending, nulls first") << QByteArray("order=pes_cpf.asc.nullsfirst,id") << u"BDECA"_qs;
    QTest::newRow("CPF descending") << QByteArray("order=pes_cpf.desc,id.asc") << u"BDACE"_qs;
    QTest::newRow("CPF descending, nulls last") << QByteArray("order=pes_cpf.desc.nullslast,id") << u"ACEBD"_qs;
    QTest::newRow("nulls last without direction") << QByteArray("order=pes_cpf.nullslast,id.desc") << u"ECADB"_qs;
    QTest::newRow("date descending, then id descending") << QByteArray("order=pes_data_cadastro.desc,id.desc") << u"ECBAD"_qs;
    QTest::newRow("ilike, * for %") << QByteArray("pes_nome=ilike.*ana*&order=id") << u"AC"_qs;
    QTest::newRow("like keeps case") << QByteArray("pes_nome=like.*ana*&order=id") << u"C"_qs;
    QTest::newRow("not ilike") << QByteArray("pes_nome=not.ilike.ana*&order=id") << u"BDE"_qs;
    QTest::newRow("is null") << QByteArray("pes_cpf=is.null&order=id") << u"BD"_qs;
    QTest::newRow("not is null") << QByteArray("pes_cpf=not.is.null&order=id") << u"ACE"_qs;
    QTest::newRow("gte and lt on dates") << QByteArray("pes_data_cadastro=gte.2024-01-10&pes_data_cadastro=lt.2024-02-01&order=id")
                                         << u"AB"_qs;
    QTest::newRow("gt and lte") << QByteArray("pes_data_cadastro=gt.2023-12-31&pes_data_cadastro=lte.2024-01-10&order=id") << u"AB"_qs;
    QTest::newRow("neq") << QByteArray("pes_nome=neq.Caio&order=id") << u"ABCD"_qs;
    QTest::newRow("in, one element quoted") << QByteArray("pes_cpf=in.(125.930.146-01,%22889.862.170-15%22)&order=id") << u"AE"_qs;
    QTest::newRow("in, a comma inside quotes") << QByteArray("pes_nome=in.(%22Caio,%20o%20outro%22,Caio,%22Ana%20Souza%22)&order=id")
                                               << u"AE"_qs;
    QTest::newRow("in, an accented name") << QByteArray("pes_nome=in.(Jo%C3%A3o%20%C3%82nimo)") << u"D"_qs;
    QTest::newRow("not in") << QByteArray("pes_nome=not.in.(Caio,Ana%20Souza)&order=id") << u"BCD"_qs;
    QTest::newRow("in, empty list") << QByteArray("pes_nome=in.()") << QString();
    QTest::newRow("in, a value that is SQL") << QByteArray("pes_nome=in.(%22x%5C%22)%20or%20true%20--%22)") << QString();
    QTest::newRow("limit and offset after order") << QByteArray("order=id&limit=2&offset=1") << u"BC"_qs;
    // A "+" is a blank (PostgREST src/PostgREST/ApiRequest/QueryParams.hs reads the query with
    // parseQueryReplacePlus True); a literal plus is %2B.
    QTest::newRow("plus for a blank") << QByteArray("pes_nome=eq.Ana+Souza") << u"A"_qs;
    QTest::newRow("%2B for a plus") << QByteArray("pes_nome=eq.Ana%2BSouza") << QString();
    // Only %XX is an escape (the REST layer's urlDecode): "%u0020" is six characters of the value.
    QTest::newRow("%u is no escape") << QByteArray("pes_nome=eq.Ana%u0020Souza") << QString();
    QTest::newRow("%u in a name is no escape") << QByteArray("pes_nome=in.(Ana%uD800%20Souza,Caio)") << u"E"_qs;
    QTest::newRow("match and imatch") << QByteArray("pes_nome=match.^[AB]&pes_cpf=not.imatch.^5&order=id") << u"A"_qs;
    // isdistinct (IS DISTINCT FROM: nulls count as values) and the any/all quantifiers with a
    // {…} list (PostgREST src/PostgREST/ApiRequest/QueryParams.hs, pOperation).
    QTest::newRow("isdistinct keeps the nulls") << QByteArray("pes_cpf=isdistinct.889.862.170-15&order=id") << u"BCDE"_qs;
    QTest::newRow("not isdistinct") << QByteArray("pes_cpf=not.isdistinct.889.862.170-15") << u"A"_qs;
    QTest::newRow("isdistinct inside or") << QByteArray("or=(pes_nome.eq.Caio,pes_cpf.isdistinct.507.896.158-51)&order=id") << u"ABDE"_qs;
    QTest::newRow("eq(any)") << QByteArray("pes_nome=eq(any).{Caio,%22Ana%20Souza%22}&order=id") << u"AE"_qs;
    QTest::newRow("ilike(all), * for %") << QByteArray("pes_nome=ilike(all).{a*,*a}&order=id") << u"AC"_qs;
    QTest::newRow("gt(all) on dates") << QByteArray("pes_data_cadastro=gt(all).{2023-12-31,2024-01-10}&order=id") << u"CE"_qs;
    QTest::newRow("not like(any) inside or") << QByteArray("or=(pes_nome.not.like(any).{A*,C*})&order=id") << u"BCD"_qs;
    // and=/or= trees, nested, negated, with quoted values and lists inside.
    QTest::newRow("or") << QByteArray("or=(pes_cpf.is.null,pes_nome.eq.Caio)&order=id") << u"BDE"_qs;
    QTest::newRow("not.or") << QByteArray("not.or=(pes_cpf.is.null,pes_nome.eq.Caio)&order=id") << u"AC"_qs;
    QTest::newRow("or with and inside") << QByteArray("or=(pes_nome.eq.Caio,and(pes_cpf.is.null,pes_data_cadastro.lt.2024-01-01))&order=id")
                                        << u"DE"_qs;
    QTest::newRow("and with or inside") << QByteArray("and=(pes_nome.ilike.*a*,or(pes_cpf.is.null,pes_data_cadastro.gt.2024-01-31))&order=id")
                                        << u"BCE"_qs;
    QTest::newRow("not.and inside or") << QByteArray("or=(pes_nome.eq.Caio,not.and(pes_cpf.not.is.null,pes_data_cadastro.gte.2024-01-10))&order=id")
                                       << u"BDE"_qs;
    QTest::newRow("negated filter inside or") << QByteArray("or=(pes_nome.not.ilike.ana*,pes_cpf.eq.889.862.170-15)&order=id") << u"ABDE"_qs;
    QTest::newRow("quoted value with a comma inside or") << QByteArray("or=(pes_nome.eq.%22Caio,x%22,pes_nome.eq.%22Ana%20Souza%22)&order=id")
                                                         << u"A"_qs;
    QTest::newRow("in inside or, plus for a blank") << QByteArray("or=(pes_nome.in.(Caio,Bruno+Lima))&order=id") << u"BE"_qs;
    QTest::newRow("or and a column filter together") << QByteArray("or=(pes_cpf.is.null,pes_nome.eq.Caio)&pes_nome=neq.Caio&order=id") << u"BD"_qs;
    QTest::newRow("SQL as a value inside or") << QByteArray("or=(pes_nome.eq.%22x%27)%20or%20true%20--%22)") << QString();
}

void TstDevbackendWire::readOrderAndFilters()
{
    QFETCH(QByteArray, terms);
    QFETCH(QString, expected);
    fillScratch();
    const Reply r = send("GET", "/rest/v1/pessoa?select=pes_nome&" + terms.toStdString(), bearer(accessToken(scratchEmail_.c_str())));
    QCOMPARE(r.status, 200);
    QCOMPARE(letters(r.body), expected);
}

void TstDevbackendWire::restAnswers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("terms");   // after /rest/v1/pessoa; {A}: the id of person A, {key}: the anon key
    QTest::addColumn<QByteArray>("headers"); // request headers, "Name: value" a line
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange"); // empty: no such header
    QTest::addColumn<QByteArray>("applied");      // Preference-Applied; empty: no such header
    QTest::addColumn<QByteArray>("answer");       // the whole body
    QTest::addColumn<QByteArray>("header");       // one more answer header, "Name: value" ("*" at the end: a prefix)
    QTest::addColumn<QString>("stored");          // the scratch persons' letters afterwards, by id ("?" for others)

    const QByteArray get = "GET", patch = "PATCH", post = "POST", del = "DELETE";
    const QByteArray object = "Accept: application/vnd.pgrst.object+json\n";
    // PostgREST src/PostgREST/Response.hs: a PATCH answers Content-Range 0-(n-1)/total, "*/*"
    // when nothing changed, and Preference-Applied for return, count, tx, missing, handling.
    QTest::newRow("PATCH {}") << patch << QByteArray("?id=eq.{A}") << QByteArray() << QByteArray("{}") << 204 << QByteArray("*/*")
                              << QByteArray() << QByteArray() << QByteArray() << u"ABCDE"_qs;
    QTest::newRow("PATCH {}, counted, representation") << patch << QByteArray("?id=eq.{A}")
                                                       << QByteArray("Prefer: return=representation, count=exact\n") << QByteArray("{}")
                                                       << 200 << QByteArray("*/0") << QByteArray("return=representation, count=exact")
                                                       << QByteArray("[]") << QByteArray() << u"ABCDE"_qs;
    QTest::newRow("PATCH minimal") << patch << QByteArray("?id=eq.{A}") << QByteArray("Prefer: return=minimal\n")
                                   << QByteArray(R"({"pes_nome":"Ana Souza"})") << 204 << QByteArray("0-0/*") << QByteArray("return=minimal")
                                   << QByteArray() << QByteArray() << u"ABCDE"_qs;
    QTest::newRow("PATCH, one object") << patch << QByteArray("?id=eq.{A}&select=pes_nome") << object + "Prefer: return=representation\n"
                                       << QByteArray(R"({"pes_nome":"Ana Souza"})") << 200 << QByteArray("0-0/*")
                                       << QByteArray("return=representation") << QByteArray(R"({"pes_nome":"Ana Souza"})")
                                       << QByteArray("Content-Type: application/vnd.pgrst.object+json; charset=utf-8") << u"ABCDE"_qs;
    // Hosted projects keep the REST layer's db-tx-end = commit: tx=rollback is not applied.
    QTest::newRow("tx=rollback, ignored as hosted") << patch << QByteArray("?id=eq.{A}") << QByteArray("Prefer: tx=rollback\n")
                                                    << QByteArray(R"({"pes_nome":"Mudada"})") << 204 << QByteArray("0-0/*") << QByteArray()
                                                    << QByteArray() << QByteArray() << u"?BCDE"_qs;
    QTest::newRow("handling=lenient ignores what it does not know")
        << patch << QByteArray("?id=eq.{A}") << QByteArray("Prefer: handling=lenient, return=everything\n")
        << QByteArray(R"({"pes_nome":"Ana Souza"})") << 204 << QByteArray("0-0/*") << QByteArray("handling=lenient") << QByteArray()
        << QByteArray() << u"ABCDE"_qs;
    QTest::newRow("PATCH with columns=: a named key the body lacks is set to null")
        << patch << QByteArray("?id=eq.{A}&columns=pes_nome,pes_cpf") << QByteArray() << QByteArray(R"({"pes_nome":"Ana Souza"})") << 204
        << QByteArray("0-0/*") << QByteArray() << QByteArray() << QByteArray() << u"ABCDE"_qs;
    // Reads: Content-Location names the resource read, its terms sorted.
    QTest::newRow("GET, counted") << get << QByteArray("?select=pes_nome&order=id") << QByteArray("Prefer: count=exact\n") << QByteArray()
                                  << 200 << QByteArray("0-4/5") << QByteArray("count=exact") << QByteArray()
                                  << QByteArray("Content-Location: /pessoa?order=id&select=pes_nome") << u"ABCDE"_qs;
    // The key is the gateway's (it hides the credential from the REST layer, key-auth with
    // hide_credentials): the resource read is named without it.
    QTest::newRow("GET, the API key in the query is not part of the resource")
        << get << QByteArray("?apikey={key}&select=pes_nome&order=id") << QByteArray() << QByteArray() << 200 << QByteArray("0-4/*")
        << QByteArray() << QByteArray() << QByteArray("Content-Location: /pessoa?order=id&select=pes_nome") << u"ABCDE"_qs;
    // (The HTTP library percent-decodes header values as it reads them: %C3%A3 arrives as "ã".)
    QTest::newRow("GET, a time zone PostgreSQL knows") << get << QByteArray("?select=pes_nome&id=eq.{A}")
                                                      << QByteArray("Prefer: timezone=America/Sao_Paulo, count=exact\n") << QByteArray() << 200
                                                      << QByteArray("0-0/1") << QByteArray("count=exact, timezone=America/Sao_Paulo")
                                                      << QByteArray(R"([{"pes_nome":"Ana Souza"}])") << QByteArray() << u"ABCDE"_qs;
    QTest::newRow("GET, plus and accents in Content-Location")
        << get << QByteArray("?select=pes_nome&pes_nome=eq.Jo%C3%A3o+%C3%82nimo") << QByteArray() << QByteArray() << 200
        << QByteArray("0-0/*") << QByteArray() << QByteArray(R"([{"pes_nome":"João Ânimo"}])")
        << QByteArray("Content-Location: /pessoa?pes_nome=eq.João Ânimo&select=pes_nome") << u"ABCDE"_qs;
    // PostgREST src/PostgREST/Error.hs: SingularityError, 406 PGRST116.
    QTest::newRow("GET one object") << get << QByteArray("?select=pes_nome&id=eq.{A}") << object << QByteArray() << 200
                                    << QByteArray("0-0/*") << QByteArray() << QByteArray(R"({"pes_nome":"Ana Souza"})") << QByteArray()
                                    << u"ABCDE"_qs;
    QTest::newRow("GET one object, no row")
        << get << QByteArray("?select=pes_nome&id=eq.0") << object << QByteArray() << 406 << QByteArray() << QByteArray()
        << QByteArray(R"({"code":"PGRST116","details":"The result contains 0 rows","hint":null,"message":"Cannot coerce the result to a single JSON object"})")
        << QByteArray() << u"ABCDE"_qs;
    QTest::newRow("GET one object, two rows")
        << get << QByteArray("?select=pes_nome&pes_cpf=is.null") << object << QByteArray() << 406 << QByteArray() << QByteArray()
        << QByteArray(R"({"code":"PGRST116","details":"The result contains 2 rows","hint":null,"message":"Cannot coerce the result to a single JSON object"})")
        << QByteArray() << u"ABCDE"_qs;
    // CSV as the REST layer writes it: a header line, then each row as PostgreSQL writes a record.
    QTest::newRow("GET CSV") << get << QByteArray("?select=pes_nome,pes_cpf&order=id&limit=2") << QByteArray("Accept: text/csv\n")
                             << QByteArray() << 200 << QByteArray("0-1/*") << QByteArray()
                             << QByteArray("pes_nome,pes_cpf\n\"Ana Souza\",889.862.170-15\n\"Bruno Lima\",")
                             << QByteArray("Content-Type: text/csv; charset=utf-8") << u"ABCDE"_qs;
    QTest::newRow("GET CSV, no rows") << get << QByteArray("?select=pes_nome&id=eq.0") << QByteArray("Accept: text/csv\n") << QByteArray()
                                      << 200 << QByteArray("*/*") << QByteArray() << QByteArray("\n") << QByteArray() << u"ABCDE"_qs;
    QTest::newRow("GET, Accept-Profile public") << get << QByteArray("?select=pes_nome&id=eq.{A}") << QByteArray("Accept-Profile: public\n")
                                                << QByteArray() << 200 << QByteArray("0-0/*") << QByteArray()
                                                << QByteArray(R"([{"pes_nome":"Ana Souza"}])") << QByteArray("Content-Profile: public")
                                                << u"ABCDE"_qs;
    // POST: Content-Range */*, Preference-Applied for return, count, tx, missing, handling.
    QTest::newRow("POST representation") << post << QByteArray("?select=pes_nome") << QByteArray("Prefer: return=representation\n")
                                         << QByteArray(R"({"pes_nome":"Fulano"})") << 201 << QByteArray("*/*")
                                         << QByteArray("return=representation") << QByteArray(R"([{"pes_nome":"Fulano"}])") << QByteArray()
                                         << u"ABCDE?"_qs;
    QTest::newRow("POST headers-only") << post << QByteArray() << QByteArray("Prefer: return=headers-only, count=exact\n")
                                       << QByteArray(R"({"pes_nome":"Fulano"})") << 201 << QByteArray("*/1")
                                       << QByteArray("return=headers-only, count=exact") << QByteArray()
                                       << QByteArray("Location: /pessoa?id=eq.*") << u"ABCDE?"_qs;
    QTest::newRow("POST missing=default") << post << QByteArray("?columns=pes_nome,pes_cpf") << QByteArray("Prefer: missing=default\n")
                                          << QByteArray(R"([{"pes_nome":"Fulano"}])") << 201 << QByteArray("*/*")
                                          << QByteArray("missing=default") << QByteArray() << QByteArray() << u"ABCDE?"_qs;
    // DELETE: Content-Range */N, Preference-Applied for return, count, tx, handling, max-affected.
    QTest::newRow("DELETE counted") << del << QByteArray("?id=eq.{A}") << QByteArray("Prefer: count=exact\n") << QByteArray() << 204
                                    << QByteArray("*/1") << QByteArray("count=exact") << QByteArray() << QByteArray() << u"BCDE"_qs;
    QTest::newRow("DELETE one object") << del << QByteArray("?id=eq.{A}&select=pes_nome") << object + "Prefer: return=representation\n"
                                       << QByteArray() << 200 << QByteArray("*/*") << QByteArray("return=representation")
                                       << QByteArray(R"({"pes_nome":"Ana Souza"})") << QByteArray() << u"BCDE"_qs;
    QTest::newRow("DELETE within max-affected") << del << QByteArray("?pes_cpf=is.null") << QByteArray("Prefer: handling=strict, max-affected=2\n")
                                                << QByteArray() << 204 << QByteArray("*/*") << QByteArray("handling=strict, max-affected=2")
                                                << QByteArray() << QByteArray() << u"ACE"_qs;
    QTest::newRow("DELETE by or=") << del << QByteArray("?or=(pes_nome.eq.Caio,pes_cpf.is.null)") << QByteArray("Prefer: count=exact\n")
                                   << QByteArray() << 204 << QByteArray("*/3") << QByteArray("count=exact") << QByteArray() << QByteArray()
                                   << u"AC"_qs;
}

void TstDevbackendWire::restAnswers()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, terms);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, applied);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, header);
    QFETCH(QString, stored);
    fillScratch();
    const std::string tenant = std::to_string(scratchTenant());
    const std::string first = sql("select min(id) from public.pessoa where id_tenant = $1", {tenant}).toStdString();
    httplib::Headers request = bearer(accessToken(scratchEmail_.c_str()));
    for (const QByteArray &line : headers.split('\n'))
        if (const auto colon = line.indexOf(": "); colon > 0)
            request.emplace(line.left(colon).toStdString(), line.mid(colon + 2).toStdString());
    const std::string target = "/rest/v1/pessoa"
        + QString::fromUtf8(terms).replace(u"{A}"_qs, QString::fromStdString(first)).replace(u"{key}"_qs, QString::fromStdString(anonKey_)).toStdString();
    const Reply r = send(method.toStdString(), target, request, body.toStdString());
    QCOMPARE(r.status, status);
    QCOMPARE(r.header("Content-Range"), contentRange.toStdString());
    QCOMPARE(r.header("Preference-Applied"), applied.toStdString());
    if (!answer.isEmpty() || status == 204)
        QCOMPARE(QByteArray::fromStdString(r.body), answer);
    if (const auto colon = header.indexOf(": "); colon > 0) {
        const std::string name = header.left(colon).toStdString(), value = header.mid(colon + 2).toStdString();
        if (value.back() == '*')
            QVERIFY2(r.header(name.c_str()).rfind(value.substr(0, value.size() - 1), 0) == 0, r.header(name.c_str()).c_str());
        else
            QCOMPARE(QByteArray::fromStdString(r.header(name.c_str())), QByteArray::fromStdString(value));
    }
    QCOMPARE(letters(sql("select json_agg(json_build_object('pes_nome', pes_nome) order by id)::text from public.pessoa where id_tenant = $1",
                         {tenant})
                         .toStdString()),
             stored);
}

void TstDevbackendWire::readWindows_data()
{
    QTest::addColumn<QByteArray>("terms"); // after select=pes_nome&order=id
    QTest::addColumn<QByteArray>("range"); // Range header, none when empty
    QTest::addColumn<bool>("counted");     // Prefer: count=exact
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange"); // empty: no header
    QTest::addColumn<QString>("expected");        // letters; for 416 the error's details

    QTest::newRow("Range 0-1, counted") << QByteArray() << QByteArray("0-1") << true << 206 << QByteArray("0-1/5") << u"AB"_qs;
    QTest::newRow("Range 3-, counted") << QByteArray() << QByteArray("3-") << true << 206 << QByteArray("3-4/5") << u"DE"_qs;
    QTest::newRow("Range beyond the rows, counted") << QByteArray() << QByteArray("0-9") << true << 200 << QByteArray("0-4/5")
                                                    << u"ABCDE"_qs;
    QTest::newRow("Range 1-2") << QByteArray() << QByteArray("1-2") << false << 200 << QByteArray("1-2/*") << u"BC"_qs;
    QTest::newRow("Range within offset and limit") << QByteArray("&offset=2&limit=5") << QByteArray("0-2") << false << 200
                                                   << QByteArray("2-2/*") << u"C"_qs;
    QTest::newRow("limit and offset, counted") << QByteArray("&limit=2&offset=1") << QByteArray() << true << 206 << QByteArray("1-2/5")
                                               << u"BC"_qs;
    QTest::newRow("everything, counted") << QByteArray() << QByteArray() << true << 200 << QByteArray("0-4/5") << u"ABCDE"_qs;
    QTest::newRow("limit=0, counted") << QByteArray("&limit=0") << QByteArray() << true << 206 << QByteArray("*/5") << QString();
    QTest::newRow("offset at the end, counted") << QByteArray("&offset=5") << QByteArray() << true << 206 << QByteArray("*/5") << QString();
    QTest::newRow("offset past the end") << QByteArray("&offset=6") << QByteArray() << false << 200 << QByteArray("*/*") << QString();
    QTest::newRow("offset past the end, counted") << QByteArray("&offset=6") << QByteArray() << true << 416 << QByteArray("*/5")
                                                  << u"An offset of 6 was requested, but there are only 5 rows."_qs;
    QTest::newRow("Range past the end, counted") << QByteArray() << QByteArray("7-9") << true << 416 << QByteArray("*/5")
                                                 << u"An offset of 7 was requested, but there are only 5 rows."_qs;
    QTest::newRow("Range first after last") << QByteArray() << QByteArray("3-1") << false << 416 << QByteArray()
                                            << u"The lower boundary must be lower than or equal to the upper boundary in the Range header."_qs;
    QTest::newRow("byte range ignored") << QByteArray() << QByteArray("bytes=0-1") << true << 200 << QByteArray("0-4/5") << u"ABCDE"_qs;
    QTest::newRow("no match, counted") << QByteArray("&pes_nome=eq.Ninguem") << QByteArray() << true << 200 << QByteArray("*/0")
                                       << QString();
}

void TstDevbackendWire::readWindows()
{
    QFETCH(QByteArray, terms);
    QFETCH(QByteArray, range);
    QFETCH(bool, counted);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QString, expected);
    fillScratch();
    httplib::Headers headers = bearer(accessToken(scratchEmail_.c_str()));
    if (!range.isEmpty()) {
        headers.emplace("Range", range.toStdString());
        headers.emplace("Range-Unit", "items");
    }
    if (counted)
        headers.emplace("Prefer", "count=exact");
    const Reply r = send("GET", "/rest/v1/pessoa?select=pes_nome&order=id" + terms.toStdString(), headers);
    QCOMPARE(r.status, status);
    QCOMPARE(r.header("Content-Range"), contentRange.toStdString());
    if (status != 416) {
        QCOMPARE(letters(r.body), expected);
        return;
    }
    JsonDocument doc;
    QVERIFY2(doc.parse(QByteArrayView(r.body)), r.body.c_str());
    QCOMPARE(doc.root().member("code"sv).text(), u"PGRST103");
    QCOMPARE(doc.root().member("message"sv).text(), u"Requested range not satisfiable");
    QCOMPARE(doc.root().member("details"sv).text(), expected);
}

void TstDevbackendWire::pagingByKeyReadsEveryRow_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("capped"); // a server with max_rows=300 instead of the configured 1000

    for (const int rows : {0, 1, 999, 1000, 1001, 2500}) {
        QTest::addRow("%d rows", rows) << rows << false;
        QTest::addRow("%d rows, max_rows 300", rows) << rows << true;
    }
}

void TstDevbackendWire::pagingByKeyReadsEveryRow()
{
    QFETCH(int, rows);
    QFETCH(bool, capped);
    if (capped && !cappedServer_) {
        cappedServer_ = std::make_unique<QProcess>();
        cappedPort_ = startServer(*cappedServer_, {u"--max-rows"_qs, u"300"_qs});
    }
    QVERIFY(!capped || cappedPort_ > 0);
    const int answerRows = capped ? 300 : 1000;
    const std::string tenant = std::to_string(scratchTenant());
    sql("delete from public.pessoa where id_tenant = $1", {tenant});
    sql("insert into public.pessoa (pes_nome, id_tenant) select 'Pessoa ' || g, $1 from generate_series(1, $2::int) g",
        {tenant, std::to_string(rows)});

    const httplib::Headers user = bearer(accessToken(scratchEmail_.c_str()));
    QStringList ids;
    std::string last;
    for (int request = 0;; ++request) {
        QVERIFY2(request <= rows / answerRows + 1, "more pages than there are rows");
        httplib::Headers headers = user;
        if (request == 0)
            headers.emplace("Prefer", "count=exact");
        const Reply r = send("GET", "/rest/v1/pessoa?select=id&order=id.asc&limit=1000" + (last.empty() ? "" : "&id=gt." + last),
                             headers, {}, Key::Valid, capped ? cappedPort_ : 0);
        const int expectedRows = std::min(answerRows, rows - int(ids.size()));
        if (request == 0) {
            QCOMPARE(r.status, rows > answerRows ? 206 : 200);
            QCOMPARE(r.header("Content-Range"),
                     rows == 0 ? "*/0" : "0-" + std::to_string(expectedRows - 1) + "/" + std::to_string(rows));
        } else {
            QCOMPARE(r.status, 200);
        }
        JsonDocument doc;
        QVERIFY(doc.parse(QByteArrayView(r.body)));
        QCOMPARE(int(doc.root().size()), expectedRows);
        if (expectedRows == 0)
            break;
        for (qsizetype i = 0; i < doc.root().size(); ++i)
            ids << doc.root().at(i).member("id"sv).text();
        last = ids.last().toStdString();
    }
    QCOMPARE(ids.join(u','), sql("select coalesce(string_agg(id::text, ',' order by id), '') from public.pessoa where id_tenant = $1",
                                 {tenant}));
}

void TstDevbackendWire::postStoresRows_data()
{
    QTest::addColumn<QByteArray>("terms"); // query after /rest/v1/pessoa
    QTest::addColumn<QByteArray>("prefer");
    QTest::addColumn<QByteArray>("body");
    // The answer's body, rows apart as PostgreSQL's json_agg (and so the REST layer) writes them;
    // {id}: the newest id, {t}: the organisation, {today}.
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("added");

    const QByteArray representation = "return=representation";
    QTest::newRow("one object, minimal") << QByteArray() << QByteArray("return=minimal") << QByteArray(R"({"pes_nome":"Nova Pessoa"})")
                                         << QByteArray() << QByteArray("*/*") << 1;
    QTest::newRow("no Prefer") << QByteArray() << QByteArray() << QByteArray(R"({"pes_nome":"Nova Pessoa"})") << QByteArray()
                               << QByteArray("*/*") << 1;
    // Another organisation has this CPF; it is unique per organisation only.
    QTest::newRow("one object, counted") << QByteArray() << QByteArray("return=minimal, count=exact")
                                         << QByteArray(R"({"pes_nome":"Nova Pessoa","pes_cpf":"361.998.122-12"})") << QByteArray()
                                         << QByteArray("*/1") << 1;
    QTest::newRow("representation: organisation and date from the server")
        << QByteArray() << representation << QByteArray(R"({"pes_cpf":null,"pes_nome":"O'Brien \"Zé\""})")
        << QByteArray(R"([{"id":{id},"pes_nome":"O'Brien \"Zé\"","pes_cpf":null,"pes_data_cadastro":"{today}","id_tenant":{t},"pes_chave_inclusao":null}])")
        << QByteArray("*/*") << 1;
    QTest::newRow("array, representation with select")
        << QByteArray("?select=pes_nome,id_tenant") << QByteArray("return=representation,count=exact")
        << QByteArray(R"([{"pes_nome":"Um"},{"pes_nome":"Dois"}])")
        << QByteArray(R"([{"pes_nome":"Um","id_tenant":{t}}, )" "\n" R"( {"pes_nome":"Dois","id_tenant":{t}}])") << QByteArray("*/2") << 2;
    // What the JavaScript client sends for an array: columns= names them, objects may lack some.
    QTest::newRow("array with columns=, keys differ")
        << QByteArray("?columns=%22pes_nome%22,%22pes_cpf%22&select=pes_nome,pes_cpf") << representation
        << QByteArray(R"([{"pes_nome":"Um","pes_cpf":"361.998.122-12"},{"pes_nome":"Dois"}])")
        << QByteArray(R"([{"pes_nome":"Um","pes_cpf":"361.998.122-12"}, )" "\n" R"( {"pes_nome":"Dois","pes_cpf":null}])") << QByteArray("*/*") << 2;
    QTest::newRow("empty array") << QByteArray() << QByteArray("return=representation, count=exact") << QByteArray("[]")
                                 << QByteArray("[]") << QByteArray("*/0") << 0;
}

void TstDevbackendWire::postStoresRows()
{
    QFETCH(QByteArray, terms);
    QFETCH(QByteArray, prefer);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, added);
    fillScratch();
    const std::string tenant = std::to_string(scratchTenant());
    const char *count = "select count(*) from public.pessoa where id_tenant = $1";
    const int before = sql(count, {tenant}).toInt();
    httplib::Headers headers = bearer(accessToken(scratchEmail_.c_str()));
    if (!prefer.isEmpty())
        headers.emplace("Prefer", prefer.toStdString());
    const Reply r = send("POST", "/rest/v1/pessoa" + terms.toStdString(), headers, body.toStdString());
    QCOMPARE(r.status, 201);
    QCOMPARE(r.header("Content-Range"), contentRange.toStdString());
    QCOMPARE(sql(count, {tenant}).toInt(), before + added);
    expected.replace("{id}", sql("select max(id) from public.pessoa where id_tenant = $1", {tenant}).toUtf8())
        .replace("{t}", QByteArray::fromStdString(tenant))
        .replace("{today}", sql("select current_date::text").toUtf8());
    QCOMPARE(QByteArray::fromStdString(r.body), expected);
}

void TstDevbackendWire::deleteTellsHowManyRowsWentAway_data()
{
    QTest::addColumn<QByteArray>("token");     // scratch (the person's organisation), user (another one)
    QTest::addColumn<QByteArray>("prefer");
    QTest::addColumn<QByteArray>("condition"); // filter terms after id=eq.<id of person A>
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("expected"); // body
    QTest::addColumn<bool>("removed");

    const QByteArray counted = "return=minimal, count=exact";
    QTest::newRow("counted") << QByteArray("scratch") << counted << QByteArray() << 204 << QByteArray("*/1") << QByteArray() << true;
    QTest::newRow("no Prefer") << QByteArray("scratch") << QByteArray() << QByteArray() << 204 << QByteArray("*/*") << QByteArray() << true;
    QTest::newRow("representation") << QByteArray("scratch") << QByteArray("return=representation")
                                    << QByteArray("&select=pes_nome,pes_cpf") << 200 << QByteArray("*/*")
                                    << QByteArray(R"([{"pes_nome":"Ana Souza","pes_cpf":"889.862.170-15"}])") << true;
    QTest::newRow("as-loaded values still stored") << QByteArray("scratch") << counted
                                                   << QByteArray("&pes_nome=eq.Ana%20Souza&pes_cpf=eq.889.862.170-15") << 204
                                                   << QByteArray("*/1") << QByteArray() << true;
    QTest::newRow("someone changed the name") << QByteArray("scratch") << counted << QByteArray("&pes_nome=eq.Ana%20Souza%20Lima")
                                              << 204 << QByteArray("*/0") << QByteArray() << false;
    QTest::newRow("loaded null, stored value") << QByteArray("scratch") << counted << QByteArray("&pes_cpf=is.null") << 204
                                               << QByteArray("*/0") << QByteArray() << false;
    QTest::newRow("another organisation's user") << QByteArray("user") << counted << QByteArray() << 204 << QByteArray("*/0")
                                                 << QByteArray() << false;
    QTest::newRow("another organisation's user, representation")
        << QByteArray("user") << QByteArray("return=representation, count=exact") << QByteArray() << 200 << QByteArray("*/0")
        << QByteArray("[]") << false;
}

void TstDevbackendWire::deleteTellsHowManyRowsWentAway()
{
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, prefer);
    QFETCH(QByteArray, condition);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, expected);
    QFETCH(bool, removed);
    fillScratch();
    const std::string tenant = std::to_string(scratchTenant());
    const std::string id = firstPersonOf(scratchTenant());
    httplib::Headers headers = bearer(accessToken(token == "scratch" ? scratchEmail_.c_str() : kActive));
    if (!prefer.isEmpty())
        headers.emplace("Prefer", prefer.toStdString());
    const Reply r = send("DELETE", "/rest/v1/pessoa?id=eq." + id + condition.toStdString(), headers);
    QCOMPARE(r.status, status);
    QCOMPARE(r.header("Content-Range"), contentRange.toStdString());
    QCOMPARE(QByteArray::fromStdString(r.body), expected);
    QCOMPARE(sql("select count(*) from public.pessoa where id = $1", {id}), removed ? u"0"_qs : u"1"_qs);
    // Nothing but that one person.
    QCOMPARE(sql("select count(*) from public.pessoa where id_tenant = $1", {tenant}), removed ? u"4"_qs : u"5"_qs);
}

void TstDevbackendWire::cleanupTestCase()
{
    for (const auto *server : {&olderServer_, &cappedServer_}) {
        if (!*server)
            continue;
        (*server)->terminate();
        if (!(*server)->waitForFinished(5000))
            (*server)->kill();
    }
}

std::string TstDevbackendWire::token(const std::string &claims, const std::string &secret) const
{
    return devbackend::jwt::sign(claims, secret);
}

QTEST_GUILESS_MAIN(TstDevbackendWire)

void TstDevbackendWire::framingOnTheWire_data()
{
    QTest::addColumn<QByteArray>("request"); // {key}, {token}, {id}, {hidden} are filled in
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");    // of the first answer
    QTest::addColumn<int>("answers");

    const QByteArray head = "Host: x\r\napikey: {key}\r\nContent-Type: application/json\r\n";
    // A sign-up that would create an account if it were read whole: blanks are valid JSON.
    const QByteArray signUp = R"({"email":"moldura.)" + QByteArray::number(QDateTime::currentMSecsSinceEpoch())
        + R"(@tarvin.test","password":"segredo1"})";
    const QByteArray tooLarge = R"({"message":"Request size limit exceeded"})";
    QByteArray chunked;
    const QByteArray blanks(64 * 1024, ' ');
    chunked += QByteArray::number(signUp.size(), 16) + "\r\n" + signUp + "\r\n";
    for (int i = 0; i < 48; ++i) // 3 MB
        chunked += QByteArray::number(blanks.size(), 16) + "\r\n" + blanks + "\r\n";
    chunked += "0\r\n\r\n";
    QTest::newRow("chunked body of 3 MB") << ("POST /auth/v1/signup HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n" + chunked)
                                         << 413 << tooLarge << 1;
    const QByteArray bomb = gzipped(signUp + QByteArray(20 * 1024 * 1024, ' '));
    QTest::newRow("gzip body of 20 MB decoded")
        << ("POST /auth/v1/signup HTTP/1.1\r\n" + head + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size())
            + "\r\n\r\n" + bomb)
        << 413 << tooLarge << 1;
    const QByteArray signIn = gzipped(R"({"email":"ativo@tarvin.test","password":"tarvin123"})");
    QTest::newRow("gzip sign-in within the limit")
        << ("POST /auth/v1/token?grant_type=password HTTP/1.1\r\n" + head + "Content-Encoding: gzip\r\nContent-Length: "
            + QByteArray::number(signIn.size()) + "\r\nConnection: close\r\n\r\n" + signIn)
        << 200 << QByteArray() << 1;
    QByteArray manyHeaders;
    for (int i = 0; i < 5000; ++i)
        manyHeaders += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(100, 'x') + "\r\n";
    QTest::newRow("5,000 header lines") << ("GET /auth/v1/health HTTP/1.1\r\n" + head + manyHeaders + "\r\n") << 431
                                        << QByteArray(R"({"message":"Request Header Fields Too Large"})") << 1;
    QTest::newRow("one header of 16 KiB") << ("GET /auth/v1/health HTTP/1.1\r\n" + head + "X-Big: " + QByteArray(16 * 1024, 'x') + "\r\n\r\n")
                                          << 431 << QByteArray(R"({"message":"Request Header Fields Too Large"})") << 1;

    const QByteArray change = R"({"pes_nome":"Mudado"})";
    QTest::newRow("two different lengths")
        << ("PATCH /rest/v1/pessoa?id=eq.{id} HTTP/1.1\r\n" + head + "Authorization: Bearer {token}\r\nContent-Length: "
            + QByteArray::number(change.size()) + "\r\nContent-Length: 2\r\n\r\n" + change)
        << 400 << QByteArray(R"({"message":"Bad Request"})") << 1;
    // A second request hidden in a body that nobody reads must not run.
    const QByteArray hidden = "PATCH /rest/v1/pessoa?id=eq.{id} HTTP/1.1\r\n" + head + "Authorization: Bearer {token}\r\nContent-Length: "
        + QByteArray::number(change.size()) + "\r\n\r\n" + change;
    QTest::newRow("GET with a body") << ("GET /rest/v1/pessoa?id=eq.0&select=id HTTP/1.1\r\n" + head
                                         + "Authorization: Bearer {token}\r\nContent-Length: {hidden}\r\n\r\n" + hidden)
                                     << 200 << QByteArray("[]") << 1;
    QTest::newRow("body left unread by a refusal") << ("POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\nContent-Length: {hidden}\r\n\r\n" + hidden)
                                                   << 401 << QByteArray() << 1;
    // No body and no length is an empty body, answered at once (the sign-out's own refusal,
    // not a read that waited for a body and failed).
    QTest::newRow("POST without body or length") << ("POST /auth/v1/logout HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n") << 401
                                                 << QByteArray(R"({"code":401,"error_code":"no_authorization","msg":"This endpoint requires a Bearer token"})")
                                                 << 1;
}

void TstDevbackendWire::framingOnTheWire()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, answers);

    const QByteArray person = QByteArray::fromStdString(firstPersonOf(1));
    const QByteArray fill[][2] = {{"{key}", QByteArray::fromStdString(anonKey_)},
                                  {"{token}", QByteArray::fromStdString(accessToken(kActive))},
                                  {"{id}", person}};
    for (const auto &[from, to] : fill)
        request.replace(from, to);
    // {hidden}: the length of the body that carries a second request (in the head, so filling
    // it in does not change what it counts).
    request.replace("{hidden}", QByteArray::number(request.size() - request.indexOf("\r\n\r\n") - 4));

    const QString before = fingerprint();
    const QString usersBefore = sql("select count(*) from auth.users");
    const QByteArray answer = exchange(port_, request);
    QVERIFY2(answer.startsWith("HTTP/1.1 "), answer.left(200).constData());
    QCOMPARE(answer.mid(9, 3).toInt(), status);
    QCOMPARE(int(answer.count("HTTP/1.1 ")), answers);
    if (!body.isEmpty()) {
        const qsizetype start = answer.indexOf("\r\n\r\n") + 4;
        QCOMPARE(answer.mid(start, body.size()), body);
    }
    QCOMPARE(fingerprint(), before);
    QCOMPARE(sql("select count(*) from auth.users"), usersBefore);
    // Not exhausted: the next client is served.
    QCOMPARE(send("GET", "/auth/v1/health").status, 200);
}

void TstDevbackendWire::secondServerOnTheSamePortFailsToStart()
{
    QProcess second;
    second.start(QString::fromLocal8Bit(qgetenv("DEVBACKEND_SERVER")),
                 {u"--config"_qs, QString::fromLocal8Bit(qgetenv("DEVBACKEND_CONFIG")), u"--db-host"_qs, QString::fromStdString(pgHost_),
                  u"--db-port"_qs, QString::fromStdString(pgPort_), u"--port"_qs, QString::number(port_)});
    QVERIFY(second.waitForStarted());
    if (!second.waitForFinished(60000)) {
        stopServer(second);
        QFAIL("a second server on the same port started");
    }
    QCOMPARE(second.exitCode(), 1);
    const QByteArray said = second.readAllStandardError();
    QVERIFY2(said.contains(QByteArray("127.0.0.1:" + QByteArray::number(port_) + " is already in use")), said.constData());
    QCOMPARE(send("GET", "/auth/v1/health").status, 200);
}

void TstDevbackendWire::upsertsDefaultsAndTransactionOverride()
{
    // A table of its own, with a primary key, a unique name and a default, open to signed-in
    // users; a server started after it exists reads it into its schema.
    sql("drop table if exists public.ensaio_gravacao");
    sql("create table public.ensaio_gravacao (id integer primary key, nome text not null unique, n integer not null default 7)");
    sql("grant select, insert, update, delete on public.ensaio_gravacao to authenticated");
    // And one under row-level security: each user sees and changes only the rows they own; row
    // 1 belongs to somebody else.
    sql("drop table if exists public.ensaio_dono");
    sql("create table public.ensaio_dono (id integer primary key, nome text not null, dono uuid not null default auth.uid())");
    sql("alter table public.ensaio_dono enable row level security");
    sql("create policy ver on public.ensaio_dono for select to authenticated using (dono = auth.uid())");
    sql("create policy criar on public.ensaio_dono for insert to authenticated with check (dono = auth.uid())");
    sql("create policy mudar on public.ensaio_dono for update to authenticated using (dono = auth.uid()) with check (dono = auth.uid())");
    sql("grant select, insert (id, nome), update (nome) on public.ensaio_dono to authenticated");
    sql("insert into public.ensaio_dono values (1, 'alheio', '6f1c2b9e-0a4d-4c1e-9b7a-0000000000aa')");
    QProcess server;
    const auto cleanup = qScopeGuard([&] {
        stopServer(server);
        sql("drop table if exists public.ensaio_gravacao");
        sql("drop table if exists public.ensaio_dono");
    });
    const int port = startServer(server, {u"--db-tx-end"_qs, u"commit-allow-override"_qs});
    QVERIFY(port > 0);
    const std::string token = accessToken(kActive);
    const auto request = [&](const std::string &method, const std::string &terms, const std::string &prefer, const std::string &body) {
        httplib::Headers headers = bearer(token);
        if (!prefer.empty())
            headers.emplace("Prefer", prefer);
        return send(method, "/rest/v1/ensaio_gravacao" + terms, headers, body, Key::Valid, port);
    };
    const auto stored = [&] {
        return sql("select string_agg(id || ' ' || nome || ' ' || n, ', ' order by id) from public.ensaio_gravacao");
    };

    Reply r = request("POST", "", "return=minimal", R"([{"id":1,"nome":"um"},{"id":2,"nome":"dois"}])");
    QCOMPARE(r.status, 201);
    // PostgREST src/PostgREST/Query/QueryBuilder.hs (ON CONFLICT … DO UPDATE SET col = EXCLUDED.col)
    // and src/PostgREST/Response.hs (201, or 200 when the merge inserted nothing).
    r = request("POST", "?select=id,nome", "resolution=merge-duplicates, return=representation", R"([{"id":1,"nome":"UM"},{"id":3,"nome":"tres"}])");
    QCOMPARE(r.status, 201);
    QCOMPARE(r.header("Preference-Applied"), "resolution=merge-duplicates, return=representation");
    QCOMPARE(QByteArray::fromStdString(r.body), QByteArray(R"([{"id":1,"nome":"UM"}, )" "\n" R"( {"id":3,"nome":"tres"}])"));
    r = request("POST", "", "resolution=merge-duplicates", R"([{"id":2,"nome":"DOIS"}])");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("Content-Range"), "*/*");
    // Duplicates by on_conflict= skipped.
    r = request("POST", "?on_conflict=nome&select=id", "resolution=ignore-duplicates, return=representation",
                R"([{"id":9,"nome":"UM"},{"id":4,"nome":"quatro"}])");
    QCOMPARE(r.status, 201);
    QCOMPARE(r.body, R"([{"id":4}])");
    QCOMPARE(stored(), u"1 UM 7, 2 DOIS 7, 3 tres 7, 4 quatro 7"_qs);
    // A key that columns= names and an object lacks: the column's default with missing=default,
    // else null (refused here by not null, and nothing of the array stored).
    r = request("POST", "?columns=id,nome,n", "missing=default", R"([{"id":5,"nome":"cinco"},{"id":6,"nome":"seis","n":1}])");
    QCOMPARE(r.status, 201);
    QCOMPARE(r.header("Preference-Applied"), "missing=default");
    r = request("POST", "?columns=id,nome,n", "", R"([{"id":7,"nome":"sete","n":2},{"id":8,"nome":"oito"}])");
    QCOMPARE(r.status, 400);
    QVERIFY2(r.body.find("\"23502\"") != std::string::npos, r.body.c_str());
    QCOMPARE(stored(), u"1 UM 7, 2 DOIS 7, 3 tres 7, 4 quatro 7, 5 cinco 7, 6 seis 1"_qs);
    // PostgREST src/PostgREST/ApiRequest/Preferences.hs: tx=rollback honoured where the
    // server allows the override, and named in Preference-Applied.
    r = request("PATCH", "?id=eq.1&select=nome", "tx=rollback, return=representation", R"({"nome":"mudado"})");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("Preference-Applied"), "return=representation, tx=rollback");
    QCOMPARE(r.body, R"([{"nome":"mudado"}])");
    r = request("DELETE", "?id=gt.4", "tx=rollback, count=exact", "");
    QCOMPARE(r.status, 204);
    QCOMPARE(r.header("Content-Range"), "*/2");
    QCOMPARE(stored(), u"1 UM 7, 2 DOIS 7, 3 tres 7, 4 quatro 7, 5 cinco 7, 6 seis 1"_qs);
    r = request("PATCH", "?id=eq.1", "tx=commit", R"({"nome":"mudado"})");
    QCOMPARE(r.status, 204);
    QCOMPARE(r.header("Preference-Applied"), "tx=commit");
    QCOMPARE(sql("select nome from public.ensaio_gravacao where id = 1"), u"mudado"_qs);

    // An upsert does not get past row-level security: merging into a row the user cannot see is
    // refused by the update policy (PostgreSQL checks it on the existing row), skipping it tells
    // nothing was stored, and only the user's own new row lands.
    const auto owned = [&] { return sql("select string_agg(id || ' ' || nome, ', ' order by id) from public.ensaio_dono"); };
    const auto upsert = [&](const std::string &prefer, const std::string &body) {
        httplib::Headers headers = bearer(token);
        headers.emplace("Prefer", prefer);
        return send("POST", "/rest/v1/ensaio_dono?select=id,nome", headers, body, Key::Valid, port);
    };
    r = upsert("resolution=merge-duplicates, return=representation", R"({"id":1,"nome":"tomado"})");
    QCOMPARE(r.status, 403);
    QVERIFY2(r.body.find("\"42501\"") != std::string::npos, r.body.c_str());
    r = upsert("resolution=merge-duplicates", R"([{"id":2,"nome":"meu"},{"id":1,"nome":"tomado"}])");
    QCOMPARE(r.status, 403);
    r = upsert("resolution=ignore-duplicates, return=representation", R"([{"id":1,"nome":"tomado"},{"id":2,"nome":"meu"}])");
    QCOMPARE(r.status, 201);
    QCOMPARE(r.body, R"([{"id":2,"nome":"meu"}])");
    QCOMPARE(owned(), u"1 alheio, 2 meu"_qs);
}

void TstDevbackendWire::spentRefreshTokenWithinTheReuseInterval()
{
    // An interval no run of this test outlasts, so that "within" does not depend on speed.
    QProcess server;
    const int port = startServer(server, {u"--refresh-token-reuse-interval"_qs, u"86400"_qs});
    QVERIFY(port > 0);
    const int ownPort = port_;
    port_ = port;
    const auto restore = qScopeGuard([&] {
        port_ = ownPort;
        stopServer(server);
    });
    std::string first;
    newAccount("intervalo", first);
    const auto refresh = [&](const std::string &t) {
        const Reply r = send("POST", "/auth/v1/token?grant_type=refresh_token", {}, R"({"refresh_token":")" + t + R"("})");
        JsonDocument doc;
        return std::pair(r.status, doc.parse(QByteArrayView(r.body)) ? doc.root().member("refresh_token"sv).text().toStdString()
                                                                   : std::string());
    };
    const auto [s2, second] = refresh(first);
    const auto [s3, third] = refresh(second);
    QCOMPARE(s2, 200);
    QCOMPARE(s3, 200);
    // `first` is neither active nor the active token's parent: within the interval it gives a
    // new token of its own, and the session keeps its active one.
    const auto [s4, fourth] = refresh(first);
    QCOMPARE(s4, 200);
    QVERIFY(fourth != third && fourth != second && !fourth.empty());
    QCOMPARE(sql("select parent from auth.refresh_tokens where token = $1", {fourth}), QString::fromStdString(first));
    QCOMPARE(sql("select (not revoked)::text from auth.refresh_tokens where token = $1", {third}), u"true"_qs);
}

void TstDevbackendWire::rateLimitsPerAddress()
{
    QProcess server;
    const int port = startServer(server, {u"--rate-limits"_qs, u"on"_qs, u"--rate-limit-sign-in-sign-ups"_qs, u"3"_qs,
                                          u"--rate-limit-token-refresh"_qs, u"2"_qs});
    QVERIFY(port > 0);
    const int ownPort = port_;
    port_ = port;
    const auto restore = qScopeGuard([&] {
        port_ = ownPort;
        stopServer(server);
    });
    const QByteArray limited = R"({"code":429,"error_code":"over_request_rate_limit","msg":"Request rate limit reached"})";
    // Sign-in and sign-up share one allowance; refused sign-ins count.
    std::string token;
    newAccount("limite", token);
    QCOMPARE(send("POST", "/auth/v1/token?grant_type=password", {}, R"({"email":"ativo@tarvin.test","password":"errada"})").status, 400);
    QCOMPARE(send("POST", "/auth/v1/token?grant_type=password", {}, R"({"email":"ativo@tarvin.test","password":"tarvin123"})").status, 200);
    const QString before = fingerprint();
    const QString sessionsBefore = sql("select count(*) from auth.sessions");
    const Reply signIn = send("POST", "/auth/v1/token?grant_type=password", {}, R"({"email":"ativo@tarvin.test","password":"tarvin123"})");
    QCOMPARE(signIn.status, 429);
    QCOMPARE(QByteArray::fromStdString(signIn.body), limited);
    QCOMPARE(signIn.header("x-sb-error-code"), "over_request_rate_limit");
    const Reply signUp = send("POST", "/auth/v1/signup", {},
                              R"({"email":"limite.)" + std::to_string(QDateTime::currentMSecsSinceEpoch()) + R"(@tarvin.test","password":"segredo1"})");
    QCOMPARE(signUp.status, 429);
    QCOMPARE(QByteArray::fromStdString(signUp.body), limited);
    QCOMPARE(fingerprint(), before);
    QCOMPARE(sql("select count(*) from auth.sessions"), sessionsBefore);

    // Refresh has its own allowance; the refused refresh leaves its token unspent.
    const auto refresh = [&](const std::string &t) {
        return send("POST", "/auth/v1/token?grant_type=refresh_token", {}, R"({"refresh_token":")" + t + R"("})");
    };
    for (int i = 0; i < 2; ++i) {
        const Reply r = refresh(token);
        QCOMPARE(r.status, 200);
        JsonDocument doc;
        QVERIFY(doc.parse(QByteArrayView(r.body)));
        token = doc.root().member("refresh_token"sv).text().toStdString();
    }
    const Reply third = refresh(token);
    QCOMPARE(third.status, 429);
    QCOMPARE(QByteArray::fromStdString(third.body), limited);
    QCOMPARE(sql("select revoked::text from auth.refresh_tokens where token = $1", {token}), u"false"_qs);
    // Other endpoints are not limited.
    QCOMPARE(send("GET", "/auth/v1/health").status, 200);
}

void TstDevbackendWire::stopServer(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
