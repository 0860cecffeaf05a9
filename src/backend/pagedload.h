#pragma once

#include <QObject>
#include <QString>

#include <algorithm>
#include <memory>

class MemTable;

namespace backend {

// Loads every row of a back-end table by key, several pages in flight at once, never by position.
//
// The first page asks for the lowest ids (order=id.asc&limit=<page>, with Prefer: count=exact for
// the total), and beside it a second request asks for the highest id (order=id.desc&limit=1).
// Every later request names a key range and carries count=exact: id=gte.<a>&id=lt.<b>, or
// id=gt.<last received>&id=lt.<b> to go on inside a range. The count of an answer is taken in the
// same statement as its rows, so an answer holding as many rows as it counts proves its range
// complete; without a count only an empty answer does (a short page proves nothing: the server may
// cap every answer below the page size). An answer that counts more rows than one more answer
// holds splits the rest of its range into ranges of about one answer each, over the ids its rows
// probably take (as far apart as that answer's ids), with one range more for the ids above them;
// above the highest id an open range takes the rows inserted meanwhile. Ranges never overlap and
// together cover every id, and inside a range the keys only rise: no row is read twice or skipped
// when other clients insert or remove rows meanwhile.
//
// Each request runs on a thread of its own with its own HttpRequest; the calling thread waits in a
// local event loop (the window stays responsive, cancel() takes effect at once; the caller keeps the
// rest of the window from answering meanwhile: a modal progress dialog). Up to pagesInFlight()
// ranges travel at once while the calling thread reads the answers that came into a staging table,
// in id order: a range's pages wait until the ranges below it are read, so at most that many ranges'
// text waits in memory. Only the calling thread touches the tables. The staged rows replace the
// table's once, when every range is complete: a cancelled or failed load, or one that ends with
// fewer rows than the first answer counted, leaves the table exactly as it was. An answer saying
// the token expired renews the session once and goes on (a renewal that ends in another account or
// organisation fails the load: its pages would mix two sessions' rows); the renewal timer waits
// for the load. Ids are read as 64-bit numbers; an id beyond 2^53, which the table's number field
// would not hold exactly, fails the load.
class PagedLoad : public QObject {
    Q_OBJECT
public:
    // Incomplete: every range came back, but with fewer rows than the first answer counted
    // (another client removed rows meanwhile, or the server counted wrong).
    enum class Outcome { Loaded, Cancelled, Failed, Incomplete };
    struct Result {
        Outcome outcome = Outcome::Failed;
        // Why the load failed, in the user's words ("sem conexão com o servidor", "o servidor
        // respondeu 500"); empty otherwise.
        QString cause;
        qint64 rows = 0;     // rows received (loaded, when Loaded)
        qint64 counted = -1; // the total the first answer announced, -1 when unknown
        int pages = 0;       // requests made (the one for the highest id included)
    };

    // Columns: the select list; it must include id.
    PagedLoad(QString table, QString columns, QObject *parent = nullptr);
    ~PagedLoad() override;

    void setPageSize(int rows) { pageSize_ = rows; }
    int pageSize() const { return pageSize_; }
    // Ranges loaded at once (1: one page after another, the next travelling while one is read).
    void setPagesInFlight(int ranges) { inFlight_ = std::max(1, ranges); }
    int pagesInFlight() const { return inFlight_; }

    // Loads into target, replacing its records only on success. Returns when the load is over.
    Result run(MemTable &target);
    bool running() const { return running_; }

    // The total the first page announced, -1 when unknown.
    static qint64 totalOf(const QByteArray &contentRange);

public slots:
    // Ends a running load: the page under way is abandoned, the table keeps its records.
    void cancel();

signals:
    // After every page: rows received so far and the total the server announced (-1: unknown).
    void progress(qint64 loaded, qint64 total);
    void cancelRequested();

private:
    struct Shared;
    QString table_;
    QString columns_;
    int pageSize_ = 1000;
    int inFlight_ = 4;
    bool running_ = false;
    std::shared_ptr<Shared> shared_;
};

} // namespace backend
