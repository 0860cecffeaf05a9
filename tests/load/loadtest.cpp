// tarvin-loadtest: the local back end under load and under faults, through the client's own HTTP
// layer, with every save checked in PostgreSQL afterwards. scripts/loadtest runs it against a
// throw-away back end; the disconnect mode also runs as a CTest test.
//
//   tarvin-loadtest --env FILE --mode load --clients 8 --seconds 30
//   tarvin-loadtest --env FILE --mode outage --clients 4 --seconds 16 --db-stop CMD --db-start CMD
//   tarvin-loadtest --env FILE --mode disconnect
//
// FILE is the env file that scripts/dev-backend writes (DEVBACKEND_URL, DEVBACKEND_ANON_KEY,
// DEVBACKEND_PGHOST, DEVBACKEND_PGPORT). Exit status 0 when every check held.
#include "http.h"
#include "json.h"
#include "text.h"

#include <QFile>
#include <QMap>
#include <QString>
#include <QUrl>

#include <libpq-fe.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Connection settings read from the env file. The PostgreSQL host and port stay as bytes because
// they go to libpq as C strings.
struct Env {
    QString url, anonKey;
    QByteArray pgHost, pgPort;
};

// The one password signIn sends for every account.
const QString kPassword = QStringLiteral("tarvin123");

// What one request did.
struct Outcome {
    // Ok means the expected status arrived, ServiceError means a 5xx that was not expected,
    // OtherStatus means any other unexpected status, and TransportFailure means no HTTP answer at
    // all.
    enum Kind { Ok, ServiceError, OtherStatus, TransportFailure } kind = Ok;
    // Stays 0 after a transport failure.
    int status = 0;
    // The HttpError message, or the start of the body for an unexpected status; empty when Ok.
    QString detail;
};

struct Sample {
    // The request kind; samples are grouped by this text in printFigures.
    const char *what;
    // Wall time of the request in milliseconds, failures included.
    double ms;
    double at; // seconds since the run began
    Outcome outcome;
};

// One attempted save, kept so checkSaves can match it against the audit table.
struct Save {
    // The pessoa id the save targeted.
    int person;
    // Unique per client and round, which lets the audit be matched by name alone.
    QString name;
    bool accepted; // 204
    // Same time base as Sample::at, taken from the save's own request sample.
    double at;
};

// One simulated user. It builds requests as the client does, times each one into samples and
// records every save in saves. Each Client is used by one thread at a time, so its vectors need no
// lock, and the Env it refers to must outlive it.
class Client {
public:
    Client(const Env &env, QString email) : env_(env), email_(std::move(email)) {}

    // Runs one request and records it; the answer, or null after a transport failure.
    ResponsePtr request(const char *what, HttpRequest &r, HttpMethod m, int expected, Clock::time_point start)
    {
        // at is measured from the run's shared start, so samples from all clients lie on one time
        // axis.
        const auto t0 = Clock::now();
        Sample s{what, 0, std::chrono::duration<double>(t0 - start).count(), {}};
        ResponsePtr answer;
        try {
            // Only HttpError counts as a transport failure; any status that comes back is
            // classified below.
            answer = r.execute(m);
            s.outcome.status = answer->StatusCode();
            // The expected status wins even when it is 5xx. Otherwise 500 and above is a service
            // error, and anything else, such as a 200 where 204 was asked, is OtherStatus.
            if (answer->StatusCode() == expected)
                s.outcome.kind = Outcome::Ok;
            else if (answer->StatusCode() >= 500)
                s.outcome.kind = Outcome::ServiceError;
            else
                s.outcome.kind = Outcome::OtherStatus;
            // Only failures keep a body excerpt, cut to 200 characters so printed lines stay
            // short.
            if (s.outcome.kind != Outcome::Ok)
                s.outcome.detail = answer->Content().left(200);
        } catch (const HttpError &e) {
            s.outcome.kind = Outcome::TransportFailure;
            s.outcome.detail = e.message();
        }
        // The time is taken on the failure path too, so a time-out shows up as a long sample.
        s.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Every request is recorded whatever happened, so the figures count failed requests as
        // well.
        samples.push_back(s);
        return answer;
    }

