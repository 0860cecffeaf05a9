// Windows: the proxy Windows is set to use for an address, as WinHTTP reads it (the user's
// Internet Options: automatic detection, a proxy script, a fixed proxy with its bypass list).

#include "proxyroutes.h"

#include <QScopeGuard>

#include <windows.h>
#include <winhttp.h>

namespace {

ProxyRoutes routesFromList(const wchar_t *list, const wchar_t *bypass, const QUrl &url)
{
    if (bypass && proxyBypassed(QString::fromWCharArray(bypass), url))
        return {ProxyRoute::direct()};
    ProxyRoutes routes = parseProxyList(QString::fromWCharArray(list), url.scheme());
    if (routes.isEmpty())
        routes.append(ProxyRoute::direct());
    return routes;
}

// The answer of automatic detection (WPAD) or of the configured proxy script; nothing when neither
// gives one (no script found, it could not be downloaded or run).
std::optional<ProxyRoutes> askProxyScript(const QUrl &url, const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG &settings)
{
    HINTERNET session = WinHttpOpen(L"Tarvin", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return std::nullopt;
    const auto closeSession = qScopeGuard([session] { WinHttpCloseHandle(session); });
    // Finding and downloading the script: a few seconds at most for each step.
    WinHttpSetTimeouts(session, 5000, 5000, 5000, 5000);

    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (settings.lpszAutoConfigUrl && *settings.lpszAutoConfigUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
    }
    // A script behind a server that asks who is there gets the Windows sign-in.
    options.fAutoLogonIfChallenged = TRUE;

    const std::wstring address = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveFragment).toStdWString();
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session, address.c_str(), &options, &info))
        return std::nullopt;
    const auto freeInfo = qScopeGuard([&info] {
        GlobalFree(info.lpszProxy);
        GlobalFree(info.lpszProxyBypass);
    });
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy && *info.lpszProxy)
        return routesFromList(info.lpszProxy, info.lpszProxyBypass, url);
    return ProxyRoutes{ProxyRoute::direct()};
}

} // namespace

std::optional<ProxyRoutes> discoverPlatformProxy(const QUrl &url)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings))
        settings.fAutoDetect = TRUE; // no settings of the user's: Windows' default, automatic detection
    const auto freeSettings = qScopeGuard([&settings] {
        GlobalFree(settings.lpszAutoConfigUrl);
        GlobalFree(settings.lpszProxy);
        GlobalFree(settings.lpszProxyBypass);
    });

    // As Internet Options works: automatic detection and the script first; when they give no
    // answer, the fixed proxy; else straight to the server.
    if (settings.fAutoDetect || (settings.lpszAutoConfigUrl && *settings.lpszAutoConfigUrl)) {
        if (std::optional<ProxyRoutes> routes = askProxyScript(url, settings))
            return routes;
    }
    if (settings.lpszProxy && *settings.lpszProxy)
        return routesFromList(settings.lpszProxy, settings.lpszProxyBypass, url);
    return ProxyRoutes{ProxyRoute::direct()};
}
