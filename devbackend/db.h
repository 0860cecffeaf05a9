#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace devbackend::db {

// A PostgreSQL error as the REST layer reports it.
struct Error {
    std::string sqlstate;
    std::string message;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
};

// Thrown when a statement fails; the request handler turns it into the answer.
class Failure : public std::runtime_error {
public:
    explicit Failure(Error e) : std::runtime_error(e.message), error(std::move(e)) {}
    Error error;
};

class Result {
public:
    explicit Result(PGresult *result) : result_(result, &PQclear) {}
    int rows() const { return PQntuples(result_.get()); }
    bool isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column); }
    std::string text(int row, int column) const;
    long long number(int row, int column) const;
    bool flag(int row, int column) const { return text(row, column) == "t"; }

private:
    std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

// Bound values: every value of a statement travels as a parameter, never in the SQL text.
using Params = std::vector<std::optional<std::string>>;

struct ConnectionSettings {
    std::string host, port, dbname, user;
};

class Connection {
public:
    explicit Connection(const ConnectionSettings &settings);
    // Runs one statement; throws Failure when it fails.
    Result exec(std::string_view sql, const Params &params = {});
    // Reconnects when the server went away (a restarted cluster).
    void ensureOpen();
    bool inTransaction() const;
    // The server is gone for this connection (it failed a statement with no answer).
    bool broken() const;

private:
    ConnectionSettings settings_;
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

// A fixed number of connections shared by the server's worker threads.
class Pool {
public:
    Pool(ConnectionSettings settings, int size);

    class Lease {
    public:
        Lease(Pool &pool, std::unique_ptr<Connection> connection) : pool_(&pool), connection_(std::move(connection)) {}
        Lease(Lease &&) = default;
        ~Lease();
        Connection &operator*() { return *connection_; }
        Connection *operator->() { return connection_.get(); }

    private:
        Pool *pool_;
        std::unique_ptr<Connection> connection_;
    };

    Lease acquire();

private:
    void release(std::unique_ptr<Connection> connection);

    ConnectionSettings settings_;
    int size_;
    int created_ = 0;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::mutex mutex_;
    std::condition_variable available_;
};

// One transaction; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Connection &connection);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    Result exec(std::string_view sql, const Params &params = {}) { return connection_.exec(sql, params); }
    void commit();

private:
    Connection &connection_;
    bool open_ = true;
};

// An identifier quoted for SQL ("a""b"). Only names already checked against the catalogue are
// passed here; quoting keeps them exact, not safe by itself.
std::string quoteIdent(std::string_view name);

} // namespace devbackend::db
