#pragma once

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string>

// Framing one HTTP/1.1 request from the bytes of a connection before the HTTP library parses
// it. The library trusts Content-Length alone: it reads a chunked body, a body without a length
// or a compressed one whole before it looks at any limit, takes the first of two different
// lengths, has no cap on the number of header lines, and leaves a body that no handler read in
// the connection, where it is then parsed as the next request. Here the request is framed under
// limits, as its bytes arrive, and handed on in one plain form (no transfer coding, no content
// coding, one Content-Length), or refused.
namespace devbackend {

struct FrameLimits {
    std::size_t maxBodyBytes = 1024 * 1024;  // the body as sent and as decoded
    std::size_t maxRequestLineBytes = 8192;
    std::size_t maxHeaderLineBytes = 8192;
    std::size_t maxHeaderLines = 100;        // trailers of a chunked body included
    std::size_t maxHeaderBytes = 64 * 1024;  // all header lines together
};

// A request read whole, or why it was refused.
struct FramedRequest {
    int status = 0; // 0: `text` holds the request to hand on; else the status to refuse it with
    std::string method, target; // as far as they were read (for the log)
    // The request line, the headers as sent except the framing ones, "Content-Length" for the
    // decoded body of a method that has one, and that body.
    std::string text;
};

class BodySink;

// Reads one request from the bytes given to it, in pieces of any size.
class RequestFramer {
public:
    enum class State {
        Head,    // request line and header lines
        Body,    // the head is complete; the body is being read
        Done,    // take() gives the request
        Refused, // take() gives the status to answer before closing the connection
    };

    explicit RequestFramer(const FrameLimits &limits);
    ~RequestFramer();
    RequestFramer(const RequestFramer &) = delete;
    RequestFramer &operator=(const RequestFramer &) = delete;

    // Takes the next bytes of the connection and returns how many of them belong to this
    // request: fewer than `size` once it is done or refused (the rest is the next request's).
    std::size_t feed(const char *data, std::size_t size);
    State state() const { return state_; }
    // Whether any byte of this request has arrived.
    bool started() const { return started_; }
    // Bytes of the body received so far, as sent.
    std::size_t bodyBytes() const { return sent_; }
    // True once, as the head ends, when the client waits for "100 Continue" before its body.
    bool takeContinue();
    FramedRequest take();

private:
    enum class Line { Request, Header, ChunkSize, ChunkEnd, Trailer };

    void onLine(std::string line);
    void endOfHead();
    void afterData();
    void finish();
    void countHeaderLine(const std::string &line);
    void expectLine(Line what);

    FrameLimits limits_;
    State state_ = State::Head;
    bool started_ = false, skippedBlank_ = false, continue_ = false, chunked_ = false;
    Line line_ = Line::Request;
    bool inData_ = false;
    std::string current_;
    std::size_t lineMax_ = 0;
    int lineTooLong_ = 400;
    std::size_t headerLines_ = 0, headerBytes_ = 0;
    std::string requestLine_, kept_, transferCoding_, contentCoding_, expect_;
    std::string lengths_; // every Content-Length value, comma-separated
    std::size_t remaining_ = 0, sent_ = 0;
    std::unique_ptr<BodySink> sink_;
    FramedRequest result_;
};

// The whole answer for a refusal: status line, a small JSON body, "Connection: close".
std::string refusalAnswer(int status);

// A request already read, given to the library as if it came from the connection; the answer
// goes to the connection.
class FramedStream : public httplib::Stream {
public:
    FramedStream(std::string request, httplib::Stream &connection) : request_(std::move(request)), connection_(connection) {}

    bool is_readable() const override { return next_ < request_.size(); }
    bool is_writable() const override { return connection_.is_writable(); }
    ssize_t read(char *ptr, std::size_t size) override;
    ssize_t write(const char *ptr, std::size_t size) override { return connection_.write(ptr, size); }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { connection_.get_remote_ip_and_port(ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { connection_.get_local_ip_and_port(ip, port); }
    socket_t socket() const override { return connection_.socket(); }

private:
    std::string request_;
    std::size_t next_ = 0;
    httplib::Stream &connection_;
};

} // namespace devbackend
