#include "proxyroutes.h"

// Elsewhere the system offers no proxy settings beyond the environment, which libcurl reads itself.
std::optional<ProxyRoutes> discoverPlatformProxy(const QUrl &)
{
    return std::nullopt;
}
