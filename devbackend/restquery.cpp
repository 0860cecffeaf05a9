/*
 * Reads a request's query string into a RestQuery and turns the result into SQL pieces.
 * parseQueryString splits the raw target into percent-decoded name/value terms; parseRestQuery
 * walks them, hands each value to a small recursive-descent parser built on Scanner, and checks
 * every named column against the TableInfo. Syntax errors travel as SyntaxFailure exceptions,
 * which parseWhole or the and/or branch convert into a Refusal carrying the REST error, and
 * parseRestQuery catches each Refusal and returns its error. whereClause and orderClause write
 * filters and order with numbered $n placeholders whose values are appended to params in the same
 * order, and rowWindow merges limit, offset, the Range header and a row cap.
 */
#include "restquery.h"

#include "db.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace devbackend {
namespace {
// A non-negative decimal number filling all of s: from_chars accepts no blanks or '+', so " 5",
// "+5", "5x", "" and "-1" give nothing, as does a number beyond long long.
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
    // Saturates at the largest long long: with a = max − 1 and b = 5 the result is max, not a
    // wrapped negative value.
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
    // A dash at position 0 would leave the first bound empty, so "-5" gives nothing.
    const auto dash = header.find('-');
    if (dash == std::string::npos || dash == 0)
        return std::nullopt;
    // Each bound must be a whole number starting with a digit: "0-9" gives {0, 9}, "5-" gives {5,
    // max}, and "1-2-3" fails because "2-3" is not a whole number.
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


// The REST layer's query grammar (PostgREST's QueryParams module), read with the same positions
// and, for the common mistakes, the same words in its errors. A syntax error is thrown as a
// SyntaxFailure at a byte offset; what the grammar allows but this server does not serve is
// thrown as a Refusal.
struct SyntaxFailure {
    std::size_t at;
    std::string details;
};
struct Refusal {
    RestError error;
};

// Every unsupported feature shares status 400 and code PGRST127; only the details differ.
RestError notImplemented(const std::string &details)
{
    return RestError{400, "PGRST127", "Feature not implemented", details, std::nullopt};
}

// Column of a byte offset as the parser counts it: characters from 1.
int columnOf(const std::string &text, std::size_t at)
{
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so a character of several
    // bytes takes one column: in "éa" the offset 2 is column 2.
    int column = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i)
        column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return column;
}

RestError syntaxError(const std::string &what, const std::string &text, const SyntaxFailure &f, int columnShift = 0)
{
    // The message quotes the whole text and a 1-based column, to which columnShift is added; the
    // details carry what the parser expected.
    return RestError{400, "PGRST100",
                     "\"failed to parse " + what + " (" + text + ")\" (line 1, column "
                         + std::to_string(columnOf(text, f.at) + columnShift) + ")",
                     f.details, std::nullopt};
}

// A cursor over text for the parsers below; it keeps a reference, so the text must outlive it, and
// parsers move back with reset to try another reading of the same text.
class Scanner {
public:
    explicit Scanner(const std::string &text) : text_(text) {}

    const std::string &text() const { return text_; }
    std::size_t at() const { return at_; }
    void reset(std::size_t at) { at_ = at; }
    bool end() const { return at_ >= text_.size(); }
    // Past the end peek gives '\0', so callers can look ahead without checking end() first.
    char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
    bool startsWith(std::string_view s) const { return text_.compare(at_, s.size(), s) == 0; }
    bool take(std::string_view s)
    {
        if (!startsWith(s))
            return false;
        at_ += s.size();
        return true;
    }
    void blanks()
    {
        while (peek() == ' ' || peek() == '\t')
            ++at_;
    }
    std::string rest() const { return text_.substr(std::min(at_, text_.size())); }

    // "unexpected …" for what stands at the current position, in the parser's words.
    std::string unexpected(bool quoteAsString = true) const
    {
        if (end())
            return "unexpected end of input";
        // The reported character runs to the end of its UTF-8 sequence, so a multi-byte character
        // is quoted whole.
        std::size_t n = 1;
        while (at_ + n < text_.size() && (static_cast<unsigned char>(text_[at_ + n]) & 0xC0) == 0x80)
            ++n;
        const std::string c = text_.substr(at_, n);
        return quoteAsString ? "unexpected \"" + c + "\"" : "unexpected '" + c + "'";
    }
    // Syntax errors leave through here with the current offset; callers that want the error placed
    // elsewhere call reset first.
    [[noreturn]] void fail(const std::string &details) const { throw SyntaxFailure{at_, details}; }

private:
    const std::string &text_;
    std::size_t at_ = 0;
};

