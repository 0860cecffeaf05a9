#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <string>

// Reading one HTTP/1.1 request off a connection before the HTTP library parses it. The library
// trusts Content-Length alone: it reads a chunked body, a body without a length or a compressed
// one whole before it looks at any limit, takes the first of two different lengths, has no cap on
// the number of header lines, and leaves a body that no handler read in the connection, where
// it is then parsed as the next request. Here the request is framed under limits and handed on
// in one plain form (no transfer coding, no content coding, one Content-Length), or refused.
namespace devbackend {

struct FrameLimits {
    std::size_t maxBodyBytes = 1024 * 1024;  // the body as sent and as decoded
    std::size_t maxRequestLineBytes = 8192;
    std::size_t maxHeaderLineBytes = 8192;
    std::size_t maxHeaderLines = 100;        // trailers of a chunked body included
    std::size_t maxHeaderBytes = 64 * 1024;  // all header lines together
};

struct FramedRequest {
    enum class Outcome {
        Request, // `text` holds the request to hand on
        Refused, // answer `status` and close the connection
        Closed,  // the client went away or ran out of time before sending a whole request
    };
    Outcome outcome = Outcome::Closed;
    int status = 0;
    std::string method, target; // as far as they were read (for the log)
    // The request line, the headers as sent except the framing ones, "Content-Length" for the
    // decoded body of a method that has one, and that body.
    std::string text;
};

// Reads one request from `in`, never past its end (bytes of a next request stay unread).
// `sendContinue` is called when the client waits for "100 Continue" and the body may come.
FramedRequest readFramedRequest(httplib::Stream &in, const FrameLimits &limits,
                                const std::function<void()> &sendContinue);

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
