#pragma once

#include <httplib.h>
#include <libpq-fe.h>

#include <QObject>
#include <QProcess>
#include <QString>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

// What the server answered.
struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    std::string header(const char *name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Wire behaviour of the local back end (see tst_devbackend_wire.cpp). Declared apart from the
// bodies because moc misreads raw string literals that come before a class.
class TstDevbackendWire : public QObject {
    Q_OBJECT

private:
    int port_ = 0;
    std::string anonKey_, secret_, pgHost_, pgPort_;
    std::unique_ptr<PGconn, decltype(&PQfinish)> db_{nullptr, &PQfinish};
    std::unique_ptr<QProcess> olderServer_;
    int olderPort_ = 0;
    std::string longPasswordEmail_; // an account whose password is 72 bytes long
    std::unique_ptr<QProcess> cappedServer_; // max_rows below the client's page size
    int cappedPort_ = 0;
    int scratchTenant_ = 0;          // an organisation whose persons each test sets itself
    std::string scratchEmail_;       // its active account (password kPassword)

    // The scratch organisation and account, created on first use.
    int scratchTenant();
    // Replaces the scratch organisation's persons by the five of the order and window tests
    // (A to E, ids in that order).
    void fillScratch();
    // The letter (A–E) of each person in a JSON array of rows with pes_nome.
    static QString letters(const std::string &rows);

    // Starts another server over the same database with these settings on top of the
    // development config; returns its port, or 0 when it did not start.
    int startServer(QProcess &process, const QStringList &settings) const;
    static void stopServer(QProcess &process);
    // A new account (sign-up) and its first refresh token.
    std::string newAccount(const std::string &prefix, std::string &refreshToken) const;
    // The SQLSTATE of running the statements as the superuser in a transaction that is then
    // rolled back; empty when they all succeed.
    QByteArray sqlState(const QByteArray &statements) const;

    enum class Key { Valid, Missing, Unknown };

    // To the fixture's server, or to the one listening on `port`.
    Reply send(const std::string &method, const std::string &target, const httplib::Headers &extra = {},
               const std::string &body = {}, Key key = Key::Valid, int port = 0) const;

    // The session body of a password sign-in; fails the test when refused.
    std::string signIn(const char *email) const;

    std::string accessToken(const char *email) const;

    httplib::Headers bearer(const std::string &token) const { return {{"Authorization", "Bearer " + token}}; }

    // One value straight from PostgreSQL, as the superuser (row-level security does not apply).
    QString sql(const char *query, const std::vector<std::string> &params = {}) const;

    // Everything a refused request might have touched, as one text.
    QString fingerprint() const;

    std::string firstPersonOf(int tenant) const;

    std::string token(const std::string &claims, const std::string &secret) const;

private slots:
    void initTestCase();
    void signInAnswersWithASession();
    void signInRefusals_data();
    void signInRefusals();
    void signUp_data();
    void signUp();
    void refreshAndLogout();
    // GET /auth/v1/user and the Auth service's refusals of a token, in both error formats.
    void authUser_data();
    void authUser();
    // Refresh tokens that must not give a session, and what is left of their session afterwards.
    void refreshRefusals_data();
    void refreshRefusals();
    // With e-mail confirmation on, sign-up gives no session and tells nothing about taken addresses.
    void signUpWithConfirmation();
    // Clients that send their request a byte at a time neither stop others being served nor
    // keep their connection beyond the request time-out.
    void slowClientsDoNotHoldTheServer();
    // The published development secret is refused on any address other computers can reach.
    void publishedSecretOnlyOnLoopback_data();
    void publishedSecretOnlyOnLoopback();
    // What the schema refuses whoever writes (the administrator included), and what the API
    // roles may not do.
    void schemaRefusals_data();
    void schemaRefusals();
    // supabase/seed.sql, as a hosted project receives it, creates no login.
    void hostedSeedCreatesNoLogins();

    // The look-ups of the client's sign-in checks, and the members in select order.
    void restGet_data();
    void restGet();
    void selectAllFollowsTableOrderAndMaxRows();

    // Row-level security decides what each user sees.
    void rowLevelSecurity_data();
    void rowLevelSecurity();
    void patchSavesTheChange_data();
    void patchSavesTheChange();
    void patchTellsHowManyRowsChanged_data();
    void patchTellsHowManyRowsChanged();

    // order=, the filters and the row window of a read, as the hosted REST layer serves them.
    void readOrderAndFilters_data();
    void readOrderAndFilters();
    // The headers and bodies of answers: Content-Range on every write, Preference-Applied,
    // Content-Location, one object, CSV, and the Prefer values the hosted service ignores.
    void restAnswers_data();
    void restAnswers();
    void readWindows_data();
    void readWindows();
    // Paging by key reads every row once, whatever max_rows cuts each answer to.
    void pagingByKeyReadsEveryRow_data();
    void pagingByKeyReadsEveryRow();
    // POST stores the rows in the caller's organisation and answers 201.
    void postStoresRows_data();
    void postStoresRows();
    // DELETE removes what matches and what row-level security lets the caller see, and says how many.
    void deleteTellsHowManyRowsWentAway_data();
    void deleteTellsHowManyRowsWentAway();

    // Requests that must not change anything, each answered as the hosted services answer it.
    void refusedRequestsChangeNothing_data();
    void refusedRequestsChangeNothing();

    // Saves from several clients at once: each lands, and the second organisation's attempts
    // on the first organisation's rows change nothing, however the connections are shared.
    void concurrentSaves();
    // A server started with error_formats=older answers in the older services' shapes.
    void olderErrorFormats_data();
    void olderErrorFormats();

    // Requests framed to get past the limits, or to be read as two, on a connection of their own:
    // each refused (or its hidden second request never run), nothing stored, the server still free.
    void framingOnTheWire_data();
    void framingOnTheWire();
    // A second server on a port in use does not start (and so takes no connections of the first).
    void secondServerOnTheSamePortFailsToStart();
    // Upserts (merge and ignore, by the primary key or on_conflict), missing=default, and a
    // server that lets the request end its transaction (db_tx_end=commit-allow-override).
    void upsertsDefaultsAndTransactionOverride();
    // A token spent within the reuse interval (refreshes racing) still gives a session.
    void spentRefreshTokenWithinTheReuseInterval();
    // With the limits on, the Auth endpoints answer 429 past them and change nothing.
    void rateLimitsPerAddress();
    void cleanupTestCase();
};
