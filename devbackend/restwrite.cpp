// Adding and removing rows: POST and DELETE /rest/v1/<table>, answered like the hosted REST layer.
#include "server.h"

#include <simdjson.h>

#include <algorithm>

namespace devbackend {
namespace {

RestError invalidJson(const char *message)
{
    return RestError{400, "PGRST102", message, std::nullopt, std::nullopt};
}

// The keys of one body object, checked against the table, in body order without repeats.
std::variant<std::vector<std::string>, RestError> objectKeys(simdjson::dom::object object, const TableInfo &table)
{
    std::vector<std::string> keys;
    for (const auto field : object) {
        std::string key(field.key);
        if (!table.hasColumn(key))
            return RestError{400, "PGRST204", "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache",
                             std::nullopt, std::nullopt};
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(std::move(key));
    }
    return keys;
}

} // namespace

std::variant<std::vector<std::string>, RestError> insertColumns(const std::string &body, const TableInfo &table,
                                                                const std::optional<std::vector<std::string>> &named)
{
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(body).get(root) != simdjson::SUCCESS)
        return invalidJson("Empty or invalid json");
    simdjson::dom::object object;
    simdjson::dom::array array;
    if (root.get(object) == simdjson::SUCCESS)
        return named ? *named : objectKeys(object, table);
    if (root.get(array) != simdjson::SUCCESS)
        return invalidJson("Empty or invalid json");

    // An array: objects only. Without columns= they must all have the same keys, the first
    // object's (in any order); with it, each may have any of them.
    std::optional<std::vector<std::string>> first;
    std::vector<std::string> sortedFirst;
    for (const auto element : array) {
        if (element.get(object) != simdjson::SUCCESS)
            return invalidJson("All object keys must match");
        if (named)
            continue;
        auto keys = objectKeys(object, table);
        if (auto *e = std::get_if<RestError>(&keys))
            return *e;
        auto &list = std::get<std::vector<std::string>>(keys);
        std::vector<std::string> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        if (!first) {
            first = list;
            sortedFirst = std::move(sorted);
        } else if (sorted != sortedFirst) {
            return invalidJson("All object keys must match");
        }
    }
    if (named)
        return *named;
    return first.value_or(std::vector<std::string>{});
}

