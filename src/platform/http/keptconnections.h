#pragma once

#include <curl/curl.h>

// What connections cost, paid once per program run: the easy handles that requests run on are
// kept between requests, each with the connections it opened still open (a request after another
// to the same server goes out on the same connection, HTTP/2 where the server offers it), and
// they share one cache of DNS answers and one of TLS sessions, so that a second connection opened
// while the first is busy (pages loaded on several threads at once) resumes the TLS session
// instead of making a full handshake.
//
// Connections themselves are not shared between handles: libcurl does not support a shared
// connection cache used by several threads at the same time. A request takes a handle of its own
// for as long as it runs (the one used last, whose connection is the most likely to be alive);
// requests on several threads at once each take one. Thread-safe.
namespace keptconnections {

class Handle {
public:
    Handle();
    ~Handle();
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    CURL *get() const { return curl_; }
    explicit operator bool() const { return curl_ != nullptr; }
    // Forgets every option of the request before (the connections stay), for the next hop of the
    // same request.
    void reset();

private:
    CURL *curl_;
};

// Lets go every idle handle and the connections it keeps.
void closeIdle();

} // namespace keptconnections
