#include "requestbody.h"

#include <algorithm>

namespace devbackend {

void parseBody(const std::string &text, Body &body)
{
    const auto e = body.parser.parse(text).get(body.object);
    if (e != simdjson::SUCCESS)
        body.error = simdjson::error_message(e);
}

std::optional<std::string> stringMember(Body &body, const char *name, bool &ok)
{
    simdjson::dom::element e;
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

bool plausibleEmail(const std::string &email)
{
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos || email.size() > 255)
        return false;
    const std::string domain = email.substr(at + 1);
    const auto dot = domain.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= domain.size())
        return false;
    for (const char c : email)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '(' || c == ')' || c == ',' || c == ';' || c == '<' || c == '>' || c == '\\')
            return false;
    return true;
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
    if (parser.parse(body).get(object) != simdjson::SUCCESS)
        return RestError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
    for (const auto field : object) {
        const std::string key(field.key);
        if (!table.hasColumn(key))
            return RestError{400, "PGRST204", "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache",
                             std::nullopt, std::nullopt};
        if (std::find(columns.begin(), columns.end(), key) == columns.end())
            columns.push_back(key);
    }
    return columns;
}

Preferences parsePreferences(const std::vector<std::string> &headerValues)
{
    Preferences p;
    for (const std::string &header : headerValues) {
        std::size_t start = 0;
        while (start <= header.size()) {
            const std::size_t comma = std::min(header.find(',', start), header.size());
            std::string item = header.substr(start, comma - start);
            item.erase(0, item.find_first_not_of(' '));
            item.erase(item.find_last_not_of(' ') + 1);
            if (item == "return=representation")
                p.representation = true;
            else if (item == "return=minimal" || item == "return=headers-only")
                p.representation = false;
            else if (item == "count=exact")
                p.countExact = true;
            start = comma + 1;
        }
    }
    return p;
}

} // namespace devbackend