    // Every request carries the anon key as apikey. The bearer token is added unless the caller
    // asks for none, as the token request itself does.
    HttpRequest newRequest(const QString &path, bool withToken = true) const
    {
        HttpRequest r;
        r.Url(env_.url + path).Accept(QStringLiteral("application/json")).AddHeader(QStringLiteral("apikey"), env_.anonKey);
        if (withToken)
            r.Token(token_);
        return r;
    }

    // The sign-in as the login window makes it: the token, then the three look-ups.
    bool signIn(Clock::time_point start)
    {
        // No token exists yet, so the token endpoint is reached with the apikey alone.
        HttpRequest r = newRequest(QStringLiteral("/auth/v1/token?grant_type=password"), false);
        // Both values go through jsonQuoted rather than being pasted into the body as they are.
        r.AddBody(QStringLiteral("{\"email\":") + text::jsonQuoted(email_) + QStringLiteral(",\"password\":")
                  + text::jsonQuoted(kPassword) + u'}');
        const ResponsePtr a = request("sign-in", r, HttpMethod::Post, 200, start);
        // After a transport failure or a refusal the previous token, if any, is kept, and the
        // caller may try again.
        if (!a || a->StatusCode() != 200)
            return false;
        JsonDocument doc;
        doc.parse(QByteArrayView(a->body()));
        // The sign-in's result rests on this token not being empty, which is checked at the end.
        token_ = doc.root().member("access_token").text();
        userId_ = doc.root().find(QStringLiteral("user.id")).text();
        // The user id is percent-encoded because it becomes part of a query string.
        const QString byUser = QStringLiteral("id_auth_users=eq.") + text::percentEncoded(userId_);
        for (const QString &q : QStringList{QStringLiteral("/rest/v1/usuario?") + byUser + QStringLiteral("&select=usr_ativo"),
                                 QStringLiteral("/rest/v1/usuario?") + byUser + QStringLiteral("&select=id_tenant"),
                                 QStringLiteral("/rest/v1/tenant?id=eq.1&select=ten_nome")}) {
            HttpRequest look = newRequest(q);
            // The look-ups are timed like the client's own, but their answers are not checked;
            // only the token decides the result.
            request("look-up", look, HttpMethod::Get, 200, start);
        }
        return !token_.isEmpty();
    }

    bool readPersons(Clock::time_point start)
    {
        HttpRequest r = newRequest(QStringLiteral("/rest/v1/pessoa?select=id,pes_nome,pes_cpf,pes_data_cadastro"));
        const ResponsePtr a = request("read persons", r, HttpMethod::Get, 200, start);
        // true only on a 200; a null answer after a transport failure gives false.
        return a && a->StatusCode() == 200;
    }

    void save(int person, const QString &name, Clock::time_point start)
    {
        // The PATCH is filtered on this client's own person id.
        HttpRequest r = newRequest(QStringLiteral("/rest/v1/pessoa?id=eq.%1").arg(person));
        // return=minimal asks the REST layer for an empty 204, which is the status counted as
        // accepted.
        r.AddHeader(QStringLiteral("Prefer"), QStringLiteral("return=minimal"))
            .AddBody(QStringLiteral("{ \"pes_nome\": ") + text::jsonQuoted(name) + QStringLiteral(" }"));
        const ResponsePtr a = request("save", r, HttpMethod::Patch, 204, start);
        // samples.back() is the sample request just pushed, so the save shares its time. accepted
        // is false both for a null answer and for any status other than 204.
        saves.push_back({person, name, a && a->StatusCode() == 204, samples.back().at});
    }