void Backend::restPost(const Request &req, Response &res)
{
    const auto target = restTarget(req, res);
    if (!target)
        return;
    const Caller &who = target->who;
    const TableInfo *t = target->table;
    const RestQuery &q = target->query;
    const Preferences &prefer = target->prefer;

    if (auto refused = bodyMediaRefused(req.get_header_value("Content-Type")))
        return restError(res, *refused);
    auto body = insertColumns(req.body, *t, q.insertColumns);
    if (auto *e = std::get_if<RestError>(&body))
        return restError(res, *e);
    const std::vector<std::string> &columns = std::get<std::vector<std::string>>(body);

    // An upsert decides a duplicate by on_conflict=, else by the primary key; a table with
    // neither takes a plain insert, and the resolution is not applied.
    const std::vector<std::string> conflictColumns = q.onConflict ? *q.onConflict : t->primaryKey;
    const bool upsert = prefer.resolution && !conflictColumns.empty();

    // One object or an array of them, each read as a row of the table's type: PostgreSQL
    // converts each value to its column's type. A key that columns= names but an object lacks
    // is NULL, or with missing=default the column's default. Only the named columns are
    // inserted, so the others get their defaults (with no columns at all, a row of defaults for
    // each object).
    const std::string relation = "public." + db::quoteIdent(t->name);
    db::Params params{req.body};
    std::string values;
    for (const auto &c : columns) {
        values += values.empty() ? "" : ", ";
        const std::string value = "(json_populate_record(null::" + relation + ", _devbackend_object))." + db::quoteIdent(c);
        if (prefer.applyDefaults()) {
            // The default as the catalogue writes it, never request text; the key is a parameter.
            const auto d = t->defaults.find(c);
            params.emplace_back(c);
            values += "case when _devbackend_object::jsonb ? $" + std::to_string(params.size()) + " then " + value + " else "
                + (d == t->defaults.end() ? std::string("null") : "(" + d->second + ")") + " end";
        } else {
            values += value;
        }
    }
    std::string conflict;
    if (upsert) {
        conflict = " on conflict (" + columnList(conflictColumns) + ") do ";
        std::string set;
        for (const auto &c : columns)
            set += (set.empty() ? "" : ", ") + db::quoteIdent(c) + " = excluded." + db::quoteIdent(c);
        conflict += prefer.mergeDuplicates() && !set.empty() ? "update set " + set : std::string("nothing");
    }
    // Returning the rows needs the right to read them; a minimal answer asks for no column (the
    // primary key, for headers-only's Location).
    const bool headersOnly = prefer.returning == "return=headers-only" && !t->primaryKey.empty();
    // Whether a row was inserted or merged into an existing one (xmax is set on an updated row)
    // matters to a merge only; reading xmax needs the right to read the table.
    std::string returning = prefer.mergeDuplicates() && upsert ? " returning (xmax::text = '0') as _devbackend_new"
                                                               : " returning true as _devbackend_new";
    if (prefer.representation)
        returning += ", *";
    else if (headersOnly)
        returning += ", " + columnList(t->primaryKey);
    std::string sql = "with _devbackend_inserted as (insert into " + relation
        + (columns.empty() ? std::string() : " (" + columnList(columns) + ")") + " select " + values
        + " from json_array_elements(case when json_typeof($1::json) = 'array' then $1::json else json_build_array($1::json) end)"
          " as _devbackend_source(_devbackend_object)"
        + conflict + returning + ") ";
    sql += "select " + (prefer.representation ? bodyAggregate(target->media, "_devbackend_row") : std::string("''"))
        + ", count(*), (select count(*) from _devbackend_inserted where _devbackend_new)";
    // The first row's key, for the Location of headers-only.
    if (headersOnly)
        for (const auto &c : t->primaryKey)
            sql += ", (select " + db::quoteIdent(c) + "::text from _devbackend_inserted limit 1)";
    sql += " from (select " + (prefer.representation ? columnList(q.columns) : std::string("1"))
        + " from _devbackend_inserted) _devbackend_row";
    try {
        const db::Result r = runAs(who, prefer, sql, params, [&](const db::Result &r) { return target->media != Media::SingleObject || r.number(0, 1) == 1; });
        const long long rows = r.number(0, 1);
        if (!singular(res, *target, rows))
            return;
        // Writes tell how many rows after the slash only: "*/*", or "*/N" with count=exact.
        res.set_header("Content-Range", "*/" + (prefer.countExact ? std::to_string(rows) : std::string("*")));
        if (headersOnly && rows > 0) {
            std::string location;
            for (std::size_t i = 0; i < t->primaryKey.size(); ++i)
                location += (location.empty() ? "" : "&") + canonicalQuery({{t->primaryKey[i], "eq." + r.text(0, int(3 + i))}});
            res.set_header("Location", "/" + t->name + "?" + location);
        }
        restAnswerHeaders(res, *target,
                          (upsert ? AppliedResolution : 0u) | AppliedMissing | AppliedReturn | AppliedCount | AppliedTx | AppliedHandling
                              | AppliedTimezone);
        // A merge that inserted nothing (every row was there already) answers 200.
        res.status = prefer.mergeDuplicates() && upsert && r.number(0, 2) <= 0 ? 200 : 201;
        if (prefer.representation)
            res.set_content(target->media == Media::Csv ? csvAnswer(q.columns, rows, r.text(0, 0)) : r.text(0, 0),
                            contentType(target->media));
    } catch (const db::Failure &f) {
        restDbError(res, f.error, who);
    }
}

void Backend::restDelete(const Request &req, Response &res)
{
    const auto target = restTarget(req, res);
    if (!target)
        return;
    const Caller &who = target->who;
    const TableInfo *t = target->table;
    const RestQuery &q = target->query;
    const Preferences &prefer = target->prefer;

    if (auto refused = writeWindowRefused(q))
        return restError(res, *refused);
    if (!q.hasConditions()) {
        // Hosted projects refuse a DELETE without WHERE (the safeupdate extension).
        return restError(res, RestError{400, "21000", "DELETE requires a WHERE clause", std::nullopt, std::nullopt});
    }

    db::Params params;
    const std::string where = whereClause(q, "", 1, params);
    // Row-level security hides the rows a caller may not delete: they simply do not match.
    std::string sql = "with _devbackend_deleted as (delete from public." + db::quoteIdent(t->name) + where
        + (prefer.representation ? " returning *) " : " returning 1) ");
    if (prefer.representation)
        sql += "select " + bodyAggregate(target->media, "_devbackend_row") + ", count(*) from (select " + columnList(q.columns)
            + " from _devbackend_deleted) _devbackend_row";
    else
        sql += "select '', count(*) from _devbackend_deleted";
    try {
        const db::Result r = runAs(who, prefer, sql, params, [&](const db::Result &r) { return writeStands(*target, r.number(0, 1)); });
        const long long rows = r.number(0, 1);
        if (!answerWithinLimits(res, *target, rows))
            return;
        res.set_header("Content-Range", "*/" + (prefer.countExact ? std::to_string(rows) : std::string("*")));
        restAnswerHeaders(res, *target,
                          AppliedReturn | AppliedCount | AppliedTx | AppliedHandling | AppliedTimezone | AppliedMaxAffected);
        if (prefer.representation) {
            res.status = 200;
            res.set_content(target->media == Media::Csv ? csvAnswer(q.columns, rows, r.text(0, 0)) : r.text(0, 0),
                            contentType(target->media));
        } else {
            res.status = 204;
        }
    } catch (const db::Failure &f) {
        restDbError(res, f.error, who);
    }
}

} // namespace devbackend
