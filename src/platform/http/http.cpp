#include "http.h"

#include "keptconnections.h"
#include "proxyroutes.h"
#include "text.h"

#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

#include <curl/curl.h>
#include <simdjson.h>

namespace {

// Spare bytes kept after a body so that a JSON parser can read it in place (simdjson's padding).
constexpr qint64 kReadAhead = 64;

struct Transfer {
    QByteArray body;
    QByteArray contentType;
    HttpResponse::Headers headers;
    qint64 expectedSize = -1; // the body's size after decoding, when the answer tells it
    qint64 contentLength = -1;
    bool encoded = false; // Content-Length counts the compressed bytes
    qint64 limit = 0;
    // The load that reads the body while it arrives (asked for with the first bytes of a final
    // answer; redirects are not read).
    CURL *curl = nullptr;
    ResponseLoader *loader = nullptr;
    int heldStatus = 0;
    bool readerAsked = false;
    std::unique_ptr<BodyReader> reader;
    bool overLimit = false;
    // Stall detection: the time of the last byte moved either way.
    std::chrono::steady_clock::duration readTimeout{};
    std::chrono::steady_clock::time_point deadline{};
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastDown = 0, lastUp = 0;
    bool stalled = false;
    bool overTime = false;
    const std::atomic<bool> *cancel = nullptr;
    bool cancelled = false;
    // A write is sent at most once. libcurl itself sends a request again, on a fresh connection,
    // when a kept connection gave no answer at all (the server closed it meanwhile), whatever the
    // method; the server may have received and carried out that request, so a write is let go
    // again only when none of its bytes left on the connection that failed.
    bool write = false;
    bool onConnection = false; // the connection to the server is ready (a proxy's tunnel too)
    qint64 sentUnanswered = 0; // request bytes sent on it and not answered yet
    bool repeatRefused = false;
    bool reachedServer = false; // a connection to the server was ready, on any attempt
};

// Counts what leaves once the connection to the server is ready; an answer settles it.
int onDebug(CURL *, curl_infotype type, char *, size_t size, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    if (type == CURLINFO_HEADER_IN)
        t->sentUnanswered = 0;
    else if (t->onConnection && (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT))
        t->sentUnanswered += qint64(size);
    return 0;
}

bool mustNotRepeat(Transfer *t)
{
    if (t->write && t->sentUnanswered > 0) {
        t->repeatRefused = true;
        return true;
    }
    return false;
}

// Called when a connection (new or kept) is ready for the request, before it is sent.
int onPrerequest(void *user, char *, char *, int, int)
{
    auto *t = static_cast<Transfer *>(user);
    if (mustNotRepeat(t))
        return CURL_PREREQFUNC_ABORT;
    t->onConnection = t->reachedServer = true;
    return CURL_PREREQFUNC_OK;
}

// Called for every new socket: one opened after the request went out is libcurl's repeat.
int onSocket(void *user, curl_socket_t, curlsocktype)
{
    auto *t = static_cast<Transfer *>(user);
    t->onConnection = false;
    return mustNotRepeat(t) ? CURL_SOCKOPT_ERROR : CURL_SOCKOPT_OK;
}

// Ends a transfer that has moved no byte for the read time-out (curl's own low-speed check
// averages over several seconds, so a small upload would hide a server that never answers).
int onProgress(void *user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto *t = static_cast<Transfer *>(user);
    if (t->cancel && t->cancel->load(std::memory_order_relaxed)) {
        t->cancelled = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now > t->deadline) {
        t->overTime = true;
        return 1;
    }
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        t->lastActivity = now;
    } else if (now - t->lastActivity > t->readTimeout) {
        t->stalled = true;
        return 1; // aborts the transfer
    }
    return 0;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    if (t->body.size() + qint64(n) > t->limit) {
        t->overLimit = true;
        return 0; // ends the transfer with a write error
    }
    t->body.append(data, qsizetype(n));
    if (!t->readerAsked && t->loader) {
        t->readerAsked = true;
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if ((status < 300 || status >= 400) && status != t->heldStatus)
            t->reader = t->loader->bodyReader(int(status), t->contentType, t->expectedSize);
    }
    if (t->reader)
        t->reader->arrived(t->body.constData(), size_t(t->body.size()));
    return n;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    QByteArrayView line(data, qsizetype(n));
    if (line.startsWith("HTTP/")) {
        t->contentType.clear(); // a new answer begins (after 100 Continue, say)
        t->headers.clear();
        t->expectedSize = t->contentLength = -1;
        t->encoded = false;
        return n;
    }
    if (line.trimmed().isEmpty()) {
        // The headers are complete. A body of known size gets one allocation, with the room a
        // JSON parser reads ahead; a compressed one grows as it is decoded.
        if (!t->encoded) {
            t->expectedSize = t->contentLength;
            if (t->contentLength > 0 && t->contentLength <= t->limit && t->body.isEmpty())
                t->body.reserve(t->contentLength + kReadAhead);
        }
        return n;
    }
    if (const qsizetype colon = line.indexOf(':'); colon > 0 && t->headers.size() < 200)
        t->headers.append({line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    if (line.size() > 13 && QByteArrayView(line.first(13)).compare("content-type:", Qt::CaseInsensitive) == 0) {
        t->contentType = line.sliced(13).trimmed().toByteArray();
    } else if (line.size() > 15 && QByteArrayView(line.first(15)).compare("content-length:", Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const qint64 length = line.sliced(15).trimmed().toLongLong(&ok);
        if (ok && length >= 0)
            t->contentLength = length;
    } else if (line.size() > 17 && QByteArrayView(line.first(17)).compare("content-encoding:", Qt::CaseInsensitive) == 0) {
        const QByteArrayView coding = line.sliced(17).trimmed();
        t->encoded = !coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0;
    }
    return n;
}

struct HeaderList {
    curl_slist *list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList &) = delete;
    HeaderList &operator=(const HeaderList &) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
    void append(const char *line) { list = curl_slist_append(list, line); }
};

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}


bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &piece : contentType.split(';')) {
        const QByteArrayView part = QByteArrayView(piece).trimmed();
        if (part.size() > 8 && QByteArrayView(part.first(8)).compare("charset=", Qt::CaseInsensitive) == 0) {
            QByteArray name = part.sliced(8).trimmed().toByteArray();
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
                name = name.mid(1, name.size() - 2);
            return name.toLower();
        }
    }
    return {};
}

} // namespace

