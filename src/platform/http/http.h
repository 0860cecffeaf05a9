#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

// A small synchronous request builder over libcurl. One request object per exchange; the call
// blocks until the answer (and any attached load) is done. TLS certificates are verified.

// A completed exchange: the status code and the body, decoded by the charset the answer declares.
class HttpResponse {
public:
    HttpResponse(int statusCode, QByteArray body, QByteArray contentType);

    int StatusCode() const { return statusCode_; }
    // The body as text, decoded on first use (UTF-8 when the answer declares no charset).
    const QString &Content() const;
    const QByteArray &body() const { return body_; }
    const QByteArray &contentType() const { return contentType_; }
    // The body as UTF-8 bytes: the body itself when it is UTF-8 already.
    QByteArray utf8Body() const;

private:
    bool isUtf8() const;

    int statusCode_;
    QByteArray body_;
    QByteArray contentType_;
    mutable std::optional<QString> content_;
};
using ResponsePtr = std::shared_ptr<const HttpResponse>;

// Something that takes an answer's content once a request has completed, whatever its status:
// the in-memory table's JSON load is one.
class ResponseLoader {
public:
    virtual ~ResponseLoader() = default;
    virtual void LoadResponse(const HttpResponse &response) = 0;
};

// No response exists after any of these.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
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

struct HttpLimits {
    std::chrono::milliseconds connectTimeout{30000};
    // A request that moves no byte for this long (no answer, or an answer that stalls) is ended.
    std::chrono::milliseconds readTimeout{30000};
    // Answers above this size are cut off with a NetworkError instead of filling memory.
    qint64 maxBodyBytes = qint64(256) * 1024 * 1024;
    int maxRedirects = 10;
};

enum class HttpMethod { Get, Post, Patch };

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
    // The loader runs after the request has completed, before the call returns.
    HttpRequest &Adapters(ResponseLoader *loader);

    ResponsePtr Get() { return execute(HttpMethod::Get); }
    ResponsePtr Post() { return execute(HttpMethod::Post); }
    ResponsePtr Patch() { return execute(HttpMethod::Patch); }
    ResponsePtr execute(HttpMethod method);

    QString url() const { return url_; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return headers_; }

    // Limits for every new request; tests shorten them.
    static HttpLimits &defaultLimits();

private:
    QString url_;
    QList<QPair<QByteArray, QByteArray>> headers_;
    QByteArray bearer_;
    QByteArray body_;
    ResponseLoader *loader_ = nullptr;
    HttpLimits limits_;
};
