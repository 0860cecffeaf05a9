#pragma once

#include <QByteArray>
#include <QList>

#include <memory>

// A forwarding HTTP proxy on 127.0.0.1 and a free port, on a thread of its own for the life of
// the object, one connection at a time. Every host name a request names is taken to be this
// computer, so a request for "http://tarvin-backend.test:<port>/…" reaches a test server on that
// port only when it went through the proxy (the name resolves nowhere). It forwards plain http
// requests (absolute address) and opens CONNECT tunnels, or answers every request with a refusal.
class LoopbackProxy {
public:
    struct Seen {
        QByteArray method;
        QByteArray target; // as the client sent it: "http://host:port/path" or "host:port"
        QByteArray proxyAuthorization;
    };

    LoopbackProxy();
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy &) = delete;
    LoopbackProxy &operator=(const LoopbackProxy &) = delete;

    int port() const;
    // Answer every request with this status and header line (e.g. 407 and
    // "Proxy-Authenticate: NTLM") instead of forwarding it; 0: forward; -1: close the
    // connection without an answer.
    void refuseWith(int status, const QByteArray &headerLine = {});
    QList<Seen> seen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int closedLoopbackPort();