    // Every request this client made, in order; read only after the threads are joined.
    std::vector<Sample> samples;
    // Every save attempted, in order; checkSaves walks it backwards to find the newest accepted
    // one.
    std::vector<Save> saves;

private:
    // Held by reference, so the Env passed in must live longer than the Client.
    const Env &env_;
    QString email_;
    // Bearer token of the last successful sign-in; empty until then.
    QString token_;
    QString userId_;
};

// Parses KEY=VALUE lines. A line counts only when '=' follows at least one character; the value is
// trimmed but the key is not, and a later line for a key replaces an earlier one. A missing key
// gives an empty value, and an unreadable file ends the program with status 2, the set-up error
// code.
Env readEnv(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tarvin-loadtest: cannot read %s\n", qPrintable(path));
        std::exit(2);
    }
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (const auto eq = line.indexOf('='); eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1).trimmed());
    return {QString::fromUtf8(values.value("DEVBACKEND_URL")), QString::fromUtf8(values.value("DEVBACKEND_ANON_KEY")),
            values.value("DEVBACKEND_PGHOST"), values.value("DEVBACKEND_PGPORT")};
}

// --- the database, as its superuser ---------------------------------------------------------

class Database {
public:
    // Connects as the postgres superuser to the postgres database on the host and port from the
    // env file. A failed connection ends the program with status 2.
    explicit Database(const Env &env)
    {
        const char *keys[] = {"host", "port", "dbname", "user", nullptr};
        const char *values[] = {env.pgHost.constData(), env.pgPort.constData(), "postgres", "postgres", nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::fprintf(stderr, "tarvin-loadtest: database: %s", PQerrorMessage(conn_));
            std::exit(2);
        }
        PQsetNoticeProcessor(conn_, [](void *, const char *) {}, nullptr); // "does not exist, skipping"
    }
    ~Database() { PQfinish(conn_); }

