// personsload [rows]: loads the persons page by page (the persons page's load) and in one answer
// (OpenRestTable) from the same server, and times a search per keystroke, clearing it and the
// column sorts over them, each with the grid's paint.
// personsload --grid [rows]: one paged load into a name-ordered grid (the table, its model and the
// persons filter, everything a keystroke needs prepared) and prints "seconds peak-bytes rows": what
// bench/persons/compare.py sets beside the peers.
//
// The server is the local back end when DEVBACKEND_URL is set (bench/persons/local.sh starts one
// with the rows in place and a max_rows that lets one answer carry them all; DEVBACKEND_ANON_KEY,
// DEVBACKEND_EMAIL and DEVBACKEND_PASSWORD sign in). Otherwise an in-process loopback server
// holds `rows` persons (100,000 by default) as their JSON text in id order and answers
// order=id.asc&id=gt.N&limit=M without a row cap: the client's own costs, without a database.
// Figures: medians of RUNS runs of each (7 by default), interleaved; the peak is the process's
// resident set above what it held before the load (VmHWM after resetting it), over the answer.

#include "http.h"
#include "memtable.h"
#include "memtablemodel.h"
#include "pagedload.h"
#include "personsfilter.h"
#include "settings.h"
#include "uRotinasH.h"
#include "unDmRodidad.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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

// The in-process server: `rows` persons with ids 1..rows. Returns the JSON size of all of them.
size_t serveRows(httplib::Server &server, std::vector<std::string> &json, int rows)
{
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
        // The hosted service's content type. With a bare "application/json" the HTTP library
        // compresses every answer with brotli at its highest quality for a client that accepts it
        // (ours does): about a second for 2,000 rows and past the 30-second limit for 100,000.
        res.set_content(body, "application/json; charset=utf-8");
    });
    return bytes;
}

