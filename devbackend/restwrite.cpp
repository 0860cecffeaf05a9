// Adding and removing rows: POST and DELETE /rest/v1/<table>, answered like the hosted REST layer.
#include "server.h"

#include <simdjson.h>

#include <algorithm>

namespace devbackend {
namespace {

constexpr const char *kJson = "application/json; charset=utf-8";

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

    auto body = insertColumns(req.body, *t, q.insertColumns);
    if (auto *e = std::get_if<RestError>(&body))
        return restError(res, *e);
    const std::vector<std::string> &columns = std::get<std::vector<std::string>>(body);

    // One object or an array of them, read as rows of the table's type: PostgreSQL converts
    // each value to its column's type, and a key that columns= names but an object lacks is
    // NULL. Only the named columns are inserted, so the others get their defaults (with no
    // columns at all, a row of defaults for each object).
    const std::string relation = "public." + db::quoteIdent(t->name);
    std::string values;
    for (const auto &c : columns)
        values += (values.empty() ? "" : ", ") + std::string("_devbackend_body.") + db::quoteIdent(c);
    std::string sql = "with _devbackend_inserted as (insert into " + relation
        + (columns.empty() ? std::string() : " (" + columnList(columns) + ")") + " select " + values
        + " from json_populate_recordset(null::" + relation
        + ", case when json_typeof($1::json) = 'array' then $1::json else json_build_array($1::json) end) as _devbackend_body"
        // Returning the rows needs the right to read them; a minimal answer asks for no column.
        + (prefer.representation ? " returning *) " : " returning 1) ");
    if (prefer.representation)
        sql += "select coalesce(json_agg(_devbackend_row), '[]')::text, count(*) from (select " + columnList(q.columns)
            + " from _devbackend_inserted) _devbackend_row";
    else
        sql += "select '', count(*) from _devbackend_inserted";
    try {
        const db::Result r = runAs(who, sql, {req.body});
        // Writes tell how many rows after the slash only: "*/*", or "*/N" with count=exact.
        res.set_header("Content-Range", "*/" + (prefer.countExact ? r.text(0, 1) : std::string("*")));
        res.status = 201;
        if (prefer.representation)
            res.set_content(r.text(0, 0), kJson);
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
    if (q.filters.empty()) {
        // Hosted projects refuse a DELETE without WHERE (the safeupdate extension).
        return restError(res, RestError{400, "21000", "DELETE requires a WHERE clause", std::nullopt, std::nullopt});
    }

    db::Params params;
    const std::string where = whereClause(q.filters, "", 1, params);
    // Row-level security hides the rows a caller may not delete: they simply do not match.
    std::string sql = "with _devbackend_deleted as (delete from public." + db::quoteIdent(t->name) + where
        + (prefer.representation ? " returning *) " : " returning 1) ");
    if (prefer.representation)
        sql += "select coalesce(json_agg(_devbackend_row), '[]')::text, count(*) from (select " + columnList(q.columns)
            + " from _devbackend_deleted) _devbackend_row";
    else
        sql += "select '', count(*) from _devbackend_deleted";
    try {
        const db::Result r = runAs(who, sql, params);
        res.set_header("Content-Range", "*/" + (prefer.countExact ? r.text(0, 1) : std::string("*")));
        if (prefer.representation) {
            res.status = 200;
            res.set_content(r.text(0, 0), kJson);
        } else {
            res.status = 204;
        }
    } catch (const db::Failure &f) {
        restDbError(res, f.error, who);
    }
}

} // namespace devbackend
