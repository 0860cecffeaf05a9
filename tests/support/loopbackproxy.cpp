#include "loopbackproxy.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
// The value socket() and accept() return on failure on this platform; every failure check below
// compares against it.
constexpr Socket kNoSocket = INVALID_SOCKET;
static void closeSocket(Socket s) { closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr Socket kNoSocket = -1;
static void closeSocket(Socket s) { ::close(s); }
#endif

namespace {

// Winsock must be started before any socket call on Windows; the function-local static runs
// WSAStartup once per process however many proxies are made, and elsewhere this does nothing.
void startSockets()
{
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
#endif
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Reads back the port bind chose through getsockname into *port; a failure to create, bind or
// listen aborts the test run through qFatal.
Socket listenOnLoopback(int *port)
{
    startSockets();
    Socket s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    if (s == kNoSocket || bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(s, 8) != 0)
        qFatal("loopback proxy: cannot listen");
    socklen_t size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &size);
    *port = ntohs(address.sin_port);
    return s;
}

Socket connectTo(int port)
{
    Socket s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    if (s != kNoSocket && ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return s;
    if (s != kNoSocket)
        closeSocket(s);
    return kNoSocket;
}

// send may take fewer bytes than asked, so the loop resumes from the offset reached; a zero or
// negative return gives false, and empty data gives true without any call.
bool sendAll(Socket s, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const int n = int(::send(s, data.constData() + sent, int(data.size() - sent), 0));
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Waits until the socket has something to read or the stop flag is set.
bool readable(Socket s, const std::atomic<bool> &stop)
{
    // Polls in 100 ms slices so a stop set by the destructor is seen within about that time even
    // when nothing arrives; a select error also ends the wait with false.
    while (!stop) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{0, 100 * 1000};
        const int n = select(int(s + 1), &set, nullptr, nullptr, &wait);
        if (n < 0)
            return false;
        if (n > 0)
            return true;
    }
    return false;
}

// Copies bytes both ways until one side closes.
void pump(Socket a, Socket b, const std::atomic<bool> &stop)
{
    // Both sockets share one select, and each ready side is relayed to the other; the loop returns
    // on stop, a select error, a close or failed recv on either side, or a failed send, and the
    // caller closes the sockets.
    char buffer[16384];
    while (!stop) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(a, &set);
        FD_SET(b, &set);
        timeval wait{0, 100 * 1000};
        const int n = select(int(std::max(a, b) + 1), &set, nullptr, nullptr, &wait);
        if (n < 0)
            return;
        for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
            if (!FD_ISSET(from, &set))
                continue;
            const int got = int(::recv(from, buffer, sizeof buffer, 0));
            // fromRawData wraps the stack buffer, and sendAll is done with it before the next recv
            // overwrites it.
            if (got <= 0 || !sendAll(to, QByteArray::fromRawData(buffer, got)))
                return;
        }
    }
}

// The port a target names ("host:port", "http://host:port/path"), else the scheme's.
int portOf(QByteArray hostPort, int fallback)
{
    // The bracketed IPv6 host is dropped up to ']' so its colons are not taken for the port:
    // "[::1]:8080" leaves ":8080" and gives 8080, while "[::1]" or "host" with no colon gives the
    // fallback.
    if (hostPort.startsWith('['))
        hostPort = hostPort.mid(hostPort.indexOf(']') + 1);
    const qsizetype colon = hostPort.lastIndexOf(':');
    return colon < 0 ? fallback : hostPort.mid(colon + 1).toInt();
}

} // namespace

struct LoopbackProxy::Impl {
    Socket listener = kNoSocket;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    // Guards seen, refusal and refusalHeader, which the test thread and the proxy thread both
    // touch.
    mutable QMutex mutex;
    QList<Seen> seen;
    // 0 forwards, a positive value is sent as the status, and a negative one closes without an
    // answer.
    int refusal = 0;
    QByteArray refusalHeader;

