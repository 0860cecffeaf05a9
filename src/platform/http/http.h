#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// A small synchronous request builder over libcurl. One request object per exchange; the call
// blocks until the answer (and any attached load) is done. TLS certificates are verified.
// Requests may run on several threads at once (an attached load then runs on the request's thread
// too). Connections are kept between requests (keptconnections.h): a connection the server closed
// meanwhile is replaced without a word, and a request whose kept connection gave no answer is sent
// again on a fresh one only when that is safe: a GET, or a write none of whose bytes had left.

// A completed exchange: the status code and the body, decoded by the charset the answer declares.
class HttpResponse {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    HttpResponse(int statusCode, QByteArray body, QByteArray contentType, Headers headers = {});

    int StatusCode() const { return statusCode_; }
    // The body as text, decoded on first use (UTF-8 when the answer declares no charset).
    const QString &Content() const;
    const QByteArray &body() const { return body_; }
    const QByteArray &contentType() const { return contentType_; }
    // The content as UTF-8 bytes: the body itself when it is valid UTF-8 already.
    QByteArray utf8Body() const;
    // The value of the answer's header of that name (letter case aside), empty when it has none.
    QByteArray header(QByteArrayView name) const;
    // Whether a body of this content type is read as UTF-8 (it declares UTF-8 or no charset).
    static bool declaresUtf8(const QByteArray &contentType);

private:
    int statusCode_;
    QByteArray body_;
    QByteArray contentType_;
    Headers headers_;
    mutable std::optional<QString> content_;
};
using ResponsePtr = std::shared_ptr<const HttpResponse>;

// Reads an answer's body while it arrives, for a load that need not wait for the whole answer.
// What it reads must not show before complete(): a request that fails drops the reader, and
// whatever it loaded is forgotten.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // The body received so far (it only grows; its bytes may move between calls). Nothing thrown.
    virtual void arrived(const char *body, size_t size) = 0;
    // The request has completed with this answer: the load takes effect, as LoadResponse would.
    virtual void complete(const HttpResponse &response) = 0;
};

// Something that takes an answer's content once a request has completed, whatever its status:
// the in-memory table's JSON load is one.
class ResponseLoader {
public:
    virtual ~ResponseLoader() = default;
    virtual void LoadResponse(const HttpResponse &response) = 0;
    // Asked when the body of the final answer begins to arrive: a reader for it, or none (then
    // LoadResponse runs once the request has completed). expectedSize: the body's announced
    // size, or -1.
    virtual std::unique_ptr<BodyReader> bodyReader(int status, const QByteArray &contentType, qint64 expectedSize)
    {
        Q_UNUSED(status);
        Q_UNUSED(contentType);
        Q_UNUSED(expectedSize);
        return nullptr;
    }
};

// No response exists after any of these.
class HttpError : public std::runtime_error {
public:
    // reached: whether the request may have got to the server before the exchange failed, so
    // that a write may have been made there although no answer says so.
    explicit HttpError(const QString &message, bool reached = true);
    QString message() const { return QString::fromUtf8(what()); }
    // False only when the request certainly never left the client or never got past a proxy:
    // no connection, an unknown host, a proxy that refused or could not be reached, a
    // certificate refused. A write whose failure says true must be asked about, not repeated
    // blindly and not reported as not made.
    bool mayHaveReachedServer() const { return reached_; }

private:
    bool reached_;
};

// No connection to the server could be established (refused or unreachable).
class ConnectionFailure : public HttpError {
public:
    explicit ConnectionFailure(const QString &detail);
    QString detail() const { return detail_; }
    static QString userText();

private:
    QString detail_;
};

// Any other transport failure: time-out, unknown host, TLS, an answer over the size limit...
class NetworkError : public HttpError {
public:
    using HttpError::HttpError;
};

// A failure that happened before any byte of the request reached the server.
inline NetworkError notSent(const QString &message)
{
    return NetworkError(message, false);
}

// The proxy that carries the request could not be reached, refused the way to the server or did
// not accept the Windows sign-in. The message names the proxy.
class ProxyError : public NetworkError {
public:
    ProxyError(const QString &message, QString proxy);
    QString proxy() const { return proxy_; }

private:
    QString proxy_;
};

// A write (POST, PATCH, DELETE) went out and its connection ended before any answer: the server
// may have received it and carried it out, so it was not sent again.
class UnansweredWrite : public NetworkError {
public:
    UnansweredWrite();
};

// The caller gave up the request (its cancel flag was set) before the answer was complete.
class RequestCancelled : public HttpError {
public:
    RequestCancelled();
};

