#pragma once

#include <QByteArray>
#include <QList>

#include <memory>

// A relay between the client and a server on this computer (127.0.0.1 and a free port, a thread
// of its own, one connection at a time): it reads a request, sends it on to the server, reads the
// server's whole answer and passes it back — or, for requests it was told to drop, closes the
// client's connection without an answer: after the server has answered (the write was made and
// its answer is lost), or before sending the request on (nothing reached the server).
class DropRelay {
public:
    explicit DropRelay(int serverPort);
    ~DropRelay();
    DropRelay(const DropRelay &) = delete;
    DropRelay &operator=(const DropRelay &) = delete;

    int port() const;

    enum class When { AfterServer, BeforeServer };
    // The next request with this method ("POST", "GET"...) is dropped. Several calls queue:
    // each request uses up the first one of its method.
    void drop(const QByteArray &method, When when = When::AfterServer);
    void clearDrops();
    // "METHOD target" of every request relayed so far, dropped ones included.
    QList<QByteArray> seen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