bool isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0 || host == u"::1")
        return true;
    const auto parts = host.split(u'.');
    if (parts.size() != 4 || parts.first() != u"127")
        return false;
    for (const auto &part : parts) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 0 || n > 255)
            return false;
    }
    return true;
}

// --- HttpResponse ---------------------------------------------------------------------------

HttpResponse::HttpResponse(int statusCode, QByteArray body, QByteArray contentType, Headers headers)
    : statusCode_(statusCode), body_(std::move(body)), contentType_(std::move(contentType)), headers_(std::move(headers))
{
}

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers_) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpResponse::declaresUtf8(const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    return charset.isEmpty() || charset == "utf-8" || charset == "utf8";
}

const QString &HttpResponse::Content() const
{
    if (!content_) {
        if (declaresUtf8(contentType_)) {
            content_ = QString::fromUtf8(body_);
        } else {
            QStringDecoder decoder(charsetOf(contentType_).constData());
            content_ = decoder.isValid() ? QString(decoder.decode(body_)) : QString::fromUtf8(body_);
        }
    }
    return *content_;
}

QByteArray HttpResponse::utf8Body() const
{
    // The content is the body decoded as text, where bytes that are no UTF-8 have become U+FFFD;
    // the body itself stands in for it only when it is valid UTF-8 already.
    if (declaresUtf8(contentType_) && simdjson::validate_utf8(body_.constData(), size_t(body_.size())))
        return body_;
    return Content().toUtf8();
}

// --- errors ---------------------------------------------------------------------------------

HttpError::HttpError(const QString &message, bool reached) : std::runtime_error(message.toStdString()), reached_(reached) {}

ConnectionFailure::ConnectionFailure(const QString &detail) : HttpError(userText(), false), detail_(detail) {}

// Every proxy failure is one of the way to the server: unreachable, a refused tunnel, a refused
// sign-in. The request itself never got further.
ProxyError::ProxyError(const QString &message, QString proxy) : NetworkError(message, false), proxy_(std::move(proxy)) {}

RequestCancelled::RequestCancelled() : HttpError(QStringLiteral("A requisição foi cancelada.")) {}

UnansweredWrite::UnansweredWrite()
    : NetworkError(QStringLiteral("A conexão com o servidor foi encerrada antes da resposta. O pedido não foi repetido, "
                                  "porque o servidor pode tê-lo recebido."))
{
}

