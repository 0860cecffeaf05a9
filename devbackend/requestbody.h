#pragma once

#include "restquery.h"

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Reading what a request carries besides its address: the JSON bodies of the Auth endpoints and
// of a row change, and the Prefer header. Nothing here touches the database.
namespace devbackend {

// An Auth request body, parsed once; members are read by name afterwards.
struct Body {
    simdjson::dom::parser parser;
    simdjson::dom::object object;
    std::string error; // empty when the body is a JSON object
};

void parseBody(const std::string &text, Body &body);

// A string member; nullopt when absent or null; false in `ok` when it has another type.
std::optional<std::string> stringMember(Body &body, const char *name, bool &ok);

// The sign-up's "data" object written compactly, "{}" when there is none; `nul` tells whether
// it holds U+0000 somewhere.
std::string metadataMember(Body &body, bool &nul);

// True when a string or member name anywhere in the value holds U+0000, which PostgreSQL text
// and jsonb cannot store.
bool holdsNul(simdjson::dom::element value);

// The address check of the Auth service: ASCII only, local@domain.tld, the local part of the
// characters an address may hold unquoted, the domain of letters, digits and inner hyphens.
// Non-ASCII letters (look-alikes), control and format characters are all refused.
bool validEmailFormat(const std::string &email);

// Length in characters of UTF-8 text, as the Auth service counts a password.
std::size_t utf8Characters(std::string_view text);

// The columns a row change sets, in body order without repeats; the body must be a JSON object
// whose members all name columns of the table.
std::variant<std::vector<std::string>, RestError> patchColumns(const std::string &body, const TableInfo &table);

// Prefer: return=minimal|representation|headers-only, count=exact (one or more header values).
struct Preferences {
    bool representation = false;
    bool countExact = false;
};
Preferences parsePreferences(const std::vector<std::string> &headerValues);

} // namespace devbackend