struct HttpLimits {
    std::chrono::milliseconds connectTimeout{30000};
    // A request that moves no byte for this long (no answer, or an answer that stalls) is ended.
    std::chrono::milliseconds readTimeout{30000};
    // A whole exchange ends after this long even while bytes trickle in, so a server that sends
    // one byte now and then cannot hold the window forever. Far above any real table read.
    std::chrono::milliseconds totalTimeout{300000};
    // Answers above this size (after decompression) are cut off with a NetworkError instead of
    // filling memory. A hosted project's answer (at most 1,000 rows) is about a megabyte, but the
    // speed test may read a whole table from a back end without that row limit: a million
    // cities are about 100 MB. Loading an answer takes up to about 2.5 times its size again.
    qint64 maxBodyBytes = qint64(256) * 1024 * 1024;
    int maxRedirects = 10;
    // A file of trusted authorities used instead of the system's (tests with an authority of
    // their own); empty: the system's.
    QByteArray caFile;
};

enum class HttpMethod { Get, Post, Patch, Delete };

struct ProxyRoute;
// How a transfer is set up for this system and the route it takes (tests check here what Wine
// cannot show: the revocation check and the Windows sign-in for proxies).
struct TransferSetup {
    std::optional<QByteArray> proxy; // libcurl's CURLOPT_PROXY: empty = none; unset: its own rules
    long proxyAuth = 0;              // CURLOPT_PROXYAUTH bits; 0: not set
    QByteArray proxyUserPwd;         // ":": the signed-in Windows user's credentials (SSPI)
    long sslOptions = 0;             // CURLOPT_SSL_OPTIONS bits; 0: not set
};
// route: the way chosen for the request; none: libcurl's own rules (its proxy variables).
TransferSetup transferSetup(const ProxyRoute *route);

class HttpRequest;
// Answers a request in place of the network: given the request, its method and its body, it
// returns the answer or throws ConnectionFailure / NetworkError as a transfer would.
using HttpTransport = std::function<ResponsePtr(const HttpRequest &, HttpMethod, const QByteArray &body)>;

// This computer: "localhost", 127.0.0.0/8 and ::1 (as QUrl gives a host: without brackets).
bool isLoopbackHost(const QString &host);

class HttpRequest {
public:
    HttpRequest();

    HttpRequest &Url(const QString &url);
    HttpRequest &Accept(const QString &accept);
    // Nothing is added when the name or the value is blank.
    HttpRequest &AddHeader(const QString &name, const QString &value);
    // "Authorization: Bearer <token>"; nothing is added when the token is blank.
    HttpRequest &Token(const QString &token);
    // Nothing is added when the text is blank. The text is sent as UTF-8.
    HttpRequest &AddBody(const QString &text, const QString &contentType = QStringLiteral("application/json"));
    // The loader runs before the call returns: on the body while it arrives when it offers a
    // reader (bodyReader), else after the request has completed.
    HttpRequest &Adapters(ResponseLoader *loader);
    // Answers with this status are not given to the attached loader: the caller looks at them
    // first and loads them itself if it wants (0: every answer is loaded).
    HttpRequest &HoldLoadFor(int status);
    // While the request runs (on any thread), setting the flag ends it soon with RequestCancelled:
    // a request that waits for a slow answer can be given up from another thread.
    HttpRequest &CancelFlag(std::shared_ptr<const std::atomic<bool>> flag);
    // The whole exchange (connecting included) ends after at most this long, whatever the default
    // limits say: for a request that must not hold the program (the sign-out as it ends).
    HttpRequest &TimeLimit(std::chrono::milliseconds limit);

    ResponsePtr Get() { return execute(HttpMethod::Get); }
    ResponsePtr Post() { return execute(HttpMethod::Post); }
    ResponsePtr Patch() { return execute(HttpMethod::Patch); }
    ResponsePtr Delete() { return execute(HttpMethod::Delete); }
    ResponsePtr execute(HttpMethod method);

    QString url() const { return url_; }
    // Whether a bearer token goes with the request.
    bool hasToken() const { return !bearer_.isEmpty(); }
    ResponseLoader *loader() const { return loader_; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return headers_; }

    // Limits for every new request; tests shorten them.
    static HttpLimits &defaultLimits();
    // While set, every request is answered by it instead of the network (tests and fuzz targets
    // feed the callers answers without a server); the attached load still runs. Empty: network.
    static void setTransport(HttpTransport transport);
    // Closes the connections kept for requests to come (those of requests under way stay): a
    // test does so before its server goes.
    static void closeIdleConnections();

private:
    QString url_;
    QList<QPair<QByteArray, QByteArray>> headers_;
    QByteArray bearer_;
    QByteArray body_;
    ResponseLoader *loader_ = nullptr;
    int heldStatus_ = 0;
    std::shared_ptr<const std::atomic<bool>> cancel_;
    HttpLimits limits_;
};
