#include "proxyroutes.h"

#include "http.h"

#include <QHash>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A proxy's address as libcurl takes it, from "host:port" (or "[v6]:port") and the kind of proxy.
std::optional<ProxyRoute> routeTo(QStringView hostPort, QStringView curlScheme, int defaultPort)
{
    const QString text = hostPort.trimmed().toString();
    if (text.isEmpty() || text.contains(u'/') || text.contains(u'@'))
        return std::nullopt;
    const QUrl url(curlScheme.toString() + QStringLiteral("://") + text);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty())
        return std::nullopt;
    const int port = url.port(defaultPort);
    if (port <= 0)
        return std::nullopt; // "host:0" names no proxy
    const auto bracketed = [](const QString &host) { return host.contains(u':') ? u'[' + host + u']' : host; };
    const QString portText = u':' + QString::number(port);
    // libcurl gets the name in its ASCII form (it may be built without international names);
    // messages show it as the user wrote it.
    const QString address = bracketed(url.host(QUrl::EncodeUnicode)) + portText;
    return ProxyRoute{(curlScheme.toString() + QStringLiteral("://") + address).toUtf8(), bracketed(url.host()) + portText};
}

// libcurl's name of a proxy kind, and its usual port; nothing for a kind it does not speak.
std::optional<std::pair<QString, int>> curlKind(QString kind)
{
    kind = kind.toLower();
    if (kind == u"http" || kind == u"proxy")
        return std::pair{QStringLiteral("http"), 80};
    if (kind == u"https")
        return std::pair{QStringLiteral("https"), 443};
    if (kind == u"socks" || kind == u"socks4" || kind == u"socks4a")
        return std::pair{QStringLiteral("socks4a"), 1080};
    if (kind == u"socks5" || kind == u"socks5h")
        return std::pair{QStringLiteral("socks5h"), 1080};
    return std::nullopt;
}

// One entry of WinHTTP's or Internet Options' form: [scheme=][kind://]host[:port].
struct PlainEntry {
    QString forScheme; // empty: every scheme
    std::optional<ProxyRoute> route;
};

PlainEntry readPlainEntry(QStringView entry)
{
    PlainEntry result;
    if (const qsizetype equals = entry.indexOf(u'='); equals >= 0) {
        result.forScheme = entry.first(equals).trimmed().toString().toLower();
        entry = entry.sliced(equals + 1).trimmed();
    }
    QString kind = QStringLiteral("http");
    if (const qsizetype sep = entry.indexOf(u"://"); sep >= 0) {
        kind = entry.first(sep).toString();
        entry = entry.sliced(sep + 3);
    } else if (result.forScheme == u"socks") {
        kind = QStringLiteral("socks");
    }
    if (const auto k = curlKind(kind))
        result.route = routeTo(entry, k->first, k->second);
    return result;
}

// '*' stands for any text; letter case aside.
bool wildcardMatch(QStringView pattern, QStringView text)
{
    qsizetype p = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p].toLower() == text[t].toLower()) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

QString hostKey(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme + QStringLiteral("://") + url.host().toLower() + u':'
        + QString::number(url.port(scheme == u"https" ? 443 : 80));
}

} // namespace

ProxyRoutes parseProxyList(QStringView list, QStringView scheme)
{
    ProxyRoutes routes;
    ProxyRoutes socksFallback;
    bool perScheme = false;
    const QString wanted = scheme.toString().toLower();
    QString text = list.toString();
    text.replace(u'\t', u' '); // a tab separates as a space does
    for (QStringView piece : QStringView(text).tokenize(u';', Qt::SkipEmptyParts)) {
        piece = piece.trimmed();
        if (piece.isEmpty())
            continue;
        const qsizetype space = piece.indexOf(u' ');
        const QString keyword = (space < 0 ? piece : piece.first(space)).toString().toUpper();
        if (keyword == u"DIRECT") {
            routes.append(ProxyRoute::direct());
            continue;
        }
        // A proxy script's answer: a keyword, then the proxy.
        static const QStringList keywords{QStringLiteral("PROXY"), QStringLiteral("HTTP"), QStringLiteral("HTTPS"),
                                          QStringLiteral("SOCKS"), QStringLiteral("SOCKS4"), QStringLiteral("SOCKS5")};
        if (keywords.contains(keyword)) { // a keyword without its proxy is left out
            if (const auto k = curlKind(keyword == u"PROXY" ? QStringLiteral("http") : keyword))
                if (const auto route = space > 0 ? routeTo(piece.sliced(space + 1), k->first, k->second) : std::nullopt)
                    routes.append(*route);
            continue;
        }
        // WinHTTP's and Internet Options' form: entries separated by ';' or spaces.
        for (QStringView entry : piece.tokenize(u' ', Qt::SkipEmptyParts)) {
            if (entry.compare(u"DIRECT", Qt::CaseInsensitive) == 0) {
                routes.append(ProxyRoute::direct());
                continue;
            }
            const PlainEntry plain = readPlainEntry(entry);
            if (!plain.forScheme.isEmpty())
                perScheme = true;
            if (!plain.route)
                continue;
            if (plain.forScheme.isEmpty() || plain.forScheme == wanted)
                routes.append(*plain.route);
            else if (plain.forScheme == u"socks")
                socksFallback.append(*plain.route);
        }
    }
    // Internet Options' SOCKS entry serves the schemes that have no entry of their own.
    if (perScheme && routes.isEmpty())
        return socksFallback;
    return routes;
}