// Because a blank counts, "first name" reads as one identifier; fieldName strips only its outer
// blanks.
bool identifierChar(unsigned char c)
{
    // letters (any non-ASCII character counts as one), digits, "_", " " and "$"
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ' '
        || c == '$' || c >= 0x80;
}

std::string stripped(const std::string &s)
{
    // Removes outer spaces and tabs only; inner ones stay.
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

// "…" with \ escaping the next character.
std::optional<std::string> quotedValue(Scanner &in)
{
    // On a missing closing quote the position goes back to the opening quote and nothing is
    // returned, so the caller can read the text another way.
    const std::size_t start = in.at();
    if (!in.take("\""))
        return std::nullopt;
    std::string value;
    while (!in.end()) {
        const char c = in.peek();
        in.reset(in.at() + 1);
        // A backslash takes the next character literally, so a\"b gives a"b; a backslash as the
        // very last character is kept and leaves the quote unterminated.
        if (c == '\\' && !in.end()) {
            value += in.peek();
            in.reset(in.at() + 1);
        } else if (c == '"') {
            return value;
        } else {
            value += c;
        }
    }
    in.reset(start);
    return std::nullopt;
}

// A field name: a quoted value, or identifiers joined by "-" (not "->"), each stripped of blanks.
std::string fieldName(Scanner &in)
{
    if (in.peek() == '"') {
        if (auto q = quotedValue(in))
            return *q;
        // An unterminated quoted name is reported at the end of the text.
        in.reset(in.text().size());
        in.fail("unexpected end of input expecting \"\\\"\"");
    }
    std::string name;
    for (;;) {
        const std::size_t start = in.at();
        while (!in.end() && identifierChar(static_cast<unsigned char>(in.peek())))
            in.reset(in.at() + 1);
        // An empty segment fails, so "a-" or a name starting with "-" is an error.
        if (in.at() == start)
            in.fail(in.unexpected() + " expecting field name (* or [a..z0..9_$])");
        // Each segment is stripped before joining: " a - b " reads as "a-b".
        name += stripped(in.text().substr(start, in.at() - start));
        // A '-' followed by '>' starts a JSON path, so the name ends before it and the caller can
        // see the "->".
        if (in.peek() == '-' && in.peek(1) != '>') {
            in.reset(in.at() + 1);
            name += '-';
            continue;
        }
        return name;
    }
}

// A field as select, order and filters name it: refused when it carries a JSON path.
std::string field(Scanner &in, const char *where)
{
    in.blanks();
    std::string name = fieldName(in);
    if (in.startsWith("->"))
        throw Refusal{notImplemented(std::string("the local back end does not read JSON paths (->, ->>) in ") + where)};
    in.blanks();
    return name;
}

const char *sqlOperator(const std::string &op)
{
    // Each entry maps a REST operator to its SQL with surrounding blanks, ready to sit between the
    // column and a placeholder; an unknown name gives nullptr.
    static const std::pair<const char *, const char *> ops[] = {
        {"eq", " = "},     {"neq", " <> "},    {"gt", " > "},   {"gte", " >= "}, {"lt", " < "},   {"lte", " <= "},
        {"like", " like "}, {"ilike", " ilike "}, {"match", " ~ "}, {"imatch", " ~* "}, {"cs", " @> "}, {"cd", " <@ "},
        {"ov", " && "},    {"sl", " << "},     {"sr", " >> "},  {"nxr", " &< "},  {"nxl", " &> "}, {"adj", " -|- "},
    };
    for (const auto &[name, sql] : ops)
        if (op == name)
            return sql;
    return nullptr;
}

bool ftsOperator(const std::string &op)
{
    return op == "fts" || op == "plfts" || op == "phfts" || op == "wfts";
}

// (a,b,"c,d"): quoted elements may hold commas and parentheses; an unquoted one ends at "," or ")".
std::vector<std::string> listValue(Scanner &in)
{
    // Blanks are skipped only around the parentheses; elements keep theirs, so in.(a, b) gives "a"
    // and " b".
    in.blanks();
    if (!in.take("("))
        in.fail(in.unexpected() + " expecting \"(\"");
    in.blanks();
    std::vector<std::string> items;
    // in.() is an empty list, not one empty element.
    if (in.take(")")) {
        in.blanks();
        return items;
    }
    for (;;) {
        const std::size_t start = in.at();
        std::optional<std::string> item = quotedValue(in);
        // A quoted element counts only when ',' or ')' follows; otherwise it is read again as
        // plain text with its quotes, so ("a"x) gives the element "a"x.
        if (item && in.peek() != ',' && in.peek() != ')') {
            in.reset(start);
            item.reset();
        }
        if (!item) {
            std::string plain;
            while (!in.end() && in.peek() != ',' && in.peek() != ')') {
                plain += in.peek();
                in.reset(in.at() + 1);
            }
            item = std::move(plain);
        }
        items.push_back(std::move(*item));
        if (in.take(","))
            continue;
        // Running out of text before ')' reports unexpected end of input.
        if (!in.take(")"))
            in.fail(in.unexpected() + " expecting \",\" or \")\"");
        in.blanks();
        return items;
    }
}

// The value of a filter inside and=/or=: a quoted value, a {…} array, or text up to "," or ")".
std::string logicValue(Scanner &in)
{
    const std::size_t start = in.at();
    if (auto q = quotedValue(in)) {
        // A quoted value must end the filter; "a"b is read again as plain text.
        if (in.peek() == ',' || in.peek() == ')' || in.end())
            return *q;
        in.reset(start);
    }
    if (in.peek() == '{') {
        // The value runs to the first brace after the opening one, and only if that is '}' is the
        // whole {…} kept with its commas: {1,2} is one value, while {1,{2}} falls to plain text
        // and stops at the first ','.
        const std::size_t close = in.text().find_first_of("{}", start + 1);
        if (close != std::string::npos && in.text()[close] == '}') {
            in.reset(close + 1);
            return in.text().substr(start, close + 1 - start);
        }
    }
    std::string value;
    while (!in.end() && in.peek() != ',' && in.peek() != ')') {
        value += in.peek();
        in.reset(in.at() + 1);
    }
    return value;
}

// [not.]operator.value into `f` (column already set). `inLogic`: the value ends as inside and=/or=.
void operatorExpression(Scanner &in, Filter &f, bool inLogic)
{
    // not. only negates; in, is and every other operator may follow it.
    if (in.take("not."))
        f.negated = true;
    if (in.take("in.")) {
        f.op = "in";
        f.list = listValue(in);
        return;
    }
    if (in.take("is.")) {
        f.op = "is";
        // The keyword is matched case-insensitively and stored lowered, so is.NULL stores null;
        // text after it is left for the caller's end check.
        for (const char *word : {"null", "unknown", "true", "false"}) {
            const std::string w = word;
            std::string seen = in.text().substr(in.at(), w.size());
            for (char &c : seen)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            if (seen == w) {
                in.reset(in.at() + w.size());
                f.value = w;
                return;
            }
        }
        in.fail(in.unexpected() + " expecting null or trilean value (unknown, true, false)");
    }
    const std::size_t start = in.at();
    std::size_t stop = start;
    // The name checked here runs to the first '.' or '(', so fts(english).x is refused as well as
    // fts.x.
    while (stop < in.text().size() && in.text()[stop] != '.' && in.text()[stop] != '(')
        ++stop;
    if (ftsOperator(in.text().substr(start, stop - start)))
        throw Refusal{notImplemented("the local back end does not serve the full-text operators (fts, plfts, phfts, wfts)")};
    // From here the operator runs to the next '.', which must exist; text without one gives the
    // end-of-input error.
    const std::size_t dot = in.text().find('.', start);
    if (dot == std::string::npos) {
        in.reset(in.text().size());
        in.fail("unexpected end of input expecting operator (eq, gt, ...)");
    }
    f.op = in.text().substr(start, dot - start);
    in.reset(dot + 1);
    // op(any) / op(all), for the operators the REST layer quantifies.
    for (const char *quantifier : {"any", "all"}) {
        const std::string suffix = std::string("(") + quantifier + ")";
        // An (any) or (all) suffix is split off only for the listed operators: eq(any) becomes eq
        // with quantifier any, while neq(any) keeps its whole name and fails as unknown.
        if (f.op.size() > suffix.size() && f.op.compare(f.op.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const std::string base = f.op.substr(0, f.op.size() - suffix.size());
            for (const char *quantified : {"eq", "gt", "gte", "lt", "lte", "like", "ilike", "match", "imatch"})
                if (base == quantified) {
                    f.op = base;
                    f.quantifier = quantifier;
                }
        }
    }
    // isdistinct has no sqlOperator entry and is written separately by filterSql; every other
    // operator kept past this check has one, which filterSql relies on.
    if (!sqlOperator(f.op) && f.op != "isdistinct")
        in.fail("unknown single value operator " + f.op);
    // Outside and=/or= the value is all the remaining text, dots included: eq.a.b gives a.b.
    f.value = inLogic ? logicValue(in) : in.rest();
    if (!inLogic)
        in.reset(in.text().size());
    // For like and ilike, * stands for the SQL wildcard %, so like.*ab* becomes %ab%.
    if (f.op == "like" || f.op == "ilike")
        std::replace(f.value.begin(), f.value.end(), '*', '%');
}

// How deeply and=/or= groups may nest: far beyond what a client writes, well within the stack
// of a worker thread and PostgreSQL's expression depth.
constexpr int kMaxLogicDepth = 64;

// A condition of and=/or=: a filter (field.operator.value) or [not.]and(…)/or(…).
Condition logicTree(Scanner &in, int depth = 0)
{
    // The check runs before anything is read, so a group nested too deep fails at the first
    // character of the condition that exceeds the limit.
    if (depth > kMaxLogicDepth)
        in.fail("the local back end reads and/or groups nested up to " + std::to_string(kMaxLogicDepth) + " deep");
    const std::size_t start = in.at();
    std::optional<SyntaxFailure> leafFailure;
    // A leaf is tried first: for or(b.eq.2,c.eq.3) the field reads "or", meets '(' instead of '.',
    // and fails, after which the same text is read as a group. A Refusal, such as for a JSON path,
    // is not caught here and ends the parse.
    try {
        Condition leaf;
        leaf.filter.column = field(in, "and/or filters");
        if (!in.take("."))
            in.fail(in.unexpected() + " expecting delimiter (.)");
        operatorExpression(in, leaf.filter, true);
        return leaf;
    } catch (const SyntaxFailure &f) {
        leafFailure = f;
    }
    in.reset(start);
    try {
        Condition group;
        // not. must directly precede and or or; blanks are allowed before '(' and around each ','.
        group.negated = in.take("not.");
        if (in.take("and"))
            group.kind = Condition::Kind::And;
        else if (in.take("or"))
            group.kind = Condition::Kind::Or;
        else
            in.fail(in.unexpected() + " expecting logic operator (and, or)");
        in.blanks();
        if (!in.take("("))
            in.fail(in.unexpected() + " expecting \"(\"");
        in.blanks();
        for (;;) {
            // Each child is read one level deeper; a group always holds at least one child,
            // because "and()" fails when its first child is read.
            group.children.push_back(logicTree(in, depth + 1));
            in.blanks();
            if (in.take(",")) {
                in.blanks();
                continue;
            }
            if (!in.take(")"))
                in.fail(in.unexpected() + " expecting \",\" or \")\"");
            in.blanks();
            return group;
        }
    } catch (const SyntaxFailure &f) {
        // The error that got furthest, as the parser reports it.
        throw leafFailure && leafFailure->at > f.at ? *leafFailure : f;
    }
}

// Parses all of `text` with `parse`, or throws the REST layer's error for `what`.
template <typename Parse>
auto parseWhole(const std::string &what, const std::string &text, Parse parse, int columnShift = 0)
{
    Scanner in(text);
    try {
        // The parser must consume all of text; leftover characters are quoted with single quotes
        // in the report.
        auto result = parse(in);
        if (!in.end())
            in.fail(in.unexpected(false) + " expecting \",\" or end of input");
        return result;
    } catch (const SyntaxFailure &f) {
        // Every syntax failure becomes a PGRST100 Refusal naming `what` and the failure's column.
        throw Refusal{syntaxError(what, text, f, columnShift)};
    }
}

// select=: plain columns and "*"; embedding, spreads, aliases, casts and JSON paths are refused.
std::vector<std::string> selectList(Scanner &in)
{
    std::vector<std::string> items;
    for (;;) {
        in.blanks();
        // ".." is checked before fieldName, which would fail on the '.' with a syntax error
        // instead.
        if (in.startsWith(".."))
            throw Refusal{notImplemented("the local back end does not embed related tables (spread ..)")};
        if (in.take("*")) {
            items.emplace_back("*");
        } else {
            const std::string name = fieldName(in);
            if (in.startsWith("->"))
                throw Refusal{notImplemented("the local back end does not read JSON paths (->, ->>) in select")};
            // A single ':' marks an alias and "::" a cast; the second character tells them apart.
            if (in.peek() == ':' && in.peek(1) != ':')
                throw Refusal{notImplemented("the local back end does not rename columns (alias:column) in select")};
            if (in.startsWith("::"))
                throw Refusal{notImplemented("the local back end does not cast columns (column::type) in select")};
            // '(' or '!' after a name means an embedding, refused with that name in the details.
            if (in.peek() == '(' || in.peek() == '!')
                throw Refusal{notImplemented("the local back end does not embed related tables ('" + name
                                             + "' in select): select the table's own columns")};
            items.push_back(name);
        }
        in.blanks();
        if (in.take(","))
            continue;
        if (!in.end())
            in.fail(in.unexpected(false) + R"x( expecting letter, digit, "-", "!", "(", "->>", "->", "::", ")", "," or end of input)x");
        return items;
    }
}

// order=col[.asc|.desc][.nullsfirst|.nullslast],…
std::vector<OrderTerm> orderList(Scanner &in)
{
    std::vector<OrderTerm> terms;
    // The parser's report for a word after "." that is none of `words`: the first character at
    // which the first of them stops matching.
    const auto wrongWord = [&](std::initializer_list<std::string_view> words, const char *expecting) {
        // Counts how many characters match the first listed word and names the character where
        // they stop, while the failure itself keeps the offset of the word's start: for col.as the
        // report is unexpected end of input.
        const std::string_view first = *words.begin();
        std::size_t k = 0;
        while (k < first.size() && in.peek(k) == first[k])
            ++k;
        Scanner at(in.text());
        at.reset(in.at() + k);
        in.fail(at.unexpected() + " expecting " + expecting);
    };
    for (;;) {
        in.blanks();
        OrderTerm term;
        term.column = field(in, "order");
        if (in.peek() == '(')
            throw Refusal{notImplemented("the local back end does not order by embedded tables")};
        bool direction = false, nulls = false;
        while (in.peek() == '.') {
            const std::size_t dot = in.at();
            in.reset(dot + 1);
            // A direction may come only first and only once, and a nulls option once after it or
            // alone: col.desc.nullslast reads, col.nullslast.desc does not.
            if (!direction && !nulls && (in.take("asc") || in.take("desc"))) {
                // take() has already succeeded, so comparing the text after the dot with desc
                // tells which word was taken.
                term.descending = in.text().compare(dot + 1, 4, "desc") == 0;
                direction = true;
            } else if (!nulls && (in.take("nullsfirst") || in.take("nullslast"))) {
                term.nulls = in.text().compare(dot + 1, 10, "nullsfirst") == 0 ? OrderTerm::Nulls::First : OrderTerm::Nulls::Last;
                nulls = true;
            } else if (!direction && !nulls) {
                wrongWord({"asc", "desc", "nullsfirst", "nullslast"}, R"("asc", "desc", "nullsfirst" or "nullslast")");
            } else if (!nulls) {
                wrongWord({"nullsfirst", "nullslast"}, R"("nullsfirst" or "nullslast")");
            } else {
                // After the nulls option a further '.' is given back, so the end check below
                // reports it.
                in.reset(dot);
                break;
            }
        }
        in.blanks();
        terms.push_back(std::move(term));
        if (in.take(","))
            continue;
        // The expected-list in the error depends on how much of the term has been read.
        if (!in.end()) {
            if (nulls)
                in.fail(in.unexpected(false) + R"( expecting "," or end of input)");
            if (direction)
                in.fail(in.unexpected(false) + R"( expecting delimiter (.), "," or end of input)");
            in.fail(in.unexpected(false) + R"( expecting letter, digit, "-", "->>", "->", delimiter (.), "," or end of input)");
        }
        return terms;
    }
}

// columns= and on_conflict=: field names joined by ",".
std::vector<std::string> nameList(Scanner &in)
{
    std::vector<std::string> names;
    for (;;) {
        in.blanks();
        std::string name = fieldName(in);
        in.blanks();
        // Repeated names keep only their first place: a,b,a gives a,b.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
        // The list stops at the first name not followed by ','; parseWhole reports anything left
        // over.
        if (!in.take(","))
            return names;
    }
}

// The column of a filter key: one field name. A dotted key names an embedded table, which a
// request without embedding does not have.
std::string filterKey(const std::string &key)
{
    // A key such as author.name reads author as the field and then meets '.', giving PGRST108 for
    // author; a JSON path in the key is refused by field().
    return parseWhole("tree path", key, [](Scanner &in) {
        std::string name = field(in, "filters");
        if (in.peek() == '.') {
            throw Refusal{RestError{400, "PGRST108", "'" + name + "' is not an embedded resource in this request", std::nullopt,
                                    "Verify that '" + name + "' is included in the 'select' query parameter."}};
        }
        return name;
    });
}

void checkColumns(const Condition &c, const TableInfo &table)
{
    // Every leaf of an and/or tree must name a table column; the first unknown one ends the
    // request.
    if (c.kind == Condition::Kind::Filter) {
        if (!table.hasColumn(c.filter.column))
            throw Refusal{unknownColumn(table, c.filter.column)};
        return;
    }
    for (const Condition &child : c.children)
        checkColumns(child, table);
}

std::string filterSql(const Filter &f, const std::string &qualifier, int &n, std::vector<std::optional<std::string>> &params)
{
    // n is the next placeholder number and advances once for each value appended to params,
    // keeping $n and params in step; is appends nothing.
    std::string term = qualifier + db::quoteIdent(f.column);
    if (f.op == "is") {
        // The operand is one of four keywords, never request text.
        term += f.value == "null" ? " is null" : f.value == "true" ? " is true" : f.value == "false" ? " is false" : " is unknown";
    } else if (f.op == "in") {
        // One array parameter whatever the length; PostgreSQL reads it as an array of the
        // column's type. Every element is quoted, so none is read as NULL or as a nested array.
        std::string array = "{";
        for (const std::string &item : f.list) {
            // Example: the elements a and x"y give the array text {"a","x\"y"}; an empty list
            // gives {}.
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
    } else if (f.op == "isdistinct") {
        term += " is distinct from $" + std::to_string(n++);
        params.emplace_back(f.value);
    } else {
        // A quantified value is a {…} list that PostgreSQL reads as an array of the operand's type.
        term += sqlOperator(f.op);
        // With a quantifier the placeholder is wrapped: eq with any at n = 3 gives " = any($3)".
        term += f.quantifier.empty() ? "$" + std::to_string(n++) : f.quantifier + "($" + std::to_string(n++) + ")";
        params.emplace_back(f.value);
    }
    // not wraps the whole comparison, so not.in gives not (… = any($1)).
    return f.negated ? "not (" + term + ")" : term;
}

std::string conditionSql(const Condition &c, const std::string &qualifier, int &n, std::vector<std::optional<std::string>> &params)
{
    if (c.kind == Condition::Kind::Filter)
        return filterSql(c.filter, qualifier, n, params);
    std::string sql;
    for (const Condition &child : c.children) {
        if (!sql.empty())
            sql += c.kind == Condition::Kind::And ? " and " : " or ";
        sql += conditionSql(child, qualifier, n, params);
    }
    // Every group is parenthesised, so an or inside an and keeps its meaning; placeholders are
    // numbered left to right, depth first.
    return (c.negated ? "not (" : "(") + sql + ")";
}

// A value written as the REST layer writes its canonical query: letters, digits and "-_.~" as
// they are, every other byte as %XX.
std::string urlEncoded(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Only unreserved characters pass; every other byte, including each byte of a UTF-8
        // character, becomes %XX, so "a b" gives a%20b.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'
            || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Percent-decoding as the REST layer's query parser does it: "+" is a blank, %XX a byte, and
// nothing else is an escape ("%u0041" and a "%" without two hex digits stay as written).
std::string urlDecoded(std::string_view text)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "+" becomes a blank and is never combined with an escape, so only %2B yields a plus:
        // a+b%2B decodes to "a b+".
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

QueryTerms parseQueryString(const std::string &target)
{
    // Read from the raw target: the library's own parameter map keeps only what follows the
    // last "=" of a term. A "+" is a blank, as the REST service's query parser reads it (it
    // replaces plus before percent-decoding); a literal plus arrives as %2B.
    QueryTerms terms;
    // A target without '?' has no terms.
    const auto mark = target.find('?');
    if (mark == std::string::npos)
        return terms;
    const std::string query = target.substr(mark + 1);
    std::size_t start = 0;
    // The <= test reads the part after the last '&'; empty parts, as in a=1&&b=2, are skipped.
    while (start <= query.size()) {
        const std::size_t amp = std::min(query.find('&', start), query.size());
        const std::string term = query.substr(start, amp - start);
        if (!term.empty()) {
            // The term splits at its first raw '=', before decoding, so a value may contain '='
            // (a=eq.x=y gives eq.x=y) and an encoded %3D in a name stays in the name; a term
            // without '=' gets an empty value.
            const auto eq = term.find('=');
            terms.emplace(urlDecoded(term.substr(0, eq)), eq == std::string::npos ? std::string() : urlDecoded(term.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return terms;
}

std::string canonicalQuery(const QueryTerms &terms)
{
    // Sorted by name; the values of one name joined by commas.
    std::string out;
    // equal_range visits each name once and the iterator jumps past all its values: terms a=1, a=2
    // and b=x give a=1,2&b=x, names in the container's order.
    for (auto it = terms.begin(); it != terms.end();) {
        const auto range = terms.equal_range(it->first);
        if (!out.empty())
            out += '&';
        out += urlEncoded(it->first) + '=';
        bool first = true;
        for (auto v = range.first; v != range.second; ++v) {
            out += (first ? "" : ",") + urlEncoded(v->second);
            first = false;
        }
        it = range.second;
    }
    return out;
}

RestError unknownColumn(const TableInfo &table, const std::string &column)
{
    return RestError{400, "42703", "column " + table.name + "." + column + " does not exist", std::nullopt, std::nullopt};
}

std::variant<RestQuery, RestError> parseRestQuery(const QueryTerms &terms, const TableInfo &table)
{
    RestQuery q;
    bool selected = false, ordered = false;
    // Names from columns= that the table lacks give PGRST204; names from on_conflict= give 42703
    // through unknownColumn.
    const auto checked = [&](std::vector<std::string> names, bool insertNames) {
        for (const std::string &n : names)
            if (!table.hasColumn(n)) {
                if (insertNames)
                    throw Refusal{RestError{400, "PGRST204", "Could not find the '" + n + "' column of '" + table.name
                                                                 + "' in the schema cache",
                                            std::nullopt, std::nullopt}};
                throw Refusal{unknownColumn(table, n)};
            }
        return names;
    };
    try {
        for (const auto &[key, value] : terms) {
            // base is the part after the last '.', and keys starting with not. do not count as
            // dotted, so posts.order=id is refused with PGRST108 for posts while not.and reaches
            // the and/or branch.
            const std::string base = key.substr(key.rfind('.') == std::string::npos ? 0 : key.rfind('.') + 1);
            const bool dotted = key.find('.') != std::string::npos && key.rfind("not.", 0) != 0;
            if (dotted && (base == "order" || base == "limit" || base == "offset" || base == "and" || base == "or")) {
                const std::string embedded = key.substr(0, key.find('.'));
                throw Refusal{RestError{400, "PGRST108", "'" + embedded + "' is not an embedded resource in this request",
                                        std::nullopt, "Verify that '" + embedded + "' is included in the 'select' query parameter."}};
            }
            if (key == "select") {
                if (selected)
                    continue; // the first select= wins
                selected = true;
                // "*" adds every table column where it stands, so select=id,* lists id twice; any
                // other name must be a table column.
                for (const std::string &item : parseWhole("select parameter", value, selectList)) {
                    if (item == "*")
                        q.columns.insert(q.columns.end(), table.columns.begin(), table.columns.end());
                    else if (!table.hasColumn(item))
                        throw Refusal{unknownColumn(table, item)};
                    else
                        q.columns.push_back(item);
                }
            } else if (key == "limit") {
                // limit=0 is accepted and later gives an empty window; a negative or non-numeric
                // limit is a PGRST100 error at column 1.
                q.limit = whole(value);
                if (!q.limit)
                    throw Refusal{RestError{400, "PGRST100", "\"failed to parse limit parameter (" + value + ")\" (line 1, column 1)",
                                            std::string("expecting a whole number"), std::nullopt}};
            } else if (key == "offset") {
                const auto n = whole(value);
                if (!n)
                    throw Refusal{RestError{400, "PGRST100", "\"failed to parse offset parameter (" + value + ")\" (line 1, column 1)",
                                            std::string("expecting a whole number"), std::nullopt}};
                q.offset = *n;
            } else if (key == "order") {
                if (ordered)
                    continue; // the first order= wins
                ordered = true;
                // Order columns are checked only after the whole value parses, so a syntax error
                // is reported before an unknown column.
                q.order = parseWhole("order", value, orderList);
                for (const OrderTerm &t : q.order)
                    if (!table.hasColumn(t.column))
                        throw Refusal{unknownColumn(table, t.column)};
            } else if (key == "columns") {
                q.insertColumns = checked(parseWhole("columns parameter", value, nameList), true);
            } else if (key == "on_conflict") {
                q.onConflict = checked(parseWhole("on_conflict parameter", value, nameList), false);
            } else if (key == "and" || key == "or" || key == "not.and" || key == "not.or") {
                // Read as the parser reads it: the operator and the value as one text,
                // "or(a.eq.1,b.eq.2)", whose columns count from the operator's first letter.
                const std::string text = key + value;
                Scanner in(text);
                Condition c;
                try {
                    c = logicTree(in);
                    // Unlike parseWhole, leftover text here is reported as expecting only end of
                    // input.
                    if (!in.end())
                        in.fail(in.unexpected(false) + " expecting end of input");
                } catch (const SyntaxFailure &f) {
                    // syntaxError supplies the details, and its message is replaced because the
                    // quoted text is only the value while the column is measured in key plus
                    // value.
                    RestError e = syntaxError("logic tree", value, SyntaxFailure{0, f.details});
                    e.message = "\"failed to parse logic tree (" + value + ")\" (line 1, column " + std::to_string(columnOf(text, f.at)) + ")";
                    throw Refusal{e};
                }
                checkColumns(c, table);
                q.logic.push_back(std::move(c));
            } else {
                // A filter: column=[not.]operator.value
                Filter f;
                // The key is parsed before the value and the column checked after both, so a
                // malformed key comes first and an unknown column last.
                f.column = filterKey(key);
                parseWhole("filter", value, [&f](Scanner &in) {
                    operatorExpression(in, f, false);
                    return 0;
                });
                if (!table.hasColumn(f.column))
                    throw Refusal{unknownColumn(table, f.column)};
                q.filters.push_back(std::move(f));
            }
        }
    } catch (const Refusal &r) {
        // Each Refusal thrown while reading the terms, including those from the nested parsers,
        // ends here as the returned error; the parses above convert their SyntaxFailures into
        // Refusals first.
        return r.error;
    }
    // Without select= every table column is returned, in table order.
    if (!selected)
        q.columns = table.columns;
    return q;
}

std::string whereClause(const RestQuery &query, const std::string &qualifier, int firstParam,
                        std::vector<std::optional<std::string>> &params)
{
    std::string sql;
    // Placeholders start at firstParam so the caller can bind its own values first; filters come
    // before and=/or= trees and all are joined with and, so a=eq.5 and or=(b.eq.1,c.eq.2) from 1
    // give where a = $1 and (b = $2 or c = $3), each column written by db::quoteIdent after the
    // qualifier.
    int n = firstParam;
    for (const Filter &f : query.filters)
        sql += (sql.empty() ? " where " : " and ") + filterSql(f, qualifier, n, params);
    for (const Condition &c : query.logic)
        sql += (sql.empty() ? " where " : " and ") + conditionSql(c, qualifier, n, params);
    return sql;
}

} // namespace devbackend

namespace devbackend {

std::string columnList(const std::vector<std::string> &columns)
{
    // Quoted column names joined by ", "; no columns give an empty string.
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
    // Any limit, even limit=0, or a non-zero offset refuses a write.
    if (!query.limit && query.offset == 0)
        return std::nullopt;
    return RestError{400, "PGRST127", "Feature not implemented",
                     std::string("the local back end does not limit writes (limit, offset): filter the rows instead"), std::nullopt};
}

std::string orderClause(const std::vector<OrderTerm> &order, const std::string &qualifier)
{
    std::string sql;
    for (const OrderTerm &t : order) {
        sql += sql.empty() ? " order by " : ", ";
        // asc is always written, and a nulls placement only when the request named one.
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
        // first > last is refused with 416 instead of giving an empty window.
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
    // An upper bound below the first row gives 0 rows, never a negative count.
    return RowWindow{lower, std::max<long long>(0, *upper - lower + 1)};
}

} // namespace devbackend
