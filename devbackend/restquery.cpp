#include "restquery.h"

#include "db.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace devbackend {
namespace {

// Characters of a plain column name; anything else (quotes, semicolons, parentheses, dashes of
// an SQL comment, casts, ...) is a syntax error before any name is looked up.
bool nameChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
        || c >= 0x80;
}

std::string trimmedSpaces(const std::string &s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ')
        ++a;
    while (b > a && s[b - 1] == ' ')
        --b;
    return s.substr(a, b - a);
}

std::optional<char> badChar(const std::string &name)
{
    for (const char c : name)
        if (!nameChar(static_cast<unsigned char>(c)))
            return c;
    return std::nullopt;
}

RestError syntaxError(const std::string &what, const std::string &text, const std::string &details)
{
    return RestError{400, "PGRST100", "failed to parse " + what + " (" + text + ")", details, std::nullopt};
}

std::string unexpected(std::optional<char> c)
{
    if (!c)
        return "unexpected end of input";
    return std::string("unexpected \"") + *c + "\"";
}

std::optional<long long> whole(const std::string &s)
{
    long long n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n < 0)
        return std::nullopt;
    return n;
}

// a + b without overflow, for row positions that a request may give as any whole number.
long long saturatedSum(long long a, long long b)
{
    return a > std::numeric_limits<long long>::max() - b ? std::numeric_limits<long long>::max() : a + b;
}

// An items range "first-last" or "first-" (the last then the largest number); nothing for any
// other text.
struct ItemRange {
    long long first;
    long long last;
};
std::optional<ItemRange> itemRange(const std::string &header)
{
    const auto dash = header.find('-');
    if (dash == std::string::npos || dash == 0)
        return std::nullopt;
    const auto first = whole(header.substr(0, dash));
    if (!first || (header[0] < '0' || header[0] > '9'))
        return std::nullopt;
    if (dash + 1 == header.size())
        return ItemRange{*first, std::numeric_limits<long long>::max()};
    const auto last = whole(header.substr(dash + 1));
    if (!last || header[dash + 1] < '0' || header[dash + 1] > '9')
        return std::nullopt;
    return ItemRange{*first, *last};
}

// The elements of an in.(…) list: plain elements end at a comma, quoted ones may hold commas and
// parentheses ("a,b") and escape a quote or backslash with a backslash. Nothing when the
// parentheses are missing or a quote is left open.
std::optional<std::vector<std::string>> inList(const std::string &value)
{
    if (value.size() < 2 || value.front() != '(' || value.back() != ')')
        return std::nullopt;
    const std::string inner = value.substr(1, value.size() - 2);
    std::vector<std::string> items;
    if (inner.empty())
        return items;
    std::size_t i = 0;
    for (;;) {
        std::string item;
        if (inner[i] == '"') {
            bool closed = false;
            for (++i; i < inner.size();) {
                const char c = inner[i++];
                if (c == '\\' && i < inner.size()) {
                    item += inner[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    item += c;
                }
            }
            if (!closed || (i < inner.size() && inner[i] != ','))
                return std::nullopt;
        } else {
            const std::size_t comma = std::min(inner.find(',', i), inner.size());
            item = inner.substr(i, comma - i);
            i = comma;
        }
        items.push_back(std::move(item));
        if (i >= inner.size())
            return items;
        if (++i == inner.size()) { // a trailing comma: one more, empty element
            items.emplace_back();
            return items;
        }
    }
}

// order=col[.asc|.desc][.nullsfirst|.nullslast],… with every column checked.
std::variant<std::vector<OrderTerm>, RestError> orderTerms(const std::string &value, const TableInfo &table)
{
    std::vector<OrderTerm> terms;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string item = trimmedSpaces(value.substr(start, comma - start));
        std::vector<std::string> parts;
        for (std::size_t p = 0;;) {
            const std::size_t dot = std::min(item.find('.', p), item.size());
            parts.push_back(item.substr(p, dot - p));
            if (dot >= item.size())
                break;
            p = dot + 1;
        }
        OrderTerm term;
        term.column = parts[0];
        if (term.column.empty() || badChar(term.column))
            return syntaxError("order", value, unexpected(term.column.empty() ? std::optional<char>() : badChar(term.column)));
        std::size_t k = 1;
        if (k < parts.size() && (parts[k] == "asc" || parts[k] == "desc"))
            term.descending = parts[k++] == "desc";
        if (k < parts.size() && (parts[k] == "nullsfirst" || parts[k] == "nullslast"))
            term.nulls = parts[k++] == "nullsfirst" ? OrderTerm::Nulls::First : OrderTerm::Nulls::Last;
        if (k < parts.size())
            return syntaxError("order", value,
                               unexpected(parts[k].empty() ? std::optional<char>() : std::optional(parts[k][0]))
                                   + R"( expecting "asc", "desc", "nullsfirst" or "nullslast")");
        if (!table.hasColumn(term.column))
            return unknownColumn(table, term.column);
        terms.push_back(std::move(term));
        if (comma >= value.size())
            return terms;
        start = comma + 1;
    }
}

