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
    std::string op;                   // eq, neq, gt, gte, lt, lte, is
    bool negated = false;
    std::string value;                // bound as a parameter (for "is": one of null/true/false/unknown)
};

// What a table request asks for, every name checked against the table's columns.
struct RestQuery {
    std::vector<std::string> columns; // the select list with "*" expanded, in the order asked
    std::vector<Filter> filters;
    std::optional<long long> limit;
    long long offset = 0;
};

// The query terms of a request (names and values already percent-decoded).
using QueryTerms = std::multimap<std::string, std::string>;

// The terms of the query string of a request target ("/path?a=1&b=2"), percent-decoded ("+"
// is a plus, not a blank). A term splits at its first "=" only, so a value may hold "=".
QueryTerms parseQueryString(const std::string &target);

// Reads select=, limit=, offset= and column filters. Names are validated against `table`.
std::variant<RestQuery, RestError> parseRestQuery(const QueryTerms &terms, const TableInfo &table);

// The WHERE clause for the filters ("" when none), columns prefixed with `qualifier` ("t." or
// ""); parameters are numbered from firstParam and their values appended to `params`.
std::string whereClause(const std::vector<Filter> &filters, const std::string &qualifier, int firstParam,
                        std::vector<std::optional<std::string>> &params);

// The error for a column name that the table does not have.
RestError unknownColumn(const TableInfo &table, const std::string &column);

} // namespace devbackend
