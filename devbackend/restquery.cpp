#include "restquery.h"

#include "db.h"

#include <httplib.h>

#include <charconv>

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

} // namespace

QueryTerms parseQueryString(const std::string &target)
{
    // Read from the raw target: the library's own parameter map keeps only what follows the
    // last "=" of a term. Only percent-decoding: "+" stays a plus, as the REST service reads it.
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
            terms.emplace(httplib::detail::decode_url(term.substr(0, eq), false),
                          eq == std::string::npos ? std::string() : httplib::detail::decode_url(term.substr(eq + 1), false));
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
        } else if (key == "order" || key == "and" || key == "or" || key == "not" || key == "on_conflict"
                   || key == "columns") {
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
            static const char *const ops[] = {"eq", "neq", "gt", "gte", "lt", "lte", "is"};
            bool known = false;
            for (const char *op : ops)
                known = known || f.op == op;
            if (!known)
                return syntaxError("filter", value, "operator \"" + f.op + "\" is not supported by the local back end");
            if (f.op == "is" && f.value != "null" && f.value != "true" && f.value != "false" && f.value != "unknown")
                return syntaxError("filter", value, "expected null, true, false or unknown after is.");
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
        } else {
            const char *op = f.op == "eq" ? " = " : f.op == "neq" ? " <> " : f.op == "gt" ? " > " : f.op == "gte" ? " >= " : f.op == "lt" ? " < " : " <= ";
            term += op;
            term += "$" + std::to_string(n++);
            params.emplace_back(f.value);
        }
        sql += f.negated ? "not (" + term + ")" : term;
    }
    return sql;
}

} // namespace devbackend
