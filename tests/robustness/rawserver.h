#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// A loopback TCP server that answers with whatever bytes a test scripts, or with none at all:
// what a broken or hostile server does, below the level of a well-behaved HTTP library.
class RawServer {
public:
    // One accepted connection, handed to the script on a thread of its own.
    class Connection {
    public:
        explicit Connection(int fd, RawServer &server) : fd_(fd), server_(server) {}
        // Reads one request: the head, then as many body bytes as Content-Length says.
        // Returns the head (request line and headers); empty when the client went away.
        QByteArray readRequest();
        QByteArray body() const { return body_; }
        // False once the client has gone away.
        bool send(const QByteArray &bytes);
        // When the connection ends, the client sees it reset (RST) instead of an orderly close.
        void resetOnClose();
        bool resets() const { return reset_; }
        // Waits (without reading) until the client closes or the server stops.
        void waitForClose();
        // Ends the server's side of the connection (the client reads its end) and goes on reading.
        void closeWrite();
        bool stopping() const;

    private:
        int fd_;
        RawServer &server_;
        QByteArray pending_;
        QByteArray body_;
        bool reset_ = false;
    };
    using Script = std::function<void(Connection &)>;

    // Listens on host (a loopback address) and a free port.
    explicit RawServer(Script script, const char *host = "127.0.0.1");
    ~RawServer();
    RawServer(const RawServer &) = delete;
    RawServer &operator=(const RawServer &) = delete;

    int port() const { return port_; }
    QString url() const;
    int connections() const { return connections_; }
    // The heads of the requests the scripts read, in order.
    QList<QByteArray> requests() const;

private:
    friend class Connection;
    void acceptLoop();

    Script script_;
    QString host_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::vector<std::thread> handlers_;
    std::vector<int> open_;
    mutable QMutex mutex_;
    QList<QByteArray> requests_;
};
