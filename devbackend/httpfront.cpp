#include "httpfront.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devbackend {

using Clock = std::chrono::steady_clock;

namespace {

// The library's listening socket also sets SO_REUSEPORT, with which a second server on the same
// port starts without complaint and the kernel splits the connections between the two. Only
// SO_REUSEADDR: a restart may take the port while old connections wait out TIME_WAIT, a second
// server may not.
void onlyReuseAddress(int fd)
{
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Sends what fits at once: the front's own answers are small and go to a socket that has sent
// nothing yet, so they fit; what does not is dropped with the connection.
void sendNow(int fd, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += std::size_t(n);
    }
}

void addressOf(const sockaddr_storage &addr, std::string &ip, int &port)
{
    char host[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (addr.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    ip = host;
}

// The answer's side of a connection, for the worker that answers: writes wait for room while
// the answer keeps the minimum rate (the write time-out, plus a second for every `minRate` bytes
// sent), so a client that reads slowly or not at all gives the worker back; nothing is read (the
// request was read whole before).
class AnswerStream : public httplib::Stream {
public:
    AnswerStream(int fd, std::chrono::milliseconds writeTimeout, std::size_t minRate, const std::string &ip, int port)
        : fd_(fd), writeTimeout_(writeTimeout), minRate_(std::max<std::size_t>(1, minRate)), ip_(ip), port_(port)
    {
    }

    bool is_readable() const override { return false; }
    bool is_writable() const override
    {
        const auto deadline = start_ + writeTimeout_ + std::chrono::milliseconds(sent_ * 1000 / minRate_);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd_, POLLOUT, 0};
            const int n = ::poll(&p, 1, int(std::min(left, writeTimeout_).count()) + 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                continue; // the deadline decides
            return n > 0 && (p.revents & POLLOUT);
        }
    }
    ssize_t read(char *, size_t) override { return -1; }
    ssize_t write(const char *ptr, size_t size) override
    {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += std::size_t(n);
                sent_ += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && is_writable())
                continue;
            return -1;
        }
        return ssize_t(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { ip = ip_, port = port_; }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        ip.clear(), port = 0;
        if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            addressOf(addr, ip, port);
    }
    socket_t socket() const override { return fd_; }

private:
    int fd_;
    std::chrono::milliseconds writeTimeout_;
    std::size_t minRate_;
    std::string ip_;
    int port_;
    Clock::time_point start_ = Clock::now();
    std::size_t sent_ = 0;
};

} // namespace

struct HttpFront::Connection {
    enum class Phase { Reading, Busy, Draining };
    int fd = -1;
    std::string ip;
    int port = 0;
    Phase phase = Phase::Reading;
    std::unique_ptr<RequestFramer> framer;
    std::string pending; // bytes of the next request that came with this one
    std::size_t answered = 0;
    bool watched = false;
    Clock::time_point since;      // accepted, or its last answer sent
    Clock::time_point started;    // the current request's first byte
    Clock::time_point bodyStart;  // the current request's head complete
    Clock::time_point drainUntil;
};

HttpFront::HttpFront(FrontSettings settings, Serve serve, Log log)
    : settings_(std::move(settings)), serve_(std::move(serve)), log_(std::move(log))
{
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = wakeFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &e);
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

HttpFront::~HttpFront()
{
    for (auto &[fd, c] : connections_)
        ::close(fd);
    if (listenFd_ >= 0)
        ::close(listenFd_);
    ::close(wakeFd_);
    ::close(epollFd_);
    if (spareFd_ >= 0)
        ::close(spareFd_);
}

int HttpFront::bind(const std::string &host, int port, std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        error = "cannot resolve the address " + host;
        return 0;
    }
    int problem = 0;
    for (addrinfo *a = found; a && listenFd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            problem = errno;
            continue;
        }
        onlyReuseAddress(fd);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, settings_.backlog) == 0) {
            listenFd_ = fd;
            break;
        }
        problem = errno;
        ::close(fd);
        if (problem == EADDRINUSE)
            break;
    }
    ::freeaddrinfo(found);
    const std::string where = host + ":" + std::to_string(port);
    if (listenFd_ < 0) {
        if (problem == EADDRINUSE)
            error = where + " is already in use by another program (another local back end? see scripts/dev-backend status)";
        else
            error = "cannot listen on " + where + (problem ? std::string(": ") + std::strerror(problem) : std::string());
        return 0;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
    std::string ip;
    int bound = 0;
    addressOf(addr, ip, bound);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = listenFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &e);
    return bound;
}

