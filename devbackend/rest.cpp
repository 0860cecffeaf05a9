// The REST table endpoints: GET and PATCH /rest/v1/<table>, answered like the hosted REST layer
// (POST and DELETE: restwrite.cpp).
#include "server.h"

#include "jsontext.h"
#include "jwt.h"
#include "requestbody.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace devbackend {
namespace {

constexpr const char *kJson = "application/json; charset=utf-8";

// The HTTP status for a PostgreSQL error, as the hosted REST layer maps them.
int statusFor(const std::string &sqlstate, bool anonymous)
{
    const auto is = [&](std::string_view prefix) { return sqlstate.rfind(prefix, 0) == 0; };
    if (sqlstate == "42501")
        return anonymous ? 401 : 403;
    if (sqlstate == "23503" || sqlstate == "23505")
        return 409;
    if (sqlstate == "25006")
        return 405;
    if (sqlstate == "42883" || sqlstate == "42P01")
        return 404;
    if (sqlstate == "P0001")
        return 400;
    if (is("08") || is("53"))
        return 503;
    if (is("0L") || is("0P") || is("28"))
        return 403;
    if (is("09") || is("25") || is("2D") || is("38") || is("39") || is("3B") || is("40") || is("54") || is("55")
        || is("57") || is("58") || is("F0") || is("HV") || is("P0") || is("XX") || sqlstate == "42P17")
        return 500;
    return 400;
}

Preferences preferences(const httplib::Request &req, bool allowTxOverride, const SchemaCache &schema)
{
    std::vector<std::string> values;
    const std::size_t n = req.get_header_value_count("Prefer");
    for (std::size_t i = 0; i < n; ++i)
        values.push_back(req.get_header_value("Prefer", i));
    return parsePreferences(values, allowTxOverride, [&schema](std::string_view zone) { return schema.knownTimezone(zone); });
}

} // namespace

void Backend::restError(Response &res, const RestError &e, std::string_view wwwAuthenticate)
{
    res.status = e.status;
    // Members in the hosted order: code, details, hint, message.
    res.set_content("{\"code\":" + json::quoted(e.code) + ",\"details\":" + json::quotedOrNull(e.details ? &*e.details : nullptr)
                        + ",\"hint\":" + json::quotedOrNull(e.hint ? &*e.hint : nullptr) + ",\"message\":" + json::quoted(e.message)
                        + "}",
                    kJson);
    if (!wwwAuthenticate.empty())
        res.set_header("WWW-Authenticate", std::string(wwwAuthenticate));
}

void Backend::restDbError(Response &res, const db::Error &e, const Caller &who)
{
    const bool anonymous = who.role == "anon";
    restError(res, RestError{statusFor(e.sqlstate, anonymous), e.sqlstate, e.message, e.detail, e.hint},
              anonymous && e.sqlstate == "42501" ? "Bearer" : "");
}

std::optional<Backend::Caller> Backend::caller(const Request &req, Response &res)
{
    // Without an Authorization header the request runs with the API key's own role, as behind
    // the hosted gateway.
    std::string token;
    const std::string authorization = req.get_header_value("Authorization");
    if (authorization.size() > 7 && (authorization.compare(0, 7, "Bearer ") == 0 || authorization.compare(0, 7, "bearer ") == 0))
        token = authorization.substr(7);
    else {
        token = req.get_header_value("apikey");
        if (token.empty()) {
            const QueryTerms terms = allQueryTerms(req);
            if (const auto it = terms.find("apikey"); it != terms.end())
                token = it->second;
        }
    }
    const jwt::Verified v = jwt::verify(token, config_.jwtSecret, std::time(nullptr), config_.jwtLeeway);
    if (!v.ok()) {
        RestError e{401, "PGRST301", v.message, std::nullopt, std::nullopt};
        const bool older = config_.errorFormats == ErrorFormats::Older;
        switch (v.problem) {
        case jwt::Problem::Expired:
        case jwt::Problem::NotYetValid:
        case jwt::Problem::IssuedInFuture:
        case jwt::Problem::Claims:
            e.code = older ? "PGRST301" : "PGRST303";
            break;
        case jwt::Problem::Signature:
            // A token signed with another key: none of the server's keys decodes it.
            if (older) {
                e.message = "JWSError JWSInvalidSignature";
            } else {
                e.message = "No suitable key or wrong key type";
                e.details = "None of the keys was able to decode the JWT";
            }
            break;
        default:
            break;
        }
        restError(res, e, "Bearer error=\"invalid_token\", error_description=" + json::quoted(e.message));
        return std::nullopt;
    }
    return Caller{v.role.empty() ? std::string("anon") : v.role, v.claimsJson};
}