// columns=a,b or "a","b": the columns an insert takes from each object.
std::variant<std::vector<std::string>, RestError> insertColumnList(const std::string &value, const TableInfo &table)
{
    std::vector<std::string> columns;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        std::string item = trimmedSpaces(value.substr(start, comma - start));
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
            item = item.substr(1, item.size() - 2);
        if (item.empty() || badChar(item))
            return syntaxError("columns parameter", value, unexpected(item.empty() ? std::optional<char>() : badChar(item)));
        if (!table.hasColumn(item))
            return RestError{400, "PGRST204", "Could not find the '" + item + "' column of '" + table.name + "' in the schema cache",
                             std::nullopt, std::nullopt};
        if (std::find(columns.begin(), columns.end(), item) == columns.end())
            columns.push_back(item);
        if (comma >= value.size())
            return columns;
        start = comma + 1;
    }
}

} // namespace

QueryTerms parseQueryString(const std::string &target)
{
    // Read from the raw target: the library's own parameter map keeps only what follows the
    // last "=" of a term. A "+" is a blank, as the REST service's query parser reads it (it
    // replaces plus before percent-decoding); a literal plus arrives as %2B.
    QueryTerms terms;
    const auto mark = target.find('?');
    if (mark == std::string::npos)
        return terms;
    const std::string query = target.substr(mark + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t amp = std::min(query.find('&', start), query.size());
        const std::string term = query.substr(start, amp - start);
        if (!term.empty()) {
            const auto eq = term.find('=');
            terms.emplace(httplib::detail::decode_url(term.substr(0, eq), true),
                          eq == std::string::npos ? std::string() : httplib::detail::decode_url(term.substr(eq + 1), true));
        }
        start = amp + 1;
    }
    return terms;
}

RestError unknownColumn(const TableInfo &table, const std::string &column)
{
    return RestError{400, "42703", "column " + table.name + "." + column + " does not exist", std::nullopt, std::nullopt};
}

std::variant<RestQuery, RestError> parseRestQuery(const QueryTerms &terms, const TableInfo &table)
{
    RestQuery q;
    bool selected = false;
    for (const auto &[key, value] : terms) {
        if (key == "select") {
            if (selected)
                continue; // the first select= wins
            selected = true;
            std::size_t start = 0;
            while (true) {
                const std::size_t comma = std::min(value.find(',', start), value.size());
                const std::string item = trimmedSpaces(value.substr(start, comma - start));
                if (item.empty())
                    return syntaxError("select parameter", value, unexpected(comma < value.size() ? std::optional(',') : std::nullopt));
                if (item == "*") {
                    q.columns.insert(q.columns.end(), table.columns.begin(), table.columns.end());
                } else {
                    if (const auto c = badChar(item))
                        return syntaxError("select parameter", value, unexpected(c) + ": the local back end reads plain column names and *");
                    if (!table.hasColumn(item))
                        return unknownColumn(table, item);
                    q.columns.push_back(item);
                }
                if (comma >= value.size())
                    break;
                start = comma + 1;
            }
        } else if (key == "limit") {
            q.limit = whole(value);
            if (!q.limit)
                return syntaxError("limit parameter", value, "expected a whole number");
        } else if (key == "offset") {
            const auto n = whole(value);
            if (!n)
                return syntaxError("offset parameter", value, "expected a whole number");
            q.offset = *n;
        } else if (key == "order") {
            if (!q.order.empty())
                continue; // the first order= wins
            auto terms = orderTerms(value, table);
            if (auto *e = std::get_if<RestError>(&terms))
                return *e;
            q.order = std::get<std::vector<OrderTerm>>(std::move(terms));
        } else if (key == "columns") {
            auto columns = insertColumnList(value, table);
            if (auto *e = std::get_if<RestError>(&columns))
                return *e;
            q.insertColumns = std::get<std::vector<std::string>>(std::move(columns));
        } else if (key == "and" || key == "or" || key == "not" || key == "on_conflict") {
            return syntaxError(key + " parameter", value, "not supported by the local back end");
        } else {
            // A filter: column=[not.]op.value
            const std::string column = trimmedSpaces(key);
            if (column.empty() || badChar(column))
                return syntaxError("filter", key + "=" + value, unexpected(badChar(column)));
            Filter f;
            f.column = column;
            std::string rest = value;
            if (rest.rfind("not.", 0) == 0) {
                f.negated = true;
                rest = rest.substr(4);
            }
            const auto dot = rest.find('.');
            if (dot == std::string::npos)
                return syntaxError("filter", value, "expected an operator followed by a dot and a value");
            f.op = rest.substr(0, dot);
            f.value = rest.substr(dot + 1);
            static const char *const ops[] = {"eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike", "is", "in"};
            bool known = false;
            for (const char *op : ops)
                known = known || f.op == op;
            if (!known)
                return syntaxError("filter", value, "operator \"" + f.op + "\" is not supported by the local back end");
            if (f.op == "is" && f.value != "null" && f.value != "true" && f.value != "false" && f.value != "unknown")
                return syntaxError("filter", value, "expected null, true, false or unknown after is.");
            if (f.op == "in") {
                auto items = inList(f.value);
                if (!items)
                    return syntaxError("filter", value, "expected a list in parentheses after in., as in.(a,b,\"c,d\")");
                f.list = std::move(*items);
            }
            if (f.op == "like" || f.op == "ilike")
                std::replace(f.value.begin(), f.value.end(), '*', '%');
            if (!table.hasColumn(f.column))
                return unknownColumn(table, f.column);
            q.filters.push_back(std::move(f));
        }
    }
    if (!selected)
        q.columns = table.columns;
    return q;
}

