#pragma once

#include "db.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace devbackend {

struct TableInfo {
    std::string name;
    std::vector<std::string> columns; // in the table's column order
    std::vector<std::string> primaryKey;
    // Each column's default as the catalogue writes it (pg_get_expr), for inserts with
    // missing=default; a column without one is absent.
    std::map<std::string, std::string, std::less<>> defaults;
    bool hasColumn(std::string_view column) const;
};

// The tables and views of the API schema ("public") with their columns, primary keys and column
// defaults, read from the catalogue once at start-up. Every table and column name a request uses is checked against it.
class SchemaCache {
public:
    void load(db::Connection &connection);
    const TableInfo *table(std::string_view name) const;
    // Whether PostgreSQL knows the time zone name (pg_timezone_names).
    bool knownTimezone(std::string_view name) const { return timezones_.count(name) > 0; }
    std::size_t size() const { return tables_.size(); }

private:
    std::map<std::string, TableInfo, std::less<>> tables_;
    std::set<std::string, std::less<>> timezones_;
};

} // namespace devbackend
