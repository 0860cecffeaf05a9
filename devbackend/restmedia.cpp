/*
 * Negotiates how a REST answer is written and checks the media and schema headers of a request.
 * acceptedMedia reads an Accept header into a Media. contentType turns that Media into the
 * answer's header, and bodyAggregate turns it into the SQL aggregate that writes the rows. For CSV
 * the caller passes the aggregate's text to csvAnswer, which puts the column header before it.
 * bodyMediaRefused and profileRefused check the Content-Type and profile headers on their own,
 * giving a RestError or nothing.
 */
#include "restmedia.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace devbackend {
namespace {

// Drops leading and trailing spaces and tabs; an empty or all-blank string gives an empty string.
std::string trimmed(const std::string &s)
{
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Lowers ASCII letters only; every other byte, including those of UTF-8 sequences, is kept as it
// is.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

} // namespace

std::variant<Media, RestError> acceptedMedia(const std::string &accept)
{
    struct Wanted {
        std::string type;
        double quality;
        bool stripNulls;
    };
    std::vector<Wanted> wanted;
    std::size_t start = 0;
    // The test uses <= so that the text after the last comma is read too; an empty header gives
    // one empty item, which is skipped, so wanted stays empty and the answer is JSON.
    while (start <= accept.size()) {
        const std::size_t comma = std::min(accept.find(',', start), accept.size());
        const std::string item = accept.substr(start, comma - start);
        start = comma + 1;
        const std::size_t semi = item.find(';');
        // The type is the text before the first ';', trimmed and lowered; without a ';' semi is
        // npos, so the whole item is the type and the parameter loop does not run.
        Wanted w{lower(trimmed(item.substr(0, semi))), 1.0, false};
        if (w.type.empty())
            continue;
        for (std::size_t p = semi; p != std::string::npos;) {
            const std::size_t next = item.find(';', p + 1);
            const std::string param = lower(trimmed(item.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1)));
            // q= is read with atof, so a quality it cannot read becomes 0 and the type is passed
            // over below; parameters other than q and nulls=stripped are ignored.
            if (param.rfind("q=", 0) == 0)
                w.quality = std::atof(param.c_str() + 2);
            else if (param == "nulls=stripped")
                w.stripNulls = true;
            p = next;
        }
        wanted.push_back(std::move(w));
    }
    if (wanted.empty())
        return Media::Json;
    // stable_sort keeps header order among equal qualities: "text/csv;q=0.5, application/json"
    // puts JSON first and returns Json, while "text/csv, application/json" keeps CSV first and
    // returns Csv.
    std::stable_sort(wanted.begin(), wanted.end(), [](const Wanted &a, const Wanted &b) { return a.quality > b.quality; });
    for (const Wanted &w : wanted) {
        if (w.quality <= 0 || w.stripNulls) // the stripped-nulls variants are not written here
            continue;
        if (w.type == "application/json" || w.type == "*/*")
            return Media::Json;
        if (w.type == "application/vnd.pgrst.object+json" || w.type == "application/vnd.pgrst.object")
            return Media::SingleObject;
        if (w.type == "text/csv")
            return Media::Csv;
    }
    // The 406 message lists every type read, in sorted order, including those with q=0 or
    // nulls=stripped.
    std::string names;
    for (const Wanted &w : wanted)
        names += (names.empty() ? "" : ", ") + w.type;
    return RestError{406, "PGRST107", "None of these media types are available: " + names, std::nullopt, std::nullopt};
}

const char *contentType(Media media)
{
    switch (media) {
    case Media::SingleObject:
        return "application/vnd.pgrst.object+json; charset=utf-8";
    case Media::Csv:
        return "text/csv; charset=utf-8";
    case Media::Json:
        break;
    }
    return "application/json; charset=utf-8";
}

std::string bodyAggregate(Media media, const std::string &alias)
{
    switch (media) {
    case Media::SingleObject:
        // With no rows json_agg is NULL, so -> 0 is NULL and the body is the text null; with
        // several rows only the first element is written.
        return "coalesce((json_agg(" + alias + ") -> 0)::text, 'null')";
    case Media::Csv:
        // Each row as PostgreSQL writes a record, without its parentheses: values quoted where
        // they must be, nulls empty.
        return "coalesce(string_agg(substring(" + alias + "::text, 2, length(" + alias + "::text) - 2), E'\\n'), '')";
    case Media::Json:
        break;
    }
    // json_agg is NULL when there are no rows, which coalesce turns into the empty array [].
    return "coalesce(json_agg(" + alias + "), '[]')::text";
}

std::string csvAnswer(const std::vector<std::string> &columns, long long rows, const std::string &lines)
{
    std::string header;
    // The header appears only when rows > 0, but the newline is always added: columns id and name,
    // 2 rows and lines "1,a" and "2,b" give a header line id,name followed by those lines, while
    // no rows give a lone newline before the lines.
    if (rows > 0)
        for (const std::string &c : columns)
            header += (header.empty() ? "" : ",") + c;
    return header + "\n" + lines;
}

std::optional<RestError> bodyMediaRefused(const std::string &contentType)
{
    // Parameters after ';' such as charset are ignored and the type is compared lowered, so
    // "Application/JSON; charset=utf-8" is read as JSON.
    const std::string type = lower(trimmed(contentType.substr(0, contentType.find(';'))));
    if (type.empty() || type == "application/json")
        return std::nullopt;
    if (type == "text/csv" || type == "application/x-www-form-urlencoded")
        return RestError{400, "PGRST127", "Feature not implemented",
                         "the local back end reads JSON bodies only (" + type + " is not read): send Content-Type: application/json",
                         std::nullopt};
    return RestError{400, "PGRST102", "Content-Type not acceptable: " + type, std::nullopt, std::nullopt};
}

std::optional<RestError> profileRefused(const std::string &profile, const std::string &table)
{
    // Profile names are compared exactly, without trimming or lowering.
    if (profile.empty() || profile == "public")
        return std::nullopt;
    if (profile == "graphql_public")
        return RestError{404, "PGRST205", "Could not find the table 'graphql_public." + table + "' in the schema cache", std::nullopt,
                         std::nullopt};
    return RestError{406, "PGRST106", "Invalid schema: " + profile, std::nullopt,
                     std::string("Only the following schemas are exposed: public, graphql_public")};
}

} // namespace devbackend
