// The local back end's reading of a REST request target: the query string, the select list and
// filters checked against a table, the WHERE clause built from them, and the Prefer header.
#include "requestbody.h"
#include "restquery.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace devbackend;
    static const TableInfo table{"pessoa", {"id", "pes_nome", "pes_cpf", "pes_data_cadastro", "id_tenant"}};
    const std::string input(reinterpret_cast<const char *>(data), size);
    // The first line is the target, the rest Prefer header values, one a line.
    const std::size_t nl = input.find('\n');
    const std::string target = "/rest/v1/pessoa?" + input.substr(0, nl);

    const QueryTerms terms = parseQueryString(target);
    const auto parsed = parseRestQuery(terms, table);
    if (const auto *q = std::get_if<RestQuery>(&parsed)) {
        for (const std::string &c : q->columns)
            if (!table.hasColumn(c))
                std::abort(); // only the table's own columns ever reach SQL
        for (const OrderTerm &o : q->order)
            if (!table.hasColumn(o.column))
                std::abort();
        if (q->insertColumns)
            for (const std::string &c : *q->insertColumns)
                if (!table.hasColumn(c))
                    std::abort();
        (void)orderClause(q->order, "t.");
        // The first Prefer line doubles as a Range header: the window is never negative.
        const std::string range =
            nl == std::string::npos ? std::string() : input.substr(nl + 1, input.find('\n', nl + 1) - nl - 1);
        const auto window = rowWindow(*q, range, 1000);
        if (const auto *w = std::get_if<RowWindow>(&window); w && (w->offset < 0 || w->limit < 0 || w->limit > 1000))
            std::abort();
        std::vector<std::optional<std::string>> params;
        const std::string where = whereClause(*q, "t.", 1, params);
        // Filter values travel as parameters, never inside the SQL text.
        for (const Filter &f : q->filters)
            if (f.op != "is" && !f.value.empty() && f.value.find_first_of("';") != std::string::npos
                && where.find(f.value) != std::string::npos)
                std::abort();
        for (const Filter &f : q->filters)
            for (const std::string &item : f.list)
                if (item.find_first_of("';") != std::string::npos && where.find(item) != std::string::npos)
                    std::abort();
    } else {
        (void)std::get<RestError>(parsed).message;
    }

    std::vector<std::string> prefer;
    if (nl != std::string::npos) {
        std::size_t start = nl + 1;
        while (start <= input.size()) {
            const std::size_t end = std::min(input.find('\n', start), input.size());
            prefer.push_back(input.substr(start, end - start));
            start = end + 1;
        }
    }
    (void)parsePreferences(prefer);
    return 0;
}
