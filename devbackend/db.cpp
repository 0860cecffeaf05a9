/*
 * Wraps libpq for the server's statements. Connection opens one session and runs statements with
 * bound text parameters, turning any failed result into a Failure that carries the server's
 * SQLSTATE, message, detail and hint. Pool creates connections lazily up to `size` and blocks
 * callers while all of them are leased. A Lease hands its connection back when destroyed, after
 * rolling back any transaction it left open. Transaction sends begin when constructed and rollback
 * when destroyed unless commit() succeeded.
 */
#include "db.h"

#include <charconv>

namespace devbackend::db {
namespace {

// Gives the diagnostic field, or nothing when libpq has none for this result.
std::optional<std::string> field(const PGresult *result, int code)
{
    const char *value = PQresultErrorField(result, code);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// Both arrays end in nullptr as PQconnectdbParams requires; expand_dbname 0 keeps the dbname value
// from being read as a connection string.
PGconn *open(const ConnectionSettings &s)
{
    const char *keys[] = {"host", "port", "dbname", "user", "application_name", "client_encoding", nullptr};
    const char *values[] = {s.host.c_str(), s.port.c_str(), s.dbname.c_str(), s.user.c_str(), "tarvin-devbackend",
                            "UTF8", nullptr};
    return PQconnectdbParams(keys, values, 0);
}

} // namespace

std::string Result::text(int row, int column) const
{
    // The length comes from PQgetlength, so the copy does not depend on a terminating NUL.
    const char *value = PQgetvalue(result_.get(), row, column);
    return std::string(value, std::size_t(PQgetlength(result_.get(), row, column)));
}

long long Result::number(int row, int column) const
{
    const std::string s = text(row, column);
    long long n = 0;
    // A value from_chars cannot parse leaves n at 0, so a NULL (empty text) reads as 0, and "12.5"
    // gives 12 because parsing stops at the dot.
    std::from_chars(s.data(), s.data() + s.size(), n);
    return n;
}

Connection::Connection(const ConnectionSettings &settings) : settings_(settings), conn_(open(settings), &PQfinish)
{
    // PQconnectdbParams returns an object even when connecting fails, so the status decides; conn_
    // already owns it, so PQfinish runs as the throw unwinds.
    if (PQstatus(conn_.get()) != CONNECTION_OK)
        throw Failure({"08001", "could not connect to the database: " + std::string(PQerrorMessage(conn_.get())), {}, {}});
}

void Connection::ensureOpen()
{
    if (PQstatus(conn_.get()) == CONNECTION_OK)
        return;
    // PQreset closes and reopens the session with the parameters it was opened with.
    PQreset(conn_.get());
    if (PQstatus(conn_.get()) != CONNECTION_OK)
        throw Failure({"08001", "could not connect to the database: " + std::string(PQerrorMessage(conn_.get())), {}, {}});
}

bool Connection::broken() const
{
    return PQstatus(conn_.get()) != CONNECTION_OK;
}

bool Connection::inTransaction() const
{
    return PQtransactionStatus(conn_.get()) != PQTRANS_IDLE;
}

Result Connection::exec(std::string_view sql, const Params &params)
{
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const auto &p : params) {
        // A value travels as a C string: a U+0000 would cut it short there, silently. PostgreSQL
        // text cannot hold that character anyway, so refuse it as the server would.
        if (p && p->find('\0') != std::string::npos)
            throw Failure({"22021", "invalid byte sequence for encoding \"UTF8\": 0x00", {}, {}});
        // Each entry binds to $1, $2, … in order, and nullopt becomes SQL NULL.
        values.push_back(p ? p->c_str() : nullptr);
    }
    const std::string text(sql);
    // No parameter types are given, so the server infers them; values go and results come back as
    // text.
    PGresult *raw = PQexecParams(conn_.get(), text.c_str(), int(values.size()), nullptr, values.data(), nullptr,
                                 nullptr, 0);
    Result result(raw);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    Error e;
    // A SQLSTATE means the server answered with an error; without one the failure happened on the
    // client side.
    if (raw && PQresultErrorField(raw, PG_DIAG_SQLSTATE)) {
        e.sqlstate = *field(raw, PG_DIAG_SQLSTATE);
        e.message = field(raw, PG_DIAG_MESSAGE_PRIMARY).value_or("");
        e.detail = field(raw, PG_DIAG_MESSAGE_DETAIL);
        e.hint = field(raw, PG_DIAG_MESSAGE_HINT);
    } else {
        // No server answer: the connection broke.
        e.sqlstate = "08006";
        e.message = PQerrorMessage(conn_.get());
        // libpq's messages end in a newline, stripped here.
        while (!e.message.empty() && (e.message.back() == '\n' || e.message.back() == ' '))
            e.message.pop_back();
    }
    throw Failure(std::move(e));
}

Pool::Pool(ConnectionSettings settings, int size) : settings_(std::move(settings)), size_(size) {}

Pool::Lease Pool::acquire()
{
    std::unique_lock lock(mutex_);
    // Waits until a connection is idle or fewer than size_ exist.
    available_.wait(lock, [this] { return !idle_.empty() || created_ < size_; });
    if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        lock.unlock();
        try {
            connection->ensureOpen();
        } catch (...) {
            // A connection that could not reconnect still goes back to idle so its slot is not
            // lost; the next acquire retries ensureOpen on it.
            release(std::move(connection));
            throw;
        }
        return Lease(*this, std::move(connection));
    }
    // Counted before unlocking, so callers opening connections at the same time cannot create more
    // than size_.
    ++created_;
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<Connection>(settings_));
    } catch (...) {
        std::lock_guard again(mutex_);
        --created_;
        available_.notify_one();
        throw;
    }
}

void Pool::release(std::unique_ptr<Connection> connection)
{
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }
    available_.notify_one();
}

Pool::Lease::~Lease()
{
    // A moved-from Lease holds nothing and returns nothing.
    if (!connection_)
        return;
    // A connection left inside a transaction (an exception between statements) is cleaned up
    // before anyone else gets it.
    if (connection_->inTransaction()) {
        try {
            connection_->exec("rollback");
        } catch (const Failure &) {
        }
    }
    // Even a connection whose rollback failed is returned; acquire's ensureOpen repairs it if it
    // is broken.
    pool_->release(std::move(connection_));
}

Transaction::Transaction(Connection &connection) : connection_(connection)
{
    try {
        connection_.exec("begin");
    } catch (const Failure &) {
        // A database restart ends every connection, and one that sat idle through it learns so
        // only here, before anything has run: reconnect and begin once more.
        if (!connection_.broken())
            throw;
        connection_.ensureOpen();
        connection_.exec("begin");
    }
}

Transaction::~Transaction()
{
    if (open_) {
        try {
            connection_.exec("rollback");
        } catch (const Failure &) {
        }
    }
}

void Transaction::commit()
{
    // Should commit throw, open_ stays true and the destructor tries a rollback, whose failure is
    // swallowed.
    connection_.exec("commit");
    open_ = false;
}

// Doubles each double quote and wraps the whole name in quotes.
std::string quoteIdent(std::string_view name)
{
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace devbackend::db
