#include "httpframe.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace devbackend {
namespace {

using Outcome = FramedRequest::Outcome;

// A refusal found while reading; carries the status to answer.
struct Refusal {
    int status;
};
// The client went away or ran out of time.
struct Gone {};

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string &s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

std::vector<std::string> commaItems(const std::string &s)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t comma = std::min(s.find(',', start), s.size());
        items.push_back(trimmed(s.substr(start, comma - start)));
        start = comma + 1;
    }
    return items;
}

// One line without its CR LF (a bare LF ends it too); refused with `tooLong` past `max` bytes,
// before anything more is read.
std::string readLine(httplib::Stream &in, std::size_t max, int tooLong)
{
    std::string line;
    char c;
    for (;;) {
        if (in.read(&c, 1) != 1)
            throw Gone{};
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (line.size() >= max)
            throw Refusal{tooLong};
        line += c;
    }
}

void readExactly(httplib::Stream &in, char *to, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = in.read(to, size);
        if (n <= 0)
            throw Gone{};
        to += n;
        size -= std::size_t(n);
    }
}

std::optional<unsigned long long> decimal(const std::string &s)
{
    if (s.empty() || s.size() > 18)
        return std::nullopt;
    unsigned long long n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + unsigned(c - '0');
    }
    return n;
}

std::optional<unsigned long long> hexadecimal(const std::string &s)
{
    if (s.empty() || s.size() > 15)
        return std::nullopt;
    unsigned long long n = 0;
    for (const char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        n = n * 16 + unsigned(d);
    }
    return n;
}

// Where the body's bytes go as they arrive: kept as they are, or inflated (gzip or zlib
// "deflate"); either way never more than the limit is held.
class BodySink {
public:
    BodySink(bool inflate, std::size_t limit) : inflate_(inflate), limit_(limit)
    {
        if (inflate_ && inflateInit2(&z_, 15 + 32) != Z_OK)
            throw Refusal{500};
    }
    ~BodySink()
    {
        if (inflate_)
            inflateEnd(&z_);
    }
    BodySink(const BodySink &) = delete;
    BodySink &operator=(const BodySink &) = delete;

    void add(const char *data, std::size_t size)
    {
        if (!inflate_) {
            out_.append(data, size);
            if (out_.size() > limit_)
                throw Refusal{413};
            return;
        }
        if (size == 0)
            return;
        if (ended_)
            throw Refusal{400}; // bytes after the end of the compressed data
        z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z_.avail_in = uInt(size);
        char buffer[16384];
        while (z_.avail_in > 0 && !ended_) {
            z_.next_out = reinterpret_cast<Bytef *>(buffer);
            z_.avail_out = sizeof buffer;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                throw Refusal{400};
            const std::size_t produced = sizeof buffer - z_.avail_out;
            if (out_.size() + produced > limit_)
                throw Refusal{413};
            out_.append(buffer, produced);
            ended_ = rc == Z_STREAM_END;
            if (rc == Z_BUF_ERROR && produced == 0)
                break;
        }
        if (ended_ && z_.avail_in > 0)
            throw Refusal{400};
    }

    std::string finish()
    {
        if (inflate_ && !ended_ && received_)
            throw Refusal{400}; // cut short
        return std::move(out_);
    }

    void received() { received_ = true; }

private:
    bool inflate_;
    std::size_t limit_;
    z_stream z_{};
    bool ended_ = false;
    bool received_ = false;
    std::string out_;
};

bool methodHasBody(const std::string &method)
{
    // The methods whose body the library reads; any other's is read here and dropped.
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

void readBody(httplib::Stream &in, BodySink &sink, std::size_t length, std::size_t &sent)
{
    char buffer[16384];
    while (length > 0) {
        const std::size_t n = std::min(length, sizeof buffer);
        readExactly(in, buffer, n);
        sink.received();
        sink.add(buffer, n);
        sent += n;
        length -= n;
    }
}

} // namespace