bool proxyBypassed(QStringView bypassList, const QUrl &url)
{
    const QString host = url.host().toLower();
    const QString scheme = url.scheme().toLower();
    const QString hostPort = host + u':' + QString::number(url.port(scheme == u"https" ? 443 : 80));
    QString list = bypassList.toString();
    list.replace(u',', u';').replace(u' ', u';').replace(u'\t', u';');
    for (QStringView entry : QStringView(list).tokenize(u';', Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        if (entry.compare(u"<local>", Qt::CaseInsensitive) == 0) {
            if (!host.contains(u'.') && !host.contains(u':'))
                return true;
            continue;
        }
        if (entry.startsWith(u'<'))
            continue; // "<-loopback>" and the like: loopback never goes through a proxy anyway
        if (const qsizetype sep = entry.indexOf(u"://"); sep >= 0) {
            if (entry.first(sep).compare(scheme, Qt::CaseInsensitive) != 0)
                continue;
            entry = entry.sliced(sep + 3);
        }
        QString pattern = entry.toString();
        bool withPort = pattern.count(u':') == 1;
        if (entry.startsWith(u'[')) { // "[fd00::1]:8080" or "[fe80::*]"
            const qsizetype close = entry.indexOf(u']');
            const QStringView after = close < 0 ? QStringView() : entry.sliced(close + 1);
            withPort = after.startsWith(u':');
            pattern = entry.sliced(1, (close < 0 ? entry.size() : close) - 1).toString() + (withPort ? after : QStringView());
        }
        if (wildcardMatch(pattern, withPort ? hostPort : host))
            return true;
    }
    return false;
}

bool proxyFromEnvironment()
{
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

// --- ProxyDirectory -------------------------------------------------------------------------

struct ProxyDirectory::Shared {
    ProxyDiscovery discovery;
    Options options;

    struct Entry {
        std::optional<ProxyRoutes> routes;
        std::chrono::steady_clock::time_point learnt;
        bool known = false;
        bool running = false;
        bool late = false; // a request already waited the time limit for this discovery
    };
    mutable std::mutex mutex;
    std::condition_variable changed;
    QHash<QString, Entry> entries;

    std::chrono::steady_clock::time_point now() const
    {
        return options.clock ? options.clock() : std::chrono::steady_clock::now();
    }
    bool fresh(const Entry &e) const { return e.known && now() - e.learnt < options.keepFor; }

    // Runs discovery on a thread of its own (the lock is held by the caller). The answer is kept
    // for the host, so discovery is asked about the host alone: a proxy script (which may come
    // from anywhere on the network) never sees a path, a query or credentials.
    static void start(const std::shared_ptr<Shared> &self, const QString &key, const QUrl &address)
    {
        Entry &entry = self->entries[key];
        entry.running = true;
        entry.late = false;
        QUrl url = address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        url.setPath(QStringLiteral("/"));
        // No thread to be had (the system is out of them): the system has no say this time.
        try {
            std::thread(&Shared::discover, self, key, url).detach();
        } catch (const std::system_error &) {
            entry.known = true;
            entry.routes.reset();
            entry.learnt = self->now();
            entry.running = false;
        }
    }

    // The discovery thread: it holds the shared state, so the directory may go before it ends.
    static void discover(const std::shared_ptr<Shared> &self, const QString &key, const QUrl &url)
    {
        std::optional<ProxyRoutes> routes;
        try {
            routes = self->discovery(url);
        } catch (...) {
            routes.reset(); // a discovery that failed has no say
        }
        const std::lock_guard lock(self->mutex);
        Entry &done = self->entries[key];
        done.routes = std::move(routes);
        done.learnt = self->now();
        done.known = true;
        done.running = false;
        self->changed.notify_all();
    }
};

ProxyDirectory::ProxyDirectory(ProxyDiscovery discovery, Options options) : d(std::make_shared<Shared>())
{
    d->discovery = std::move(discovery);
    d->options = std::move(options);
}

ProxyDirectory::~ProxyDirectory() = default;

std::optional<ProxyRoutes> ProxyDirectory::routesFor(const QUrl &url)
{
    const QString key = hostKey(url);
    std::unique_lock lock(d->mutex);
    if (const auto it = d->entries.constFind(key); it != d->entries.cend() && d->fresh(*it))
        return it->routes;
    // An answer past its time serves while it is asked again: the host was waited for once already.
    if (const auto it = d->entries.constFind(key); it != d->entries.cend() && it->known) {
        const std::optional<ProxyRoutes> kept = it->routes;
        if (!it->running)
            Shared::start(d, key, url);
        return kept;
    }
    if (!d->entries.value(key).running)
        Shared::start(d, key, url);
    else if (d->entries.value(key).late)
        return std::nullopt; // someone waited for it already: do not hold the window again
    const bool done = d->changed.wait_for(lock, d->options.timeLimit, [&] { return !d->entries.value(key).running; });
    if (!done) {
        d->entries[key].late = true;
        return std::nullopt;
    }
    return d->entries.value(key).routes;
}

void ProxyDirectory::prefetch(const QUrl &url)
{
    const QString key = hostKey(url);
    const std::lock_guard lock(d->mutex);
    const Shared::Entry entry = d->entries.value(key);
    if (!entry.running && !d->fresh(entry))
        Shared::start(d, key, url);
}

void ProxyDirectory::forget(const QUrl &url)
{
    const std::lock_guard lock(d->mutex);
    auto it = d->entries.find(hostKey(url));
    if (it != d->entries.end() && !it->running)
        d->entries.erase(it);
}

bool ProxyDirectory::knows(const QUrl &url) const
{
    const std::lock_guard lock(d->mutex);
    return d->fresh(d->entries.value(hostKey(url)));
}

// --- the program's directory ----------------------------------------------------------------

namespace {
struct SystemDirectory {
    std::mutex mutex;
    std::shared_ptr<ProxyDirectory> directory;
    bool standIn = false;
};

SystemDirectory &systemDirectory()
{
    static SystemDirectory state;
    return state;
}

// The directory to ask, or none where the system has no proxy settings of its own to offer.
std::shared_ptr<ProxyDirectory> directory()
{
    SystemDirectory &state = systemDirectory();
    const std::lock_guard lock(state.mutex);
#ifndef _WIN32
    if (!state.standIn)
        return nullptr;
#endif
    if (!state.directory)
        state.directory = std::make_shared<ProxyDirectory>(discoverPlatformProxy, ProxyDirectory::Options{});
    return state.directory;
}
} // namespace

std::optional<ProxyRoutes> systemProxyRoutes(const QUrl &url)
{
    if (isLoopbackHost(url.host()))
        return ProxyRoutes{ProxyRoute::direct()};
    if (proxyFromEnvironment())
        return std::nullopt;
    const auto dir = directory();
    return dir ? dir->routesFor(url) : std::nullopt;
}

void prefetchSystemProxy(const QUrl &url)
{
    if (!url.isValid() || isLoopbackHost(url.host()) || proxyFromEnvironment())
        return;
    if (const auto dir = directory())
        dir->prefetch(url);
}

void forgetSystemProxy(const QUrl &url)
{
    if (const auto dir = directory())
        dir->forget(url);
}

void setSystemProxyDiscovery(ProxyDiscovery discovery, ProxyDirectory::Options options)
{
    SystemDirectory &state = systemDirectory();
    const std::lock_guard lock(state.mutex);
    state.standIn = bool(discovery);
    state.directory = discovery ? std::make_shared<ProxyDirectory>(std::move(discovery), std::move(options)) : nullptr;
}
