#pragma once
// A client of plain sockets for the server tests: it sends exactly the bytes a test gives, reads
// answers as they come, and tells an open connection from a closed one. Every wait is for an
// event, bounded only so that a server that hangs fails the test instead of holding it.
#include <QByteArray>
#include <QList>

#include <cerrno>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rawclient {

constexpr int kPatienceMs = 60000; // only a server that hangs waits this long

inline int connectTo(int port, bool blocking = true)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (rc != 0 && !(!blocking && errno == EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

struct Answer {
    int status = 0; // 0: the connection closed without (another) answer
    QByteArray head, body;
};

// One answer from `fd`; `buffer` keeps what came after it.
inline Answer readAnswer(int fd, QByteArray &buffer)
{
    Answer a;
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            a.head = buffer.left(end);
            qsizetype length = 0;
            for (const QByteArray &line : a.head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buffer.size() >= end + 4 + length) {
                a.status = a.head.startsWith("HTTP/1.1 ") ? a.head.mid(9, 3).toInt() : 0;
                a.body = buffer.mid(end + 4, length);
                buffer.remove(0, end + 4 + length);
                return a;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPatienceMs) <= 0)
            return a;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return a;
        buffer.append(chunk, n);
    }
}

inline Answer readAnswer(int fd)
{
    QByteArray buffer;
    return readAnswer(fd, buffer);
}

// Neither an answer nor the end of the connection has come from the server.
inline bool stillOpen(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// The server closes `fd` with nothing (more) to read.
inline bool closedWithoutAnswer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPatienceMs) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
}

// Sockets a test opened, closed when it ends however it ends.
struct Sockets {
    std::vector<int> fds;
    ~Sockets()
    {
        for (const int fd : fds)
            ::close(fd);
    }
};

// How many of the non-blocking connects have completed (the kernel finished the handshake, the
// server may not have accepted yet).
inline int connectedCount(const std::vector<int> &fds)
{
    int n = 0;
    for (const int fd : fds) {
        pollfd p{fd, POLLOUT, 0};
        int error = -1;
        socklen_t len = sizeof error;
        if (::poll(&p, 1, 0) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            ++n;
    }
    return n;
}

} // namespace rawclient
