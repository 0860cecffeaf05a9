#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

// One request as it reached the test server.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query exactly as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const; // first value, case-insensitive name
};

// What the server answers.
struct CannedResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0; // wait before answering (time-out tests)
    // Run on the server's thread before answering, outside the server's lock, so that other
    // requests are received and answered meanwhile (a test holds one answer back with it).
    std::function<void()> beforeSending;
};

// An HTTP server on 127.0.0.1 and a free port, running on its own thread for the life of the
// object. Requests are recorded; each is answered by the handler, else by the next queued
// answer, else by the default answer.
class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    QString baseUrl() const;
    int port() const;

    void setDefault(const CannedResponse &response);
    void enqueue(const CannedResponse &response);
    void setHandler(std::function<CannedResponse(const RecordedRequest &)> handler);

    QList<RecordedRequest> requests() const;
    RecordedRequest last() const;
    int requestCount() const;
    // Connections the recorded requests came on (clients keep theirs between requests).
    int connectionCount() const;
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
