#pragma once

#include "restquery.h"

#include <simdjson.h>

#include <functional>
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

// The Prefer header as the REST layer reads it (PostgREST's Preferences module): one or more
// header values, comma-separated preferences; the first value of each preference wins; one it
// does not know is invalid, which only handling=strict refuses. Each member holds the
// preference as written ("count=exact"), empty when not given.
struct Preferences {
    std::optional<std::string> resolution; // resolution=merge-duplicates | ignore-duplicates
    std::optional<std::string> missing;    // missing=default | null
    std::optional<std::string> returning;  // return=representation | minimal | headers-only
    std::optional<std::string> params;     // params=single-object
    std::optional<std::string> count;      // count=exact | planned | estimated
    std::optional<std::string> tx;         // tx=commit | rollback (only where overrides are allowed)
    std::optional<std::string> handling;   // handling=strict | lenient
    std::optional<std::string> timezone;   // timezone=<a name PostgreSQL knows>
    std::optional<long long> maxAffected;  // max-affected=N
    std::vector<std::string> invalid;      // preferences it does not know, as written

    bool representation = false; // return=representation
    bool countExact = false;     // a total is counted (exact; planned and estimated are counted exactly here)
    bool strict() const { return handling == "handling=strict"; }
    bool mergeDuplicates() const { return resolution == "resolution=merge-duplicates"; }
    bool ignoreDuplicates() const { return resolution == "resolution=ignore-duplicates"; }
    bool applyDefaults() const { return missing == "missing=default"; }
};
// `knownTimezone` tells whether PostgreSQL knows a time zone name; one it does not know makes
// timezone=… an invalid preference, as in the REST layer.
Preferences parsePreferences(const std::vector<std::string> &headerValues, bool allowTxOverride = false,
                             const std::function<bool(std::string_view)> &knownTimezone = {});

// The preferences an answer names in Preference-Applied, as the REST layer sends them for
// each kind of request, in its order.
enum PreferenceApplied : unsigned {
    AppliedResolution = 1,
    AppliedMissing = 2,
    AppliedReturn = 4,
    AppliedCount = 8,
    AppliedTx = 16,
    AppliedHandling = 32,
    AppliedTimezone = 64,
    AppliedMaxAffected = 128, // only with handling=strict
};
// "" when none applies.
std::string preferenceApplied(const Preferences &prefer, unsigned kinds);

} // namespace devbackend