void HttpFront::stop()
{
    {
        // Under the lock: a worker between its look at `stopping_` and its wait would miss the
        // notification otherwise, and run() would wait for it for ever.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    ready_.notify_all();
}

void HttpFront::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

std::size_t HttpFront::queued() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void HttpFront::run()
{
    for (int i = 0; i < std::max(1, settings_.workers); ++i)
        workers_.emplace_back([this] { work(); });
    auto lastSweep = Clock::now();
    epoll_event events[64];
    while (!stopping_) {
        // Time-outs are checked ten times a second: their bounds are seconds.
        const int n = ::epoll_wait(epollFd_, events, 64, 100);
        for (int i = 0; i < n && !stopping_; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listenFd_) {
                accept();
            } else if (fd == wakeFd_) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
                std::vector<std::pair<Connection *, bool>> back;
                {
                    std::lock_guard lock(mutex_);
                    back.swap(returned_);
                }
                for (auto &[c, keep] : back) {
                    if (keep)
                        resume(*c);
                    else
                        close(*c);
                }
            } else if (const auto it = connections_.find(fd); it != connections_.end()) {
                readFrom(*it->second);
            }
        }
        if (Clock::now() - lastSweep >= std::chrono::milliseconds(100)) {
            lastSweep = Clock::now();
            sweep();
        }
    }
    ready_.notify_all();
    for (auto &t : workers_)
        t.join();
    workers_.clear();
    std::lock_guard lock(mutex_);
    queue_.clear();
    returned_.clear();
    for (auto &[fd, c] : connections_)
        ::close(fd);
    connections_.clear();
}

void HttpFront::accept()
{
    for (;;) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spareFd_ >= 0) {
            // Out of descriptors (accept fails so whenever the table is full, whether a
            // connection waits or not): the spare one shows whether one waits. If so, the
            // connection that would give way at the cap gives its descriptor for it.
            ::close(spareFd_);
            len = sizeof addr;
            fd = ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            const int problem = errno;
            const bool room = fd >= 0 && makeRoom();
            spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && !room) {
                sendNow(fd, refusalAnswer(503));
                ::close(fd);
                if (log_)
                    log_(FramedRequest{}, 503);
                continue;
            }
            errno = problem;
        }
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Still out of descriptors: leave the rest in the backlog until the next sweep.
                epoll_event e{};
                ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &e);
                acceptPaused_ = true;
            }
            return;
        }
        if (connections_.size() >= settings_.maxConnections && !makeRoom()) {
            sendNow(fd, refusalAnswer(503));
            ::close(fd);
            if (log_)
                log_(FramedRequest{}, 503);
            continue;
        }
        // Answers go out as they are written, not held back for the client's delayed ACK.
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        addressOf(addr, c->ip, c->port);
        c->framer = std::make_unique<RequestFramer>(settings_.frame);
        c->since = Clock::now();
        Connection &ref = *c;
        connections_.emplace(fd, std::move(c));
        watch(ref, true);
    }
}

bool HttpFront::makeRoom()
{
    // Which connection gives way: one without a request (the longest idle), then one already
    // refused and draining, then the oldest request still being read; never one whose request is
    // with a worker or in the queue. Connections held open, idle or trickling, by one client
    // cannot keep every other out: each new connection takes the place of the longest waiting.
    Connection *victim = nullptr;
    int victimTier = 0;
    Clock::time_point victimAt;
    for (auto &[fd, c] : connections_) {
        int tier;
        Clock::time_point at;
        if (c->phase == Connection::Phase::Busy)
            continue;
        if (c->phase == Connection::Phase::Draining)
            tier = 1, at = c->drainUntil;
        else if (!c->framer->started())
            tier = 0, at = c->since;
        else
            tier = 2, at = c->started;
        if (!victim || tier < victimTier || (tier == victimTier && at < victimAt))
            victim = c.get(), victimTier = tier, victimAt = at;
    }
    if (!victim)
        return false;
    if (victimTier == 2) {
        sendNow(victim->fd, refusalAnswer(503));
        if (log_)
            log_(victim->framer->take(), 503);
    }
    close(*victim);
    return true;
}

void HttpFront::watch(Connection &c, bool on)
{
    if (on == c.watched)
        return;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = c.fd;
    ::epoll_ctl(epollFd_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, c.fd, &e);
    c.watched = on;
}

void HttpFront::readFrom(Connection &c)
{
    char buffer[16384];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        close(c);
        return;
    }
    if (c.phase == Connection::Phase::Draining)
        return; // read and dropped
    take(c, buffer, std::size_t(n));
}

