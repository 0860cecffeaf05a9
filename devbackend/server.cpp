#include "server.h"

#include "jsontext.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devbackend {
namespace {

db::ConnectionSettings connection(const Config &c, const std::string &user)
{
    return {c.dbHost, std::to_string(c.dbPort), c.dbName, user};
}

// The path for the log: printable ASCII only, so a request cannot forge log lines.
std::string loggable(const std::string &path)
{
    std::string out;
    for (const char c : path)
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out;
}

void logLine(const std::string &method, const std::string &path, int status)
{
    static std::mutex mutex;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // Method, path and status only: query values, headers and bodies may carry tokens,
    // keys and passwords.
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s %s %s %d\n", stamp, loggable(method).c_str(), loggable(path).c_str(), status);
    std::fflush(stderr);
}

void logRequest(const httplib::Request &req, const httplib::Response &res)
{
    logLine(req.method, req.path, res.status);
}

using Clock = std::chrono::steady_clock;

// The library's default also sets SO_REUSEPORT, with which a second server on the same port
// starts without complaint and the kernel splits the connections between the two. Only
// SO_REUSEADDR: a restart may take the port while old connections wait out TIME_WAIT, a second
// server may not.
void onlyReuseAddress(int fd)
{
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

int pollMs(std::chrono::milliseconds ms)
{
    return int(std::max<long long>(0, std::min<long long>(ms.count(), 60 * 60 * 1000)));
}

bool waitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, pollMs(timeout));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

// After a refusal the client may still be sending the rest of its request. Closing at once with
// unread bytes makes the kernel reset the connection, and the client may lose the answer before
// it reads it: so stop writing, read and drop what still comes (bounded by time, not kept),
// then close.
void closeGently(int fd, std::chrono::milliseconds readTimeout, Clock::time_point deadline)
{
    ::shutdown(fd, SHUT_WR);
    char sink[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !waitFor(fd, POLLIN, std::min(readTimeout, left)))
            break;
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            break;
    }
}

// Why the address cannot be bound, in words; tried with the options the server uses.
std::string bindProblem(const std::string &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return "cannot resolve the address " + host;
    int error = 0;
    for (addrinfo *a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        onlyReuseAddress(fd);
        const bool bound = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0;
        error = bound ? 0 : errno;
        ::close(fd);
        if (bound || error == EADDRINUSE)
            break;
    }
    ::freeaddrinfo(found);
    const std::string where = host + ":" + std::to_string(port);
    if (error == EADDRINUSE)
        return where + " is already in use by another program (another local back end? see scripts/dev-backend status)";
    if (error != 0)
        return "cannot listen on " + where + ": " + std::strerror(error);
    return "cannot listen on " + where;
}

// One accepted connection as the library's request reader sees it: buffered reads that fail
// once the current request's deadline has passed.
class DeadlineStream : public httplib::Stream {
public:
    DeadlineStream(int fd, std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout)
        : fd_(fd), readTimeout_(readTimeout), writeTimeout_(writeTimeout)
    {
    }

    // Bytes of a next request that arrived with the previous one.
    bool buffered() const { return next_ < end_; }
    // The next request must be complete by then.
    void startRequest(Clock::time_point deadline) { deadline_ = deadline; }

    bool is_readable() const override { return next_ < end_ || waitFor(fd_, POLLIN, readWait()); }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, writeTimeout_); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (next_ == end_) {
            const auto wait = readWait();
            if (wait.count() <= 0 || !waitFor(fd_, POLLIN, wait))
                return -1;
            ssize_t n;
            do
                n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            next_ = 0;
            end_ = size_t(n);
        }
        const size_t n = std::min(size, end_ - next_);
        std::memcpy(ptr, buffer_ + next_, n);
        next_ += n;
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        do
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    // How long the next read may wait: the read time-out, cut short by the request's deadline.
    std::chrono::milliseconds readWait() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        return std::min(readTimeout_, left);
    }

    void address(bool local, std::string &ip, int &port) const
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int rc = local ? ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len)
                             : ::getpeername(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        ip.clear();
        port = 0;
        if (rc != 0)
            return;
        char host[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto *a = reinterpret_cast<const sockaddr_in *>(&addr);
            inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto *a = reinterpret_cast<const sockaddr_in6 *>(&addr);
            inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
            port = ntohs(a->sin6_port);
        }
        ip = host;
    }

    int fd_;
    std::chrono::milliseconds readTimeout_, writeTimeout_;
    Clock::time_point deadline_ = Clock::now();
    char buffer_[4096];
    size_t next_ = 0, end_ = 0;
};

} // namespace

std::chrono::milliseconds GuardedServer::readTimeout() const
{
    return std::chrono::seconds(read_timeout_sec_) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::microseconds(read_timeout_usec_));
}