    // Reads until the blank line that ends the head or until 65536 bytes are collected; bytes
    // received past the head are kept in rest and passed on, so a body or tunnel data sent with
    // the head is not lost.
    void serve(Socket client)
    {
        QByteArray head;
        char buffer[4096];
        while (!head.contains("\r\n\r\n") && head.size() < 65536) {
            if (!readable(client, stop))
                return;
            const int got = int(::recv(client, buffer, sizeof buffer, 0));
            if (got <= 0)
                return;
            head.append(buffer, got);
        }
        // Adding 4 skips the CRLFCRLF: for "CONNECT a:1 HTTP/1.1\r\n\r\nX" the marker is at 20,
        // end is 24 and rest is "X".
        const qsizetype end = head.indexOf("\r\n\r\n") + 4;
        const QByteArray rest = head.mid(end);
        // Splitting on '\n' and trimming also drops each line's '\r'.
        QList<QByteArray> lines = head.left(end - 4).split('\n');
        for (QByteArray &line : lines)
            line = line.trimmed();
        // The request line must be exactly method, target and version; anything else closes the
        // connection without recording it.
        const QList<QByteArray> request = lines.value(0).split(' ');
        if (request.size() != 3)
            return;
        Seen s{request[0], request[1], {}};
        for (const QByteArray &line : lines.mid(1)) {
            // Names match case-insensitively; the 20 characters of "proxy-authorization:" are cut
            // and the value trimmed, and a later such header replaces an earlier one.
            if (line.toLower().startsWith("proxy-authorization:"))
                s.proxyAuthorization = line.mid(20).trimmed();
        }
        int status;
        QByteArray header;
        {
            // Recording and reading the refusal happen under one lock, so a refused request still
            // appears in seen() and a concurrent refuseWith sets both status and header line for
            // this request or neither.
            QMutexLocker lock(&mutex);
            seen.append(s);
            status = refusal;
            header = refusalHeader;
        }
        if (status < 0)
            return; // closed without an answer
        if (status) {
            // A set header line gets its own CRLF, e.g. 407 with "Proxy-Authenticate: NTLM";
            // without one the answer has only Content-Length and Connection.
            sendAll(client, "HTTP/1.1 " + QByteArray::number(status) + " Refused\r\n" + (header.isEmpty() ? QByteArray() : QByteArray(header + "\r\n"))
                                + "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        if (s.method == "CONNECT") {
            const Socket server = connectTo(portOf(s.target, 443));
            if (server == kNoSocket) {
                sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            // The 200 reaches the client before any relayed byte, and bytes the client sent after
            // the head go to the server before pumping starts.
            if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && (rest.isEmpty() || sendAll(server, rest)))
                pump(client, server, stop);
            closeSocket(server);
            return;
        }
        // "GET http://host:port/path HTTP/1.1": to the server as "GET /path", closed after its answer.
        QByteArray target = s.target;
        // Only absolute-form http targets are forwarded; any other target closes the connection
        // with no answer.
        if (!target.startsWith("http://"))
            return;
        target = target.mid(7);
        const qsizetype slash = target.indexOf('/');
        const QByteArray hostPort = slash < 0 ? target : target.left(slash);
        const QByteArray path = slash < 0 ? QByteArray("/") : target.mid(slash);
        const Socket server = connectTo(portOf(hostPort, 80));
        if (server == kNoSocket) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // Method and HTTP version are kept; empty lines and Proxy- or Connection headers are
        // dropped and one Connection: close is added, so the server closes after its answer and
        // pump then returns.
        QByteArray forward = s.method + ' ' + path + ' ' + request[2] + "\r\n";
        for (const QByteArray &line : lines.mid(1)) {
            const QByteArray lower = line.toLower();
            if (line.isEmpty() || lower.startsWith("proxy-") || lower.startsWith("connection:"))
                continue;
            forward += line + "\r\n";
        }
        forward += "Connection: close\r\n\r\n" + rest;
        if (sendAll(server, forward))
            pump(client, server, stop);
        closeSocket(server);
    }

    // serve returns only when that client's exchange or tunnel is over, so later clients wait in
    // the listen backlog; a failed accept is skipped.
    void run()
    {
        while (!stop) {
            if (!readable(listener, stop))
                return;
            const Socket client = accept(listener, nullptr, nullptr);
            if (client == kNoSocket)
                continue;
            serve(client);
            closeSocket(client);
        }
    }
};

// The listener exists before the thread starts, so port() is valid once the constructor returns
// and early connections queue in the backlog.
LoopbackProxy::LoopbackProxy() : d(std::make_unique<Impl>())
{
    d->listener = listenOnLoopback(&d->port);
    d->thread = std::thread([this] { d->run(); });
}

// Setting stop lets the polling loops in run, serve and pump return so join can finish; the
// listener is closed only after join, when the thread no longer uses it.
LoopbackProxy::~LoopbackProxy()
{
    d->stop = true;
    d->thread.join();
    closeSocket(d->listener);
}

int LoopbackProxy::port() const
{
    return d->port;
}

// Applies to each request whose head is read after this call, until changed again.
void LoopbackProxy::refuseWith(int status, const QByteArray &headerLine)
{
    QMutexLocker lock(&d->mutex);
    d->refusal = status;
    d->refusalHeader = headerLine;
}

QList<LoopbackProxy::Seen> LoopbackProxy::seen() const
{
    QMutexLocker lock(&d->mutex);
    return d->seen;
}

// The port is bound and then closed at once, so right afterwards nothing listens there and a
// connection to it is refused unless another socket takes it.
int closedLoopbackPort()
{
    int port = 0;
    closeSocket(listenOnLoopback(&port));
    return port;
}
