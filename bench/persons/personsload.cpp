// personsload [rows]: loads `rows` persons (100,000 by default) from a loopback server page by
// page (the persons page's load) and in one answer (OpenRestTable) from the same server, and
// times a search per keystroke over them.
//
// The server keeps the rows as their JSON text in id order and answers order=id.asc&id=gt.N&
// limit=M by a binary search, without a row cap, so that both loads ask the same server the same
// work per row. Figures: medians of 7 runs of each, interleaved; the peak is the process's
// resident set above what it held before the load (VmHWM after resetting it), over the answer.

#include "memtable.h"
#include "memtablemodel.h"
#include "pagedload.h"
#include "personsfilter.h"
#include "settings.h"
#include "uRotinasH.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const char *const kFirst[] = {"Ana", "João", "Maria", "José", "Antônio", "Francisca", "Carlos", "Paulo", "Lúcia", "Márcia"};
const char *const kLast[] = {"Silva", "Santos", "Oliveira", "Souza", "Rodrigues", "Ferreira", "Alves", "Pereira", "Lima", "Gonçalves"};

long residentKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;

    std::vector<std::string> json;
    json.reserve(size_t(rows));
    size_t bytes = 2;
    for (int id = 1; id <= rows; ++id) {
        char cpf[16];
        std::snprintf(cpf, sizeof cpf, "%03d.%03d.%03d-%02d", id % 1000, (id / 7) % 1000, (id / 13) % 1000, id % 97);
        std::string row = "{\"id\":" + std::to_string(id) + ",\"pes_nome\":\"" + kFirst[id % 10] + ' ' + kLast[(id / 10) % 10]
            + ' ' + kLast[(id / 100) % 10] + "\",\"pes_cpf\":\"" + cpf + "\",\"pes_data_cadastro\":\"2024-03-01T10:00:00+00:00\"}";
        bytes += row.size() + 1;
        json.push_back(std::move(row));
    }

    httplib::Server server;
    server.Get("/rest/v1/pessoa", [&json](const httplib::Request &req, httplib::Response &res) {
        long long after = 0;
        size_t limit = json.size();
        if (req.has_param("id"))
            after = std::atoll(req.get_param_value("id").c_str() + 3); // gt.N
        if (req.has_param("limit"))
            limit = size_t(std::atoll(req.get_param_value("limit").c_str()));
        const size_t first = size_t(std::min<long long>(after, (long long)json.size()));
        const size_t last = std::min(json.size(), first + limit);
        std::string body = "[";
        for (size_t i = first; i < last; ++i) {
            if (i > first)
                body += ',';
            body += json[i];
        }
        body += ']';
        if (req.get_header_value("Prefer").find("count=exact") != std::string::npos)
            res.set_header("Content-Range", (last > first ? "0-" + std::to_string(last - first - 1) : std::string("*")) + '/'
                                                + std::to_string(json.size()));
        res.set_content(body, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });

    Settings settings;
    settings.BackendBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    settings.BackendApiKey = QStringLiteral("anon-key");
    Settings::setCurrent(settings);
    const QString columns = QStringLiteral("id,pes_nome,pes_cpf,pes_data_cadastro");

    std::vector<double> paged, whole;
    double pagedPeak = 0, wholePeak = 0;
    qint64 tableBytes = 0;
    for (int run = 0; run < 7; ++run) {
        {
            MemTable table;
            table.setIndexFieldName(QStringLiteral("pes_nome"));
            backend::PagedLoad load(QStringLiteral("pessoa"), columns);
            const long before = residentKb("VmRSS:");
            resetPeak();
            QElapsedTimer t;
            t.start();
            load.run(table);
            paged.push_back(t.nsecsElapsed() / 1e9);
            pagedPeak = std::max(pagedPeak, double(residentKb("VmHWM:") - before) * 1024 / double(bytes));
            if (table.RecordCount() != rows)
                std::fprintf(stderr, "paged load: %d rows\n", table.RecordCount());
            tableBytes = table.memoryUsage();
        }
        {
            MemTable table;
            table.setIndexFieldName(QStringLiteral("pes_nome"));
            const long before = residentKb("VmRSS:");
            resetPeak();
            QElapsedTimer t;
            t.start();
            OpenRestTable(table, QStringLiteral("pessoa"), QString(), columns);
            whole.push_back(t.nsecsElapsed() / 1e9);
            wholePeak = std::max(wholePeak, double(residentKb("VmHWM:") - before) * 1024 / double(bytes));
            if (table.RecordCount() != rows)
                std::fprintf(stderr, "one answer: %d rows\n", table.RecordCount());
        }
    }
    std::printf("rows %d, JSON %.1f MB, table %.1f MB\n", rows, bytes / 1e6, tableBytes / 1e6);
    std::printf("paged (1,000 a page): %.3f s   one answer: %.3f s   ratio %.2f\n", median(paged), median(whole),
                median(paged) / median(whole));
    std::printf("peak above the start, over the JSON: paged %.2f  one answer %.2f\n", pagedPeak, wholePeak);

    // A search per keystroke over the loaded rows: the first keystroke after a load prepares the
    // folded names; the others only compare.
    MemTable table;
    table.setIndexFieldName(QStringLiteral("pes_nome"));
    backend::PagedLoad(QStringLiteral("pessoa"), columns).run(table);
    MemTableModel model(&table);
    PersonsFilter filter;
    filter.setSourceModel(&model);
    for (const char *typed : {"m", "ma", "mar", "mari", "maria", "maria s", "maria si", "", "1", "12", "123", "123.4", ""}) {
        QElapsedTimer t;
        t.start();
        filter.setSearch(QString::fromUtf8(typed));
        const int shown = filter.rowCount();
        std::printf("search %-10s %7d rows  %6.1f ms\n", (std::string("\"") + typed + "\"").c_str(), shown,
                    t.nsecsElapsed() / 1e6);
    }
    filter.sort(1);
    {
        QElapsedTimer t;
        t.start();
        filter.setSearch(QStringLiteral("silva"));
        std::printf("search \"silva\" sorted by name: %d rows  %.1f ms\n", filter.rowCount(), t.nsecsElapsed() / 1e6);
    }

    server.stop();
    serving.join();
    return 0;
}