std::chrono::milliseconds GuardedServer::writeTimeout() const
{
    return std::chrono::seconds(write_timeout_sec_) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::microseconds(write_timeout_usec_));
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    // An answer goes out at once: its head and body are written apart, and on a kept connection
    // the body would otherwise wait for the client's delayed acknowledgement of the head.
    const int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // The library's own loop over the requests of one connection, with a deadline per request.
    DeadlineStream stream(sock, readTimeout(), writeTimeout());
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_; left > 0 && is_running(); --left) {
        // Between requests: wait for the next one's first byte, a little at a time so that a
        // stopping server does not wait for every idle connection.
        const auto idleEnd = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        bool readable = false;
        while (!readable && is_running() && Clock::now() < idleEnd) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleEnd - Clock::now());
            readable = stream.buffered() || waitFor(sock, POLLIN, std::min<std::chrono::milliseconds>(std::chrono::milliseconds(100), left));
        }
        if (!readable)
            break;
        const auto deadline = Clock::now() + requestTimeout_;
        stream.startRequest(deadline);
        // The request is read and checked here, whole, and handed to the library in one plain form.
        const FramedRequest framed = readFramedRequest(stream, frameLimits_, [&stream] {
            stream.write("HTTP/1.1 100 Continue\r\n\r\n", 25);
        });
        if (framed.outcome == FramedRequest::Outcome::Closed) {
            ok = false;
            break;
        }
        if (framed.outcome == FramedRequest::Outcome::Refused) {
            const std::string answer = refusalAnswer(framed.status);
            stream.write(answer.data(), answer.size());
            logLine(framed.method, framed.target.substr(0, framed.target.find('?')), framed.status);
            closeGently(sock, readTimeout(), deadline);
            ::close(sock);
            return false;
        }
        FramedStream request(framed.text, stream);
        bool closed = false;
        ok = process_request(request, left == 1, closed, nullptr);
        if (!ok || closed)
            break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

QueryTerms allQueryTerms(const httplib::Request &req)
{
    return parseQueryString(req.target);
}

QueryTerms queryTerms(const httplib::Request &req)
{
    QueryTerms terms = allQueryTerms(req);
    terms.erase("apikey");
    return terms;
}

Backend::Backend(Config config)
    : config_(std::move(config)),
      restPool_(connection(config_, config_.dbRestUser), config_.dbPoolSize),
      authPool_(connection(config_, config_.dbAuthUser), config_.dbPoolSize)
{
    auto lease = restPool_.acquire();
    schema_.load(*lease);
    unknownUserHash_ = authPool_.acquire()->exec("select extensions.crypt('', extensions.gen_salt('bf', 10))").text(0, 0);
    if (config_.rateLimits) {
        constexpr std::chrono::minutes window(5);
        signInLimiter_ = std::make_unique<RateLimiter>(config_.rateLimitSignInSignUps, window);
        refreshLimiter_ = std::make_unique<RateLimiter>(config_.rateLimitTokenRefresh, window);
    }
    registerRoutes();
}

