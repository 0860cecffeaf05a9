#pragma once
// What the end-to-end tests know of the local back end the CTest fixture started: the settings
// it wrote to its state folder (address, database socket) and a superuser connection to its
// database, for the tests' own checks and changes behind the client's back.
#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

#include <libpq-fe.h>

#include <memory>

struct PgDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};
using PgConnection = std::unique_ptr<PGconn, PgDeleter>;

// The fixture's DEVBACKEND_* settings; empty when the back end is not running (not run by CTest).
inline QMap<QByteArray, QByteArray> readBackendEnv()
{
    QMap<QByteArray, QByteArray> env;
    QFile file(qEnvironmentVariable("DEVBACKEND_DIR") + QStringLiteral("/env"));
    if (!file.open(QIODevice::ReadOnly))
        return env;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (const auto eq = line.indexOf('='); eq > 0)
            env.insert(line.left(eq), line.mid(eq + 1).trimmed());
    return env;
}

// A new connection to the back end's database as the superuser (check PQstatus).
inline PgConnection connectAsSuperuser(const QMap<QByteArray, QByteArray> &env)
{
    const QByteArray host = env.value("DEVBACKEND_PGHOST"), port = env.value("DEVBACKEND_PGPORT");
    const char *keys[] = {"host", "port", "dbname", "user", nullptr};
    const char *values[] = {host.constData(), port.constData(), "postgres", "postgres", nullptr};
    return PgConnection(PQconnectdbParams(keys, values, 0));
}
