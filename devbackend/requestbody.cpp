/*
 * Turns the raw parts of a request into plain values: JSON bodies through simdjson, an address and
 * a password length checked by hand, and the Prefer header values split into a Preferences record.
 * parseBody fills a Body that the member readers then query by name, so it must run first and the
 * Body must outlive those reads. parsePreferences keeps the first value of each known preference
 * and lists unknown ones. preferenceApplied later writes back, in a fixed order, only the kinds a
 * request asks for.
 */
#include "requestbody.h"

#include <algorithm>
#include <charconv>

namespace devbackend {

void parseBody(const std::string &text, Body &body)
{
    // The parser inside the Body owns the parsed document, so `object` is only usable while that
    // Body lives; on failure `error` gets simdjson's message.
    const auto e = body.parser.parse(text).get(body.object);
    if (e != simdjson::SUCCESS)
        body.error = simdjson::error_message(e);
}

std::optional<std::string> stringMember(Body &body, const char *name, bool &ok)
{
    simdjson::dom::element e;
    // Absent and null both give nullopt without touching `ok`; `ok` is only ever set to false
    // here, so callers start it at true.
    if (body.object[name].get(e) != simdjson::SUCCESS || e.is_null())
        return std::nullopt;
    std::string_view s;
    if (e.get(s) != simdjson::SUCCESS) {
        ok = false;
        return std::nullopt;
    }
    return std::string(s);
}

std::string metadataMember(Body &body, bool &nul)
{
    simdjson::dom::element data;
    nul = false;
    // A "data" that is an array, string or number is treated like none: "{}" with `nul` false.
    if (body.object["data"].get(data) == simdjson::SUCCESS && data.is_object()) {
        nul = holdsNul(data);
        return simdjson::minify(data);
    }
    return "{}";
}

bool holdsNul(simdjson::dom::element value)
{
    std::string_view text;
    simdjson::dom::array array;
    simdjson::dom::object object;
    // Numbers, booleans and null fall through every branch and hold no U+0000.
    if (value.get(text) == simdjson::SUCCESS)
        return text.find('\0') != std::string_view::npos;
    if (value.get(array) == simdjson::SUCCESS) {
        for (const auto item : array)
            if (holdsNul(item))
                return true;
    } else if (value.get(object) == simdjson::SUCCESS) {
        for (const auto field : object)
            if (field.key.find('\0') != std::string_view::npos || holdsNul(field.value))
                return true;
    }
    return false;
}

bool validEmailFormat(const std::string &email)
{
    const auto at = email.find('@');
    // The first '@' splits the address, so a second '@' lands in the domain and fails the label
    // check.
    if (at == std::string::npos || at == 0 || email.size() > 255)
        return false;
    const auto letterOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    for (std::size_t i = 0; i < at; ++i) {
        static constexpr std::string_view others = ".!#$%&'*+/=?^_`{|}~-";
        if (!letterOrDigit(email[i]) && others.find(email[i]) == std::string_view::npos)
            return false;
    }
    // Labels of 1 to 63 letters, digits and hyphens, not beginning or ending with a hyphen; at
    // least two of them.
    std::size_t labels = 0, start = at + 1;
    while (start <= email.size()) {
        const std::size_t dot = std::min(email.find('.', start), email.size());
        const std::string_view label(email.data() + start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label)
            if (!letterOrDigit(c) && c != '-')
                return false;
        ++labels;
        start = dot + 1;
    }
    return labels >= 2;
}

std::size_t utf8Characters(std::string_view text)
{
    std::size_t characters = 0;
    for (const char c : text)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return characters;
}

std::variant<std::vector<std::string>, RestError> patchColumns(const std::string &body, const TableInfo &table)
{
    std::vector<std::string> columns;
    simdjson::dom::parser parser;
    simdjson::dom::object object;
    // A body that is valid JSON but not an object, such as an array, is also refused here.
    if (parser.parse(body).get(object) != simdjson::SUCCESS)
        return RestError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
    for (const auto field : object) {
        const std::string key(field.key);
        if (!table.hasColumn(key))
            return RestError{400, "PGRST204", "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache",
                             std::nullopt, std::nullopt};
        // A repeated key keeps the place of its first appearance.
        if (std::find(columns.begin(), columns.end(), key) == columns.end())
            columns.push_back(key);
    }
    return columns;
}

Preferences parsePreferences(const std::vector<std::string> &headerValues, bool allowTxOverride,
                             const std::function<bool(std::string_view)> &knownTimezone)
{
    Preferences p;
    const auto first = [](std::optional<std::string> &slot, const std::string &item) {
        if (!slot)
            slot = item;
    };
    for (const std::string &header : headerValues) {
        std::size_t start = 0;
        // Using <= examines the empty item after a trailing comma; empty items, as in "a,,b", are
        // dropped below rather than marked invalid.
        while (start <= header.size()) {
            const std::size_t comma = std::min(header.find(',', start), header.size());
            std::string item = header.substr(start, comma - start);
            // An all-blank item becomes empty here, and the next erase then removes nothing.
            item.erase(0, item.find_first_not_of(" \t"));
            item.erase(item.find_last_not_of(" \t") + 1);
            start = comma + 1;
            if (item == "resolution=merge-duplicates" || item == "resolution=ignore-duplicates")
                first(p.resolution, item);
            else if (item == "return=representation" || item == "return=minimal" || item == "return=headers-only")
                first(p.returning, item);
            else if (item == "params=single-object")
                first(p.params, item);
            else if (item == "count=exact" || item == "count=planned" || item == "count=estimated")
                first(p.count, item);
            else if (item == "tx=commit" || item == "tx=rollback") {
                // Known either way; honoured only where the server allows the override.
                if (allowTxOverride)
                    first(p.tx, item);
            } else if (item == "missing=default" || item == "missing=null")
                first(p.missing, item);
            else if (item == "handling=strict" || item == "handling=lenient")
                first(p.handling, item);
            else if (item.rfind("timezone=", 0) == 0 && knownTimezone && knownTimezone(std::string_view(item).substr(9)))
                first(p.timezone, item);
            else if (item.rfind("max-affected=", 0) == 0) {
                // Known whatever follows; a number only is kept.
                long long n = 0;
                // "max-affected=10x" stops short of the end and "max-affected=" has no digits, so
                // neither sets a limit, and neither is listed as invalid.
                const std::string digits = item.substr(13);
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
                if (!p.maxAffected && ec == std::errc() && end == digits.data() + digits.size() && !digits.empty())
                    p.maxAffected = n;
            } else if (!item.empty()) {
                p.invalid.push_back(item);
            }
        }
    }
    // An absent `returning` compares unequal, so the default answer is not a representation.
    p.representation = p.returning == "return=representation";
    // True for planned and estimated as well as exact.
    p.countExact = p.count.has_value();
    return p;
}

std::string preferenceApplied(const Preferences &p, unsigned kinds)
{
    std::string out;
    const auto add = [&](unsigned kind, const std::optional<std::string> &value) {
        if ((kinds & kind) && value)
            out += (out.empty() ? "" : ", ") + *value;
    };
    add(AppliedResolution, p.resolution);
    add(AppliedMissing, p.missing);
    add(AppliedReturn, p.returning);
    add(AppliedCount, p.count);
    add(AppliedTx, p.tx);
    add(AppliedHandling, p.handling);
    add(AppliedTimezone, p.timezone);
    // max-affected is named only when handling=strict is in effect, matching when the limit is
    // enforced.
    if ((kinds & AppliedMaxAffected) && p.strict() && p.maxAffected)
        out += (out.empty() ? "" : ", ") + std::string("max-affected=") + std::to_string(*p.maxAffected);
    return out;
}

} // namespace devbackend
