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

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

namespace backend {

// What the page threads and the waiting thread share. A page thread writes only into its own page,
// while the waiting thread waits for it; a thread that outlives a cancelled load writes into a page
// nobody reads.
struct PagedLoad::Shared {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    qint64 count = 0;
};

namespace {

// One page's request and what its thread found.
struct Page {
    HttpRequest request;
    ResponsePtr response;
    enum class Failure { None, Connection, Network, Cancelled } failure = Failure::None;
    QString failureText;
    // Read from a 2xx answer: its text, the rows, the last id, or why the answer is no page of rows.
    QByteArray body;
    qint64 rows = 0;
    qint64 lastId = 0;
    QString invalid;
};

// Runs on the page's thread: the request, then the answer checked.
void fetchPage(Page &page, std::optional<qint64> after)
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
    page.body = body;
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

    // The rows read so far; the target keeps its own until the last page has arrived.
    MemTable::Staging staging(target);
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
        QThread *thread = QThread::create([shared, page, after = lastId] { fetchPage(*page, after); });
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
            const bool renewedNow = renewSession();
            if (shared_->cancel->load()) { // given up meanwhile: the program is ending
                result.outcome = Outcome::Cancelled;
                return result;
            }
            if (renewedNow)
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
        if (!lastId)
            total = totalOf(response->header("Content-Range"));
        if (page->rows == 0)
            break;
        // The page's rows go into the staging table, and its text goes at once.
        const bool read = staging.read(page->body);
        page->body = QByteArray();
        page->response.reset();
        if (!read) {
            result.cause = QStringLiteral("a resposta do servidor não é uma lista de registros");
            return result;
        }
        // Room for every row after the first page, at its size per row: the columns are not
        // copied as they grow.
        if (!lastId && total > staging.rowCount())
            staging.reserve(int(std::min<qint64>(total + total / 50 + 16, std::numeric_limits<int>::max())));
        shared_->count += page->rows;
        lastId = page->lastId;
        emit progress(shared_->count, total);
    }

    result.rows = shared_->count;
    shared_.reset();
    staging.handOver();
    result.outcome = Outcome::Loaded;
    return result;
}

} // namespace backend