void HttpFront::take(Connection &c, const char *data, std::size_t size)
{
    RequestFramer &f = *c.framer;
    if (!f.started() && size > 0)
        c.started = Clock::now();
    const auto before = f.state();
    const std::size_t used = f.feed(data, size);
    if (before == RequestFramer::State::Head && f.state() != RequestFramer::State::Head)
        c.bodyStart = Clock::now();
    if (f.takeContinue())
        sendNow(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
    switch (f.state()) {
    case RequestFramer::State::Done:
        c.pending.assign(data + used, size - used);
        dispatch(c);
        return;
    case RequestFramer::State::Refused: {
        const FramedRequest r = f.take();
        refuse(c, r.status, r);
        return;
    }
    default:
        return;
    }
}

void HttpFront::dispatch(Connection &c)
{
    watch(c, false);
    c.phase = Connection::Phase::Busy;
    {
        std::lock_guard lock(mutex_);
        // Admitted while the requests being answered and waiting leave room: counting the queue
        // alone would refuse a request that an idle worker has not taken yet.
        if (queue_.size() + busy_ < std::size_t(std::max(1, settings_.workers)) + settings_.queueSize) {
            queue_.push_back(Job{&c, c.framer->take()});
            ready_.notify_one();
            return;
        }
    }
    refuse(c, 503, c.framer->take());
}

void HttpFront::refuse(Connection &c, int status, const FramedRequest &request)
{
    sendNow(c.fd, refusalAnswer(status));
    if (log_)
        log_(request, status);
    // The client may still be sending the rest of its request. Closing with unread bytes makes
    // the kernel reset the connection, and the client may lose the answer before it reads it:
    // so stop writing, read and drop what still comes for a while, then close.
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::Draining;
    c.pending.clear();
    c.drainUntil = Clock::now() + settings_.headerTimeout;
    watch(c, true);
}

void HttpFront::resume(Connection &c)
{
    c.phase = Connection::Phase::Reading;
    c.framer = std::make_unique<RequestFramer>(settings_.frame);
    c.since = Clock::now();
    watch(c, true);
    if (!c.pending.empty()) {
        const std::string next = std::move(c.pending);
        c.pending.clear();
        take(c, next.data(), next.size());
    }
}

void HttpFront::close(Connection &c)
{
    watch(c, false);
    const int fd = c.fd;
    ::close(fd);
    connections_.erase(fd); // `c` ends here
}

void HttpFront::sweep()
{
    const auto now = Clock::now();
    if (acceptPaused_) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = listenFd_;
        ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &e);
        acceptPaused_ = false;
    }
    std::vector<Connection *> expired;
    for (auto &[fd, c] : connections_) {
        switch (c->phase) {
        case Connection::Phase::Busy:
            break;
        case Connection::Phase::Draining:
            if (now >= c->drainUntil)
                expired.push_back(c.get());
            break;
        case Connection::Phase::Reading: {
            const RequestFramer &f = *c->framer;
            if (!f.started()) {
                const auto idle = c->answered > 0 ? settings_.keepAliveTimeout : settings_.headerTimeout;
                if (now - c->since >= idle)
                    expired.push_back(c.get());
            } else if (f.state() == RequestFramer::State::Head) {
                if (now - c->started >= settings_.headerTimeout)
                    expired.push_back(c.get());
            } else {
                const auto allowed = settings_.headerTimeout
                    + std::chrono::milliseconds(f.bodyBytes() * 1000 / std::max<std::size_t>(1, settings_.bodyMinRate));
                if (now - c->bodyStart >= allowed)
                    expired.push_back(c.get());
            }
            break;
        }
        }
    }
    for (Connection *c : expired) {
        if (c->phase == Connection::Phase::Reading && c->framer->started()) {
            FramedRequest partial = c->framer->take();
            refuse(*c, 408, partial);
        } else {
            close(*c);
        }
    }
}

void HttpFront::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
        }
        Connection &c = *job.connection;
        const bool last = ++c.answered >= settings_.maxRequestsPerConnection;
        AnswerStream out(c.fd, settings_.writeTimeout, settings_.bodyMinRate, c.ip, c.port);
        bool keep = false;
        try {
            keep = serve_(job.request, out, last) && !last;
        } catch (...) {
            keep = false;
        }
        {
            std::lock_guard lock(mutex_);
            --busy_;
            returned_.emplace_back(&c, keep);
        }
        wake();
    }
}

} // namespace devbackend
