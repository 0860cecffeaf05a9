#include "pagedload.h"

#include "http.h"
#include "json.h"
#include "memtable.h"
#include "plaindialog.h"
#include "requests.h"
#include "sessionrenewal.h"
#include "unDmRodidad.h"

#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QtNumeric>

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <vector>
#include <limits>
#include <optional>

namespace backend {

namespace {

// The table keeps ids as floating-point numbers, exact up to 2^53: a larger id would reach the
// table as another number, and a save or a removal would aim at another row.
constexpr qint64 kLargestExactId = qint64(1) << 53;

// How many rows an answer that leaves rows out is taken to hold, before one has been seen.
constexpr qint64 kUnknownCap = -1;

// Into how many ranges the rest of a range splits at most at once.
constexpr qint64 kSplit = 4096;

// One request and what its thread found. The thread writes the results, then sets `done`; the
// calling thread reads them only after it has seen `done`.
struct Request {
    enum class Kind { Page, HighestId } kind = Kind::Page;
    struct Chunk *chunk = nullptr; // the range a page belongs to
    // The page's bounds: id >= from, id > after, id < below (each when set).
    std::optional<qint64> from, after, below;
    bool countTotal = true; // Prefer: count=exact
    QString token;          // the bearer it was sent with
    bool renewed = false;   // sent again after the token was renewed

