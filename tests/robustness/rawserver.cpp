/*
 * Runs a loopback TCP listener on a free port, with one thread that polls for connections and one
 * thread per accepted connection that runs the test's script on a Connection. One mutex guards the
 * open sockets, the handler threads and the recorded request heads. The stopping flag, rechecked
 * by each 50 ms poll loop, is how the destructor ends every thread. A script reads requests, sends
 * raw bytes, and then either lets the connection end in order, resets it, or half-closes it.
 */
#include "rawserver.h"

#include <QMutexLocker>
#include <QString>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RawServer::RawServer(Script script, const char *host) : script_(std::move(script)), host_(QString::fromLatin1(host))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0)
        qFatal("RawServer: cannot listen on %s", host);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer()
{
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    {
        QMutexLocker lock(&mutex_);
        // Shutting down rather than closing leaves each descriptor to its handler, which closes it
        // after removing it from open_ under the same mutex.
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR); // wakes scripts blocked on the connection
    }
    // The acceptor is joined first, so handlers_ can no longer grow while it is walked.
    acceptor_.join();
    for (auto &t : handlers_)
        t.join();
    ::close(listenFd_);
}

QString RawServer::url() const
{
    return QStringLiteral("http://%1:%2").arg(host_).arg(port_);
}

QList<QByteArray> RawServer::requests() const
{
    QMutexLocker lock(&mutex_);
    return requests_;
}

void RawServer::acceptLoop()
{
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms timeout is what lets the loop notice stopping_ without a connection arriving.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        QMutexLocker lock(&mutex_);
        open_.push_back(fd);
        handlers_.emplace_back([this, fd] {
            Connection c(fd, *this);
            script_(c);
            QMutexLocker lock(&mutex_);
            std::erase(open_, fd);
            if (!c.resets()) // an orderly end; a reset closes at once, without a FIN first
                ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        });
    }
}

bool RawServer::Connection::stopping() const
{
    return server_.stopping_;
}

QByteArray RawServer::Connection::readRequest()
{
    char buf[4096];
    auto fill = [&]() -> bool {
        while (!server_.stopping_) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready == 0)
                continue;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            pending_.append(buf, n);
            return true;
        }
        return false;
    };
    qsizetype end;
    // Bytes beyond the blank line stay in pending_, so a body or a following request is kept for
    // the next steps.
    while ((end = pending_.indexOf("\r\n\r\n")) < 0)
        if (!fill())
            return {};
    const QByteArray head = pending_.left(end);
    pending_.remove(0, end + 4);
    qsizetype length = 0;
    for (const QByteArray &line : head.split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    while (pending_.size() < length)
        if (!fill())
            return {};
    body_ = pending_.left(length);
    pending_.remove(0, length);
    QMutexLocker lock(&server_.mutex_);
    server_.requests_.append(head);
    return head;
}

bool RawServer::Connection::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE and killing
        // the test.
        const ssize_t n = ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void RawServer::Connection::resetOnClose()
{
    // Lingering on with a zero timeout makes close() discard unsent data and send RST.
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    reset_ = true;
}

void RawServer::Connection::waitForClose()
{
    char buf[4096];
    while (!server_.stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // Received bytes are discarded; a zero or failed recv means the client has closed.
        if (::recv(fd_, buf, sizeof buf, 0) <= 0)
            return;
    }
}

void RawServer::Connection::closeWrite()
{
    ::shutdown(fd_, SHUT_WR);
}
