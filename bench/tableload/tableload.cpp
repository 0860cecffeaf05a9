// Times OpenRestTable loading the cities table into a table with its five fields declared.
//
//   tableload                        N = 1,000, 100,000 and 1,000,000 from a loopback server
//   tableload --rows 5000,20000      other row counts
//   tableload --url BASE             one load from BASE/rest/v1/cidade?select=* (key: TABLELOAD_APIKEY)
//   tableload serve --rows N         serves N rows on a free loopback port (prints the base URL)
//   tableload load --url BASE        one load in this process, one result line (for compare.sh;
//                                    load(s) is not measured)
//
// The server runs in a child process so that the load's memory figures are its own.

#include "memtable.h"
#include "settings.h"
#include "uRotinasH.h"
#include "unDmRodidad.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct City {
    std::string name;
    std::string code;
    std::string uf;
};

std::vector<City> readCities()
{
    QFile file(QStringLiteral(TABLELOAD_NAMES_FILE));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tableload: cannot read %s\n", TABLELOAD_NAMES_FILE);
        std::exit(2);
    }
    std::vector<City> cities;
    file.readLine(); // header: codigo_ibge, codigo_uf, nome
    while (!file.atEnd()) {
        const QList<QByteArray> cols = file.readLine().trimmed().split('\t');
        if (cols.size() >= 3)
            cities.push_back({cols[2].toStdString(), cols[0].toStdString(), cols[1].toStdString()});
    }
    return cities;
}

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// The answer the REST layer gives for select=*: one object per row, members in column order,
// rows joined the way PostgreSQL's json_agg writes them.
std::string citiesJson(long rows)
{
    const std::vector<City> cities = readCities();
    std::string body;
    body.reserve(size_t(rows) * 100 + 2);
    body += '[';
    for (long i = 0; i < rows; ++i) {
        const City &c = cities[size_t(i) % cities.size()];
        if (i)
            body += ", \n ";
        body += "{\"id\":" + std::to_string(i + 1) + ",\"cid_nome\":" + jsonString(c.name)
            + ",\"cid_codigo_ibge\":" + jsonString(c.code) + ",\"id_uf\":" + c.uf + ",\"id_tenant\":1}";
    }
    body += ']';
    return body;
}

int serve(long rows)
{
    const std::string body = citiesJson(rows);
    httplib::Server server;
    server.Get(R"(/rest/v1/cidade)", [&body](const httplib::Request &, httplib::Response &res) {
        // Hand the bytes over without copying the whole answer per request.
        res.set_content_provider(body.size(), "application/json; charset=utf-8",
                                 [&body](size_t offset, size_t length, httplib::DataSink &sink) {
                                     sink.write(body.data() + offset, std::min(length, size_t(1 << 20)));
                                     return true;
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::cout << "http://127.0.0.1:" << port << std::endl;
    server.listen_after_bind();
    return 0;
}

// Resident and peak resident memory in bytes (Linux; 0 elsewhere).
qint64 statusBytes(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct Result {
    int rows = 0;
    qint64 bytes = 0;
    double seconds = 0;
    qint64 peakDelta = 0;
    qint64 tableBytes = 0;
    double loadSeconds = 0; // the JSON load alone, answer in memory
};

Result loadOnce(const QString &base, bool timeLoadAlone = true)
{
    Settings s;
    s.BackendBaseUrl = base;
    s.BackendApiKey = qEnvironmentVariable("TABLELOAD_APIKEY", QStringLiteral("bench"));
    Settings::setCurrent(s);
    TDmRodidad session;
    DmRodidad = &session;

    // The speed test's table: five fields declared in advance, open and empty.
    MemTable table;
    table.setOptions(MemTable::formTable());
    table.AddField(QStringLiteral("id"), FieldType::Integer).setDisplayWidth(7);
    table.AddField(QStringLiteral("cid_nome"), FieldType::String, 200).setDisplayWidth(57);
    table.AddField(QStringLiteral("cid_codigo_ibge"), FieldType::String, 20).setDisplayWidth(29);
    table.AddField(QStringLiteral("id_uf"), FieldType::Integer).setDisplayWidth(10);
    table.AddField(QStringLiteral("id_tenant"), FieldType::Integer).setDisplayWidth(17);
    table.Open();

    const qint64 before = statusBytes("VmRSS:");
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    OpenRestTable(table, QStringLiteral("cidade"), {}, QStringLiteral("*"));
    Result r;
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    r.peakDelta = statusBytes("VmHWM:") - before;
    r.rows = table.RecordCount();
    r.bytes = session.LResponse ? session.LResponse->body().size() : 0;
    r.tableBytes = table.memoryUsage();
    // The load alone, from the answer already in memory.
    if (session.LResponse && timeLoadAlone) {
        clock.restart();
        table.LoadResponse(*session.LResponse);
        r.loadSeconds = double(clock.nsecsElapsed()) / 1e9;
    }
    DmRodidad = nullptr;
    return r;
}

void printHeader()
{
    std::printf("%10s %12s %9s %9s %11s %11s %8s %11s %8s %9s\n", "rows", "bytes", "seconds", "MB/s", "rows/s",
                "peak(MB)", "peak/x", "table(MB)", "table/x", "load(s)");
}

void printResult(const Result &r)
{
    const double mb = double(r.bytes) / 1e6;
    std::printf("%10d %12lld %9.4f %9.1f %11.0f %11.1f %8.2f %11.1f %8.2f %9.4f\n", r.rows, qint64(r.bytes), r.seconds,
                mb / r.seconds, r.rows / r.seconds, double(r.peakDelta) / 1e6,
                r.bytes ? double(r.peakDelta) / double(r.bytes) : 0.0, double(r.tableBytes) / 1e6,
                r.bytes ? double(r.tableBytes) / double(r.bytes) : 0.0, r.loadSeconds);
    std::fflush(stdout);
}

QString option(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);

    if (mode == u"serve")
        return serve(option(args, QStringLiteral("--rows"), QStringLiteral("1000")).toLong());

    if (mode == u"load") {
        // Only what the peers do: no second load from memory.
        printResult(loadOnce(option(args, QStringLiteral("--url")), false));
        return 0;
    }

    const QString url = option(args, QStringLiteral("--url"));
    printHeader();
    if (!url.isEmpty()) {
        printResult(loadOnce(url));
        return 0;
    }
    for (const QString &n : option(args, QStringLiteral("--rows"), QStringLiteral("1000,100000,1000000")).split(u',')) {
        QProcess server;
        server.start(app.applicationFilePath(), {QStringLiteral("serve"), QStringLiteral("--rows"), n});
        if (!server.waitForReadyRead(120000)) {
            std::fprintf(stderr, "tableload: the server did not start\n");
            return 1;
        }
        const QString base = QString::fromUtf8(server.readLine().trimmed());
        loadOnce(base); // a first load warms the server's and the client's caches
        printResult(loadOnce(base));
        server.kill();
        server.waitForFinished();
    }
    return 0;
}