    HttpRequest http;
    std::atomic<bool> done{false};
    ResponsePtr response;
    enum class Failure { None, Connection, Network, Cancelled } failure = Failure::None;
    QString failureText;
    // Read from a 2xx answer: its text, the rows, the first and last id, the rows it counted (-1:
    // no count), or why the answer is no page of rows.
    QByteArray body;
    qint64 rows = 0;
    qint64 firstId = 0;
    qint64 lastId = 0;
    qint64 counted = -1;
    QString invalid;
};
using RequestPtr = std::shared_ptr<Request>;

// A key range [from, below) and its pages. Answers with rows wait in `arrived` until the ranges
// below it have been read into the staging table.
struct Chunk {
    std::optional<qint64> from;  // none: from the lowest id
    std::optional<qint64> below; // none: open above
    std::optional<qint64> after; // the last id received
    RequestPtr inFlight;
    std::deque<RequestPtr> arrived;
    bool complete = false; // every row of the range has come
    // Rows the last answer counted beyond its last id (-1: no count), and whether the next page
    // waits for the highest id, to split the rest instead of reading it page after page.
    qint64 left = -1;
    bool awaitingTop = false;
    // How far apart its last answer's ids were, per row (0: unknown, as after a single row).
    qint64 idsPerRow = 0;
};

// The query of a page (or of the highest id).
QString filterOf(const Request &r, int pageSize)
{
    if (r.kind == Request::Kind::HighestId)
        return QStringLiteral("order=id.desc&limit=1");
    QString filter = QStringLiteral("order=id.asc");
    if (r.after)
        filter += QStringLiteral("&id=gt.") + QString::number(*r.after);
    else if (r.from)
        filter += QStringLiteral("&id=gte.") + QString::number(*r.from);
    if (r.below)
        filter += QStringLiteral("&id=lt.") + QString::number(*r.below);
    return filter + QStringLiteral("&limit=") + QString::number(pageSize);
}

// Runs on the request's thread: the request, then the answer checked.
void fetch(Request &r)
{
    const auto finished = qScopeGuard([&r] { r.done.store(true, std::memory_order_release); });
    try {
        r.response = r.http.execute(HttpMethod::Get);
    } catch (const ConnectionFailure &) {
        r.failure = Request::Failure::Connection;
        return;
    } catch (const RequestCancelled &) {
        r.failure = Request::Failure::Cancelled;
        return;
    } catch (const HttpError &e) {
        r.failure = Request::Failure::Network;
        r.failureText = e.message();
        return;
    }
    const int status = r.response->StatusCode();
    if (status < 200 || status > 299)
        return;

    const QByteArray body = r.response->utf8Body();
    JsonDocument document;
    if (!document.parse(QByteArrayView(body)) || !document.root().isArray()) {
        r.invalid = QStringLiteral("a resposta do servidor não é uma lista de registros");
        return;
    }
    // Every row an object with a whole-number id, in ascending order within the page's bounds.
    std::optional<qint64> previous;
    for (simdjson::dom::element row : simdjson::dom::array(document.root().element())) {
        int64_t id = 0;
        if (!row.is_object() || row["id"].get_int64().get(id) != simdjson::SUCCESS) {
            r.invalid = QStringLiteral("a resposta do servidor traz um registro sem id");
            return;
        }
        if (r.kind == Request::Kind::HighestId) {
            r.rows = 1;
            r.firstId = r.lastId = id;
            return;
        }
        if (id > kLargestExactId || id < -kLargestExactId) {
            r.invalid = QStringLiteral("o servidor enviou o id %1, maior do que a lista guarda sem perda").arg(id);
            return;
        }
        const std::optional<qint64> floor = previous ? previous : r.after;
        if ((floor && id <= *floor) || (r.from && id < *r.from) || (r.below && id >= *r.below)) {
            r.invalid = floor && id <= *floor
                ? QStringLiteral("o servidor não respeitou a ordem das páginas (id %1 depois de %2)").arg(id).arg(*floor)
                : QStringLiteral("o servidor enviou o id %1 fora da faixa pedida").arg(id);
            return;
        }
        if (!previous)
            r.firstId = id;
        previous = id;
        ++r.rows;
    }
    r.counted = PagedLoad::totalOf(r.response->header("Content-Range"));
    if (r.rows == 0)
        return;
    r.lastId = *previous;
    r.body = body;
}

qint64 saturatedAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    return qAddOverflow(a, b, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

qint64 saturatedMul(qint64 a, qint64 b)
{
    qint64 product = 0;
    return qMulOverflow(a, b, &product) ? std::numeric_limits<qint64>::max() : product;
}

} // namespace

// What the request threads and the waiting thread share for one load: the flag that ends every
// request still under way, and the loop to wake when a request is over. A thread that outlives
// its load writes only into its own request, which nobody reads any more.
struct PagedLoad::Shared {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    bool cancelled = false;     // by the user
    QEventLoop *loop = nullptr; // while the load waits
};

PagedLoad::PagedLoad(QString table, QString columns, QObject *parent)
    : QObject(parent), table_(std::move(table)), columns_(std::move(columns))
{
}

PagedLoad::~PagedLoad()
{
    if (shared_)
        shared_->stop->store(true);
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
    shared_->cancelled = true;
    shared_->stop->store(true);
    if (shared_->loop)
        shared_->loop->quit();
    emit cancelRequested();
}

PagedLoad::Result PagedLoad::run(MemTable &target)
{
    Result result;
    if (running_)
        return result;
    running_ = true;
    const std::shared_ptr<Shared> shared = shared_ = std::make_shared<Shared>();
    QEventLoop wait;
    shared->loop = &wait;
    holdRenewal(true);
    const auto over = qScopeGuard([this, shared] {
        // Whatever is still under way is given up (nothing is, after a complete load).
        shared->stop->store(true);
        shared->loop = nullptr;
        shared_.reset();
        running_ = false;
        holdRenewal(false);
    });

    // Whose rows these are: a renewal that ends in signing in again with another account, or into
    // another organisation, makes the pages after it someone else's.
    const QString user = DmRodidad ? DmRodidad->user_id : QString();
    const QString tenant = DmRodidad ? DmRodidad->tenant_id : QString();
    const auto sameSession = [&] { return !DmRodidad || (DmRodidad->user_id == user && DmRodidad->tenant_id == tenant); };
    const QString otherSession = QStringLiteral("a sessão passou a outra conta ou organização durante a abertura");

    // The rows read so far, in id order; the target keeps its own until every range is complete.
    MemTable::Staging staging(target);
    std::list<Chunk> chunks(1); // the first: every id
    std::vector<RequestPtr> flying;
    std::optional<qint64> highestId;     // the highest id (none: no row, or not known yet)
    bool highestPending = true;          // its request has not come back yet
    qint64 total = -1;                   // what the first answer counted
    qint64 cap = kUnknownCap;            // the most rows an answer that left rows out held
    qint64 staged = 0;
    qint64 reserved = 0;

    const auto send = [&](Request::Kind kind, Chunk *chunk, const Request *again) {
        auto r = std::make_shared<Request>();
        r->kind = kind;
        r->chunk = chunk;
        if (again) {
            r->from = again->from;
            r->after = again->after;
            r->below = again->below;
            r->renewed = true;
        } else if (chunk) {
            r->from = chunk->from;
            r->after = chunk->after;
            r->below = chunk->below;
        }
        r->countTotal = kind == Request::Kind::Page;
        r->http = newRequest(restUrl(table_, filterOf(*r, pageSize_),
                                     kind == Request::Kind::HighestId ? QStringLiteral("id") : columns_),
                             false);
        // The token of the session as it is: the renewal timer waits for the load (holdRenewal).
        if (DmRodidad) {
            r->token = DmRodidad->access_token;
            r->http.Token(r->token);
        }
        if (r->countTotal)
            r->http.AddHeader(QStringLiteral("Prefer"), QStringLiteral("count=exact"));
        r->http.CancelFlag(shared->stop);
        // The thread holds the request for as long as it runs, so a load given up while it is
        // under way leaves it nothing freed to write into.
        QThread *thread = QThread::create([r] { fetch(*r); });
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        connect(thread, &QThread::finished, this, [shared] {
            if (shared->loop)
                shared->loop->quit();
        });
        thread->start();
        if (!thread->isRunning() && !thread->isFinished()) {
            // No thread to be had (the system is out of them): the request runs here, the window
            // waiting for it as for any synchronous request.
            delete thread;
            fetch(*r);
        }
        flying.push_back(r);
        if (chunk)
            chunk->inFlight = r;
        ++result.pages;
        return r;
    };

    const auto fail = [&](const QString &cause) {
        shared->stop->store(true); // the other requests are given up at once
        result.outcome = Outcome::Failed;
        result.cause = cause;
        return result;
    };

    // After a page of a range that counted `left` rows more beyond its last id: either the next
    // page of the range, or, when more than one more answer is due and the ids the rest spans are
    // known, the rest split by its ids into ranges of about one answer each, at most kSplit at a
    // time (a part that counts more rows than it was meant to hold splits again when it answers).
    const auto goOn = [&](std::list<Chunk>::iterator chunk, qint64 left) {
        const qint64 last = *chunk->after;
        std::optional<qint64> top; // the highest id the rest may hold
        bool open = false;
        if (chunk->below) {
            top = *chunk->below - 1;
        } else if (highestId && *highestId > last) {
            top = *highestId;
            open = true;
        }
        const qint64 perAnswer = cap > 0 ? std::max<qint64>(1, cap - cap / 8) : pageSize_;
        if (left <= perAnswer)
            return; // the next page of the range follows
        if (!top && !chunk->below && highestPending) {
            chunk->awaitingTop = true; // it is on its way, as the first page was
            return;
        }
        if (!top || *top <= last)
            return;
        qint64 span = 0; // ids in (last, top]
        if (qSubOverflow(*top, last, &span))
            return;
        // The rest is split where its rows probably are, as far apart as in the last answer; the
        // ids above that (a few far above the others, say) are one range more, split in turn by
        // what it answers, rather than many ranges that would come back empty.
        const qint64 reach = chunk->idsPerRow > 0 ? std::min(span, saturatedMul(left, chunk->idsPerRow)) : span;
        const qint64 partsTop = last + reach; // the highest id of the parts
        // Ids are unique: a count above the ids there are is no guide.
        const qint64 rows = std::min(left, reach);
        const qint64 parts = std::min<qint64>({rows / perAnswer + (rows % perAnswer != 0), reach, kSplit});
        if (parts < 2)
            return;
        const qint64 width = reach / parts + (reach % parts != 0);
        auto place = std::next(chunk);
        qint64 from = last + 1;
        for (qint64 i = 0; i < parts && from <= partsTop; ++i) {
            Chunk part;
            part.from = from;
            qint64 end = 0;
            if (!qAddOverflow(from, width, &end) && end <= partsTop) {
                part.below = end;
            } else if (!qAddOverflow(partsTop, qint64(1), &end)) {
                part.below = end;
            } // else: up to the highest id there can be
            chunks.insert(place, part);
            if (!part.below)
                break;
            from = *part.below;
        }
        if (partsTop < *top) {
            Chunk beyond; // (partsTop, top]
            beyond.from = partsTop + 1;
            qint64 end = 0;
            if (!qAddOverflow(*top, qint64(1), &end))
                beyond.below = end;
            chunks.insert(place, beyond);
        }
        if (open) {
            // Above the highest id: the rows others insert meanwhile.
            qint64 above = 0;
            if (!qAddOverflow(*top, qint64(1), &above)) {
                Chunk rest;
                rest.from = above;
                chunks.insert(place, rest);
            }
        }
        chunk->below = last + 1;
        chunk->complete = true;
    };

    // One request that has come back: false when the load is over (`result` says how).
    const auto handle = [&](const RequestPtr &r) -> bool {
        switch (r->failure) {
        case Request::Failure::None:
            break;
        case Request::Failure::Cancelled:
            result.outcome = Outcome::Cancelled;
            return false;
        case Request::Failure::Connection:
            fail(QStringLiteral("sem conexão com o servidor"));
            ShowMessage(ConnectionFailure::userText());
            return false;
        case Request::Failure::Network:
            fail(r->failureText);
            ShowMessage(r->failureText);
            return false;
        }
        const ResponsePtr &response = r->response;
        if (DmRodidad)
            DmRodidad->setLastResponse(response);
        // A token that expired in spite of the margin: renewed once (unless another page renewed
        // it meanwhile), and the request sent again.
        if (isJwtExpired(*response) && !r->renewed) {
            const bool current = !DmRodidad || r->token == DmRodidad->access_token;
            const bool renewedNow = !current || renewSession();
            if (shared->cancelled) { // given up meanwhile (the program may be ending)
                result.outcome = Outcome::Cancelled;
                return false;
            }
            if (renewedNow) {
                if (!sameSession()) {
                    fail(otherSession);
                    return false;
                }
                send(r->kind, r->chunk, r.get());
                return true;
            }
        }
        const int status = response->StatusCode();
        if (status < 200 || status > 299) {
            fail(QStringLiteral("o servidor respondeu %1").arg(status));
            return false;
        }
        if (!r->invalid.isEmpty()) {
            fail(r->invalid);
            return false;
        }
        if (r->kind == Request::Kind::HighestId) {
            if (r->rows > 0)
                highestId = r->lastId;
            highestPending = false;
            for (auto c = chunks.begin(); c != chunks.end(); ++c) {
                if (c->awaitingTop) {
                    c->awaitingTop = false;
                    goOn(c, c->left);
                }
            }
            return true;
        }

        auto chunk = std::find_if(chunks.begin(), chunks.end(), [&r](const Chunk &c) { return &c == r->chunk; });
        Q_ASSERT(chunk != chunks.end());
        chunk->inFlight.reset();
        if (!r->from && !r->after) // the first page: its count is the total
            total = r->counted;
        if (r->rows == 0) {
            chunk->complete = true;
            return true;
        }
        chunk->after = r->lastId;
        chunk->idsPerRow = r->rows > 1 ? std::max<qint64>(1, (r->lastId - r->firstId + r->rows - 2) / (r->rows - 1)) : 0;
        chunk->arrived.push_back(r);
        if (r->rows == r->counted) {
            chunk->complete = true;
            return true;
        }
        // A count below the rows it came with is no count: the range goes on to an empty page.
        const bool counted = r->counted > r->rows;
        if (counted)
            cap = std::max(cap, r->rows);
        chunk->left = counted ? r->counted - r->rows : -1;
        if (chunk->left >= 0)
            goOn(chunk, chunk->left);
        return true;
    };

    // Room for the rows the first answer announced, at their size per row, so that the columns
    // are not copied as they grow; never for more than a few times the rows that came, whatever
    // the count says.
    const auto reserve = [&] {
        if (total <= staged || staged * 2 <= reserved)
            return;
        const qint64 wanted = std::min({saturatedAdd(saturatedAdd(total, total / 50), 16), saturatedMul(staged, 16),
                                        qint64(std::numeric_limits<int>::max())});
        if (wanted > reserved) {
            staging.reserve(int(wanted));
            reserved = wanted;
        }
    };

    send(Request::Kind::Page, &chunks.front(), nullptr);
    send(Request::Kind::HighestId, nullptr, nullptr);
    for (;;) {
        if (shared->cancelled) {
            result.outcome = Outcome::Cancelled;
            return result;
        }
        // Requests that came back.
        for (size_t i = 0; i < flying.size();) {
            if (!flying[i]->done.load(std::memory_order_acquire)) {
                ++i;
                continue;
            }
            const RequestPtr r = std::move(flying[i]);
            flying.erase(flying.begin() + qsizetype(i));
            // With every row in, the answer for the highest id is not needed any more.
            if (r->kind == Request::Kind::HighestId && chunks.empty())
                continue;
            if (!handle(r))
                return result;
        }
        // The next requests: every range of the window that waits for a page.
        int window = 0;
        for (Chunk &c : chunks) {
            if (window == inFlight_)
                break;
            if (c.complete && c.arrived.empty())
                continue;
            ++window;
            if (!c.complete && !c.inFlight && !c.awaitingTop)
                send(Request::Kind::Page, &c, nullptr);
        }
        // The lowest range's next page into the staging table, while the others travel.
        if (!chunks.empty() && !chunks.front().arrived.empty()) {
            const RequestPtr page = chunks.front().arrived.front();
            chunks.front().arrived.pop_front();
            const bool read = staging.read(page->body);
            page->body = QByteArray();
            page->response.reset();
            if (!read)
                return fail(QStringLiteral("a resposta do servidor não é uma lista de registros"));
            staged += page->rows;
            reserve();
            emit progress(staged, total);
            continue;
        }
        if (!chunks.empty() && chunks.front().complete) {
            chunks.pop_front();
            continue;
        }
        if (chunks.empty() && flying.empty())
            break;
        // A request that came back while no loop was waiting (during a dialog, a renewal, or run
        // here for want of a thread) woke nothing: it is read before waiting again.
        if (std::any_of(flying.cbegin(), flying.cend(), [](const RequestPtr &r) { return r->done.load(std::memory_order_acquire); }))
            continue;
        wait.exec();
    }

    result.rows = staged;
    result.counted = total;
    if (!sameSession())
        return fail(otherSession);
    if (total >= 0 && staged < total) {
        result.outcome = Outcome::Incomplete;
        result.cause = QStringLiteral("recebidos %1 de %2 registros").arg(staged).arg(total);
        return result;
    }
    staging.handOver();
    result.outcome = Outcome::Loaded;
    return result;
}

} // namespace backend