const TableInfo *Backend::table(const Request &req, Response &res)
{
    // The path is /rest/v1/<table> (the route allows no further "/").
    const std::string name = req.path.substr(std::string_view("/rest/v1/").size());
    if (const TableInfo *t = schema_.table(name))
        return t;
    if (config_.errorFormats == ErrorFormats::Older)
        restError(res, RestError{404, "42P01", "relation \"public." + name + "\" does not exist", std::nullopt, std::nullopt});
    else
        restError(res, RestError{404, "PGRST205", "Could not find the table 'public." + name + "' in the schema cache",
                                 std::nullopt, std::nullopt});
    return nullptr;
}

db::Result Backend::runAs(const Caller &who, const Preferences &prefer, std::string_view sql, const db::Params &params,
                          const std::function<bool(const db::Result &)> &keep)
{
    auto connection = restPool_.acquire();
    db::Transaction tx(*connection);
    // Transaction-local settings, so nothing of this caller outlives the request.
    tx.exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)", {who.role, who.claimsJson});
    if (prefer.timezone)
        tx.exec("select set_config('timezone', $1, true)", {prefer.timezone->substr(9)});
    db::Result result = tx.exec(sql, params);
    const bool rollback = prefer.tx ? *prefer.tx == "tx=rollback" : config_.txRollbackByDefault();
    if (!rollback && (!keep || keep(result)))
        tx.commit(); // otherwise the transaction's destructor rolls it back
    return result;
}

bool Backend::writeStands(const RestTarget &target, long long rows)
{
    const Preferences &p = target.prefer;
    return !(p.strict() && p.maxAffected && rows > *p.maxAffected) && (target.media != Media::SingleObject || rows == 1);
}

bool Backend::answerWithinLimits(Response &res, const RestTarget &target, long long rows)
{
    const Preferences &p = target.prefer;
    if (p.strict() && p.maxAffected && rows > *p.maxAffected) {
        restError(res, RestError{400, "PGRST124", "Query result exceeds max-affected preference constraint",
                                 "The query affects " + std::to_string(rows) + " rows", std::nullopt});
        return false;
    }
    return singular(res, target, rows);
}

void Backend::restAnswerHeaders(Response &res, const RestTarget &target, unsigned applied)
{
    const std::string names = preferenceApplied(target.prefer, applied);
    if (!names.empty())
        res.set_header("Preference-Applied", names);
    if (target.profileNamed)
        res.set_header("Content-Profile", "public");
}

bool Backend::singular(Response &res, const RestTarget &target, long long rows)
{
    if (target.media != Media::SingleObject || rows == 1)
        return true;
    const bool older = config_.errorFormats == ErrorFormats::Older;
    restError(res, RestError{406, "PGRST116", older ? "JSON object requested, multiple (or no) rows returned" : "Cannot coerce the result to a single JSON object",
                             "The result contains " + std::to_string(rows) + " rows", std::nullopt});
    return false;
}

std::optional<Backend::RestTarget> Backend::restTarget(const Request &req, Response &res)
{
    auto who = caller(req, res);
    if (!who)
        return std::nullopt;
    // The schema: reads name it in Accept-Profile, writes in Content-Profile.
    const bool read = req.method == "GET" || req.method == "HEAD";
    const char *profileHeader = read ? "Accept-Profile" : "Content-Profile";
    const bool profileNamed = req.has_header(profileHeader);
    const std::string name = req.path.substr(std::string_view("/rest/v1/").size());
    if (auto refused = profileRefused(req.get_header_value(profileHeader), name)) {
        restError(res, *refused);
        return std::nullopt;
    }
    Preferences prefer = preferences(req, config_.txOverride(), schema_);
    if (prefer.strict() && !prefer.invalid.empty()) {
        std::string names;
        for (const std::string &p : prefer.invalid)
            names += (names.empty() ? "" : ", ") + p;
        restError(res, RestError{400, "PGRST122", "Invalid preferences given with handling=strict", "Invalid preferences: " + names,
                                 std::nullopt});
        return std::nullopt;
    }
    const TableInfo *t = table(req, res);
    if (!t)
        return std::nullopt;
    auto parsed = parseRestQuery(queryTerms(req), *t);
    if (auto *e = std::get_if<RestError>(&parsed)) {
        restError(res, *e);
        return std::nullopt;
    }
    auto media = acceptedMedia(req.get_header_value("Accept"));
    if (auto *e = std::get_if<RestError>(&media)) {
        restError(res, *e);
        return std::nullopt;
    }
    RestQuery q = std::get<RestQuery>(std::move(parsed));
    // The resource read, as the REST layer names it: every term of the query but the API key,
    // which the gateway takes away before the REST layer sees the request.
    q.canonical = canonicalQuery(queryTerms(req));
    return RestTarget{std::move(*who), t, std::move(q), std::move(prefer), std::get<Media>(media), profileNamed};
}