FramedRequest readFramedRequest(httplib::Stream &in, const FrameLimits &limits, const std::function<void()> &sendContinue)
{
    FramedRequest result;
    std::size_t headerLines = 0, headerBytes = 0;
    const auto countHeaderLine = [&](const std::string &line) {
        headerBytes += line.size();
        if (++headerLines > limits.maxHeaderLines || headerBytes > limits.maxHeaderBytes)
            throw Refusal{431};
    };
    std::string requestLine;
    try {
        // One empty line before a request is tolerated (a client that ended its last body with CR LF).
        requestLine = readLine(in, limits.maxRequestLineBytes, 414);
        if (requestLine.empty())
            requestLine = readLine(in, limits.maxRequestLineBytes, 414);
        const auto firstSpace = requestLine.find(' ');
        const auto lastSpace = requestLine.rfind(' ');
        result.method = requestLine.substr(0, firstSpace);
        if (firstSpace != std::string::npos && lastSpace > firstSpace)
            result.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
        if (firstSpace == std::string::npos || lastSpace == firstSpace || result.method.empty())
            throw Refusal{400};

        std::string kept;
        std::vector<std::string> lengths;
        std::string transferCoding, contentCoding, expect;
        for (;;) {
            const std::string line = readLine(in, limits.maxHeaderLineBytes, 431);
            if (line.empty())
                break;
            countHeaderLine(line);
            // A continuation line (obsolete folding) or a name with blanks: refused, as a proxy
            // in front could read either differently.
            const auto colon = line.find(':');
            if (line[0] == ' ' || line[0] == '\t' || colon == std::string::npos || colon == 0
                || line.find_first_of(" \t") < colon)
                throw Refusal{400};
            const std::string name = lower(line.substr(0, colon));
            const std::string value = trimmed(line.substr(colon + 1));
            if (name == "content-length") {
                for (const std::string &item : commaItems(value))
                    lengths.push_back(item);
            } else if (name == "transfer-encoding") {
                transferCoding += (transferCoding.empty() ? "" : ",") + value;
            } else if (name == "content-encoding") {
                contentCoding += (contentCoding.empty() ? "" : ",") + value;
            } else if (name == "expect") {
                expect = lower(value);
            } else {
                kept += line;
                kept += "\r\n";
            }
        }

        // How long the body is: one length however often it is repeated, or chunked.
        std::optional<unsigned long long> length;
        for (const std::string &item : lengths) {
            const auto n = decimal(item);
            if (!n || (length && *length != *n))
                throw Refusal{400};
            length = n;
        }
        const bool chunked = !transferCoding.empty();
        if (chunked && length)
            throw Refusal{400};
        if (chunked && lower(trimmed(transferCoding)) != "chunked")
            throw Refusal{501};
        if (length && *length > limits.maxBodyBytes)
            throw Refusal{413};

        bool inflate = false;
        for (const std::string &item : commaItems(lower(contentCoding))) {
            if (item.empty() || item == "identity")
                continue;
            if (inflate || (item != "gzip" && item != "x-gzip" && item != "deflate"))
                throw Refusal{415};
            inflate = true;
        }

        // A request without Content-Length or chunks has no body (not one that lasts until the
        // connection closes).
        if (expect == "100-continue" && (chunked || length.value_or(0) > 0) && sendContinue)
            sendContinue();
        else if (!expect.empty() && expect != "100-continue")
            throw Refusal{417};

        BodySink sink(inflate, limits.maxBodyBytes);
        std::size_t sent = 0;
        if (chunked) {
            for (;;) {
                const std::string sizeLine = readLine(in, 1024, 400);
                const auto size = hexadecimal(trimmed(sizeLine.substr(0, sizeLine.find(';'))));
                if (!size)
                    throw Refusal{400};
                if (*size > limits.maxBodyBytes - sent)
                    throw Refusal{413};
                if (*size == 0)
                    break;
                readBody(in, sink, std::size_t(*size), sent);
                if (!readLine(in, 2, 400).empty())
                    throw Refusal{400};
            }
            // Trailer lines, counted with the headers, then dropped.
            for (std::string line; !(line = readLine(in, limits.maxHeaderLineBytes, 431)).empty();)
                countHeaderLine(line);
        } else if (length) {
            readBody(in, sink, std::size_t(*length), sent);
        }
        std::string body = sink.finish();

        result.outcome = Outcome::Request;
        result.text = requestLine + "\r\n" + kept;
        if (methodHasBody(result.method)) {
            result.text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            result.text += body;
        } else {
            result.text += "\r\n";
        }
    } catch (const Refusal &r) {
        result.outcome = Outcome::Refused;
        result.status = r.status;
    } catch (const Gone &) {
        result.outcome = Outcome::Closed;
    }
    return result;
}

std::string refusalAnswer(int status)
{
    const char *reason = "Bad Request";
    switch (status) {
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 417: reason = "Expectation Failed"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    default: status = 400; break;
    }
    // The gateway's shape; the body-size message is the one the hosted gateway words.
    const std::string body = std::string(R"({"message":")") + (status == 413 ? "Request size limit exceeded" : reason) + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

ssize_t FramedStream::read(char *ptr, std::size_t size)
{
    const std::size_t n = std::min(size, request_.size() - next_);
    std::memcpy(ptr, request_.data() + next_, n);
    next_ += n;
    return ssize_t(n);
}

} // namespace devbackend
