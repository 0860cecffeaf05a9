/*
 * Parses JSON text with simdjson's DOM parser and offers read-only views of the result, including
 * numbers that neither a 64-bit integer nor a double can hold. JsonDocument::parse first tries the
 * text as given. On a number error it rewrites each such number as a quoted string, parses again,
 * and records the addresses of those strings in a sorted table. Every JsonValue taken from the
 * document carries a pointer to that table, so isNumber, text, kindName and the writers can tell a
 * wide number from a real string by its address. Views and the table both point into the parser's
 * memory, so they are usable only until the next parse or clear.
 */
#include "json.h"

#include "text.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>

using simdjson::dom::element_type;

bool JsonValue::isNumber() const
{
    // A wide number is stored as a STRING element, so the element type alone would call it a
    // string; the last test reclaims it as a number.
    return is(element_type::INT64) || is(element_type::UINT64) || is(element_type::DOUBLE) || isWideNumber();
}

bool JsonValue::isWideNumber() const
{
    // Without a table, or with an empty one, no string can be a wide number, so the lookup is
    // skipped.
    if (!wide_ || wide_->empty() || !is(element_type::STRING))
        return false;
    // Membership is by address, not by text: this element's string data pointer is searched in the
    // sorted table, so a real string with the same digits as a wide number is still a string.
    const char *at = element_.get_string().value_unsafe().data();
    return std::binary_search(wide_->begin(), wide_->end(), at);
}

JsonValue JsonValue::member(std::string_view name) const
{
    if (!isObject())
        return {};
    simdjson::dom::element found;
    // at_key matches the name exactly (no JSON-pointer syntax, no case folding).
    if (element_.get_object().at_key(name).get(found) != simdjson::SUCCESS)
        return {};
    // The found member keeps this view's wide-number table, so its own lookups still work.
    return view(found);
}

JsonValue JsonValue::find(const QString &path) const
{
    JsonValue current = *this;
    // Each dotted part steps one object deeper, and the first missing member or non-object ends
    // the walk with an empty view. For "a.b" over {"a":{"b":1}} the result is the view of 1; over
    // {"a":2} it is empty.
    for (const auto &part : path.split(u'.')) {
        current = current.member(part);
        if (current.isEmpty())
            return {};
    }
    return current;
}

qsizetype JsonValue::size() const
{
    // Objects count members and arrays count elements; strings, numbers, booleans, null and an
    // empty view give 0.
    if (isArray())
        return qsizetype(element_.get_array().value_unsafe().size());
    if (isObject())
        return qsizetype(element_.get_object().value_unsafe().size());
    return 0;
}

JsonValue JsonValue::at(qsizetype index) const
{
    // A negative index is refused before the conversion to size_t, which would otherwise turn it
    // into a huge index.
    if (!isArray() || index < 0)
        return {};
    simdjson::dom::element found;
    // An index at or past the end fails in the parser and gives an empty view.
    if (element_.get_array().at(size_t(index)).get(found) != simdjson::SUCCESS)
        return {};
    return view(found);
}

namespace {
// Plain decimal text with the locale's decimal separator.
QString localeDecimal(const std::string &plain)
{
    QString text = QString::fromStdString(plain);
    // Only the first '.' is replaced. With a comma-decimal locale, "2.5" becomes "2,5"; text
    // without a point comes back unchanged.
    const qsizetype point = text.indexOf(u'.');
    if (point >= 0)
        text.replace(point, 1, QLocale().decimalPoint());
    return text;
}
} // namespace

namespace json {
QString numberText(double value)
{
    // Finite whole values below 1e15 in magnitude print as integers, so 3.0 gives "3" and -42.0
    // gives "-42". Everything else goes through plainDecimal with 15 significant digits and the
    // locale's separator.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return localeDecimal(text::plainDecimal(value, 15));
}
} // namespace json