QString ConnectionFailure::userText()
{
    return QStringLiteral("Erro ao enviar dados: Uma conexão com o servidor não pôde ser estabelecida.");
}

// --- HttpRequest ----------------------------------------------------------------------------

HttpLimits &HttpRequest::defaultLimits()
{
    static HttpLimits limits;
    return limits;
}

namespace {
HttpTransport &transport()
{
    static HttpTransport t;
    return t;
}

// A size in the unit a reader takes in at a glance.
QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    return QStringLiteral("%1 bytes").arg(bytes);
}

qint64 wholeSeconds(std::chrono::milliseconds ms)
{
    return std::max<qint64>(1, std::chrono::duration_cast<std::chrono::seconds>(ms).count());
}

// The proxy could not be reached at all, or gave no answer to the request for a tunnel (the
// connection never got as far as the server): nothing of the request was sent, the next route
// may go. A tunnel the proxy answered with a refusal is not this (see below).
bool proxyUnreachable(CURLcode code, CURL *curl, bool reachedServer)
{
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY)
        return true;
    if (code != CURLE_OPERATION_TIMEDOUT && code != CURLE_RECV_ERROR && code != CURLE_SEND_ERROR
        && code != CURLE_GOT_NOTHING)
        return false;
    // A kept connection tells no connect time: the request got as far as the server on it.
    if (reachedServer)
        return false;
    curl_off_t connected = 0;
    long tunnelStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
    return curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0
        && tunnelStatus == 0;
}

QString unreachableReason(CURLcode code)
{
    if (code == CURLE_COULDNT_RESOLVE_PROXY)
        return QStringLiteral("não encontrado");
    if (code == CURLE_OPERATION_TIMEDOUT)
        return QStringLiteral("não respondeu");
    if (code != CURLE_COULDNT_CONNECT)
        return QStringLiteral("encerrou a conexão sem responder");
    return QStringLiteral("recusou a conexão");
}

QString proxyAuthenticationText(const QString &proxy)
{
    return QStringLiteral("O proxy %1 recusou a autenticação (status 407): a sua conta do Windows não foi aceita por ele. "
                          "Fale com o administrador da rede.")
        .arg(proxy);
}
} // namespace

