/*
 * Builds a Config from key=value files and command-line pairs, checking each value as it is set
 * and the whole result at the end. fromArguments loads every --config file first and then applies
 * the remaining --key value pairs, so arguments override file settings whatever their order. set
 * is the single entry point for both sources: it maps a key onto one field or throws ConfigError.
 * validate runs last, once every source has been applied.
 */
#include "config.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include <arpa/inet.h>

namespace devbackend {
namespace {

// Blanks are spaces, tabs, CR and LF; a string made only of them becomes empty.
std::string trimmed(std::string s)
{
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.back()))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && blank(s[start]))
        ++start;
    return s.substr(start);
}

long long number(const std::string &key, const std::string &value, long long min, long long max)
{
    long long n = 0;
    // The whole value must be digits, optionally led by a minus sign, with no plus sign or blanks,
    // and must fall within the range: for port, "80 " or "8o" or "70000" throws. Values from the
    // file are trimmed first, but values from arguments are not.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < min || n > max)
        throw ConfigError("setting " + key + ": expected a whole number from " + std::to_string(min) + " to "
                          + std::to_string(max) + ", got \"" + value + "\"");
    return n;
}

bool onOff(const std::string &key, const std::string &value)
{
    // Only these four exact lower-case words are accepted; "On" or "1" throws.
    if (value == "on" || value == "true")
        return true;
    if (value == "off" || value == "false")
        return false;
    throw ConfigError("setting " + key + ": expected on or off, got \"" + value + "\"");
}

} // namespace

std::string Config::issuer() const
{
    return "http://" + host + ":" + std::to_string(port) + "/auth/v1";
}

void Config::set(const std::string &rawKey, const std::string &value)
{
    std::string key = rawKey;
    // Dashes become underscores, so "jwt-expiry" and "jwt_expiry" name the same setting; an
    // unknown key is reported as it was typed.
    std::replace(key.begin(), key.end(), '-', '_');
    if (key == "host")
        host = value;
    else if (key == "port")
        port = int(number(key, value, 0, 65535));
    else if (key == "port_file")
        portFile = value;
    else if (key == "jwt_secret")
        jwtSecret = value;
    else if (key == "anon_key" || key == "api_keys") {
        // api_keys: further accepted keys, separated by commas.
        std::size_t start = 0;
        // Each piece is appended, so anon_key and api_keys add to one list and repeated settings
        // accumulate. For "a, b,,c" the loop yields "a", then "b" (trimmed), skips the empty
        // piece, takes "c", and stops once start reaches 8; an empty value adds nothing.
        while (start <= value.size()) {
            const std::size_t comma = std::min(value.find(',', start), value.size());
            const std::string one = trimmed(value.substr(start, comma - start));
            if (!one.empty())
                apiKeys.push_back(one);
            start = comma + 1;
        }
    } else if (key == "jwt_expiry")
        jwtExpiry = int(number(key, value, 1, 7 * 24 * 3600));
    else if (key == "jwt_leeway")
        jwtLeeway = int(number(key, value, 0, 300));
    else if (key == "max_rows")
        maxRows = int(number(key, value, 1, 1000000));
    else if (key == "max_body_bytes")
        maxBodyBytes = std::size_t(number(key, value, 1024, 1LL << 30));
    else if (key == "min_password_length")
        minPasswordLength = int(number(key, value, 1, 72));
    else if (key == "error_formats") {
        // Only these two exact words are valid; anything else throws.
        if (value == "current")
            errorFormats = ErrorFormats::Current;
        else if (value == "older")
            errorFormats = ErrorFormats::Older;
        else
            throw ConfigError("setting error_formats: expected current or older, got \"" + value + "\"");
    } else if (key == "threads")
        threads = int(number(key, value, 1, 1024));
    else if (key == "queue_size")
        queueSize = int(number(key, value, 0, 100000));
    else if (key == "max_connections")
        maxConnections = int(number(key, value, 1, 100000));
    else if (key == "header_timeout")
        headerTimeout = int(number(key, value, 1, 3600));
    else if (key == "body_min_rate")
        bodyMinRate = int(number(key, value, 1, 1 << 30));
    else if (key == "keep_alive_timeout")
        keepAliveTimeout = int(number(key, value, 1, 3600));
    else if (key == "email_confirmations")
        emailConfirmations = onOff(key, value);
    else if (key == "refresh_token_reuse_interval")
        refreshTokenReuseInterval = int(number(key, value, 0, 24 * 3600));
    else if (key == "rate_limits")
        rateLimits = onOff(key, value);
    else if (key == "rate_limit_sign_in_sign_ups")
        rateLimitSignInSignUps = int(number(key, value, 1, 1000000));
    else if (key == "rate_limit_token_refresh")
        rateLimitTokenRefresh = int(number(key, value, 1, 1000000));
    else if (key == "max_user_metadata_bytes")
        maxUserMetadataBytes = std::size_t(number(key, value, 2, 1024 * 1024));
    else if (key == "db_tx_end") {
        // The value is stored as its text once it is one of these four words.
        if (value != "commit" && value != "commit-allow-override" && value != "rollback" && value != "rollback-allow-override")
            throw ConfigError("setting db_tx_end: expected commit, commit-allow-override, rollback or rollback-allow-override, got \""
                              + value + "\"");
        dbTxEnd = value;
    } else if (key == "db_host")
        dbHost = value;
    else if (key == "db_port")
        dbPort = int(number(key, value, 1, 65535));
    else if (key == "db_name")
        dbName = value;
    else if (key == "db_rest_user")
        dbRestUser = value;
    else if (key == "db_auth_user")
        dbAuthUser = value;
    else if (key == "db_pool_size")
        dbPoolSize = int(number(key, value, 1, 256));
    else
        throw ConfigError("unknown setting: " + rawKey);
}

void Config::loadFile(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw ConfigError("cannot read the config file " + path);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        line = trimmed(line);
        // Comment lines and [section] headers are skipped, so all keys share one namespace; lineNo
        // still counts them so error positions match the file.
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[')
            continue;
        // The split is at the first '=', so "jwt_secret = a=b" sets jwt_secret to "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            throw ConfigError(path + ":" + std::to_string(lineNo) + ": expected key=value");
        set(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
    }
}

Config Config::fromArguments(int argc, char **argv)
{
    Config config;
    // This first pass loads files only: in "--port 1 --config f", f is read first and port 1 then
    // overrides any port in it.
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--config")
            config.loadFile(argv[i + 1]);
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        // Arguments must come as --name value pairs; a bare word or a trailing name without a
        // value throws the usage message.
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc)
            throw ConfigError("usage: tarvin-devbackend --config FILE [--key value ...]");
        if (arg != "--config")
            config.set(arg.substr(2), argv[i + 1]);
    }
    config.validate();
    return config;
}

bool Config::loopbackHost() const
{
    // 127.0.0.0/8, ::1 and the name that resolves to them; nothing else is this computer only.
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

void Config::validate() const
{
    // size counts bytes, not characters.
    if (jwtSecret.size() < 32)
        throw ConfigError("setting jwt_secret: at least 32 characters are needed");
    if (jwtSecret == kPublishedDevelopmentSecret && !loopbackHost())
        throw ConfigError("setting host: " + host + " is reachable from other computers, and jwt_secret is the published "
                          "development secret, with which anybody can sign tokens; listen on 127.0.0.1 or set a secret of your own");
    if (apiKeys.empty())
        throw ConfigError("setting anon_key is missing");
}

} // namespace devbackend
