#pragma once

#include "testserver.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// The back end's `pessoa` table as the hosted REST service serves it, for client tests: reads by
// key (order=id.asc or id.desc, id=eq./gt./gte./lt./lte., limit, capped at maxRows, count=exact with
// Content-Range counting the rows the filters match), POST
// with return=representation (201 and the stored row in an array; the id and the date are the
// database's), DELETE filtered by column values with count=exact (Content-Range "*/N"), and the
// refusals a client meets (a blank name, an organisation column it may not write, a second row
// with the same insert key: 409 23505).
class FakePessoa {
public:
    struct Row {
        qint64 id;
        QString nome;
        std::optional<QString> cpf;
        QString data = QStringLiteral("2024-03-01T10:00:00+00:00");
        QString chave; // pes_chave_inclusao, the insert's idempotency key ("" none)
    };

    // Answers every request of the server from now on.
    void serve(TestServer &server);

    // Rows 1..count named "Pessoa 00001"... with no CPF.
    void fill(int count);
    void setRows(const QList<Row> &rows);
    QList<Row> rows() const;
    void insert(const Row &row);
    void remove(qint64 id);
    void rename(qint64 id, const QString &nome);

    std::atomic<int> maxRows{1000};
    // Requests answered so far (without the server's lock, which a handler holds).
    std::atomic<int> requests{0};
    // Run on the server's thread before each answer, with its number (1 for the first request).
    std::function<void(int number)> beforeAnswer;
    // When set, the answer to the request of this number is this status (a failing page).
    std::atomic<int> failRequest{0};
    std::atomic<int> failStatus{500};
    // Run on the server's thread before each answer is sent, with the request's number, outside
    // the server's lock: other requests go on meanwhile (the answer was made before it runs).
    std::function<void(int number, const RecordedRequest &request)> holdAnswer;
    // When 0 or above, the total that an answer without an id filter (the first page) announces.
    std::atomic<qint64> firstPageTotal{-1};

    static QByteArray rowJson(const Row &row);
    // The answer to one request (what serve() installs; a handler of its own may pass requests on).
    CannedResponse answer(const RecordedRequest &request);

private:
    CannedResponse answerNumbered(int number, const RecordedRequest &request);

    mutable QMutex mutex_;
    QList<Row> rows_;
    qint64 nextId_ = 1;
};