TransferSetup transferSetup(const ProxyRoute *route)
{
    TransferSetup setup;
#ifdef _WIN32
    // Schannel checks whether the certificate was revoked. Behind a company proxy the revocation
    // servers are often out of reach, which would fail every request: a revoked certificate still
    // fails, an unanswered check does not.
    setup.sslOptions = CURLSSLOPT_REVOKE_BEST_EFFORT;
#endif
    if (!route)
        return setup;
    setup.proxy = route->proxy; // empty: straight to the server, whatever the environment says
#ifdef _WIN32
    // A proxy that asks who is there gets the signed-in Windows user, as browsers do (SSPI:
    // Kerberos through Negotiate, or NTLM), with no password prompt.
    if (!route->isDirect()) {
        setup.proxyAuth = long(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
        setup.proxyUserPwd = ":";
    }
#endif
    return setup;
}

void HttpRequest::setTransport(HttpTransport t)
{
    transport() = std::move(t);
}

void HttpRequest::closeIdleConnections()
{
    keptconnections::closeIdle();
}

HttpRequest::HttpRequest() : limits_(defaultLimits()) {}

HttpRequest &HttpRequest::Url(const QString &url)
{
    url_ = url;
    return *this;
}

HttpRequest &HttpRequest::Accept(const QString &accept)
{
    headers_.removeIf([](const auto &h) { return h.first.compare("Accept", Qt::CaseInsensitive) == 0; });
    return AddHeader(QStringLiteral("Accept"), accept);
}

HttpRequest &HttpRequest::AddHeader(const QString &name, const QString &value)
{
    if (!text::isBlank(name) && !text::isBlank(value))
        headers_.append({name.toUtf8(), value.toUtf8()});
    return *this;
}

HttpRequest &HttpRequest::Token(const QString &token)
{
    if (!text::isBlank(token))
        bearer_ = token.toUtf8();
    return *this;
}

HttpRequest &HttpRequest::AddBody(const QString &text, const QString &contentType)
{
    if (!text::isBlank(text)) {
        body_ = text.toUtf8();
        headers_.removeIf([](const auto &h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
        headers_.append({QByteArrayLiteral("Content-Type"), contentType.toUtf8()});
    }
    return *this;
}

HttpRequest &HttpRequest::Adapters(ResponseLoader *loader)
{
    loader_ = loader;
    return *this;
}

HttpRequest &HttpRequest::CancelFlag(std::shared_ptr<const std::atomic<bool>> flag)
{
    cancel_ = std::move(flag);
    return *this;
}

HttpRequest &HttpRequest::TimeLimit(std::chrono::milliseconds limit)
{
    limits_.connectTimeout = std::min(limits_.connectTimeout, limit);
    limits_.readTimeout = std::min(limits_.readTimeout, limit);
    limits_.totalTimeout = std::min(limits_.totalTimeout, limit);
    return *this;
}

HttpRequest &HttpRequest::HoldLoadFor(int status)
{
    heldStatus_ = status;
    return *this;
}

ResponsePtr HttpRequest::execute(HttpMethod method)
{
    if (const HttpTransport &answer = transport()) {
        ResponsePtr response = answer(*this, method, body_);
        if (loader_ && response->StatusCode() != heldStatus_)
            loader_->LoadResponse(*response);
        return response;
    }

    const QUrl origin(url_);
    const auto deadline = std::chrono::steady_clock::now() + limits_.totalTimeout;
    QByteArray address = url_.toUtf8();
    QByteArray body = body_;
    // The ways out, tried in order while a proxy cannot be reached (none: libcurl's own rules).
    const std::optional<ProxyRoutes> routes = systemProxyRoutes(origin);
    qsizetype routeIndex = 0;
    QStringList unreachable; // "host:port (why)" of each proxy that could not be reached

    // One kept handle for every hop of the request: its connection serves them all.
    keptconnections::Handle handle;
    if (!handle)
        throw notSent(QStringLiteral("Não foi possível iniciar a requisição HTTP."));
    for (int hop = 0;; ++hop) {
        const ProxyRoute *route = routes && routeIndex < routes->size() ? &routes->at(routeIndex) : nullptr;
        const bool viaProxy = route && !route->isDirect();
        if (hop > 0 || routeIndex > 0)
            handle.reset();
        struct {
            CURL *h;
            HeaderList headers;
        } curl{handle.get(), {}};
        Transfer transfer;
        transfer.limit = limits_.maxBodyBytes;
        transfer.curl = curl.h;
        transfer.loader = loader_;
        transfer.heldStatus = heldStatus_;
        transfer.cancel = cancel_.get();
        char errorText[CURL_ERROR_SIZE] = {};

        curl_easy_setopt(curl.h, CURLOPT_URL, address.constData());
        curl_easy_setopt(curl.h, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(curl.h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.h, CURLOPT_FOLLOWLOCATION, 0L); // redirects are followed below
        curl_easy_setopt(curl.h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl.h, CURLOPT_CONNECTTIMEOUT_MS, long(limits_.connectTimeout.count()));
        // The proxy of the route; traffic for this computer never goes through one (its route is
        // direct): the local back end speaks plain http, and a proxy would see the key, the token
        // and the password.
        const TransferSetup setup = transferSetup(route);
        if (setup.proxy)
            curl_easy_setopt(curl.h, CURLOPT_PROXY, setup.proxy->constData());
        if (setup.proxyAuth) {
            curl_easy_setopt(curl.h, CURLOPT_PROXYAUTH, setup.proxyAuth);
            curl_easy_setopt(curl.h, CURLOPT_PROXYUSERPWD, setup.proxyUserPwd.constData());
        }
        if (setup.sslOptions) {
            curl_easy_setopt(curl.h, CURLOPT_SSL_OPTIONS, setup.sslOptions);
            curl_easy_setopt(curl.h, CURLOPT_PROXY_SSL_OPTIONS, setup.sslOptions);
        }
        transfer.readTimeout = limits_.readTimeout;
        transfer.deadline = deadline;
        if (!limits_.caFile.isEmpty())
            curl_easy_setopt(curl.h, CURLOPT_CAINFO, limits_.caFile.constData());
        curl_easy_setopt(curl.h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl.h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl.h, CURLOPT_ACCEPT_ENCODING, "");
        // Larger pieces for a load: fewer receive calls and callbacks for a large answer.
        if (loader_)
            curl_easy_setopt(curl.h, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(curl.h, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl.h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl.h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl.h, CURLOPT_HEADERDATA, &transfer);
        transfer.write = method != HttpMethod::Get;
        curl_easy_setopt(curl.h, CURLOPT_PREREQFUNCTION, onPrerequest);
        curl_easy_setopt(curl.h, CURLOPT_PREREQDATA, &transfer);
        curl_easy_setopt(curl.h, CURLOPT_SOCKOPTFUNCTION, onSocket);
        curl_easy_setopt(curl.h, CURLOPT_SOCKOPTDATA, &transfer);
        if (transfer.write) {
            // What left on the connection, from libcurl's own account of it (nothing is printed).
            curl_easy_setopt(curl.h, CURLOPT_DEBUGFUNCTION, onDebug);
            curl_easy_setopt(curl.h, CURLOPT_DEBUGDATA, &transfer);
            curl_easy_setopt(curl.h, CURLOPT_VERBOSE, 1L);
        }

        switch (method) {
        case HttpMethod::Get:
            curl_easy_setopt(curl.h, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Delete:
            curl_easy_setopt(curl.h, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
        case HttpMethod::Post:
        case HttpMethod::Patch:
            if (method == HttpMethod::Patch)
                curl_easy_setopt(curl.h, CURLOPT_CUSTOMREQUEST, "PATCH");
            else
                curl_easy_setopt(curl.h, CURLOPT_POST, 1L);
            curl_easy_setopt(curl.h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
            curl_easy_setopt(curl.h, CURLOPT_POSTFIELDS, body.constData());
            break;
        }

        const bool withBody = method != HttpMethod::Get && !body.isEmpty();
        for (const auto &[name, value] : headers_) {
            if (!withBody && name.compare("Content-Type", Qt::CaseInsensitive) == 0)
                continue;
            curl.headers.append(QByteArray(name + ": " + value).constData());
        }
        if (method != HttpMethod::Get && !withBody)
            curl.headers.append("Content-Type:"); // no form type by default
        curl.headers.append("Expect:");
        // The token goes only to the address it was meant for (redirects stay there, see below).
        if (!bearer_.isEmpty())
            curl.headers.append(QByteArray("Authorization: Bearer " + bearer_).constData());
        curl_easy_setopt(curl.h, CURLOPT_HTTPHEADER, curl.headers.list);

        const CURLcode code = curl_easy_perform(curl.h);
        if (code == CURLE_ABORTED_BY_CALLBACK && transfer.cancelled)
            throw RequestCancelled();
        if (transfer.repeatRefused)
            throw UnansweredWrite();
        if (viaProxy && proxyUnreachable(code, curl.h, transfer.reachedServer)) {
            unreachable.append(QStringLiteral("%1 (%2)").arg(route->name, unreachableReason(code)));
            if (routeIndex + 1 < routes->size()) {
                ++routeIndex; // nothing was sent: the next route
                --hop;
                continue;
            }
            forgetSystemProxy(origin); // the settings may have changed: ask again next time
            throw ProxyError(unreachable.size() == 1
                                 ? QStringLiteral("Não foi possível conectar ao proxy %1. Verifique a conexão com a rede e "
                                                  "as configurações de proxy do Windows (Opções da Internet).")
                                       .arg(unreachable.first())
                                 : QStringLiteral("Não foi possível conectar a nenhum dos proxies indicados para este "
                                                  "endereço: %1. Verifique a conexão com a rede e as configurações de "
                                                  "proxy do Windows (Opções da Internet).")
                                       .arg(unreachable.join(QStringLiteral(", "))),
                             route->name);
        }
        if (route && route->isDirect() && !unreachable.isEmpty()
            && (proxyUnreachable(code, curl.h, transfer.reachedServer) || code == CURLE_COULDNT_RESOLVE_HOST)) {
            forgetSystemProxy(origin);
            throw ProxyError(QStringLiteral("Não foi possível conectar ao servidor: nem pelo proxy (%1) nem diretamente.")
                                 .arg(unreachable.join(QStringLiteral(", "))),
                             routes->first().name);
        }
        if (viaProxy && code != CURLE_OK) {
            // The proxy answered the request for a way to the server with a refusal.
            long connectStatus = 0;
            curl_easy_getinfo(curl.h, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
            if (connectStatus == 407)
                throw ProxyError(proxyAuthenticationText(route->name), route->name);
            if (connectStatus >= 300)
                throw ProxyError(QStringLiteral("O proxy %1 recusou a conexão com %2 (status %3).")
                                     .arg(route->name, origin.host())
                                     .arg(connectStatus),
                                 route->name);
        }
        if (code == CURLE_COULDNT_CONNECT)
            throw ConnectionFailure(QString::fromUtf8(errorText));
        if (code == CURLE_WRITE_ERROR && transfer.overLimit)
            throw NetworkError(QStringLiteral("A resposta do servidor excede o limite de %1; a leitura foi interrompida.")
                                   .arg(sizeText(limits_.maxBodyBytes)));
        if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled)
            throw NetworkError(QStringLiteral("Tempo esgotado: o servidor não respondeu em %1 segundos.")
                                   .arg(wholeSeconds(limits_.readTimeout)));
        if (code == CURLE_ABORTED_BY_CALLBACK && transfer.overTime)
            throw NetworkError(QStringLiteral("Tempo esgotado: a resposta do servidor não terminou em %1 segundos.")
                                   .arg(wholeSeconds(limits_.totalTimeout)));
        if (code == CURLE_COULDNT_RESOLVE_HOST)
            throw notSent(QStringLiteral("Servidor não encontrado: %1. Verifique o endereço e a conexão com a internet.")
                                   .arg(QUrl(QString::fromUtf8(address)).host()));
        // Only the connection has a libcurl time limit (the others are the progress callback's).
        if (code == CURLE_OPERATION_TIMEDOUT)
            throw notSent(QStringLiteral("Tempo esgotado: não foi possível conectar ao servidor em %1 segundos.")
                                   .arg(wholeSeconds(limits_.connectTimeout)));
        if (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR)
            throw NetworkError(QStringLiteral("A conexão com o servidor foi interrompida durante a comunicação."));
        if (code == CURLE_PARTIAL_FILE)
            throw NetworkError(QStringLiteral("A resposta do servidor chegou incompleta: a conexão foi encerrada antes do fim."));
        if (code == CURLE_GOT_NOTHING)
            throw NetworkError(QStringLiteral("O servidor encerrou a conexão sem responder."));
        // Bytes without an HTTP status line arrive as "HTTP/0.9", which is not accepted.
        if (code == CURLE_WEIRD_SERVER_REPLY
            || (code == CURLE_UNSUPPORTED_PROTOCOL && QByteArrayView(errorText).contains("HTTP/0.9")))
            throw NetworkError(QStringLiteral("O servidor respondeu algo que não é uma resposta HTTP válida."));
        if (code == CURLE_PEER_FAILED_VERIFICATION)
            throw notSent(QStringLiteral("O certificado do servidor não é confiável; a conexão segura foi recusada (%1).")
                                   .arg(QString::fromUtf8(errorText)));
        if (code != CURLE_OK) {
            const QString detail = errorText[0] ? QString::fromUtf8(errorText)
                                                : QString::fromUtf8(curl_easy_strerror(code));
            throw NetworkError(QStringLiteral("Erro de comunicação com o servidor: %1").arg(detail));
        }

        long status = 0;
        curl_easy_getinfo(curl.h, CURLINFO_RESPONSE_CODE, &status);
        // A plain http request goes to the proxy itself, which answers 407 when it wants a sign-in.
        if (viaProxy && status == 407)
            throw ProxyError(proxyAuthenticationText(route->name), route->name);
        char *location = nullptr;
        curl_easy_getinfo(curl.h, CURLINFO_REDIRECT_URL, &location);
        if (isRedirect(status) && location) {
            const QUrl target(QString::fromUtf8(location));
            if (!sameOrigin(origin, target))
                throw NetworkError(QStringLiteral("O servidor redirecionou a requisição para outro endereço (%1); "
                                                  "o redirecionamento não foi seguido.")
                                       .arg(target.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString()));
            if (hop >= limits_.maxRedirects)
                throw NetworkError(QStringLiteral("O servidor redirecionou a requisição vezes demais."));
            if (status == 303 || (method == HttpMethod::Post && (status == 301 || status == 302))) {
                method = HttpMethod::Get;
                body.clear();
            }
            address = location;
            continue;
        }

        if (transfer.body.capacity() - transfer.body.size() < kReadAhead)
            transfer.body.reserve(transfer.body.size() + kReadAhead);
        auto response = std::make_shared<const HttpResponse>(int(status), std::move(transfer.body),
                                                             std::move(transfer.contentType),
                                                             std::move(transfer.headers));
        if (transfer.reader)
            transfer.reader->complete(*response);
        else if (loader_ && status != heldStatus_)
            loader_->LoadResponse(*response);
        return response;
    }
}
