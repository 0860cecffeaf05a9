#pragma once

#include "restquery.h"

#include <optional>
#include <string>
#include <variant>

// What a REST answer is written as, and in which schema a request runs: the Accept header and
// the Accept-Profile / Content-Profile headers, negotiated as the REST layer negotiates them.
namespace devbackend {

enum class Media {
    Json,         // application/json: an array of row objects
    SingleObject, // application/vnd.pgrst.object+json: exactly one row, as an object
    Csv,          // text/csv: a header line of column names, then one line per row
};

// The first type of the Accept header (by quality, then order) that the server writes; "*/*"
// and no header mean JSON. None of them: 406 PGRST107.
std::variant<Media, RestError> acceptedMedia(const std::string &accept);

// The answer's Content-Type for `media`.
const char *contentType(Media media);

// The SQL aggregate that writes the rows of `alias` (a subquery whose columns are the selected
// ones) in `media`. For CSV it gives the row lines only; the caller puts csvHeader() before them.
std::string bodyAggregate(Media media, const std::string &alias);

// The CSV header line for `columns` when the answer has rows ("" without rows), as the REST
// layer writes it, followed by the rows' text.
std::string csvAnswer(const std::vector<std::string> &columns, long long rows, const std::string &lines);

// Whether the body of a POST or PATCH can be read as its Content-Type says: JSON (also when no
// type is named) is; CSV and form bodies, which the REST layer reads, are refused with PGRST127;
// any other type gets the REST layer's 400 PGRST102 "Content-Type not acceptable: …".
std::optional<RestError> bodyMediaRefused(const std::string &contentType);

// The schema a request names: Accept-Profile for GET and HEAD, Content-Profile otherwise.
// Nothing when it names none or "public"; 406 PGRST106 for a schema hosted projects do not
// expose; for graphql_public, which they expose but which holds no tables, the REST layer's 404
// for the table.
std::optional<RestError> profileRefused(const std::string &profile, const std::string &table);

} // namespace devbackend