void Backend::restGet(const Request &req, Response &res)
{
    const auto target = restTarget(req, res);
    if (!target)
        return;
    const Caller &who = target->who;
    const TableInfo *t = target->table;
    const RestQuery &q = target->query;
    const Preferences &prefer = target->prefer;

    auto window = rowWindow(q, req.get_header_value("Range"), config_.maxRows);
    if (auto *e = std::get_if<RestError>(&window))
        return restError(res, *e);
    const RowWindow rows = std::get<RowWindow>(window);

    db::Params params;
    const std::string relation = "public." + db::quoteIdent(t->name);
    const std::string where = whereClause(q, "", 1, params);
    // PostgreSQL writes the rows as JSON (or CSV) itself: members in select order, values in its
    // own forms, rows in the order of the inner query. The total, when asked for, comes from
    // the same snapshot.
    std::string sql = "select " + bodyAggregate(target->media, "_devbackend_row") + ", count(*)";
    sql += prefer.countExact ? ", (select count(*) from " + relation + where + ")" : ", null";
    sql += " from (select " + columnList(q.columns) + " from " + relation + where + orderClause(q.order, "") + " limit "
        + std::to_string(rows.limit) + " offset " + std::to_string(rows.offset) + ") _devbackend_row";
    try {
        const db::Result r = runAs(who, prefer, sql, params);
        const long long count = r.number(0, 1);
        std::optional<long long> total;
        if (!r.isNull(0, 2))
            total = r.number(0, 2);
        if (!singular(res, *target, count))
            return;
        res.set_header("Content-Range", contentRange(rows.offset, count, total));
        if (total && rows.offset > *total) {
            // A window that starts after the last row, when the total is known.
            return restError(res, RestError{416, "PGRST103", "Requested range not satisfiable",
                                            "An offset of " + std::to_string(rows.offset) + " was requested, but there are only "
                                                + std::to_string(*total) + " rows.",
                                            std::nullopt});
        }
        res.set_header("Content-Location", "/" + t->name + (q.canonical.empty() ? std::string() : "?" + q.canonical));
        restAnswerHeaders(res, *target, AppliedCount | AppliedTx | AppliedHandling | AppliedTimezone);
        // 206 whenever the answer leaves counted rows out (a window that starts at the end included).
        res.status = total && count < *total ? 206 : 200;
        res.set_content(target->media == Media::Csv ? csvAnswer(q.columns, count, r.text(0, 0)) : r.text(0, 0),
                        contentType(target->media));
    } catch (const db::Failure &f) {
        restDbError(res, f.error, who);
    }
}

bool Backend::restItemsRange(const Request &req, Response &res)
{
    // The library answers 416 before routing to any request whose Range is not "bytes=…"; an
    // items range ("0-9") of a table read is the REST layer's to answer.
    constexpr std::string_view prefix = "/rest/v1/";
    const std::string range = req.get_header_value("Range");
    if ((req.method != "GET" && req.method != "HEAD") || req.path.size() <= prefix.size()
        || req.path.compare(0, prefix.size(), prefix) != 0 || req.path.find('/', prefix.size()) != std::string::npos
        || range.rfind("bytes=", 0) == 0)
        return false;
    res.headers.clear();
    // This runs outside the library's own guard against exceptions.
    try {
        if (gateway(req, res) == httplib::Server::HandlerResponse::Unhandled)
            restGet(req, res);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "internal error: %s\n", e.what());
        res.headers.clear();
        res.status = 500;
        res.set_content(R"({"code":"XX000","details":null,"hint":null,"message":"Internal server error"})", kJson);
    }
    return true;
}