QString JsonValue::text() const
{
    if (!present_)
        return {};
    switch (element_.type()) {
    case element_type::STRING: {
        std::string_view s = element_.get_string().value_unsafe();
        // A wide number is shown from the digits it was written with, since no numeric type holds
        // it.
        if (isWideNumber())
            return localeDecimal(text::plainDecimal(s));
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case element_type::INT64:
        return QString::number(element_.get_int64().value_unsafe());
    case element_type::UINT64:
        return QString::number(element_.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        // Doubles go through the same numberText that outside callers use, so both write numbers
        // alike.
        return json::numberText(element_.get_double().value_unsafe());
    case element_type::BOOL:
        return element_.get_bool().value_unsafe() ? QStringLiteral("true") : QStringLiteral("false");
    case element_type::NULL_VALUE:
        return QStringLiteral("null");
    case element_type::OBJECT:
    case element_type::ARRAY:
        return {};
    }
    return {};
}

namespace {
void writeMasked(QString &out, simdjson::dom::element e, const QStringList &masked, const WideNumbers *wide);
}

QString JsonValue::toJson() const
{
    if (!present_)
        return {};
    // minify would write a wide number as the quoted string it is stored as. The masking writer,
    // given no names to mask, instead puts its digits back bare, so the output keeps it as a
    // number.
    if (wide_ && !wide_->empty()) {
        QString out;
        writeMasked(out, element_, {}, wide_);
        return out;
    }
    std::string s = simdjson::minify(element_);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

namespace {
void writeMasked(QString &out, simdjson::dom::element e, const QStringList &masked, const WideNumbers *wide)
{
    // A wide number is copied out without quotes, which restores the original token in place of
    // the string it was parsed as.
    if (JsonValue(e, wide).isNumber() && e.type() == element_type::STRING) {
        out += QString::fromUtf8(e.get_string().value_unsafe().data(),
                                 qsizetype(e.get_string().value_unsafe().size())); // as it was written
        return;
    }
    switch (e.type()) {
    case element_type::OBJECT: {
        out += u'{';
        bool first = true;
        const simdjson::dom::object object = e.get_object().value_unsafe();
        for (auto [key, value] : object) {
            if (!first)
                out += u',';
            first = false;
            const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
            out += text::jsonQuoted(name);
            out += u':';
            // Masking applies only when the member's value is a real string. A masked name holding
            // an object, array or number is written normally, and nested objects are still
            // searched for masked names.
            if (JsonValue(value, wide).isString() && masked.contains(name)) {
                const std::string_view s = value.get_string().value_unsafe();
                // The asterisk count is the UTF-16 length of the text, so "secret" becomes
                // "******".
                out += u'"' + QString(QString::fromUtf8(s.data(), qsizetype(s.size())).size(), u'*') + u'"';
            } else {
                writeMasked(out, value, masked, wide);
            }
        }
        out += u'}';
        break;
    }
    case element_type::ARRAY: {
        out += u'[';
        bool first = true;
        const simdjson::dom::array array = e.get_array().value_unsafe();
        for (auto value : array) {
            if (!first)
                out += u',';
            first = false;
            writeMasked(out, value, masked, wide);
        }
        out += u']';
        break;
    }
    case element_type::STRING: {
        const std::string_view s = e.get_string().value_unsafe();
        // The string is re-escaped from its decoded characters, not copied from the input.
        out += text::jsonQuoted(QString::fromUtf8(s.data(), qsizetype(s.size())));
        break;
    }
    // Numbers, booleans and null hold no names or strings to mask, so simdjson's own minified form
    // is used.
    default: {
        const std::string s = simdjson::minify(e);
        out += QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    }
}
} // namespace

QString JsonValue::toJsonMasked(const QStringList &maskedMembers) const
{
    QString out;
    // An empty view gives empty text, not "null".
    if (present_)
        writeMasked(out, element_, maskedMembers, wide_);
    return out;
}

QString JsonValue::kindName() const
{
    if (!present_)
        return QStringLiteral("nothing");
    switch (element_.type()) {
    case element_type::OBJECT: return QStringLiteral("object");
    case element_type::ARRAY: return QStringLiteral("array");
    // Wide numbers report "number", matching isNumber, though they are stored as strings.
    case element_type::STRING: return isWideNumber() ? QStringLiteral("number") : QStringLiteral("string");
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return QStringLiteral("number");
    case element_type::BOOL: return QStringLiteral("boolean");
    case element_type::NULL_VALUE: return QStringLiteral("null");
    }
    return {};
}

namespace {
bool isBlankByte(char c)
{
    // Every byte up to and including space counts as blank, which covers JSON's whitespace and
    // also other control bytes.
    return static_cast<unsigned char>(c) <= ' ';
}

// Whether a valid JSON number is one that the parser refuses: a whole number beyond 64 bits, or
// a number beyond a double's range (one below its smallest value is 0 and is taken).
bool isWide(std::string_view token)
{
    // A token with no '.', 'e' or 'E' is wide only when it fails int64 and, if it is not negative,
    // also fails uint64. So 18446744073709551615 fits uint64 and is not wide, while
    // 18446744073709551616 is wide. -9223372036854775809 is wide because a negative token gets no
    // uint64 attempt.
    if (token.find_first_of(".eE") == std::string_view::npos && !text::plainDecimal(token).empty()) {
        const char *end = token.data() + token.size();
        int64_t i = 0;
        uint64_t u = 0;
        return std::from_chars(token.data(), end, i).ec != std::errc()
            && (token.front() == '-' || std::from_chars(token.data(), end, u).ec != std::errc());
    }
    // Tokens with a fraction or exponent are wide only when doubleFit puts them beyond a double's
    // range.
    return text::doubleFit(token) == text::DoubleFit::Beyond;
}
} // namespace

// The text with every wide number written as a string; valueIsWide gets, for each string value
// (not member names) in text order, whether it was such a number. False when there is none.
bool JsonDocument::quoteWideNumbers(QByteArrayView text, std::string &out, std::vector<bool> &valueIsWide)
{
    const char *p = text.data();
    const char *end = p + text.size();
    bool any = false;
    out.reserve(size_t(text.size()) + 64);
    // A single pass copies the text. Strings pass through whole, so digits inside them are never
    // taken as numbers.
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            const char *q = p + 1;
            while (q < end && *q != '"')
                q += *q == '\\' ? 2 : 1;
            // A string without its closing quote is copied up to the end of the text, never past
            // it.
            q = std::min(q + 1, end);
            out.append(p, size_t(q - p));
            const char *after = q;
            while (after < end && isBlankByte(*after))
                ++after;
            // A string followed, after blanks, by ':' is a member name and gets no flag. Every
            // other string is a value and gets false here, which keeps valueIsWide aligned with
            // the value strings that collectWide visits.
            if (after >= end || *after != ':')
                valueIsWide.push_back(false);
            p = q;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const char *q = p;
            // The token takes every byte that can appear in a JSON number; whether it is
            // well-formed is left to isWide and the parser.
            while (q < end && (std::isdigit(static_cast<unsigned char>(*q)) || *q == '-' || *q == '+' || *q == '.'
                               || *q == 'e' || *q == 'E'))
                ++q;
            const std::string_view token(p, size_t(q - p));
            if (isWide(token)) {
                // The wide token is wrapped in quotes so the second parse reads it as a string,
                // and its flag is true.
                out += '"';
                out.append(token);
                out += '"';
                valueIsWide.push_back(true);
                any = true;
            } else {
                out.append(token);
            }
            p = q;
        } else {
            out += c;
            ++p;
        }
    }
    // False tells parse that the number error had some other cause, so no second parse is tried.
    return any;
}

void JsonDocument::collectWide(simdjson::dom::element e, const std::vector<bool> &valueIsWide, size_t &next,
                               WideNumbers &wide)
{
    switch (e.type()) {
    case element_type::OBJECT: {
        const simdjson::dom::object object = e.get_object().value_unsafe();
        // Member values and array elements are visited in document order, the same order in which
        // quoteWideNumbers met value strings, so next indexes the flag of the string being
        // visited.
        for (auto [key, value] : object)
            collectWide(value, valueIsWide, next, wide);
        break;
    }
    case element_type::ARRAY: {
        const simdjson::dom::array array = e.get_array().value_unsafe();
        for (auto value : array)
            collectWide(value, valueIsWide, next, wide);
        break;
    }
    case element_type::STRING:
        if (next < valueIsWide.size() && valueIsWide[next])
            wide.push_back(e.get_string().value_unsafe().data());
        // next advances for every string, wide or not, to stay in step with the flags.
        ++next;
        break;
    default:
        break;
    }
}

JsonDocument::JsonDocument() = default;
JsonDocument::~JsonDocument() = default;

bool JsonDocument::parse(QByteArrayView utf8)
{
    // clear drops the previous parser, so views from an earlier parse must not be used from here
    // on.
    clear();
    if (!parser_)
        parser_ = std::make_unique<simdjson::dom::parser>();
    // The parser needs padding after the text; a padded copy is the one allocation per parse.
    simdjson::padded_string padded(utf8.data(), size_t(utf8.size()));
    auto error = parser_->parse(padded).get(root_);
    if (error == simdjson::NUMBER_ERROR) {
        // The parser takes no number beyond 64 bits or a double's range: such numbers are read
        // as texts, and remembered as numbers.
        std::vector<bool> valueIsWide;
        std::string quoted;
        // When no token qualifies as wide, the number error stands and is reported below.
        if (quoteWideNumbers(utf8, quoted, valueIsWide)) {
            padded = simdjson::padded_string(quoted);
            error = parser_->parse(padded).get(root_);
            if (error == simdjson::SUCCESS) {
                size_t next = 0;
                collectWide(root_, valueIsWide, next, wide_);
                // Sorting by address lets isWideNumber use binary search.
                std::sort(wide_.begin(), wide_.end());
            }
        }
    }
    // A failure of either parse leaves valid_ false, as clear set it, and keeps the parser's
    // message for errorText.
    if (error != simdjson::SUCCESS) {
        error_ = QString::fromUtf8(simdjson::error_message(error));
        return false;
    }
    valid_ = true;
    return true;
}

void JsonDocument::clear()
{
    // Dropping the parser releases the previous document's memory as well.
    parser_.reset();
    valid_ = false;
    root_ = {};
    wide_.clear();
    error_.clear();
}
