#pragma once

#include <QObject>
#include <QString>

#include <memory>

class MemTable;

namespace backend {

// Loads every row of a back-end table, page after page by key: each page asks for the rows whose
// id is above the last one received (order=id.asc&id=gt.<last>&limit=<page>), until a page comes
// back empty. A short page proves nothing (the server may cap every answer below the page size),
// and paging by key neither repeats nor skips a row when another client inserts or removes rows
// meanwhile. The first page also asks for the total (Prefer: count=exact).
//
// Each page's request runs on a thread of its own while the calling thread waits in a local event
// loop, so the window stays responsive and cancel() takes effect at once, also during a slow page
// (the caller keeps the rest of the window from answering meanwhile: a modal progress dialog).
// Each page's rows are read into a staging table as the page arrives, and its text is dropped; the
// staged rows replace the table's once, when the last page has arrived: a cancelled or failed load
// leaves the table exactly as it was, and bound views refresh once. The session's renewal waits
// until the load is over.
class PagedLoad : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Loaded, Cancelled, Failed };
    struct Result {
        Outcome outcome = Outcome::Failed;
        // Why the load failed, in the user's words ("sem conexão com o servidor", "o servidor
        // respondeu 500"); empty otherwise.
        QString cause;
        qint64 rows = 0; // rows loaded
        int pages = 0;   // requests made (the empty last page included)
    };

    // Columns: the select list; it must include id.
    PagedLoad(QString table, QString columns, QObject *parent = nullptr);
    ~PagedLoad() override;

    void setPageSize(int rows) { pageSize_ = rows; }
    int pageSize() const { return pageSize_; }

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
    bool running_ = false;
    std::shared_ptr<Shared> shared_;
};

} // namespace backend