void Backend::restPatch(const Request &req, Response &res)
{
    const auto target = restTarget(req, res);
    if (!target)
        return;
    const Caller &who = target->who;
    const TableInfo *t = target->table;
    const RestQuery &q = target->query;
    const Preferences &prefer = target->prefer;
    constexpr unsigned applied =
        AppliedMissing | AppliedReturn | AppliedCount | AppliedTx | AppliedHandling | AppliedTimezone | AppliedMaxAffected;

    // The body names the columns to set (columns= chooses among them); PostgreSQL converts the
    // values to the columns' types.
    if (auto refused = bodyMediaRefused(req.get_header_value("Content-Type")))
        return restError(res, *refused);
    auto body = patchColumns(req.body, *t);
    if (auto *e = std::get_if<RestError>(&body))
        return restError(res, *e);
    const std::vector<std::string> &present = std::get<std::vector<std::string>>(body);
    const std::vector<std::string> &columns = q.insertColumns ? *q.insertColumns : present;
    if (auto refused = writeWindowRefused(q))
        return restError(res, *refused);
    if (columns.empty()) {
        // Nothing to set: nothing is run, and no row counts as changed.
        if (!singular(res, *target, 0))
            return;
        res.set_header("Content-Range", contentRange(0, 0, prefer.countExact ? std::optional<long long>(0) : std::nullopt));
        restAnswerHeaders(res, *target, applied);
        if (prefer.representation) {
            res.status = 200;
            res.set_content(target->media == Media::Csv ? std::string("\n") : std::string("[]"), contentType(target->media));
        } else {
            res.status = 204;
        }
        return;
    }
    if (!q.hasConditions()) {
        // Hosted projects refuse an UPDATE without WHERE (the safeupdate extension).
        return restError(res, RestError{400, "21000", "UPDATE requires a WHERE clause", std::nullopt, std::nullopt});
    }

    db::Params params{req.body};
    std::string set;
    for (const auto &c : columns) {
        if (!set.empty())
            set += ", ";
        // A column that columns= names and the body lacks: its default with missing=default,
        // else NULL, as the REST layer fills it.
        const bool absent = std::find(present.begin(), present.end(), c) == present.end();
        set += db::quoteIdent(c) + (absent && prefer.applyDefaults() ? std::string(" = default") : " = _devbackend_body." + db::quoteIdent(c));
    }
    const std::string relation = "public." + db::quoteIdent(t->name);
    const std::string where = whereClause(q, "_devbackend_target.", 2, params);
    std::string sql = "with _devbackend_changed as (update " + relation + " as _devbackend_target set " + set
        + " from json_populate_record(null::" + relation + ", $1::json) as _devbackend_body" + where
        + " returning _devbackend_target.*) ";
    if (prefer.representation)
        sql += "select " + bodyAggregate(target->media, "_devbackend_row") + ", count(*) from (select " + columnList(q.columns)
            + " from _devbackend_changed) _devbackend_row";
    else
        sql += "select '', count(*) from _devbackend_changed";
    try {
        const db::Result r = runAs(who, prefer, sql, params, [&](const db::Result &r) { return writeStands(*target, r.number(0, 1)); });
        // How many rows changed, as the hosted service says it: "0-0/*" and "*/*", or with
        // Prefer count=exact the total after the slash ("0-0/1", "*/0").
        const long long changed = r.number(0, 1);
        if (!answerWithinLimits(res, *target, changed))
            return;
        res.set_header("Content-Range", contentRange(0, changed, prefer.countExact ? std::optional(changed) : std::nullopt));
        restAnswerHeaders(res, *target, applied);
        if (prefer.representation) {
            res.status = 200;
            res.set_content(target->media == Media::Csv ? csvAnswer(q.columns, changed, r.text(0, 0)) : r.text(0, 0),
                            contentType(target->media));
        } else {
            res.status = 204;
        }
    } catch (const db::Failure &f) {
        restDbError(res, f.error, who);
    }
}

void Backend::restUnsupported(const Request &req, Response &res)
{
    if (!caller(req, res))
        return;
    // The REST layer serves PUT (a one-row upsert named by its whole primary key); this one does not.
    restError(res, RestError{400, "PGRST127", "Feature not implemented",
                             "the local back end does not serve " + req.method
                                 + " on tables: use POST with Prefer: resolution=merge-duplicates",
                             std::nullopt});
}

void Backend::restRpc(const Request &req, Response &res)
{
    if (!caller(req, res))
        return;
    restError(res, RestError{400, "PGRST127", "Feature not implemented",
                             std::string("the local back end does not call functions (/rest/v1/rpc/…)"), std::nullopt});
}

} // namespace devbackend
