/*
 * Reads the catalogue once into a map of the tables and views in "public", keyed by name, each
 * with its columns in order, its primary-key columns and its column defaults, plus the set of time
 * zone names PostgreSQL knows. load must run before table() finds anything, and a second load
 * clears both and rebuilds them.
 */
#include "schema.h"

#include <algorithm>

namespace devbackend {

bool TableInfo::hasColumn(std::string_view column) const
{
    // Linear, case-sensitive exact match over the columns.
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

void SchemaCache::load(db::Connection &connection)
{
    // pg_catalog, not information_schema: the latter shows only objects the connecting role may
    // use, and the REST login role may use nothing by itself.
    const db::Result r = connection.exec(R"(
        select c.relname, a.attname,
               exists (select 1 from pg_catalog.pg_index i
                       where i.indrelid = c.oid and i.indisprimary and a.attnum = any(i.indkey)),
               pg_catalog.pg_get_expr(d.adbin, d.adrelid)
        from pg_catalog.pg_class c
        join pg_catalog.pg_namespace n on n.oid = c.relnamespace
        join pg_catalog.pg_attribute a on a.attrelid = c.oid
        left join pg_catalog.pg_attrdef d on d.adrelid = c.oid and d.adnum = a.attnum
        where n.nspname = 'public' and c.relkind in ('r', 'p', 'v', 'm', 'f')
          and a.attnum > 0 and not a.attisdropped
        order by c.relname, a.attnum)");
    // Cleared first so a reload does not append each column a second time.
    tables_.clear();
    for (int i = 0; i < r.rows(); ++i) {
        // The first row of a table creates its entry; rows come sorted by table and column number,
        // so columns append in table order.
        TableInfo &t = tables_[r.text(i, 0)];
        t.name = r.text(i, 0);
        t.columns.push_back(r.text(i, 1));
        // Keys are pushed in column order, not in the order of the primary-key index.
        if (r.flag(i, 2))
            t.primaryKey.push_back(r.text(i, 1));
        // A column with no default stays out of defaults.
        if (!r.isNull(i, 3))
            t.defaults.emplace(r.text(i, 1), r.text(i, 3));
    }
    const db::Result zones = connection.exec("select name from pg_catalog.pg_timezone_names");
    timezones_.clear();
    for (int i = 0; i < zones.rows(); ++i)
        timezones_.insert(zones.text(i, 0));
}

const TableInfo *SchemaCache::table(std::string_view name) const
{
    const auto it = tables_.find(name);
    // The pointer stays valid until the next load clears the map.
    return it == tables_.end() ? nullptr : &it->second;
}

} // namespace devbackend