void Backend::registerRoutes()
{
    const int threads = config_.threads;
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(std::size_t(threads)); };
    server_.set_payload_max_length(config_.maxBodyBytes);
    FrameLimits limits;
    limits.maxBodyBytes = config_.maxBodyBytes;
    server_.setFrameLimits(limits);
    server_.set_socket_options(onlyReuseAddress);
    // Each connection holds a worker thread while it waits for a request. Every client is on this
    // computer, so a quiet or half-sent connection is let go soon, and a handful of them cannot
    // keep everyone else waiting for the library's five seconds each.
    server_.set_keep_alive_timeout(1);
    server_.set_read_timeout(2, 0);
    server_.setRequestTimeout(std::chrono::seconds(config_.requestTimeout));
    server_.set_logger(logRequest);
    server_.set_pre_routing_handler([this](const Request &req, Response &res) { return gateway(req, res); });

    server_.Get("/auth/v1/health", [this](const Request &req, Response &res) { health(req, res); });
    server_.Post("/auth/v1/token", [this](const Request &req, Response &res) { token(req, res); });
    server_.Post("/auth/v1/signup", [this](const Request &req, Response &res) { signup(req, res); });
    server_.Post("/auth/v1/logout", [this](const Request &req, Response &res) { logout(req, res); });
    server_.Get("/auth/v1/user", [this](const Request &req, Response &res) { user(req, res); });

    const std::string tablePath = R"(/rest/v1/([^/]+))";
    server_.Get(tablePath, [this](const Request &req, Response &res) { restGet(req, res); });
    server_.Patch(tablePath, [this](const Request &req, Response &res) { restPatch(req, res); });
    const auto unsupported = [this](const Request &req, Response &res) { restUnsupported(req, res); };
    server_.Post(tablePath, [this](const Request &req, Response &res) { restPost(req, res); });
    server_.Delete(tablePath, [this](const Request &req, Response &res) { restDelete(req, res); });
    server_.Put(tablePath, unsupported);
    const std::string rpcPath = R"(/rest/v1/rpc/([^/]+))";
    server_.Get(rpcPath, [this](const Request &req, Response &res) { restRpc(req, res); });
    server_.Post(rpcPath, [this](const Request &req, Response &res) { restRpc(req, res); });

    // Answers that the library makes itself (no route, body too large, malformed request) get
    // a JSON body like the hosted gateway's.
    server_.set_error_handler(httplib::Server::HandlerWithResponse([this](const Request &req, Response &res) {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 416 && restItemsRange(req, res))
            return httplib::Server::HandlerResponse::Handled;
        std::string body;
        if (res.status == 413)
            body = R"({"message":"Request size limit exceeded"})";
        else if (res.status == 404 && startsWith(req.path, "/rest/v1"))
            body = R"({"code":"PGRST125","details":null,"hint":null,"message":"Invalid path specified in request URL"})";
        else if (res.status == 404 && startsWith(req.path, "/auth/v1"))
            body = R"({"code":404,"error_code":"not_found","msg":"Not Found"})";
        else if (res.status == 404)
            body = R"({"message":"no Route matched with those values"})";
        else
            body = res.status == 416 ? R"({"message":"Range Not Satisfiable"})" : R"({"message":"Bad Request"})";
        res.set_content(body, "application/json");
        return httplib::Server::HandlerResponse::Handled;
    }));
    // A failure no handler expected (the database went away, a bug): logged, and answered in
    // the shape of the service the path belongs to.
    server_.set_exception_handler([](const Request &req, Response &res, std::exception_ptr ep) {
        std::string what = "unexpected error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "internal error: %s\n", what.c_str());
        res.status = 500;
        if (startsWith(req.path, "/auth/v1/")) {
            res.set_header("x-sb-error-code", "unexpected_failure");
            res.set_content(R"({"code":500,"error_code":"unexpected_failure","msg":"Unexpected failure, please check server logs for more information"})",
                            "application/json");
        } else {
            res.set_content(R"({"code":"XX000","details":null,"hint":null,"message":"Internal server error"})",
                            "application/json; charset=utf-8");
        }
    });
}

httplib::Server::HandlerResponse Backend::gateway(const Request &req, Response &res)
{
    using HR = httplib::Server::HandlerResponse;
    // Neither service cuts its answers into byte ranges: a "Range: bytes=…" header is ignored
    // (the library would otherwise send a slice of the JSON). The request object is the library's
    // own, not a constant.
    const_cast<Request &>(req).ranges.clear();
    if (!startsWith(req.path, "/auth/v1/") && !startsWith(req.path, "/rest/v1/")) {
        res.status = 404;
        res.set_content(R"({"message":"no Route matched with those values"})", "application/json");
        return HR::Handled;
    }
    std::string key = req.get_header_value("apikey");
    if (key.empty()) {
        const QueryTerms terms = allQueryTerms(req);
        if (const auto it = terms.find("apikey"); it != terms.end())
            key = it->second;
    }
    if (key.empty()) {
        res.status = 401;
        res.set_content(R"({"message":"No API key found in request","hint":"No `apikey` request header or url param was found."})",
                        "application/json");
        return HR::Handled;
    }
    for (const std::string &known : config_.apiKeys)
        if (key == known)
            return HR::Unhandled;
    res.status = 401;
    res.set_content(R"({"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."})",
                    "application/json");
    return HR::Handled;
}

bool Backend::run()
{
    if (config_.port == 0) {
        boundPort_ = server_.bind_to_any_port(config_.host);
        if (boundPort_ <= 0) {
            listenError_ = bindProblem(config_.host, 0);
            return false;
        }
    } else {
        if (!server_.bind_to_port(config_.host, config_.port)) {
            listenError_ = bindProblem(config_.host, config_.port);
            return false;
        }
        boundPort_ = config_.port;
    }
    config_.port = boundPort_; // the issuer names the address actually served
    std::fprintf(stderr, "tarvin-devbackend listening on http://%s:%d (%zu tables)\n", config_.host.c_str(), boundPort_,
                 schema_.size());
    if (!config_.portFile.empty()) {
        // Written once the socket listens, and renamed into place so that a reader never sees
        // half a number.
        const std::string temp = config_.portFile + ".tmp";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << boundPort_ << "\n";
        }
        std::rename(temp.c_str(), config_.portFile.c_str());
    }
    return server_.listen_after_bind();
}

void Backend::stop()
{
    server_.stop();
}

} // namespace devbackend
