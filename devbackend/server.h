#pragma once

#include "config.h"
#include "db.h"
#include "httpframe.h"
#include "httpfront.h"
#include "ratelimit.h"
#include "requestbody.h"
#include "restmedia.h"
#include "restquery.h"
#include "schema.h"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace devbackend {

// The HTTP library as the router: it parses a request that the front (httpfront.h) has read
// and framed whole, runs its handler and writes the answer.
class GuardedServer : public httplib::Server {
public:
    // Answers `request` on `out`; `last` closes the connection after it. Returns whether the
    // connection may carry another request.
    bool serve(const FramedRequest &request, httplib::Stream &out, bool last);
};

// The local back end: the gateway's API-key check, the Auth endpoints and the REST table
// endpoints, answering in the hosted services' formats over one PostgreSQL database.
class Backend {
public:
    explicit Backend(Config config);

    // Binds, writes the port file, and serves until stop(). Returns false when it cannot bind,
    // and listenError() says why.
    bool run();
    const std::string &listenError() const { return listenError_; }
    void stop();
    int port() const { return boundPort_; }

private:
    using Request = httplib::Request;
    using Response = httplib::Response;

    // Who a REST request runs as: the role and the claims set for its transaction.
    struct Caller {
        std::string role;
        std::string claimsJson;
    };

    void registerRoutes();
    httplib::Server::HandlerResponse gateway(const Request &req, Response &res);

    // Auth
    void health(const Request &req, Response &res);
    void token(const Request &req, Response &res);
    void passwordGrant(const Request &req, Response &res);
    void refreshGrant(const Request &req, Response &res);
    void signup(const Request &req, Response &res);
    void logout(const Request &req, Response &res);
    void user(const Request &req, Response &res);
    // Who an Auth request that needs a signed-in user comes from, checked as the Auth service
    // checks it (bearer token, signature, claims, the user and the session still there);
    // nothing, with the error answered, otherwise.
    struct AuthCaller {
        std::string userId;
        std::string sessionId; // empty for a token without a session
        std::string claimsJson;
    };
    std::optional<AuthCaller> requireAuthentication(const Request &req, Response &res, db::Connection &connection);
    // Creates a session (or continues `sessionId`) with a new refresh token, child of
    // `parentToken` (or with `currentToken` kept as it is), and returns the session body:
    // access_token, token_type, expires_in, expires_at, refresh_token, user.
    std::string issueSession(db::Transaction &tx, const std::string &userId, const std::string *sessionId,
                             const std::string *parentToken, const std::string *currentToken = nullptr);
    // False, with 429 answered, when the client's address has used up `limiter` (null: no limit).
    bool withinRateLimit(RateLimiter *limiter, const Request &req, Response &res);
    void authError(const Request &req, Response &res, int status, std::string_view code, std::string_view msg,
                   bool oauth = false, std::string_view extraMembers = {});

    // What every REST request is about: who asks, which table, the query, the Prefer header and
    // what the answer is written as.
    struct RestTarget {
        Caller who;
        const TableInfo *table;
        RestQuery query;
        Preferences prefer;
        Media media;
        bool profileNamed; // the request named its schema: the answer names it too (Content-Profile)
    };

    // REST
    void restGet(const Request &req, Response &res);
    void restPatch(const Request &req, Response &res);
    void restPost(const Request &req, Response &res);
    void restDelete(const Request &req, Response &res);
    // A GET whose Range header the HTTP library refused (it reads byte ranges only): served
    // like any other. False when the request is not one of those.
    bool restItemsRange(const Request &req, Response &res);
    void restUnsupported(const Request &req, Response &res);
    void restRpc(const Request &req, Response &res);
    std::optional<Caller> caller(const Request &req, Response &res);
    const TableInfo *table(const Request &req, Response &res);
    // The caller, table and query of a REST request; nothing, with the error answered, when any is wrong.
    std::optional<RestTarget> restTarget(const Request &req, Response &res);
    void restError(Response &res, const RestError &e, std::string_view wwwAuthenticate = {});
    void restDbError(Response &res, const db::Error &e, const Caller &who);
    // Runs one statement as the caller inside a transaction with its role and claims. The
    // transaction commits when the server's db_tx_end and the request's tx preference say so and
    // `keep` (when given) accepts the result; otherwise it is rolled back.
    db::Result runAs(const Caller &who, const Preferences &prefer, std::string_view sql, const db::Params &params,
                     const std::function<bool(const db::Result &)> &keep = {});
    // The headers every successful REST answer carries: Preference-Applied for `applied` kinds,
    // Content-Profile when the request named its schema.
    void restAnswerHeaders(Response &res, const RestTarget &target, unsigned applied);
    // False, with 406 PGRST116 answered, when a request for one object found another number of rows.
    bool singular(Response &res, const RestTarget &target, long long rows);
    // Whether a write of `rows` rows may stand: within max-affected under handling=strict, and
    // exactly one row when one object was asked for. A write that may not is rolled back.
    static bool writeStands(const RestTarget &target, long long rows);
    // False, with the refusal answered (400 PGRST124, 406 PGRST116), when it may not.
    bool answerWithinLimits(Response &res, const RestTarget &target, long long rows);

    Config config_;
    db::Pool restPool_;
    db::Pool authPool_;
    SchemaCache schema_;
    // A bcrypt hash of nothing, of the cost sign-up uses: a sign-in for an unknown address is
    // compared against it so that it takes as long as one for a known address.
    std::string unknownUserHash_;
    std::unique_ptr<RateLimiter> signInLimiter_, refreshLimiter_; // null when rate limits are off
    GuardedServer server_;
    std::unique_ptr<HttpFront> front_;
    int boundPort_ = 0;
    std::string listenError_;
};

// The terms of the query string, decoded.
QueryTerms allQueryTerms(const httplib::Request &req);
// The same without "apikey", which is the gateway's.
QueryTerms queryTerms(const httplib::Request &req);

} // namespace devbackend
