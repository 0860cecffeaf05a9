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
    // Clients that name an API version from 2024-01-01 on get {code, message}.
    const std::string v = req.get_header_value("X-Supabase-Api-Version");
    return v.size() == 10 && v[4] == '-' && v[7] == '-' && v >= "2024-01-01";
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

void Backend::logout(const Request &req, Response &res)
{
    const std::string authorization = req.get_header_value("Authorization");
    if (authorization.size() <= 7 || (authorization.compare(0, 7, "Bearer ") != 0 && authorization.compare(0, 7, "bearer ") != 0))
        return authError(req, res, 401, "no_authorization", "This endpoint requires a Bearer token");
    const jwt::Verified v = jwt::verify(authorization.substr(7), config_.jwtSecret, std::time(nullptr), config_.jwtLeeway);
    if (!v.ok()) {
        const std::string reason = v.problem == jwt::Problem::Expired ? "token has invalid claims: token is expired"
                                                                      : "signature is invalid";
        return authError(req, res, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + reason);
    }
    if (v.sub.empty() || v.sessionId.empty())
        return authError(req, res, 403, "bad_jwt", "invalid claim: missing sub claim");

    const QueryTerms terms = queryTerms(req);
    const auto it = terms.find("scope");
    const std::string scope = it == terms.end() ? std::string("global") : it->second;
    std::string sql;
    if (scope == "global")
        sql = "delete from auth.sessions where user_id = $1::uuid and $2::text is not null";
    else if (scope == "local")
        sql = "delete from auth.sessions where user_id = $1::uuid and id = $2::uuid";
    else if (scope == "others")
        sql = "delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid";
    else
        return authError(req, res, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");

    try {
        auto connection = authPool_.acquire();
        // A token whose ids are not UUIDs signs nobody out.
        connection->exec(sql, {v.sub, v.sessionId});
    } catch (const db::Failure &f) {
        if (f.error.sqlstate != "22P02")
            throw;
    }
    res.status = 204;
}

} // namespace devbackend
