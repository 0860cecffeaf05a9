/*
 * Runs the relay declared in droprelay.h on one background thread. The constructor binds a
 * listening socket on the loopback address at a port the system picks. run accepts clients one by
 * one and hands each to serve. serve reads one request, records it and takes the first queued drop
 * of its method, all under the mutex. Unless that drop comes before the server, it forwards the
 * request on a fresh connection with Connection: close added and reads until that connection ends.
 * It answers the client only when no drop matched. The stop flag, rechecked after each poll of at
 * most 100 ms, ends every loop.
 */
#include "droprelay.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPair>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Port 0 makes bind pick a free port; both values are put in network byte order.
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Waits up to a tenth of a second for something to read; false while nothing came.
bool readable(int s)
{
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
}

bool sendAll(int s, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, and a short
        // send continues from where it stopped.
        const ssize_t n = ::send(s, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

struct DropRelay::Impl {
    int server = 0;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    mutable QMutex mutex;
    QList<QPair<QByteArray, When>> drops;
    QList<QByteArray> seen;

    // One request from the client: its head and as much body as Content-Length says.
    QByteArray readRequest(int client, QByteArray &method, QByteArray &target)
    {
        QByteArray data;
        char buffer[16384];
        // headEnd stays -1 until the blank line is found, then points just past it; length stays 0
        // without a Content-Length header. Example: a 120-byte head with Content-Length: 30 ends
        // the loop once 150 bytes are in.
        qsizetype headEnd = -1;
        qsizetype length = 0;
        while (!stop) {
            if (headEnd >= 0 && data.size() >= headEnd + length)
                break;
            if (!readable(client))
                continue;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            // A closed or failing client gives an empty result, which serve treats as nothing to
            // relay.
            if (got <= 0)
                return {};
            data.append(buffer, qsizetype(got));
            if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
                headEnd += 4;
                const QList<QByteArray> lines = data.left(headEnd).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                method = first.value(0);
                target = first.value(1);
                // mid(15) skips the 15 characters of "content-length:", and a later such header
                // overrides an earlier one.
                for (const QByteArray &line : lines)
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
            }
        }
        return data;
    }

    void serve(int client)
    {
        QByteArray method, target;
        QByteArray request = readRequest(client, method, target);
        if (request.isEmpty())
            return;
        bool dropped = false;
        When dropWhen = When::AfterServer;
        {
            QMutexLocker lock(&mutex);
            seen << method + ' ' + target;
            for (qsizetype i = 0; i < drops.size(); ++i) {
                if (drops[i].first == method) {
                    dropped = true;
                    dropWhen = drops.takeAt(i).second;
                    break;
                }
            }
        }
        // The server is never contacted; run closes the client's connection once serve returns.
        if (dropped && dropWhen == When::BeforeServer)
            return;
        // One exchange per connection, so the server's answer ends where its connection does.
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        // Inserted before the blank line, the new header follows the last existing one.
        request.insert(headEnd, "\r\nConnection: close");
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(server);
        // If the server cannot be reached, the client is closed with no answer.
        if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            if (s >= 0)
                ::close(s);
            return;
        }
        QByteArray answer;
        if (sendAll(s, request)) {
            char buffer[16384];
            while (!stop) {
                if (!readable(s))
                    continue;
                const ssize_t got = ::recv(s, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                answer.append(buffer, qsizetype(got));
            }
        }
        ::close(s);
        // For an AfterServer drop the server has already acted on the request; only its answer is
        // thrown away.
        if (!dropped)
            sendAll(client, answer);
    }

    void run()
    {
        while (!stop) {
            if (!readable(listener))
                continue;
            // Clients are served one at a time; others wait in the listen backlog of 8.
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            serve(client);
            ::close(client);
        }
    }
};

DropRelay::DropRelay(int serverPort) : d(std::make_unique<Impl>())
{
    d->server = serverPort;
    d->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    if (d->listener < 0 || ::bind(d->listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(d->listener, 8) != 0)
        qFatal("relay: cannot listen");
    socklen_t size = sizeof address;
    ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&address), &size);
    d->port = ntohs(address.sin_port);
    // The thread starts only after port is set, so port() reads it without the lock.
    d->thread = std::thread([this] { d->run(); });
}

DropRelay::~DropRelay()
{
    // The thread sees stop within one 100 ms poll, and joining before closing the listener keeps
    // run from polling a closed descriptor.
    d->stop = true;
    d->thread.join();
    ::close(d->listener);
}

int DropRelay::port() const
{
    return d->port;
}

void DropRelay::drop(const QByteArray &method, When when)
{
    QMutexLocker lock(&d->mutex);
    d->drops.append({method, when});
}

void DropRelay::clearDrops()
{
    QMutexLocker lock(&d->mutex);
    d->drops.clear();
}

QList<QByteArray> DropRelay::seen() const
{
    QMutexLocker lock(&d->mutex);
    return d->seen;
}
