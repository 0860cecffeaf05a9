#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace devbackend {

// A wrong setting or command-line argument; main() prints it and exits.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Which generation of the hosted services' error bodies to answer with.
enum class ErrorFormats { Current, Older };

// The server's settings: a key=value file (see config/devbackend-local.ini), then command-line
// overrides "--key value" for any key (dashes may stand for underscores).
struct Config {
    std::string host = "127.0.0.1";
    int port = 54321;          // 0: any free port
    std::string portFile;      // written with the bound port once the server listens
    std::string jwtSecret;
    std::vector<std::string> apiKeys; // keys the gateway accepts (anon_key, api_keys)
    int jwtExpiry = 3600;       // lifetime of the access tokens in seconds
    int jwtLeeway = 30;        // seconds of clock skew a token's time claims are allowed
    int maxRows = 1000;
    std::size_t maxBodyBytes = 1024 * 1024;
    int minPasswordLength = 6;
    ErrorFormats errorFormats = ErrorFormats::Current;
    // The connections (see httpfront.h): worker threads, which answer whole requests only; whole
    // requests waiting for one (beyond: 503); connections open at once (beyond: 503).
    int threads = 16;
    int queueSize = 64;
    int maxConnections = 1000;
    // Seconds a request's line and headers have to arrive once its first byte has; its body gets
    // as long again plus a second for every `bodyMinRate` bytes (408 beyond). A kept-alive
    // connection waits `keepAliveTimeout` seconds for its next request.
    int headerTimeout = 5;
    int bodyMinRate = 16 * 1024;
    int keepAliveTimeout = 15;
    // Sign-up with e-mail confirmation on answers with the new user only (no session) and the
    // account cannot sign in until confirmed. Off, as in the Supabase CLI's local stack.
    bool emailConfirmations = false;
    // The largest sign-up "data" object (user metadata) accepted, as compact JSON. It travels in
    // every access token of the user.
    std::size_t maxUserMetadataBytes = 4096;
    // Seconds during which a refresh token that was already spent may be presented again (two
    // refreshes racing, an answer lost) and still give a session; after that its reuse is taken
    // for theft and ends the session. The parent of the active token is accepted at any time.
    int refreshTokenReuseInterval = 10;
    // Requests per client address and five minutes, as hosted projects have them: sign-in and
    // sign-up together, and token refresh; beyond them 429. Every local client shares 127.0.0.1,
    // so the development config turns them off.
    bool rateLimits = true;
    int rateLimitSignInSignUps = 30;
    int rateLimitTokenRefresh = 150;

    // How each REST transaction ends, as the REST layer's db-tx-end setting has it: commit (the
    // hosted default: a "Prefer: tx=…" is ignored), rollback, or either with "-allow-override"
    // (the request's "Prefer: tx=commit|rollback" decides).
    std::string dbTxEnd = "commit";
    bool txOverride() const { return dbTxEnd.size() > 15 && dbTxEnd.compare(dbTxEnd.size() - 15, 15, "-allow-override") == 0; }
    bool txRollbackByDefault() const { return dbTxEnd.rfind("rollback", 0) == 0; }

    std::string dbHost;        // socket folder or host name
    int dbPort = 5432;
    std::string dbName = "postgres";
    std::string dbRestUser = "authenticator";
    std::string dbAuthUser = "supabase_auth_admin";
    int dbPoolSize = 8;

    // The JWT secret that the Supabase CLI's local stack publishes: a server using it may listen
    // on a loopback address only.
    static constexpr const char *kPublishedDevelopmentSecret = "super-secret-jwt-token-with-at-least-32-characters-long";
    bool loopbackHost() const;

    // The Auth service's address, the "iss" claim of the tokens it signs.
    std::string issuer() const;

    void set(const std::string &key, const std::string &value);
    void loadFile(const std::string &path);
    // Reads --config FILE first, then applies the other arguments over it.
    static Config fromArguments(int argc, char **argv);
    void validate() const;
};

} // namespace devbackend
