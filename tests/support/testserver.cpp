#include "testserver.h"

#include "http.h"

#include <httplib.h>

#include <QMutex>
#include <QMutexLocker>

#include <deque>
#include <set>
#include <thread>

// Linear, case-insensitive search of the header names; header() gives the first match and an empty
// array when none matches, so to it an absent header and an empty one look alike.
bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

struct TestServer::Impl {
    httplib::Server server;
    // Counted by distinct remote port: another request on a kept-alive connection adds nothing, a
    // new connection adds one.
    std::set<int> clientPorts; // one per connection: the client's port
    std::thread thread;
    int port = 0;
    mutable QMutex mutex;
    QList<RecordedRequest> requests;
    std::deque<CannedResponse> queue;
    CannedResponse fallback;
    // Called with the mutex held, so it must not call the TestServer accessors, which take the
    // same lock.
    std::function<CannedResponse(const RecordedRequest &)> handler;

    void serve(const httplib::Request &req, httplib::Response &res)
    {
        RecordedRequest r;
        r.method = QByteArray::fromStdString(req.method);
        r.target = QByteArray::fromStdString(req.target);
        for (const auto &[name, value] : req.headers)
            r.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
        r.body = QByteArray::fromStdString(req.body);

        CannedResponse answer;
        {
            QMutexLocker lock(&mutex);
            requests.append(r);
            clientPorts.insert(req.remote_port);
            // A set handler takes precedence and leaves the queue untouched.
            if (handler) {
                answer = handler(r);
            } else if (!queue.empty()) {
                // Queued answers are used once each, in order; after that every request gets the
                // fallback, a 200 with an empty JSON-typed body unless setDefault changed it.
                answer = queue.front();
                queue.pop_front();
            } else {
                answer = fallback;
            }
        }
        // answer is a local copy, so the hook and delay hold up only this response on its server
        // thread.
        if (answer.beforeSending)
            answer.beforeSending();
        if (answer.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
        res.status = answer.status;
        for (const auto &[name, value] : answer.headers)
            res.set_header(name.toStdString(), value.toStdString());
        res.set_content(answer.body.toStdString(), answer.contentType.toStdString());
    }
};

// All five methods share one pattern matching any path and the same lambda.
TestServer::TestServer() : d(std::make_unique<Impl>())
{
    auto handler = [this](const httplib::Request &req, httplib::Response &res) { d->serve(req, res); };
    const std::string any = R"(.*)";
    d->server.Get(any, handler);
    d->server.Post(any, handler);
    d->server.Patch(any, handler);
    d->server.Put(any, handler);
    d->server.Delete(any, handler);
    // As many requests on one connection as a client sends (the library closes after five).
    d->server.set_keep_alive_max_count(100000);
    // The port is chosen before the thread starts, so port() and baseUrl() are valid at once; the
    // constructor then waits in 1 ms steps until the server reports running, so a request sent
    // right after construction is served.
    d->port = d->server.bind_to_any_port("127.0.0.1");
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    while (!d->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer()
{
    // The client keeps its connections between requests; the library would wait for each one's
    // keep-alive time before it lets go.
    HttpRequest::closeIdleConnections();
    // stop makes listen_after_bind return, so the thread can be joined.
    d->server.stop();
    if (d->thread.joinable())
        d->thread.join();
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(d->port);
}

int TestServer::port() const
{
    return d->port;
}

void TestServer::setDefault(const CannedResponse &response)
{
    QMutexLocker lock(&d->mutex);
    d->fallback = response;
}

void TestServer::enqueue(const CannedResponse &response)
{
    QMutexLocker lock(&d->mutex);
    d->queue.push_back(response);
}

void TestServer::setHandler(std::function<CannedResponse(const RecordedRequest &)> handler)
{
    QMutexLocker lock(&d->mutex);
    d->handler = std::move(handler);
}

QList<RecordedRequest> TestServer::requests() const
{
    QMutexLocker lock(&d->mutex);
    return d->requests;
}

RecordedRequest TestServer::last() const
{
    QMutexLocker lock(&d->mutex);
    return d->requests.isEmpty() ? RecordedRequest{} : d->requests.last();
}

int TestServer::connectionCount() const
{
    QMutexLocker lock(&d->mutex);
    return int(d->clientPorts.size());
}

int TestServer::requestCount() const
{
    QMutexLocker lock(&d->mutex);
    return int(d->requests.size());
}

// Returns records, queue, handler and fallback to the state of a new server; the port and thread
// stay.
void TestServer::clear()
{
    QMutexLocker lock(&d->mutex);
    d->requests.clear();
    d->clientPorts.clear();
    d->queue.clear();
    d->handler = nullptr;
    d->fallback = CannedResponse{};
}
