#pragma once

#include "httpframe.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The server's connections: one thread waits on every socket at once (epoll), reads and frames
// each request as its bytes arrive, and hands only whole requests to a fixed set of workers.
// A client that sends slowly, or not at all, costs a socket and a buffer, never a worker; it is
// let go when its time is up. Requests beyond the workers wait in a bounded queue; past it they
// are answered 503 at once rather than kept waiting.
namespace devbackend {

struct FrontSettings {
    FrameLimits frame;
    // The request line and header lines must arrive within this time of the request's first byte.
    std::chrono::milliseconds headerTimeout{5000};
    // The body: after the head, the same time again, plus one second for every `bodyMinRate`
    // bytes that have come; a body slower than that is cut off (408). An answer: the write
    // time-out, plus a second for every `bodyMinRate` bytes sent; a client that reads it more
    // slowly loses the connection.
    std::size_t bodyMinRate = 16 * 1024;
    // A kept-alive connection waits this long for its next request (a new one, for its first,
    // only the header time-out).
    std::chrono::milliseconds keepAliveTimeout{15000};
    std::chrono::milliseconds writeTimeout{10000};
    std::size_t maxRequestsPerConnection = 1000;
    int workers = 16;
    std::size_t queueSize = 64;       // whole requests waiting for a busy worker
    // Open at once; beyond, a new one takes the place of the longest waiting without a request
    // (else of the oldest request still being read); when every one has its request with a
    // worker or queued, 503 and closed.
    std::size_t maxConnections = 1000;
    int backlog = 1024;               // connections the kernel completes before they are accepted
};

class HttpFront {
public:
    // Answers one request on a worker thread, writing the answer to `out`; `last` says the
    // connection closes after it. Returns whether the connection may carry another request.
    using Serve = std::function<bool(const FramedRequest &request, httplib::Stream &out, bool last)>;
    // A request the front answered by itself (refused, timed out, no worker free).
    using Log = std::function<void(const FramedRequest &request, int status)>;

    HttpFront(FrontSettings settings, Serve serve, Log log = {});
    ~HttpFront();
    HttpFront(const HttpFront &) = delete;
    HttpFront &operator=(const HttpFront &) = delete;

    // Binds and listens (port 0: any free port). Returns the port, or 0 with `error` set.
    // Connections made from then on wait in the backlog until run() takes them.
    int bind(const std::string &host, int port, std::string &error);
    // Serves until stop(); the workers finish the request each is answering.
    void run();
    // From any thread, also before run().
    void stop();

    // Whole requests waiting for a worker.
    std::size_t queued() const;

private:
    struct Connection;
    struct Job {
        Connection *connection;
        FramedRequest request;
    };

    void accept();
    bool makeRoom();
    void readFrom(Connection &c);
    void take(Connection &c, const char *data, std::size_t size);
    void dispatch(Connection &c);
    void refuse(Connection &c, int status, const FramedRequest &request);
    void resume(Connection &c);
    void close(Connection &c);
    void sweep();
    void work();
    void watch(Connection &c, bool on);
    void wake();

    const FrontSettings settings_;
    const Serve serve_;
    const Log log_;
    int listenFd_ = -1, epollFd_ = -1, wakeFd_ = -1;
    int spareFd_ = -1; // held for when every other descriptor is taken
    std::atomic<bool> stopping_{false};
    std::map<int, std::unique_ptr<Connection>> connections_; // the event thread's own
    bool acceptPaused_ = false;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> queue_;
    std::size_t busy_ = 0; // workers answering a request
    std::vector<std::pair<Connection *, bool>> returned_; // answered: keep the connection?
    std::vector<std::thread> workers_;
};

} // namespace devbackend
