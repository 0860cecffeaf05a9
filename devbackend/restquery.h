#pragma once

#include "schema.h"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace devbackend {

// A refusal in the REST layer's error shape {code, details, hint, message}.
struct RestError {
    int status = 400;
    std::string code;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> hint;
};

struct Filter {
    std::string column;
    std::string op;                   // eq, neq, gt, gte, lt, lte, like, ilike, match, imatch, cs, cd, ov,
                                      // sl, sr, nxr, nxl, adj, isdistinct, is, in
    std::string quantifier;           // "any" or "all" for op(any)/op(all): the value is a {…} list
    bool negated = false;
    std::string value;                // bound as a parameter (for "is": one of null/true/false/unknown;
                                      // for like and ilike with "*" already turned into "%")
    std::vector<std::string> list;    // the elements of in.(a,b,"c,d")
};

// A condition of or=(…) / and=(…): one filter, or a group of conditions joined by AND or OR,
// optionally negated (not.or=(…), not.and(…) inside a group).
struct Condition {
    enum class Kind { Filter, And, Or } kind = Kind::Filter;
    bool negated = false;
    Filter filter;                    // Kind::Filter
    std::vector<Condition> children;  // And, Or
};

// One term of order=col[.asc|.desc][.nullsfirst|.nullslast].
struct OrderTerm {
    std::string column;
    bool descending = false;
    enum class Nulls { Default, First, Last } nulls = Nulls::Default;
};

// What a table request asks for, every name checked against the table's columns.
struct RestQuery {
    std::vector<std::string> columns; // the select list with "*" expanded, in the order asked
    std::vector<Filter> filters;      // column filters, all of which must hold
    std::vector<Condition> logic;     // and=(…) / or=(…) terms, which must hold too
    std::vector<OrderTerm> order;
    std::optional<long long> limit;
    long long offset = 0;
    // columns= of an insert: the columns taken from each object of the body, in this order.
    std::optional<std::vector<std::string>> insertColumns;
    // on_conflict= of an upsert: the columns whose unique constraint decides a duplicate.
    std::optional<std::vector<std::string>> onConflict;
    // The request's query terms sorted by name and encoded again, as the REST layer names the
    // resource it read (Content-Location); set by the server from all the terms (canonicalQuery).
    std::string canonical;
    bool hasConditions() const { return !filters.empty() || !logic.empty(); }
};

// The rows a read asks for: the intersection of limit/offset with an items Range header.
struct RowWindow {
    long long offset = 0;
    long long limit = 0;
};

// The window of a GET: limit= and offset= of the query intersected with the Range header
// ("first-last" or "first-", items; anything else, "bytes=…" included, is ignored as the REST
// layer ignores it), then cut to maxRows rows. A range whose first item lies after its last is
// refused with 416 PGRST103.
std::variant<RowWindow, RestError> rowWindow(const RestQuery &query, const std::string &rangeHeader, long long maxRows);

// The query terms of a request (names and values already percent-decoded).
using QueryTerms = std::multimap<std::string, std::string>;

// The terms of the query string of a request target ("/path?a=1&b=2"), percent-decoded, "+"
// read as a blank (as the REST service reads it; a plus is %2B). A term splits at its first "="
// only, so a value may hold "=".
QueryTerms parseQueryString(const std::string &target);

// The terms sorted by name and written again as the REST layer writes its canonical query
// (letters, digits and "-_.~" as they are, other bytes as %XX; the values of one name joined by ",").
std::string canonicalQuery(const QueryTerms &terms);

// Reads select=, limit=, offset=, order=, columns=, on_conflict=, and=/or= and column filters
// with the REST layer's grammar; names are validated against `table`. Syntax errors answer as
// the REST layer words them ("\"failed to parse filter (…)\" (line 1, column N)"); what the
// grammar allows but this server does not serve (embedding, aliases, casts, JSON paths,
// full-text operators) is refused with PGRST127, never misread.
std::variant<RestQuery, RestError> parseRestQuery(const QueryTerms &terms, const TableInfo &table);

// The WHERE clause for the query's filters and logic terms ("" when none), columns prefixed with
// `qualifier` ("t." or ""); parameters are numbered from firstParam and their values appended
// to `params`. Every value is a parameter; names were checked against the table.
std::string whereClause(const RestQuery &query, const std::string &qualifier, int firstParam,
                        std::vector<std::optional<std::string>> &params);

// " order by …" for the order terms ("" when none), columns prefixed with `qualifier`.
std::string orderClause(const std::vector<OrderTerm> &order, const std::string &qualifier);

// The column names quoted and comma-separated, for a select list.
std::string columnList(const std::vector<std::string> &columns);

// Content-Range of an answer: "first-last/total" for `count` rows from `first`, "*/total"
// without rows; the total is "*" unless counted.
std::string contentRange(long long first, long long count, std::optional<long long> total);

// A write with limit= or offset=: refused, since a write that ignored them would change every
// matching row.
std::optional<RestError> writeWindowRefused(const RestQuery &query);

// The columns an insert sets: the keys of the body's object, or of every object of its array
// (which must all have the same keys), or columns= when the request names them. Unknown keys are
// refused with PGRST204, a body that is not an object or an array of objects with PGRST102.
std::variant<std::vector<std::string>, RestError> insertColumns(const std::string &body, const TableInfo &table,
                                                                const std::optional<std::vector<std::string>> &named);

// The error for a column name that the table does not have.
RestError unknownColumn(const TableInfo &table, const std::string &column);

} // namespace devbackend
