#include "pagedload.h"

#include "http.h"
#include "json.h"
#include "memtable.h"
#include "plaindialog.h"
#include "requests.h"
#include "sessionrenewal.h"
#include "unDmRodidad.h"

#include <QEventLoop>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <optional>

namespace backend {

// What the page threads and the waiting thread share. A page thread writes only while the waiting
// thread waits for it; a thread that outlives a cancelled load writes into a copy nobody reads.
struct PagedLoad::Shared {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    QByteArray rows = "["; // the rows of every page so far, as one JSON array (without its ']')
    qint64 count = 0;
};

namespace {

// One page's request and what its thread found.
struct Page {
    HttpRequest request;
    ResponsePtr response;
    enum class Failure { None, Connection, Network, Cancelled } failure = Failure::None;
    QString failureText;
    // Read from a 2xx answer: the rows, the last id, or why the answer is no page of rows.
    qint64 rows = 0;
    qint64 lastId = 0;
    QString invalid;
};

// Runs on the page's thread: the request, then the answer checked and its rows appended.
void fetchPage(Page &page, QByteArray &rows, std::optional<qint64> after)
{
    try {
        page.response = page.request.execute(HttpMethod::Get);
    } catch (const ConnectionFailure &) {
        page.failure = Page::Failure::Connection;
        return;
    } catch (const RequestCancelled &) {
        page.failure = Page::Failure::Cancelled;
        return;
    } catch (const HttpError &e) {
        page.failure = Page::Failure::Network;
        page.failureText = e.message();
        return;
    }
    const int status = page.response->StatusCode();
    if (status < 200 || status > 299)
        return;

    const QByteArray body = page.response->utf8Body();
    JsonDocument document;
    if (!document.parse(QByteArrayView(body)) || !document.root().isArray()) {
        page.invalid = QStringLiteral("a resposta do servidor não é uma lista de registros");
        return;
    }
    // Every row an object with a whole-number id, in ascending order above the last page's.
    std::optional<qint64> previous = after;
    for (simdjson::dom::element row : simdjson::dom::array(document.root().element())) {
        int64_t id = 0;
        if (!row.is_object() || row["id"].get_int64().get(id) != simdjson::SUCCESS) {
            page.invalid = QStringLiteral("a resposta do servidor traz um registro sem id");
            return;
        }
        if (previous && id <= *previous) {
            page.invalid = QStringLiteral("o servidor não respeitou a ordem das páginas (id %1 depois de %2)")
                               .arg(id)
                               .arg(*previous);
            return;
        }
        previous = id;
        ++page.rows;
    }
    if (page.rows == 0)
        return;
    page.lastId = *previous;
    const qsizetype open = body.indexOf('[');
    const qsizetype close = body.lastIndexOf(']');
    if (rows.size() > 1)
        rows.append(',');
    rows.append(body.constData() + open + 1, close - open - 1);
}

} // namespace

PagedLoad::PagedLoad(QString table, QString columns, QObject *parent)
    : QObject(parent), table_(std::move(table)), columns_(std::move(columns))
{
}

PagedLoad::~PagedLoad()
{
    if (shared_)
        shared_->cancel->store(true);
}

qint64 PagedLoad::totalOf(const QByteArray &contentRange)
{
    const qsizetype slash = contentRange.indexOf('/');
    if (slash < 0)
        return -1;
    bool ok = false;
    const qint64 total = contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
    return ok && total >= 0 ? total : -1;
}

void PagedLoad::cancel()
{
    if (!running_)
        return;
    shared_->cancel->store(true);
    emit cancelRequested();
}

PagedLoad::Result PagedLoad::run(MemTable &target)
{
    Result result;
    if (running_)
        return result;
    running_ = true;
    shared_ = std::make_shared<Shared>();
    holdRenewal(true);
    const auto over = qScopeGuard([this] {
        running_ = false;
        holdRenewal(false);
    });

    std::optional<qint64> lastId;
    qint64 total = -1;
    bool renewed = false;
    for (;;) {
        QString filter = QStringLiteral("order=id.asc");
        if (lastId)
            filter += QStringLiteral("&id=gt.") + QString::number(*lastId);
        filter += QStringLiteral("&limit=") + QString::number(pageSize_);
        // The token of the session as it is: the renewal waits for the load (see holdRenewal).
        auto page = std::make_shared<Page>();
        page->request = newRequest(restUrl(table_, filter, columns_), false);
        if (DmRodidad)
            page->request.Token(DmRodidad->access_token);
        if (!lastId)
            page->request.AddHeader(QStringLiteral("Prefer"), QStringLiteral("count=exact"));
        page->request.CancelFlag(shared_->cancel);

        // The page's thread holds the shared state and the page for as long as it runs, so a
        // load given up while a page is under way leaves it nothing freed to write into.
        const std::shared_ptr<Shared> shared = shared_;
        QThread *thread = QThread::create([shared, page, after = lastId] { fetchPage(*page, shared->rows, after); });
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        QEventLoop wait;
        connect(thread, &QThread::finished, &wait, &QEventLoop::quit);
        connect(this, &PagedLoad::cancelRequested, &wait, &QEventLoop::quit);
        thread->start();
        wait.exec();
        ++result.pages;
        if (shared_->cancel->load()) {
            result.outcome = Outcome::Cancelled;
            return result;
        }

        switch (page->failure) {
        case Page::Failure::None:
            break;
        case Page::Failure::Connection:
            ShowMessage(ConnectionFailure::userText());
            result.cause = QStringLiteral("sem conexão com o servidor");
            return result;
        case Page::Failure::Network:
            ShowMessage(page->failureText);
            result.cause = page->failureText;
            return result;
        case Page::Failure::Cancelled:
            result.outcome = Outcome::Cancelled;
            return result;
        }
        const ResponsePtr &response = page->response;
        if (DmRodidad)
            DmRodidad->setLastResponse(response);
        // A token that expired in spite of the margin: renewed once, and the page asked again.
        if (isJwtExpired(*response) && !renewed) {
            renewed = true;
            if (renewSession())
                continue;
        }
        const int status = response->StatusCode();
        if (status < 200 || status > 299) {
            result.cause = QStringLiteral("o servidor respondeu %1").arg(status);
            return result;
        }
        renewed = false; // a page went through: a later expiry may be renewed again
        if (!page->invalid.isEmpty()) {
            result.cause = page->invalid;
            return result;
        }
        if (!lastId) {
            total = totalOf(response->header("Content-Range"));
            // Room for every row at the first page's size per row: the text is not copied as it grows.
            if (total > page->rows && page->rows > 0)
                shared_->rows.reserve(qsizetype(double(shared_->rows.size()) / double(page->rows) * double(total) * 1.05)
                                      + 4096);
        }
        if (page->rows == 0)
            break;
        shared_->count += page->rows;
        lastId = page->lastId;
        emit progress(shared_->count, total);
    }

    result.rows = shared_->count;
    QByteArray &rows = shared_->rows;
    rows.append(']');
    // The JSON reader reads a little beyond the text; room for it saves a copy.
    rows.reserve(rows.size() + 64);
    const HttpResponse all(200, std::move(rows), QByteArrayLiteral("application/json"));
    shared_.reset();
    target.LoadResponse(all);
    result.outcome = Outcome::Loaded;
    return result;
}

} // namespace backend
