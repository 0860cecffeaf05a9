// The Auth endpoints: password sign-in, refresh, sign-up and sign-out, answered like the
// hosted Auth service (e-mail confirmation off unless configured on).
#include "server.h"

#include "jsontext.h"
#include "jwt.h"
#include "requestbody.h"

#include <simdjson.h>

#include <ctime>

namespace devbackend {
namespace {

constexpr const char *kJson = "application/json";

// A timestamp as the Auth service writes it: RFC 3339 in UTC with microseconds.
std::string ts(const std::string &expr)
{
    return "to_char((" + expr + ") at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')";
}

// The user object of the Auth answers, members in the service's order; absent timestamps are
// left out, as the service omits them.
std::string userJsonSql()
{
    return "json_strip_nulls(json_build_object("
           "'id', u.id, 'aud', u.aud, 'role', u.role, 'email', u.email, "
           "'email_confirmed_at', " + ts("u.email_confirmed_at") + ", "
           "'phone', coalesce(u.phone, ''), "
           "'confirmation_sent_at', " + ts("u.confirmation_sent_at") + ", "
           "'confirmed_at', " + ts("u.confirmed_at") + ", "
           "'last_sign_in_at', " + ts("u.last_sign_in_at") + ", "
           "'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb), "
           "'user_metadata', coalesce(u.raw_user_meta_data, '{}'::jsonb), "
           "'identities', coalesce((select json_agg(json_build_object("
           "    'identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id, 'identity_data', i.identity_data, "
           "    'provider', i.provider, 'last_sign_in_at', " + ts("i.last_sign_in_at") + ", "
           "    'created_at', " + ts("i.created_at") + ", 'updated_at', " + ts("i.updated_at") + ", 'email', i.email) "
           "  order by i.created_at) from auth.identities i where i.user_id = u.id), '[]'::json), "
           "'created_at', " + ts("u.created_at") + ", 'updated_at', " + ts("u.updated_at") + ", "
           "'is_anonymous', u.is_anonymous))";
}

bool newErrorShape(const httplib::Request &req)
{
    // Clients that name an API version from 2024-01-01 on get {code, message}; a version that
    // is not a date (YYYY-MM-DD) counts as none, as the service reads it.
    const std::string v = req.get_header_value("X-Supabase-Api-Version");
    if (v.size() != 10 || v[4] != '-' || v[7] != '-')
        return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (v[i] < '0' || v[i] > '9')
            return false;
    const int month = std::stoi(v.substr(5, 2)), day = std::stoi(v.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && v >= "2024-01-01";
}

bool isUuid(const std::string &s)
{
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Why the Auth service's token parser refuses a token, in its words (after "invalid JWT: unable
// to parse or verify signature, ").
std::string tokenRefusal(const jwt::Verified &v, std::string_view token)
{
    switch (v.problem) {
    case jwt::Problem::Expired:
        return "token has invalid claims: token is expired";
    case jwt::Problem::NotYetValid:
        return "token has invalid claims: token is not valid yet";
    case jwt::Problem::IssuedInFuture:
        return "token has invalid claims: token used before issued";
    case jwt::Problem::Signature:
        return "token signature is invalid: signature is invalid";
    case jwt::Problem::Algorithm: {
        std::string alg = "?";
        simdjson::dom::parser parser;
        simdjson::dom::object header;
        std::string_view name;
        if (const auto text = jwt::fromBase64url(token.substr(0, token.find('.')));
            text && parser.parse(*text).get(header) == simdjson::SUCCESS && header["alg"].get(name) == simdjson::SUCCESS)
            alg = std::string(name);
        return "token signature is invalid: signing method " + alg + " is invalid";
    }
    case jwt::Problem::Claims:
        return "token is malformed: could not JSON decode claim";
    case jwt::Problem::Malformed:
        if (v.message.rfind("Expected 3 parts", 0) == 0)
            return "token is malformed: token contains an invalid number of segments";
        return "token is malformed: could not base64 decode header";
    case jwt::Problem::None:
        break;
    }
    return "token is unverifiable";
}

bool holdsNul(const std::optional<std::string> &text)
{
    return text && text->find('\0') != std::string::npos;
}

// bcrypt reads at most 72 bytes of a password: a longer one would match on its first 72 alone.
constexpr std::size_t kMaxPasswordBytes = 72;

} // namespace

void Backend::authError(const Request &req, Response &res, int status, std::string_view code, std::string_view msg,
                        bool oauth, std::string_view extraMembers)
{
    std::string body;
    const std::string extra = extraMembers.empty() ? std::string() : "," + std::string(extraMembers);
    if (config_.errorFormats == ErrorFormats::Older) {
        if (oauth)
            body = "{\"error\":\"invalid_grant\",\"error_description\":" + json::quoted(msg) + "}";
        else
            body = "{\"code\":" + std::to_string(status) + ",\"msg\":" + json::quoted(msg) + extra + "}";
    } else {
        if (newErrorShape(req))
            body = "{\"code\":" + json::quoted(code) + ",\"message\":" + json::quoted(msg) + extra + "}";
        else
            body = "{\"code\":" + std::to_string(status) + ",\"error_code\":" + json::quoted(code) + ",\"msg\":"
                + json::quoted(msg) + extra + "}";
        res.set_header("x-sb-error-code", std::string(code));
        // The version the answer is written in, echoed when the request named one.
        if (newErrorShape(req))
            res.set_header("X-Supabase-Api-Version", "2024-01-01");
    }
    res.status = status;
    res.set_content(body, kJson);
}

bool Backend::withinRateLimit(RateLimiter *limiter, const Request &req, Response &res)
{
    if (!limiter || limiter->allow(req.remote_addr))
        return true;
    authError(req, res, 429, "over_request_rate_limit", "Request rate limit reached");
    return false;
}

std::string Backend::issueSession(db::Transaction &tx, const std::string &userId, const std::string *sessionId,
                                  const std::string *parentToken, const std::string *currentToken)
{
    std::string session;
    if (sessionId) {
        session = *sessionId;
        tx.exec("update auth.sessions set refreshed_at = now() at time zone 'UTC', updated_at = now() where id = $1::uuid",
                {session});
    } else {
        session = tx.exec("insert into auth.sessions (id, user_id, created_at, updated_at) "
                          "values (extensions.gen_random_uuid(), $1::uuid, now(), now()) returning id::text",
                          {userId})
                      .text(0, 0);
    }
    const std::string refreshToken = currentToken ? *currentToken :
        tx.exec("insert into auth.refresh_tokens (instance_id, token, user_id, revoked, created_at, updated_at, parent, session_id) "
                "values ('00000000-0000-0000-0000-000000000000', "
                "        translate(encode(extensions.gen_random_bytes(9), 'base64'), '+/', '-_'), "
                "        $1, false, now(), now(), $2, $3::uuid) returning token",
                {userId, parentToken ? std::optional(*parentToken) : std::nullopt, session})
            .text(0, 0);

    const std::time_t iat = std::time(nullptr);
    const std::time_t exp = iat + config_.jwtExpiry;
    const db::Result r = tx.exec(
        "select json_build_object("
        "  'iss', $2::text, 'sub', u.id, 'aud', coalesce(u.aud, 'authenticated'), 'exp', $3::bigint, 'iat', $4::bigint, "
        "  'email', coalesce(u.email, ''), 'phone', coalesce(u.phone, ''), "
        "  'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb), "
        "  'user_metadata', coalesce(u.raw_user_meta_data, '{}'::jsonb), "
        "  'role', coalesce(nullif(u.role, ''), 'authenticated'), 'aal', 'aal1', "
        "  'amr', json_build_array(json_build_object('method', 'password', 'timestamp', $4::bigint)), "
        "  'session_id', $5::uuid, 'is_anonymous', u.is_anonymous)::text, "
            + userJsonSql() + "::text from auth.users u where u.id = $1::uuid",
        {userId, config_.issuer(), std::to_string(exp), std::to_string(iat), session});
    // json_build_object writes blanks around separators; the token carries the compact form.
    simdjson::dom::parser parser;
    simdjson::dom::element claims;
    const std::string claimsText = r.text(0, 0);
    const std::string compact = parser.parse(claimsText).get(claims) == simdjson::SUCCESS ? simdjson::minify(claims) : claimsText;
    const std::string accessToken = jwt::sign(compact, config_.jwtSecret);
    return "{\"access_token\":" + json::quoted(accessToken) + ",\"token_type\":\"bearer\",\"expires_in\":"
        + std::to_string(config_.jwtExpiry) + ",\"expires_at\":" + std::to_string(exp) + ",\"refresh_token\":"
        + json::quoted(refreshToken) + ",\"user\":" + r.text(0, 1) + "}";
}

void Backend::health(const Request &, Response &res)
{
    res.set_content(R"({"version":"local","name":"tarvin-devbackend","description":"Local stand-in for the Auth service"})",
                    kJson);
}

void Backend::token(const Request &req, Response &res)
{
    const QueryTerms terms = queryTerms(req);
    const auto it = terms.find("grant_type");
    const std::string grant = it == terms.end() ? std::string() : it->second;
    // Counted before anything else is looked at, as the service's limiter does.
    if (grant == "password")
        return withinRateLimit(signInLimiter_.get(), req, res) ? passwordGrant(req, res) : void();
    if (grant == "refresh_token")
        return withinRateLimit(refreshLimiter_.get(), req, res) ? refreshGrant(req, res) : void();
    authError(req, res, 400, "validation_failed", "unsupported_grant_type", true);
}

void Backend::passwordGrant(const Request &req, Response &res)
{
    Body body;
    parseBody(req.body, body);
    bool ok = body.error.empty();
    std::optional<std::string> email, phone, password;
    if (ok) {
        email = stringMember(body, "email", ok);
        phone = stringMember(body, "phone", ok);
        password = stringMember(body, "password", ok);
    }
    if (!ok)
        return authError(req, res, 400, "bad_json",
                         "Could not parse request body as JSON: " + (body.error.empty() ? std::string("unexpected value type") : body.error));
    if (email.value_or("").empty() && phone.value_or("").empty())
        return authError(req, res, 400, "validation_failed", "missing email or phone");
    // Only e-mail accounts exist here; a phone sign-in finds nobody. No account has a password
    // that sign-up would refuse (over 72 bytes, or with U+0000), nor an address with U+0000.
    if (email.value_or("").empty() || password.value_or("").empty() || password->size() > kMaxPasswordBytes
        || holdsNul(email) || holdsNul(password))
        return authError(req, res, 400, "invalid_credentials", "Invalid login credentials", true);

    auto connection = authPool_.acquire();
    db::Transaction tx(*connection);
    // One bcrypt comparison whether or not the address exists (against a hash of nothing when it
    // does not), so that the answer's time does not tell which addresses have accounts.
    const db::Result user = tx.exec(
        "select u.id::text, "
        "       coalesce(u.encrypted_password = extensions.crypt($2, coalesce(nullif(u.encrypted_password, ''), $3)), false), "
        "       u.email_confirmed_at is not null, "
        "       u.banned_until is not null and u.banned_until > now() "
        "from (select) as one left join auth.users u "
        "  on lower(u.email) = lower($1) and u.deleted_at is null and not u.is_sso_user",
        {*email, *password, unknownUserHash_});
    if (user.isNull(0, 0) || !user.flag(0, 1))
        return authError(req, res, 400, "invalid_credentials", "Invalid login credentials", true);
    if (!user.flag(0, 2))
        return authError(req, res, 400, "email_not_confirmed", "Email not confirmed", true);
    if (user.flag(0, 3))
        return authError(req, res, 400, "user_banned", "User is banned", true);
    const std::string userId = user.text(0, 0);
    tx.exec("update auth.users set last_sign_in_at = now(), updated_at = now() where id = $1::uuid", {userId});
    tx.exec("update auth.identities set last_sign_in_at = now() where user_id = $1::uuid and provider = 'email'", {userId});
    const std::string session = issueSession(tx, userId, nullptr, nullptr);
    tx.commit();
    res.set_content(session, kJson);
}

void Backend::refreshGrant(const Request &req, Response &res)
{
    Body body;
    parseBody(req.body, body);
    bool ok = body.error.empty();
    std::optional<std::string> refreshToken;
    if (ok)
        refreshToken = stringMember(body, "refresh_token", ok);
    if (!ok)
        return authError(req, res, 400, "bad_json",
                         "Could not parse request body as JSON: " + (body.error.empty() ? std::string("unexpected value type") : body.error));
    if (refreshToken.value_or("").empty())
        return authError(req, res, 400, "validation_failed", "refresh_token required", true);
    if (holdsNul(refreshToken))
        return authError(req, res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found", true);

    auto connection = authPool_.acquire();
    db::Transaction tx(*connection);
    // Using a token up is one statement, so two refreshes with the same token cannot both win.
    const db::Result used = tx.exec("update auth.refresh_tokens set revoked = true, updated_at = now() "
                                    "where token = $1 and not revoked returning user_id, session_id::text",
                                    {*refreshToken});
    std::string userId, sessionId;
    std::optional<std::string> keep; // the active token, handed out again
    if (used.rows() == 0) {
        // A spent token: its session's active token (the newest not revoked), that token's
        // parent, and whether the reuse interval since the token was spent still runs.
        const db::Result known = tx.exec(
            "select t.user_id, t.session_id::text, a.token, a.parent, "
            "       now() <= t.updated_at + make_interval(secs => $2::int) "
            "from auth.refresh_tokens t "
            "left join lateral (select token, parent from auth.refresh_tokens "
            "                   where session_id = t.session_id and not revoked order by id desc limit 1) a on true "
            "where t.token = $1",
            {*refreshToken, std::to_string(config_.refreshTokenReuseInterval)});
        if (known.rows() == 0)
            return authError(req, res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found", true);
        const bool parentOfActive = !known.isNull(0, 2) && !known.isNull(0, 3) && known.text(0, 3) == *refreshToken;
        if (known.isNull(0, 1) || (!parentOfActive && !known.flag(0, 4))) {
            // Spent long ago: two parties hold the session's tokens (one of them stole them), so
            // every token of the session is revoked, the newest one included.
            if (!known.isNull(0, 1)) {
                tx.exec("update auth.refresh_tokens set revoked = true, updated_at = now() "
                        "where session_id = $1::uuid and not revoked",
                        {known.text(0, 1)});
                tx.commit();
            }
            return authError(req, res, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used", true);
        }
        // The parent of the active token (a client whose refresh answer was lost) gets the active
        // token again; a token spent within the interval (refreshes racing) gets a new one.
        userId = known.text(0, 0);
        sessionId = known.text(0, 1);
        if (parentOfActive)
            keep = known.text(0, 2);
    } else {
        userId = used.text(0, 0);
        sessionId = used.text(0, 1);
    }
    // The account as it is now: a deleted account has no sessions left, a banned one gets none.
    const db::Result account = tx.exec("select deleted_at is not null, banned_until is not null and banned_until > now() "
                                       "from auth.users where id = $1::uuid",
                                       {userId});
    if (account.rows() == 0 || account.flag(0, 0))
        return authError(req, res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found", true);
    if (account.flag(0, 1))
        return authError(req, res, 400, "user_banned", "User is banned", true);
    const std::string session = issueSession(tx, userId, &sessionId, &*refreshToken, keep ? &*keep : nullptr);
    tx.commit();
    res.set_content(session, kJson);
}

void Backend::signup(const Request &req, Response &res)
{
    if (!withinRateLimit(signInLimiter_.get(), req, res))
        return;
    Body body;
    parseBody(req.body, body);
    bool ok = body.error.empty();
    std::optional<std::string> email, password;
    std::string metadata = "{}";
    bool metadataNul = false;
    if (ok) {
        email = stringMember(body, "email", ok);
        password = stringMember(body, "password", ok);
        metadata = metadataMember(body, metadataNul);
    }
    if (!ok)
        return authError(req, res, 400, "bad_json",
                         "Could not parse request body as JSON: " + (body.error.empty() ? std::string("unexpected value type") : body.error));
    if (password.value_or("").empty())
        return authError(req, res, 400, "validation_failed", "Signup requires a valid password");
    if (password->size() > kMaxPasswordBytes)
        return authError(req, res, 400, "validation_failed", "Password cannot be longer than 72 characters");
    // PostgreSQL text cannot hold U+0000: the stored password would end before it.
    if (holdsNul(password))
        return authError(req, res, 400, "validation_failed", "Password cannot contain the null character (\\u0000)");
    if (email.value_or("").empty())
        return authError(req, res, 400, "validation_failed", "To signup, please provide your email");
    std::string address = *email;
    for (char &c : address)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (!validEmailFormat(address))
        return authError(req, res, 400, "validation_failed", "Unable to validate email address: invalid format");
    if (utf8Characters(*password) < std::size_t(config_.minPasswordLength))
        return authError(req, res, 422, "weak_password",
                         "Password should be at least " + std::to_string(config_.minPasswordLength) + " characters.", false,
                         R"("weak_password":{"reasons":["length"]})");
    // The metadata is copied into every access token of the account: keep it small.
    if (metadata.size() > config_.maxUserMetadataBytes)
        return authError(req, res, 400, "validation_failed",
                         "User metadata cannot be larger than " + std::to_string(config_.maxUserMetadataBytes) + " bytes");
    if (metadataNul)
        return authError(req, res, 400, "validation_failed", "User metadata cannot contain the null character (\\u0000)");

    auto connection = authPool_.acquire();
    db::Transaction tx(*connection);
    // With e-mail confirmation off the account is confirmed and signed in at once; with it on,
    // the account waits for the link that the service would e-mail (none is sent here).
    const bool confirm = config_.emailConfirmations;
    const db::Result created = tx.exec(
        "insert into auth.users (instance_id, id, aud, role, email, encrypted_password, email_confirmed_at, "
        "  confirmation_token, confirmation_sent_at, last_sign_in_at, raw_app_meta_data, raw_user_meta_data, "
        "  created_at, updated_at) "
        "values ('00000000-0000-0000-0000-000000000000', extensions.gen_random_uuid(), 'authenticated', "
        "  'authenticated', $1, extensions.crypt($2, extensions.gen_salt('bf', 10)), "
        "  case when $4 then null else now() end, "
        "  case when $4 then encode(extensions.gen_random_bytes(28), 'hex') else '' end, "
        "  case when $4 then now() end, case when $4 then null else now() end, "
        "  '{\"provider\": \"email\", \"providers\": [\"email\"]}', $3::jsonb, now(), now()) "
        "on conflict ((lower(email))) where email is not null do nothing "
        "returning id::text",
        {address, *password, metadata, confirm ? "true" : "false"});
    if (created.rows() == 0) {
        if (!confirm)
            return authError(req, res, 422, "user_already_exists", "User already registered");
        // With confirmation on the service does not tell that the address is taken: it answers
        // as for a new account, with a made-up user that has no identities.
        const db::Result madeUp = tx.exec(
            "select json_build_object('id', extensions.gen_random_uuid(), 'aud', 'authenticated', 'role', 'authenticated', "
            "  'email', $1::text, 'phone', '', 'confirmation_sent_at', " + ts("now()") + ", "
            "  'app_metadata', json_build_object('provider', 'email', 'providers', json_build_array('email')), "
            "  'user_metadata', '{}'::json, 'identities', '[]'::json, 'created_at', " + ts("now()") + ", "
            "  'updated_at', " + ts("now()") + ", 'is_anonymous', false)::text",
            {address});
        res.set_content(madeUp.text(0, 0), kJson);
        return;
    }
    const std::string userId = created.text(0, 0);
    tx.exec("insert into auth.identities (provider_id, user_id, identity_data, provider, last_sign_in_at, created_at, updated_at) "
            "values ($1::text, $1::uuid, jsonb_build_object('sub', $1::text, 'email', $2::text, 'email_verified', false, "
            "  'phone_verified', false), 'email', case when $3 then null else now() end, now(), now())",
            {userId, address, confirm ? "true" : "false"});
    if (confirm) {
        const db::Result user = tx.exec("select " + userJsonSql() + "::text from auth.users u where u.id = $1::uuid", {userId});
        tx.commit();
        res.set_content(user.text(0, 0), kJson);
        return;
    }
    const std::string session = issueSession(tx, userId, nullptr, nullptr);
    tx.commit();
    res.set_content(session, kJson);
}

std::optional<Backend::AuthCaller> Backend::requireAuthentication(const Request &req, Response &res, db::Connection &connection)
{
    // "Bearer <token>" (or "bearer"), the token without blanks.
    const std::string authorization = req.get_header_value("Authorization");
    const bool bearer = authorization.size() > 7 && (authorization.compare(0, 7, "Bearer ") == 0 || authorization.compare(0, 7, "bearer ") == 0)
        && authorization.find_first_of(" \t", 7) == std::string::npos;
    if (!bearer) {
        authError(req, res, 401, "no_authorization", "This endpoint requires a Bearer token");
        return std::nullopt;
    }
    const std::string token = authorization.substr(7);
    // The Auth service's parser allows no clock skew.
    const jwt::Verified v = jwt::verify(token, config_.jwtSecret, std::time(nullptr), 0);
    if (!v.ok()) {
        authError(req, res, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + tokenRefusal(v, token));
        return std::nullopt;
    }
    if (v.sub.empty()) {
        authError(req, res, 403, "bad_jwt", "invalid claim: missing sub claim");
        return std::nullopt;
    }
    if (!isUuid(v.sub)) {
        authError(req, res, 400, "bad_jwt", "invalid claim: sub claim must be a UUID");
        return std::nullopt;
    }
    if (connection.exec("select 1 from auth.users where id = $1::uuid", {v.sub}).rows() == 0) {
        authError(req, res, 403, "user_not_found", "User from sub claim in JWT does not exist");
        return std::nullopt;
    }
    std::string session = v.sessionId == "00000000-0000-0000-0000-000000000000" ? std::string() : v.sessionId;
    if (!session.empty()) {
        if (!isUuid(session)) {
            authError(req, res, 403, "bad_jwt", "invalid claim: session_id claim must be a UUID");
            return std::nullopt;
        }
        // A session that ended (signed out, or revoked with its refresh tokens) is gone.
        if (connection.exec("select 1 from auth.sessions where id = $1::uuid", {session}).rows() == 0) {
            authError(req, res, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
            return std::nullopt;
        }
    }
    return AuthCaller{v.sub, session, v.claimsJson};
}

void Backend::user(const Request &req, Response &res)
{
    auto connection = authPool_.acquire();
    const auto who = requireAuthentication(req, res, *connection);
    if (!who)
        return;
    // The token's audience (its first, when a list) must be the one the request asks for.
    std::string audience;
    simdjson::dom::parser parser;
    simdjson::dom::object claims;
    if (parser.parse(who->claimsJson).get(claims) == simdjson::SUCCESS) {
        std::string_view text;
        simdjson::dom::array list;
        if (claims["aud"].get(text) == simdjson::SUCCESS)
            audience = std::string(text);
        else if (claims["aud"].get(list) == simdjson::SUCCESS && list.size() > 0 && list.at(0).get(text) == simdjson::SUCCESS)
            audience = std::string(text);
    }
    const std::string wanted = req.has_header("X-JWT-AUD") ? req.get_header_value("X-JWT-AUD") : std::string("authenticated");
    if (audience.empty() || audience != wanted)
        return authError(req, res, 400, "validation_failed", "Token audience doesn't match request audience");
    const db::Result user = connection->exec("select " + userJsonSql() + "::text from auth.users u where u.id = $1::uuid", {who->userId});
    res.set_content(user.text(0, 0), kJson);
}

void Backend::logout(const Request &req, Response &res)
{
    auto connection = authPool_.acquire();
    const auto who = requireAuthentication(req, res, *connection);
    if (!who)
        return;

    const QueryTerms terms = queryTerms(req);
    const auto it = terms.find("scope");
    const std::string scope = it == terms.end() || it->second.empty() ? std::string("global") : it->second;
    std::string sql;
    // A token without a session signs every session of the user out, whatever the scope.
    if (scope == "global" || (who->sessionId.empty() && (scope == "local" || scope == "others")))
        sql = "delete from auth.sessions where user_id = $1::uuid and $2::text is not null";
    else if (scope == "local")
        sql = "delete from auth.sessions where user_id = $1::uuid and id = $2::uuid";
    else if (scope == "others")
        sql = "delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid";
    else
        return authError(req, res, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
    connection->exec(sql, {who->userId, who->sessionId});
    res.status = 204;
}

} // namespace devbackend