    // Runs one statement with text parameters ($1, $2 …) and returns every cell as a string, rows
    // in result order; libpq gives an empty string for a NULL cell. Any error prints the statement
    // and ends the program with status 2, so callers never see a failed query.
    std::vector<std::vector<QString>> query(const char *sql, const std::vector<QByteArray> &params = {})
    {
        std::vector<const char *> p;
        for (const auto &v : params)
            p.push_back(v.constData());
        // Parameter types are left for the server to infer, and results come back in text format.
        PGresult *r = PQexecParams(conn_, sql, int(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
        const auto status = PQresultStatus(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            std::fprintf(stderr, "tarvin-loadtest: %s: %s", sql, PQresultErrorMessage(r));
            PQclear(r);
            std::exit(2);
        }
        std::vector<std::vector<QString>> rows;
        for (int i = 0; i < PQntuples(r); ++i) {
            rows.emplace_back();
            for (int c = 0; c < PQnfields(r); ++c)
                rows.back().push_back(QString::fromUtf8(PQgetvalue(r, i, c)));
        }
        PQclear(r);
        return rows;
    }

    // Every committed change of a person's name, in commit order, recorded by a trigger.
    void installAudit()
    {
        // The table survives between runs; the truncate below empties it so only this run's
        // changes are counted.
        query("create table if not exists public.loadtest_audit (seq bigserial primary key, pessoa_id integer, pes_nome text)");
        query("truncate public.loadtest_audit");
        // security definer lets the trigger write the audit whatever role the REST request runs
        // as, and the fixed search_path keeps the table name resolving to public.
        query("create or replace function public.loadtest_audit_row() returns trigger language plpgsql security definer "
              "set search_path = public as $$ begin insert into public.loadtest_audit (pessoa_id, pes_nome) "
              "values (new.id, new.pes_nome); return new; end $$");
        // The trigger is dropped and created again, so each run starts with exactly one such
        // trigger.
        query("drop trigger if exists loadtest_audit on public.pessoa");
        query("create trigger loadtest_audit after update on public.pessoa for each row "
              "execute function public.loadtest_audit_row()");
    }

private:
    PGconn *conn_ = nullptr;
};

// --- figures --------------------------------------------------------------------------------

double percentile(std::vector<double> v, double p)
{
    // Empty input gives 0, so a kind with no samples prints zeros.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank on the sorted copy: the index is p·(n−1) rounded half up and capped at the last
    // element. With 5 samples, p=0.5 gives 2.5, so index 2, and p=0.95 gives 4.3, so index 4;
    // p=1.0 is the maximum.
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Pools the samples of every client by request kind and prints one Markdown table row per kind, in
// alphabetical order because std::map sorts its keys. It then prints the overall rate as total
// requests divided by the seconds given.
void printFigures(const std::vector<Client> &clients, double seconds)
{
    std::map<std::string, std::vector<double>> byKind;
    size_t total = 0;
    for (const auto &c : clients)
        for (const auto &s : c.samples) {
            byKind[s.what].push_back(s.ms);
            ++total;
        }
    std::printf("| request | count | p50 ms | p95 ms | max ms |\n|---|---:|---:|---:|---:|\n");
    for (const auto &[what, ms] : byKind)
        std::printf("| %s | %zu | %.1f | %.1f | %.1f |\n", what.c_str(), ms.size(), percentile(ms, 0.5),
                    percentile(ms, 0.95), percentile(ms, 1.0));
    std::printf("\n%zu requests in %.1f s: %.0f requests/s\n", total, seconds, double(total) / seconds);
}

// Every accepted save is in the audit exactly once, nothing else is, and each person ends with
// the last name its client saved. Returns the number of problems.
int checkSaves(Database &db, const std::vector<Client> &clients, bool failedSavesMayBeMissing)
{
    // audited counts each name the trigger recorded. A save name carries its client number and
    // round counter, so a count other than 1 for an accepted save means the save was lost or
    // applied twice.
    int problems = 0;
    std::map<QString, int> audited;
    for (const auto &row : db.query("select pes_nome from public.loadtest_audit"))
        ++audited[row[0]];
    size_t accepted = 0;
    for (const auto &c : clients) {
        for (const auto &s : c.saves) {
            // count() is checked first so that looking a name up does not add it to the map with
            // 0.
            const int times = audited.count(s.name) ? audited[s.name] : 0;
            if (s.accepted) {
                ++accepted;
                if (times != 1) {
                    std::printf("save \"%s\" recorded %d times\n", qPrintable(s.name), times);
                    ++problems;
                }
            } else if (times != 0 && !failedSavesMayBeMissing) {
                std::printf("refused save \"%s\" was applied\n", qPrintable(s.name));
                ++problems;
            }
            // Erasing each name as it is checked leaves in the map only the changes no client
            // asked for, which are reported after the loop.
            audited.erase(s.name);
        }
        // The last accepted name of the client's person is what the table holds.
        for (auto it = c.saves.rbegin(); it != c.saves.rend(); ++it) {
            // Walks back to the newest accepted save. A client with no accepted save checks
            // nothing here.
            if (!it->accepted)
                continue;
            // Read from pessoa itself, not from the audit, so this checks the final state.
            const auto row = db.query("select pes_nome from public.pessoa where id = $1", {QByteArray::number(it->person)});
            if (row.empty() || row[0][0] != it->name) {
                std::printf("person %d holds \"%s\", last saved \"%s\"\n", it->person,
                            row.empty() ? "(gone)" : qPrintable(row[0][0]), qPrintable(it->name));
                ++problems;
            }
            // Only the newest accepted save is compared.
            break;
        }
    }
    for (const auto &[name, times] : audited) {
        std::printf("unexpected change to \"%s\" (%d times)\n", qPrintable(name), times);
        ++problems;
    }
    std::printf("saves accepted: %zu, changes recorded in the database: %zu\n", accepted,
                size_t(db.query("select count(*) from public.loadtest_audit")[0][0].toLongLong()));
    return problems;
}

// Each client owns one person of its organisation, so that no two clients save the same row.
std::vector<std::pair<QString, int>> assignPersons(Database &db, int clients)
{
    // Even client numbers take tenant 1 and odd ones tenant 2, and offset i/2 walks each tenant's
    // persons by id. For 4 clients: client 0 gets the first person of tenant 1, client 1 the first
    // of tenant 2, client 2 the second of tenant 1 and client 3 the second of tenant 2. Too few
    // persons makes row.at(0) throw std::out_of_range.
    std::vector<std::pair<QString, int>> out;
    for (int i = 0; i < clients; ++i) {
        const bool first = i % 2 == 0;
        const auto row = db.query("select id from public.pessoa where id_tenant = $1 order by id offset $2 limit 1",
                                  {first ? "1" : "2", QByteArray::number(i / 2)});
        out.emplace_back(first ? QStringLiteral("ativo@tarvin.test") : QStringLiteral("segunda@tarvin.test"),
                         row.at(0).at(0).toInt());
    }
    return out;
}

// Installs the audit, gives each client its own person and runs one thread per client until the
// deadline. It then prints the figures and checks every save against the database. Exit status is
// 1 if any request failed or any save was lost, doubled or not the final one.
int runLoad(const Env &env, int clientCount, int seconds)
{
    Database db(env);
    db.installAudit();
    const auto owners = assignPersons(db, clientCount);
    // All Clients exist before any thread starts, so the vector never reallocates under the
    // threads' references.
    std::vector<Client> clients;
    for (const auto &[email, person] : owners)
        clients.emplace_back(env, email);

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < clientCount; ++i) {
        // All threads capture by reference, but each one touches only clients[i] and reads the
        // const owners.
        threads.emplace_back([&, i] {
            Client &c = clients[size_t(i)];
            int n = 0;
            // A user signs in, then reads the list and saves a name a few times.
            while (Clock::now() < deadline) {
                // A failed sign-in is tried again at once in the next round.
                if (!c.signIn(start))
                    continue;
                // Up to five read-and-save rounds follow each sign-in, and the deadline is checked
                // every round.
                for (int k = 0; k < 5 && Clock::now() < deadline; ++k) {
                    c.readPersons(start);
                    // The name holds a quote, a backslash and non-ASCII letters, so JSON escaping
                    // and UTF-8 reach the database. The client number and counter keep every name
                    // unique, which checkSaves relies on.
                    c.save(owners[size_t(i)].second, QStringLiteral("Carga c%1 n%2 \"aspas\" \\ ção").arg(i).arg(++n), start);
                }
            }
        });
    }
    // Joining first is what makes the unlocked sample and save vectors readable below.
    for (auto &t : threads)
        t.join();
    // The measured time is used, not the requested seconds, because the last round may end after
    // the deadline.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    int failures = 0;
    for (const auto &c : clients)
        for (const auto &s : c.samples)
            if (s.outcome.kind != Outcome::Ok) {
                // Every failure is counted, but only the first ten are printed.
                if (++failures <= 10)
                    std::printf("failed %s: %d %s\n", s.what, s.outcome.status, qPrintable(s.outcome.detail));
            }
    std::printf("## Load: %d clients for %d s\n\n", clientCount, seconds);
    printFigures(clients, elapsed);
    std::printf("failed requests: %d\n", failures);
    const int problems = checkSaves(db, clients, false);
    std::printf("lost or doubled saves: %d\n", problems);
    return failures == 0 && problems == 0 ? 0 : 1;
}

// Signs every client in, then runs read-and-save loops while the database is stopped at a quarter
// of the run and started at half; afterwards a fresh sign-in must work. The run passes only when
// both commands exit 0, the outage showed up as 5xx answers, and no request failed in transport or
// with another status. Nothing may fail more than 3 s after the restart, and every accepted save
// must hold.
int runOutage(const Env &env, int clientCount, int seconds, const QByteArray &stop, const QByteArray &startDb)
{
    Database db(env);
    db.installAudit();
    const auto owners = assignPersons(db, clientCount);
    std::vector<Client> clients;
    for (const auto &[email, person] : owners)
        clients.emplace_back(env, email);

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    // Sign in before the database goes away; the tokens stay valid through the outage.
    for (auto &c : clients)
        if (!c.signIn(start)) {
            std::printf("sign-in failed before the outage\n");
            return 1;
        }
    std::vector<std::thread> threads;
    for (int i = 0; i < clientCount; ++i) {
        threads.emplace_back([&, i] {
            Client &c = clients[size_t(i)];
            int n = 0;
            while (Clock::now() < deadline) {
                c.readPersons(start);
                c.save(owners[size_t(i)].second, QStringLiteral("Falha c%1 n%2").arg(i).arg(++n), start);
                // The pause limits each client to at most 20 rounds a second.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    // For --seconds 16, the database stops at 4.0 s and starts at 8.0 s, and a failure after 11.0
    // s counts as late.
    const double stopAt = seconds * 0.25, startAt = seconds * 0.5;
    // These times are measured from the same start the samples use, so stopAt and startAt compare
    // directly with s.at.
    std::this_thread::sleep_until(start + std::chrono::duration<double>(stopAt));
    std::printf("stopping the database at %.1f s\n", stopAt);
    // std::system runs the command through the shell; 0 means it exited with status 0.
    const int stopped = std::system(stop.constData());
    std::this_thread::sleep_until(start + std::chrono::duration<double>(startAt));
    std::printf("starting the database at %.1f s\n", startAt);
    const int started = std::system(startDb.constData());
    for (auto &t : threads)
        t.join();
    // Connections that sat idle through the restart (the sign-ins' own) work at once too.
    Client late(env, QStringLiteral("ativo@tarvin.test"));
    const bool signedIn = late.signIn(start);
    std::printf("sign-in after the restart: %s\n", signedIn ? "answered" : "FAILED");
    // The late client's failures are only printed; they count through signedIn alone.
    for (const Sample &s : late.samples)
        if (s.outcome.kind != Outcome::Ok)
            std::printf("  %s: %d %s\n", s.what, s.outcome.status, qPrintable(s.outcome.detail));

    // 5xx answers per status code, printed in code order.
    std::map<int, int> byStatus;
    int transport = 0, serviceErrors = 0, other = 0, lateFailures = 0;
    // −1 means no service error was seen. firstError keeps the smallest at, because samples from
    // different clients are not in time order.
    double firstError = -1, lastError = -1;
    for (const auto &c : clients)
        for (const auto &s : c.samples) {
            switch (s.outcome.kind) {
            case Outcome::Ok:
                break;
            case Outcome::ServiceError:
                ++serviceErrors;
                ++byStatus[s.outcome.status];
                if (firstError < 0 || s.at < firstError)
                    firstError = s.at;
                lastError = std::max(lastError, s.at);
                break;
            case Outcome::TransportFailure:
                ++transport;
                std::printf("transport failure at %.1f s: %s\n", s.at, qPrintable(s.outcome.detail));
                break;
            case Outcome::OtherStatus:
                ++other;
                std::printf("unexpected %d at %.1f s: %s\n", s.outcome.status, s.at, qPrintable(s.outcome.detail));
                break;
            }
            // A few seconds after the restart everything must work again.
            if (s.outcome.kind != Outcome::Ok && s.at > startAt + 3)
                ++lateFailures;
        }
    std::printf("## Database stopped at %.0f s and started at %.0f s, %d clients\n\n", stopAt, startAt, clientCount);
    // Here the rate uses the requested run length.
    printFigures(clients, seconds);
    std::printf("service errors (5xx): %d, between %.1f s and %.1f s; transport failures: %d; other answers: %d; "
                "failures later than 3 s after the restart: %d\n",
                serviceErrors, firstError, lastError, transport, other, lateFailures);
    for (const auto &[status, count] : byStatus)
        std::printf("  status %d: %d\n", status, count);
    // A save cut off by the outage may or may not have been committed; accepted ones must hold.
    Database reconnected(env); // the restart broke the first connection
    // true here: a save that failed during the outage is not reported even if the database applied
    // it.
    const int problems = checkSaves(reconnected, clients, true);
    // serviceErrors > 0 is required, so a run in which the outage never showed up in an answer
    // fails as well.
    const bool ok = signedIn && stopped == 0 && started == 0 && serviceErrors > 0 && transport == 0 && other == 0
        && lateFailures == 0 && problems == 0;
    return ok ? 0 : 1;
}

// --- clients that go away mid-request -------------------------------------------------------

int connectTo(const QUrl &url)
{
    // A plain IPv4 TCP connection outside the client's HTTP layer, so raw bytes can be sent. The
    // URL must carry an explicit port and a dotted IPv4 host, since url.port() and inet_pton are
    // used as they are. Returns −1 when the connection is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(url.port()));
    ::inet_pton(AF_INET, url.host().toLatin1().constData(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// For each broken-request case it opens 24 raw connections, cuts them off with a reset, then
// requires a normal read to be answered. After that, 16 silent connections must delay a read by
// less than 5 s, and eight concurrent sign-ins with reads must all succeed. The names in pessoa
// must end as they began; exit status 1 on any problem.
int runDisconnect(const Env &env)
{
    const QUrl url(env.url);
    // Header lines shared by the raw requests; each case adds what it needs after them.
    const QByteArray host = "Host: " + url.host().toLatin1() + "\r\napikey: " + env.anonKey.toLatin1() + "\r\n";
    const QByteArray credentials = R"({"email":"ativo@tarvin.test","password":"tarvin123"})";
    // A complete sign-in with a correct Content-Length, so the server receives all of it before
    // the reset.
    const QByteArray signIn = "POST /auth/v1/token?grant_type=password HTTP/1.1\r\n" + host
        + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(credentials.size()) + "\r\n\r\n"
        + credentials;
    struct Case {
        const char *what;
        QByteArray bytes;
        int waitMs;
    };
    // waitMs is how long the connections stay open after sending. 50 ms leaves the server waiting
    // for the rest of a body announced as 1000 bytes, 20 ms catches the sign-in while it works,
    // and 0 cuts at once.
    const std::vector<Case> cases = {
        {"half a request line", "GET /rest/v1/pes", 0},
        {"headers without their end", "GET /rest/v1/pessoa?select=* HTTP/1.1\r\n" + host, 0},
        {"a body cut short", "PATCH /rest/v1/pessoa?id=eq.1 HTTP/1.1\r\n" + host
             + "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"pes_nome\":", 50},
        {"a read, gone before the answer", "GET /rest/v1/pessoa?select=* HTTP/1.1\r\n" + host + "\r\n", 0},
        {"a sign-in, gone while the password is checked", signIn, 20},
    };
    // The probe signs in once, and its token serves every read below.
    Client probe(env, QStringLiteral("ativo@tarvin.test"));
    const auto start = Clock::now();
    if (!probe.signIn(start)) {
        std::printf("the back end does not sign in\n");
        return 1;
    }
    Database db(env);
    // All names joined in id order. Comparing this with the same query at the end catches any
    // write by the cut-off PATCH to person 1.
    const QString before = db.query("select string_agg(pes_nome, '|' order by id) from public.pessoa")[0][0];
    int problems = 0;
    for (const Case &c : cases) {
        // Many at once, more than the server has threads, then a normal request must be answered.
        std::vector<int> fds;
        // A connection that is refused is skipped rather than counted.
        for (int i = 0; i < 24; ++i) {
            const int fd = connectTo(url);
            if (fd < 0)
                continue;
            ::send(fd, c.bytes.constData(), size_t(c.bytes.size()), MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(c.waitMs));
        for (int fd : fds) {
            // An abortive close (RST), as a client that crashes or loses its network.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(fd);
        }
        // The probe's read is timed to show how long the broken connections held the server up.
        const auto t0 = Clock::now();
        const bool ok = probe.readPersons(start);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("%-48s then a read: %s in %.0f ms\n", c.what, ok ? "answered" : "FAILED", ms);
        problems += ok ? 0 : 1;
    }
    // Idle connections that say nothing hold a server thread each until its read time-out.
    {
        std::vector<int> idle;
        // These connections are opened and left silent while the probe reads.
        for (int i = 0; i < 16; ++i)
            if (const int fd = connectTo(url); fd >= 0)
                idle.push_back(fd);
        const auto t0 = Clock::now();
        const bool ok = probe.readPersons(start);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Each quiet connection holds a server thread for a second: twice as many as threads
        // delay a request by about two seconds, not by the library's default ten.
        const bool soon = ok && ms < 5000;
        std::printf("%-48s then a read: %s in %.0f ms\n", "16 connections that say nothing",
                    soon ? "answered" : ok ? "TOO SLOW" : "FAILED", ms);
        problems += soon ? 0 : 1;
        // A plain close here, without the reset used above.
        for (int fd : idle)
            ::close(fd);
    }
    // Still whole: concurrent reads all answered, nothing written by the cut-off change.
    std::vector<std::thread> threads;
    // Atomic because all eight threads may increment it.
    std::atomic<int> failed{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // A fresh Client per thread, so no Client is shared between threads.
            Client c(env, QStringLiteral("ativo@tarvin.test"));
            if (!c.signIn(start) || !c.readPersons(start))
                ++failed;
        });
    for (auto &t : threads)
        t.join();
    std::printf("8 clients signing in and reading afterwards: %d failed\n", failed.load());
    const QString after = db.query("select string_agg(pes_nome, '|' order by id) from public.pessoa")[0][0];
    if (after != before) {
        std::printf("a cut-off change reached the database\n");
        ++problems;
    }
    return problems == 0 && failed == 0 ? 0 : 1;
}

// Returns the word after the first occurrence of name, or fallback. The last argument is never
// taken as a name because nothing follows it, so an option given without a value counts as absent;
// for "--clients 4" it returns "4".
QByteArray argument(int argc, char **argv, const char *name, const char *fallback = "")
{
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

} // namespace

// Defaults are load mode, 8 clients and 30 s. toInt() gives 0 for a value that is not a number.
int main(int argc, char **argv)
{
    const Env env = readEnv(QString::fromLocal8Bit(argument(argc, argv, "--env")));
    const QByteArray mode = argument(argc, argv, "--mode", "load");
    const int clients = argument(argc, argv, "--clients", "8").toInt();
    const int seconds = argument(argc, argv, "--seconds", "30").toInt();
    // A request that gets no answer must not hold a client for long.
    HttpRequest::defaultLimits().readTimeout = std::chrono::seconds(10);
    // Both limits are set before any mode runs, so every Client request uses them.
    HttpRequest::defaultLimits().connectTimeout = std::chrono::seconds(5);
    if (mode == "load")
        return runLoad(env, clients, seconds);
    if (mode == "outage")
        return runOutage(env, clients, seconds, argument(argc, argv, "--db-stop"), argument(argc, argv, "--db-start"));
    if (mode == "disconnect")
        return runDisconnect(env);
    // Status 2 marks a usage or set-up error, apart from 1 for failed checks.
    std::fprintf(stderr, "tarvin-loadtest: unknown mode %s\n", mode.constData());
    return 2;
}
