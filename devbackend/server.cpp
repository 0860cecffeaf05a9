/*
 * Builds the local back end: two pools to one database (the REST role and the Auth role), a schema
 * cache and an unknown-user hash made in the constructor, optional rate limiters, and an HTTP
 * library server used only as the router behind HttpFront, which reads and frames each request.
 * Each routed request meets gateway first (path prefix, then API key), then its route handler.
 * Answers the library makes itself get JSON bodies, and uncaught exceptions get a 500 shaped like
 * the service the path belongs to. After construction, run() binds and blocks until stop().
 */
#include "server.h"

#include "jsontext.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

namespace devbackend {
namespace {

db::ConnectionSettings connection(const Config &c, const std::string &user)
{
    // The port goes in as text.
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
    // One mutex for all workers, so that two lines never interleave on stderr.
    static std::mutex mutex;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // UTC, through the reentrant gmtime_r, since several workers log at once.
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
    // Logger for the answers the library writes.
    logLine(req.method, req.path, res.status);
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    // substr clamps to the string's end, so a shorter s compares unequal instead of throwing.
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

bool GuardedServer::serve(const FramedRequest &request, httplib::Stream &out, bool last)
{
    // The framed text is the library's input and out is its output; process_request sets closed
    // when it decides to end the connection.
    FramedStream in(request.text, out);
    bool closed = false;
    // True only when the request was processed and the connection stays open.
    return process_request(in, last, closed, nullptr) && !closed;
}

QueryTerms allQueryTerms(const httplib::Request &req)
{
    // Parses the raw target, so the terms are decoded here rather than taken from the library's
    // own parameters.
    return parseQueryString(req.target);
}

QueryTerms queryTerms(const httplib::Request &req)
{
    QueryTerms terms = allQueryTerms(req);
    // Only the "apikey" term is removed; every other term reaches the REST query parser.
    terms.erase("apikey");
    return terms;
}

// The pools read config_, not config: config_ is declared first, so it is initialised before them,
// while the argument is already moved from.
Backend::Backend(Config config)
    : config_(std::move(config)),
      restPool_(connection(config_, config_.dbRestUser), config_.dbPoolSize),
      authPool_(connection(config_, config_.dbAuthUser), config_.dbPoolSize)
{
    auto lease = restPool_.acquire();
    // The lease stays held until the constructor ends.
    schema_.load(*lease);
    // The temporary lease goes back to the pool at the end of this statement, after the hash text
    // is taken.
    unknownUserHash_ = authPool_.acquire()->exec("select extensions.crypt('', extensions.gen_salt('bf', 10))").text(0, 0);
    // With rate limits off both limiters stay null, which withinRateLimit treats as no limit.
    if (config_.rateLimits) {
        constexpr std::chrono::minutes window(5);
        // Each limiter gets its configured count for every five-minute window.
        signInLimiter_ = std::make_unique<RateLimiter>(config_.rateLimitSignInSignUps, window);
        refreshLimiter_ = std::make_unique<RateLimiter>(config_.rateLimitTokenRefresh, window);
    }
    // Routes come last, once the schema and the hash they use exist.
    registerRoutes();
}

void Backend::registerRoutes()
{
    FrontSettings front;
    front.frame.maxBodyBytes = config_.maxBodyBytes;
    front.workers = config_.threads;
    front.queueSize = std::size_t(config_.queueSize);
    front.maxConnections = std::size_t(config_.maxConnections);
    front.headerTimeout = std::chrono::seconds(config_.headerTimeout);
    front.bodyMinRate = std::size_t(config_.bodyMinRate);
    front.keepAliveTimeout = std::chrono::seconds(config_.keepAliveTimeout);
    // The first callback hands each framed request to server_. The second receives a request and a
    // status from the front and logs them in the same line format, with "-" for an empty method
    // and the query cut off, since its values may carry keys.
    front_ = std::make_unique<HttpFront>(
        front, [this](const FramedRequest &request, httplib::Stream &out, bool last) { return server_.serve(request, out, last); },
        [](const FramedRequest &request, int status) {
            logLine(request.method.empty() ? "-" : request.method, request.target.substr(0, request.target.find('?')), status);
        });
    // Same body limit as the front's framing.
    server_.set_payload_max_length(config_.maxBodyBytes);
    // What the answers' Keep-Alive header tells the client.
    server_.set_keep_alive_timeout(config_.keepAliveTimeout);
    // The Keep-Alive max the answers announce matches the front's limit per connection.
    server_.set_keep_alive_max_count(front.maxRequestsPerConnection);
    server_.set_logger(logRequest);
    // Runs before any route; Unhandled lets routing go on.
    server_.set_pre_routing_handler([this](const Request &req, Response &res) { return gateway(req, res); });

    server_.Get("/auth/v1/health", [this](const Request &req, Response &res) { health(req, res); });
    server_.Post("/auth/v1/token", [this](const Request &req, Response &res) { token(req, res); });
    server_.Post("/auth/v1/signup", [this](const Request &req, Response &res) { signup(req, res); });
    server_.Post("/auth/v1/logout", [this](const Request &req, Response &res) { logout(req, res); });
    server_.Get("/auth/v1/user", [this](const Request &req, Response &res) { user(req, res); });

    const std::string tablePath = R"(/rest/v1/([^/]+))";
    // "[^/]+" takes one segment, so "/rest/v1/rpc/f" misses this pattern and reaches the rpc
    // routes.
    server_.Get(tablePath, [this](const Request &req, Response &res) { restGet(req, res); });
    server_.Patch(tablePath, [this](const Request &req, Response &res) { restPatch(req, res); });
    const auto unsupported = [this](const Request &req, Response &res) { restUnsupported(req, res); };
    server_.Post(tablePath, [this](const Request &req, Response &res) { restPost(req, res); });
    server_.Delete(tablePath, [this](const Request &req, Response &res) { restDelete(req, res); });
    // PUT is routed, and answered by restUnsupported.
    server_.Put(tablePath, unsupported);
    const std::string rpcPath = R"(/rest/v1/rpc/([^/]+))";
    server_.Get(rpcPath, [this](const Request &req, Response &res) { restRpc(req, res); });
    server_.Post(rpcPath, [this](const Request &req, Response &res) { restRpc(req, res); });

    // Answers that the library makes itself (no route, body too large, malformed request) get
    // a JSON body like the hosted gateway's.
    server_.set_error_handler(httplib::Server::HandlerWithResponse([this](const Request &req, Response &res) {
        // A body already set by a handler is kept as it is.
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        // When restItemsRange does not take a 416, it falls through to the plain "Range Not
        // Satisfiable" body.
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
        // Kept when the exception is not a std::exception.
        std::string what = "unexpected error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        // Only the exception text is logged, never the request.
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
    // Anything outside both prefixes gets 404 before any key check; "/rest/v1" without its
    // trailing slash lands here too.
    if (!startsWith(req.path, "/auth/v1/") && !startsWith(req.path, "/rest/v1/")) {
        res.status = 404;
        res.set_content(R"({"message":"no Route matched with those values"})", "application/json");
        return HR::Handled;
    }
    // The header wins; the query term is read only when the header is empty or absent.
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
    // Exact comparison against each configured key; the first match lets the request go on to
    // routing.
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
    // A result of zero or less means the bind failed, with listenError_ saying why.
    boundPort_ = front_->bind(config_.host, config_.port, listenError_);
    if (boundPort_ <= 0)
        return false;
    config_.port = boundPort_; // the issuer names the address actually served
    std::fprintf(stderr, "tarvin-devbackend listening on http://%s:%d (%zu tables)\n", config_.host.c_str(), boundPort_,
                 schema_.size());
    if (!config_.portFile.empty()) {
        // Written once the socket listens, and renamed into place so that a reader never sees
        // half a number.
        const std::string temp = config_.portFile + ".tmp";
        {
            // The inner scope closes the stream, flushing the number, before the rename.
            std::ofstream out(temp, std::ios::trunc);
            out << boundPort_ << "\n";
        }
        std::rename(temp.c_str(), config_.portFile.c_str());
    }
    // Blocks here until stop().
    front_->run();
    return true;
}

void Backend::stop()
{
    front_->stop();
}

} // namespace devbackend