std::string whereClause(const std::vector<Filter> &filters, const std::string &qualifier, int firstParam,
                        std::vector<std::optional<std::string>> &params)
{
    std::string sql;
    int n = firstParam;
    for (const Filter &f : filters) {
        sql += sql.empty() ? " where " : " and ";
        std::string term = qualifier + db::quoteIdent(f.column);
        if (f.op == "is") {
            // The operand is one of four keywords, never request text.
            term += f.value == "null" ? " is null" : f.value == "true" ? " is true" : f.value == "false" ? " is false" : " is unknown";
        } else if (f.op == "in") {
            // One array parameter whatever the length; PostgreSQL reads it as an array of the
            // column's type. Every element is quoted, so none is read as NULL or as a nested array.
            std::string array = "{";
            for (const std::string &item : f.list) {
                if (array.size() > 1)
                    array += ',';
                array += '"';
                for (const char c : item) {
                    if (c == '"' || c == '\\')
                        array += '\\';
                    array += c;
                }
                array += '"';
            }
            array += '}';
            term += " = any($" + std::to_string(n++) + ")";
            params.emplace_back(std::move(array));
        } else {
            const char *op = f.op == "eq" ? " = " : f.op == "neq" ? " <> " : f.op == "gt" ? " > " : f.op == "gte" ? " >= "
                : f.op == "lt" ? " < " : f.op == "lte" ? " <= " : f.op == "like" ? " like " : " ilike ";
            term += op;
            term += "$" + std::to_string(n++);
            params.emplace_back(f.value);
        }
        sql += f.negated ? "not (" + term + ")" : term;
    }
    return sql;
}

} // namespace devbackend

namespace devbackend {

std::string columnList(const std::vector<std::string> &columns)
{
    std::string sql;
    for (const auto &c : columns) {
        if (!sql.empty())
            sql += ", ";
        sql += db::quoteIdent(c);
    }
    return sql;
}

std::string contentRange(long long first, long long count, std::optional<long long> total)
{
    const std::string all = total ? std::to_string(*total) : "*";
    if (count == 0 || total == 0)
        return "*/" + all;
    return std::to_string(first) + "-" + std::to_string(first + count - 1) + "/" + all;
}

std::optional<RestError> writeWindowRefused(const RestQuery &query)
{
    if (!query.limit && query.offset == 0)
        return std::nullopt;
    return RestError{400, "PGRST100", "failed to parse limit parameter",
                     std::string("the local back end does not limit writes: filter the rows instead"), std::nullopt};
}

std::string orderClause(const std::vector<OrderTerm> &order, const std::string &qualifier)
{
    std::string sql;
    for (const OrderTerm &t : order) {
        sql += sql.empty() ? " order by " : ", ";
        sql += qualifier + db::quoteIdent(t.column) + (t.descending ? " desc" : " asc");
        if (t.nulls != OrderTerm::Nulls::Default)
            sql += t.nulls == OrderTerm::Nulls::First ? " nulls first" : " nulls last";
    }
    return sql;
}

std::variant<RowWindow, RestError> rowWindow(const RestQuery &query, const std::string &rangeHeader, long long maxRows)
{
    long long lower = query.offset;
    std::optional<long long> upper;
    if (query.limit)
        upper = *query.limit == 0 ? lower - 1 : saturatedSum(lower, *query.limit - 1);

    // Range: first-last or first- (items); the Range-Unit header is not needed.
    if (const auto range = itemRange(rangeHeader)) {
        if (range->first > range->last)
            return RestError{416, "PGRST103", "Requested range not satisfiable",
                             std::string("The lower boundary must be lower than or equal to the upper boundary in the Range header."),
                             std::nullopt};
        lower = std::max(lower, range->first);
        upper = std::min(upper.value_or(range->last), range->last);
    }
    // max_rows: never more rows than that from the window's first row on.
    const long long capped = saturatedSum(lower, maxRows - 1);
    upper = upper ? std::min(*upper, capped) : capped;
    return RowWindow{lower, std::max<long long>(0, *upper - lower + 1)};
}

} // namespace devbackend