// Signs in to the local back end with a password; the access token, or empty.
QString signIn(const QString &url, const QString &key)
{
    QJsonObject credentials{{QStringLiteral("email"), qEnvironmentVariable("DEVBACKEND_EMAIL")},
                            {QStringLiteral("password"), qEnvironmentVariable("DEVBACKEND_PASSWORD")}};
    HttpRequest request;
    request.Url(url + QStringLiteral("/auth/v1/token?grant_type=password"));
    request.AddHeader(QStringLiteral("apikey"), key);
    request.AddBody(QString::fromUtf8(QJsonDocument(credentials).toJson(QJsonDocument::Compact)),
                    QStringLiteral("application/json"));
    const ResponsePtr response = request.execute(HttpMethod::Post);
    return QJsonDocument::fromJson(response->utf8Body()).object().value(QStringLiteral("access_token")).toString();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool gridOnly = argc > 1 && std::string(argv[1]) == "--grid";
    const int rowsArg = gridOnly ? 2 : 1;
    const int rows = argc > rowsArg ? std::atoi(argv[rowsArg]) : 100000;

    const int runs = qEnvironmentVariableIsSet("RUNS") ? qEnvironmentVariableIntValue("RUNS") : 7;
    const QString localUrl = qEnvironmentVariable("DEVBACKEND_URL");

    httplib::Server server;
    std::thread serving;
    std::vector<std::string> json;
    Settings settings;
    size_t bytes = 0;
    if (localUrl.isEmpty()) {
        bytes = serveRows(server, json, rows);
        const int port = server.bind_to_any_port("127.0.0.1");
        serving = std::thread([&server] { server.listen_after_bind(); });
        settings.BackendBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
        settings.BackendApiKey = QStringLiteral("anon-key");
    } else {
        settings.BackendBaseUrl = localUrl;
        settings.BackendApiKey = qEnvironmentVariable("DEVBACKEND_ANON_KEY");
    }
    Settings::setCurrent(settings);
    TDmRodidad session;
    if (!localUrl.isEmpty()) {
        session.access_token = signIn(localUrl, settings.BackendApiKey);
        if (session.access_token.isEmpty()) {
            std::fprintf(stderr, "could not sign in to %s\n", qPrintable(localUrl));
            return 1;
        }
        DmRodidad = &session;
    }
    const QString columns = QStringLiteral("id,pes_nome,pes_cpf,pes_data_cadastro");

    if (gridOnly) {
        MemTable table;
        table.setIndexFieldName(QStringLiteral("pes_nome"));
        MemTableModel model(&table);
        PersonsFilter filter;
        filter.setSourceModel(&model);
        const long before = residentKb("VmRSS:");
        resetPeak();
        QElapsedTimer t;
        t.start();
        backend::PagedLoad(QStringLiteral("pessoa"), columns).run(table);
        const double seconds = t.nsecsElapsed() / 1e9;
        const double peak = double(residentKb("VmHWM:") - before) * 1024;
        std::printf("%.4f %.0f %d\n", seconds, peak, filter.rowCount());
        DmRodidad = nullptr;
        if (serving.joinable()) {
            server.stop();
            serving.join();
        }
        return filter.rowCount() == rows ? 0 : 1;
    }

    std::vector<double> paged, whole;
    double pagedPeak = 0, wholePeak = 0;
    qint64 tableBytes = 0;
    for (int run = 0; run < runs; ++run) {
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
            pagedPeak = std::max(pagedPeak, double(residentKb("VmHWM:") - before) * 1024);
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
            wholePeak = std::max(wholePeak, double(residentKb("VmHWM:") - before) * 1024);
            if (DmRodidad && DmRodidad->LResponse)
                bytes = size_t(DmRodidad->LResponse->utf8Body().size());
            if (table.RecordCount() != rows)
                std::fprintf(stderr, "one answer: %d rows\n", table.RecordCount());
        }
    }
    if (runs > 0) {
    std::printf("rows %d, JSON %.1f MB, table %.1f MB\n", rows, bytes / 1e6, tableBytes / 1e6);
    std::printf("paged (1,000 a page): %.3f s   one answer: %.3f s   ratio %.2f\n", median(paged), median(whole),
                median(paged) / median(whole));
    std::printf("peak above the start, over the JSON: paged %.2f  one answer %.2f\n", pagedPeak / double(bytes),
                wholePeak / double(bytes));
    std::printf("each run (s), paged:");
    for (double v : paged)
        std::printf(" %.3f", v);
    std::printf("\n             one answer:");
    for (double v : whole)
        std::printf(" %.3f", v);
    std::printf("\n");
    }

    // A search per keystroke over the loaded rows (the load prepared the folded names), each
    // figure with the grid's paint of the rows shown.
    MemTable table;
    table.setIndexFieldName(QStringLiteral("pes_nome"));
    MemTableModel model(&table);
    PersonsFilter filter;
    filter.setSourceModel(&model);
    QTableView grid;
    grid.setModel(&filter);
    grid.resize(800, 480);
    grid.show();
    QApplication::processEvents();
    const auto painted = [&grid] {
        QApplication::processEvents(); // the grid's delayed layout
        grid.viewport()->repaint();
    };
    {
        QElapsedTimer t;
        t.start();
        backend::PagedLoad(QStringLiteral("pessoa"), columns).run(table);
        const double loaded = t.nsecsElapsed() / 1e9;
        painted();
        std::printf("paged load into the grid, search prepared: %.3f s (%.3f s with the paint)\n", loaded,
                    t.nsecsElapsed() / 1e9);
    }
    const auto timed = [&](const char *what, const std::function<void()> &step) {
        QElapsedTimer t;
        t.start();
        step();
        const double alone = t.nsecsElapsed() / 1e6; // read before the figure is printed
        painted();
        const double withPaint = t.nsecsElapsed() / 1e6;
        std::printf("%-28s %8d rows  %7.1f ms  %7.1f ms with the paint\n", what, filter.rowCount(), alone, withPaint);
    };
    for (const char *typed : {"m", "ma", "mar", "mari", "maria", "maria s", "maria si", "maria s", "", "1", "12", "123",
                              "123.4", ""}) {
        const std::string label = std::string("search \"") + typed + '"' + (typed[0] ? "" : " (clears)");
        timed(label.c_str(), [&] { filter.setSearch(QString::fromUtf8(typed)); });
    }
    for (int column : {0, 1, 2, 3}) {
        const std::string label = "sort by column " + std::to_string(column);
        timed(label.c_str(), [&] { grid.sortByColumn(column, Qt::AscendingOrder); });
    }
    timed("sort by column 3, reversed", [&] { grid.sortByColumn(3, Qt::DescendingOrder); });
    timed("search \"silva\" (sorted)", [&] { filter.setSearch(QStringLiteral("silva")); });
    timed("search \"silva s\" (sorted)", [&] { filter.setSearch(QStringLiteral("silva s")); });
    timed("search \"\" (sorted, clears)", [&] { filter.setSearch(QString()); });
    timed("back to the table's order", [&] { grid.sortByColumn(-1, Qt::AscendingOrder); });

    DmRodidad = nullptr;
    if (serving.joinable()) {
        server.stop();
        serving.join();
    }
    return 0;
}
