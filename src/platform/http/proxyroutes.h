#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Which way a request goes out: straight to the server, or through one of the proxies the
// system is set to use, tried in order.

struct ProxyRoute {
    QByteArray proxy; // the proxy as libcurl takes it ("http://host:port"); empty: straight to the server
    QString name;     // "host:port", as messages name the proxy

    bool isDirect() const { return proxy.isEmpty(); }
    bool operator==(const ProxyRoute &other) const { return proxy == other.proxy && name == other.name; }

    static ProxyRoute direct() { return {}; }
};
using ProxyRoutes = QList<ProxyRoute>;

// Reads a proxy list in the forms Windows and proxy scripts give it, for an address of this
// scheme: a script's answer ("PROXY a:8080; PROXY b:8080; DIRECT"), WinHTTP's ("a:8080;b:8080"),
// or Internet Options' per-scheme list ("http=a:8080;https=b:8443"). Entries are kept in order;
// entries for other schemes and ones that cannot be read are left out; a proxy without a port
// gets 80.
ProxyRoutes parseProxyList(QStringView list, QStringView scheme);

// Whether a bypass list (Internet Options' "Não usar proxy para": "<local>;*.empresa.com.br;10.*",
// separated by ';', ',' or spaces) sends this address straight to the server. "<local>" is any
// host name without a dot; '*' stands for any text; an entry may carry a scheme or a port.
bool proxyBypassed(QStringView bypassList, const QUrl &url);

// Whether one of the proxy variables libcurl reads (http_proxy, https_proxy, all_proxy and their
// upper-case forms) is set: they then decide, not the system's settings.
bool proxyFromEnvironment();

// What the system's settings say for one address: the routes in order, or nothing when the system
// has no say (libcurl's own rules apply). It may take long (a proxy script is downloaded and run).
using ProxyDiscovery = std::function<std::optional<ProxyRoutes>(const QUrl &)>;

// Asks the system's settings once per host and keeps the answer for a while, so that a request
// waits for discovery at most once per host and never longer than the time limit: when the answer
// is late the request goes on without it (libcurl's own rules) and the answer, once it comes, is
// kept for the requests after it. An answer past keepFor still serves while the host is asked
// again. Thread-safe.
class ProxyDirectory {
public:
    struct Options {
        std::chrono::milliseconds timeLimit{5000};
        std::chrono::milliseconds keepFor{std::chrono::minutes(5)};
        std::function<std::chrono::steady_clock::time_point()> clock; // empty: the steady clock
    };

    ProxyDirectory(ProxyDiscovery discovery, Options options);
    ProxyDirectory(const ProxyDirectory &) = delete;
    ProxyDirectory &operator=(const ProxyDirectory &) = delete;
    ~ProxyDirectory();

    // The routes for this address, or nothing (libcurl's own rules).
    std::optional<ProxyRoutes> routesFor(const QUrl &url);
    // Starts discovery for this address's host without waiting for it (at start-up, for the
    // server the program will talk to).
    void prefetch(const QUrl &url);
    // Drops what was learnt of this address's host: every proxy it gave failed, so the settings
    // may have changed (another network).
    void forget(const QUrl &url);
    // Whether an answer for this address's host is kept (tests wait for a late answer).
    bool knows(const QUrl &url) const;

private:
    struct Shared;
    std::shared_ptr<Shared> d;
};

// The routes every request of this program takes: loopback straight to it; a proxy variable in
// the environment: libcurl's rules (nothing); else the system's settings (on Windows, WinHTTP:
// Internet Options, automatic detection, a proxy script), through one directory.
std::optional<ProxyRoutes> systemProxyRoutes(const QUrl &url);
void prefetchSystemProxy(const QUrl &url);
void forgetSystemProxy(const QUrl &url);
// Tests stand in for the system's settings (an empty function: the system's again). The
// directory is made anew with these options.
void setSystemProxyDiscovery(ProxyDiscovery discovery, ProxyDirectory::Options options = {});

// The system's own discovery: WinHTTP on Windows; elsewhere it has no say (nothing).
std::optional<ProxyRoutes> discoverPlatformProxy(const QUrl &url);
