/*
 * Frames HTTP/1.1 requests from raw bytes and rebuilds each one in a single form for the HTTP
 * library to read. RequestFramer is fed bytes as they arrive and splits them into the request
 * line, header lines and a body of fixed length or in chunks. It enforces size limits and refuses
 * ambiguous framing by recording a status. A finished request becomes its original request line,
 * the headers not used for framing, and, for methods with bodies, one Content-Length followed by
 * the body; BodySink inflates gzip or deflate data under the same byte limit. refusalAnswer
 * formats the error response, and FramedStream hands out held request text in pieces.
 */
#include "httpframe.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace devbackend {
namespace {

// A refusal found while reading; carries the status to answer.
struct Refusal {
    int status;
};

// ASCII only: bytes outside A–Z are unchanged whatever the locale.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Trims spaces and tabs only, HTTP's optional whitespace.
std::string trimmed(const std::string &s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

// Empty items are kept: "a,,b" gives "a", "", "b", a trailing comma adds a final empty item, and
// an empty string gives one empty item.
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

std::optional<unsigned long long> decimal(const std::string &s)
{
    // Eighteen digits stay below 10^18, so the sum cannot overflow; an empty string or any
    // non-digit gives nothing.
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
    // Fifteen hex digits fill at most 60 bits, so there is no overflow; signs and blanks are
    // rejected.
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

bool methodHasBody(const std::string &method)
{
    // The methods whose body the library reads; any other's is read here and dropped.
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// A header name is a token (RFC 9110 §5.1): no blank, no separator, no control character.
bool isToken(const std::string &s)
{
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || extra.find(c) != std::string_view::npos;
    });
}

} // namespace

// Where the body's bytes go as they arrive: kept as they are, or inflated (gzip or zlib
// "deflate"); either way never more than the limit is held.
class BodySink {
public:
    BodySink(bool inflate, std::size_t limit) : inflate_(inflate), limit_(limit)
    {
        // Window bits of 15 plus 32 let zlib detect a gzip or a zlib header by itself; failing to
        // set up is the server's fault, hence 500.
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
        // An empty add is skipped, as inflate would make no progress on it.
        if (size == 0)
            return;
        if (ended_)
            throw Refusal{400}; // bytes after the end of the compressed data
        z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z_.avail_in = uInt(size);
        // Output passes through a fixed buffer and is checked before each append, so a small body
        // that expands past the limit is refused without ever holding more than the limit.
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
            // Z_BUF_ERROR with no output means inflate needs more input than was given; leaving
            // the loop avoids spinning.
            if (rc == Z_BUF_ERROR && produced == 0)
                break;
        }
        // Input left after the end of the compressed stream is refused, so a second gzip member
        // appended to the first gets 400.
        if (ended_ && z_.avail_in > 0)
            throw Refusal{400};
    }

    std::string finish()
    {
        // A body that never received data bytes (Content-Length 0, or only the last chunk) is
        // accepted as empty, even when marked compressed.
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

RequestFramer::RequestFramer(const FrameLimits &limits) : limits_(limits)
{
    // Every framer starts by waiting for a request line.
    expectLine(Line::Request);
}

RequestFramer::~RequestFramer() = default;

void RequestFramer::expectLine(Line what)
{
    line_ = what;
    inData_ = false;
    current_.clear();
    switch (what) {
    // Each kind of line has its own limit and refusal status; a chunk's end line allows 2 bytes,
    // room for its CR.
    case Line::Request: lineMax_ = limits_.maxRequestLineBytes, lineTooLong_ = 414; break;
    case Line::Header:
    case Line::Trailer: lineMax_ = limits_.maxHeaderLineBytes, lineTooLong_ = 431; break;
    case Line::ChunkSize: lineMax_ = 1024, lineTooLong_ = 400; break;
    case Line::ChunkEnd: lineMax_ = 2, lineTooLong_ = 400; break;
    }
}

std::size_t RequestFramer::feed(const char *data, std::size_t size)
{
    // Bytes after the request's end are left unused for the caller to feed to the next request; a
    // refusal records its status and stops consuming.
    std::size_t used = 0;
    if (size > 0)
        started_ = true;
    try {
        while (used < size && (state_ == State::Head || state_ == State::Body)) {
            if (inData_) {
                // Body data is copied straight into the sink, with no search for line ends.
                const std::size_t n = std::min(remaining_, size - used);
                sink_->received();
                sink_->add(data + used, n);
                used += n;
                sent_ += n;
                remaining_ -= n;
                if (remaining_ == 0)
                    afterData();
                continue;
            }
            // A line ends at LF (CR LF, or a bare LF as RFC 9112 §2.2 allows).
            const char *end = static_cast<const char *>(std::memchr(data + used, '\n', size - used));
            // take counts the bytes up to the LF but not the LF itself.
            const std::size_t take = (end ? std::size_t(end - data) : size) - used;
            // The limit holds for the line with its CR; past it, nothing more is taken.
            if (current_.size() + take > lineMax_)
                throw Refusal{lineTooLong_};
            current_.append(data + used, take);
            used += take;
            // A partial line waits in current_ for the next feed.
            if (!end)
                break;
            ++used; // the LF
            std::string line = std::move(current_);
            current_.clear();
            // Only the one CR before the LF is removed; any other CR stays and onLine refuses it.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            onLine(std::move(line));
        }
    } catch (const Refusal &r) {
        state_ = State::Refused;
        result_.status = r.status;
    }
    return used;
}

void RequestFramer::countHeaderLine(const std::string &line)
{
    // Header and trailer lines share one line count and one byte total; line ends are not counted.
    headerBytes_ += line.size();
    if (++headerLines_ > limits_.maxHeaderLines || headerBytes_ > limits_.maxHeaderBytes)
        throw Refusal{431};
}

void RequestFramer::onLine(std::string line)
{
    // A CR that does not end the line, or a NUL, is refused wherever it stands (RFC 9112 §2.2,
    // RFC 9110 §5.5): a proxy in front could end the line there or keep the byte.
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string::npos)
        throw Refusal{400};
    switch (line_) {
    case Line::Request: {
        // One empty line before a request is tolerated (a client that ended its last body with CR LF).
        if (line.empty() && !skippedBlank_) {
            skippedBlank_ = true;
            return;
        }
        const auto firstSpace = line.find(' ');
        const auto lastSpace = line.rfind(' ');
        result_.method = line.substr(0, firstSpace);
        // The target lies between the first and last space; "GET /" has only one space and is
        // refused, and the version is not checked.
        if (firstSpace != std::string::npos && lastSpace > firstSpace)
            result_.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
        if (firstSpace == std::string::npos || lastSpace == firstSpace || result_.method.empty())
            throw Refusal{400};
        requestLine_ = std::move(line);
        expectLine(Line::Header);
        return;
    }
    case Line::Header: {
        if (line.empty()) {
            endOfHead();
            return;
        }
        countHeaderLine(line);
        // A continuation line (obsolete folding) or a name that is not a token: refused, as a
        // proxy in front could read either differently.
        const auto colon = line.find(':');
        if (colon == std::string::npos || !isToken(line.substr(0, colon)))
            throw Refusal{400};
        const std::string name = lower(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        // Framing headers are joined with commas across repeats so that all their values are
        // checked together; Expect keeps only its last value, and every other header line is kept
        // verbatim.
        if (name == "content-length")
            lengths_ += (lengths_.empty() ? "" : ",") + value;
        else if (name == "transfer-encoding")
            transferCoding_ += (transferCoding_.empty() ? "" : ",") + value;
        else if (name == "content-encoding")
            contentCoding_ += (contentCoding_.empty() ? "" : ",") + value;
        else if (name == "expect")
            expect_ = lower(value);
        else
            kept_ += line + "\r\n";
        expectLine(Line::Header);
        return;
    }
    case Line::ChunkSize: {
        // Chunk extensions after ';' are ignored.
        const auto size = hexadecimal(trimmed(line.substr(0, line.find(';'))));
        if (!size)
            throw Refusal{400};
        // Chunk sizes together may not pass maxBodyBytes: with a limit of 1000 and 600 received, a
        // chunk of 0x191 (401) is refused and 0x190 (400) accepted; sent_ never exceeds the limit,
        // so the subtraction does not wrap.
        if (*size > limits_.maxBodyBytes - sent_)
            throw Refusal{413};
        if (*size == 0) {
            expectLine(Line::Trailer);
            return;
        }
        remaining_ = std::size_t(*size);
        inData_ = true;
        return;
    }
    // Each chunk's data must be followed by an empty line.
    case Line::ChunkEnd:
        if (!line.empty())
            throw Refusal{400};
        expectLine(Line::ChunkSize);
        return;
    case Line::Trailer:
        // Trailer lines, counted with the headers, then dropped.
        if (line.empty()) {
            finish();
            return;
        }
        countHeaderLine(line);
        expectLine(Line::Trailer);
        return;
    }
}

void RequestFramer::endOfHead()
{
    state_ = State::Body;
    // How long the body is: one length however often it is repeated, or chunked.
    std::optional<unsigned long long> length;
    // Repeats must agree: "5, 5" gives 5, while "5, 6" or an empty item is refused.
    if (!lengths_.empty())
        for (const std::string &item : commaItems(lengths_)) {
            const auto n = decimal(item);
            if (!n || (length && *length != *n))
                throw Refusal{400};
            length = n;
        }
    // Any Transfer-Encoding means chunked; with a Content-Length it is refused, and anything but
    // exactly "chunked" (such as "gzip, chunked") gets 501.
    chunked_ = !transferCoding_.empty();
    if (chunked_ && length)
        throw Refusal{400};
    if (chunked_ && lower(trimmed(transferCoding_)) != "chunked")
        throw Refusal{501};
    if (length && *length > limits_.maxBodyBytes)
        throw Refusal{413};

    bool inflate = false;
    // At most one of gzip, x-gzip or deflate is allowed, and identity is ignored; "gzip, gzip" or
    // "br" gets 415.
    for (const std::string &item : commaItems(lower(contentCoding_))) {
        if (item.empty() || item == "identity")
            continue;
        if (inflate || (item != "gzip" && item != "x-gzip" && item != "deflate"))
            throw Refusal{415};
        inflate = true;
    }

    // A request without Content-Length or chunks has no body (not one that lasts until the
    // connection closes).
    if (expect_ == "100-continue" && (chunked_ || length.value_or(0) > 0))
        continue_ = true;
    else if (!expect_.empty() && expect_ != "100-continue")
        throw Refusal{417};

    // A sink is made even for an empty body so that finish() can always call it.
    sink_ = std::make_unique<BodySink>(inflate, limits_.maxBodyBytes);
    if (chunked_) {
        expectLine(Line::ChunkSize);
    } else if (length.value_or(0) > 0) {
        remaining_ = std::size_t(*length);
        inData_ = true;
    } else {
        finish();
    }
}

void RequestFramer::afterData()
{
    if (chunked_)
        expectLine(Line::ChunkEnd);
    else
        finish();
}

void RequestFramer::finish()
{
    std::string body = sink_->finish();
    // The framing headers are dropped, so only the single Content-Length written here describes
    // the body, which is already inflated and unchunked.
    result_.text = requestLine_ + "\r\n" + kept_;
    if (methodHasBody(result_.method)) {
        result_.text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        result_.text += body;
    } else {
        // Any body of other methods has already been read and is dropped here.
        result_.text += "\r\n";
    }
    state_ = State::Done;
}

bool RequestFramer::takeContinue()
{
    // Reports true only once per request.
    return std::exchange(continue_, false);
}

FramedRequest RequestFramer::take()
{
    // Moves the result out; a second call yields a moved-from value.
    return std::move(result_);
}

std::string refusalAnswer(int status)
{
    const char *reason = "Bad Request";
    switch (status) {
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 408: reason = "Request Timeout"; break;
    case 417: reason = "Expectation Failed"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 503: reason = "Service Unavailable"; break;
    // Any status not listed becomes 400 Bad Request.
    default: status = 400; break;
    }
    // The gateway's shape; the body-size message is the one the hosted gateway words.
    const std::string body = std::string(R"({"message":")") + (status == 413 ? "Request size limit exceeded" : reason) + "\"}";
    // Every refusal closes the connection; 503 also asks the client to retry after a second.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + (status == 503 ? "\r\nRetry-After: 1" : "") + "\r\nConnection: close\r\n\r\n" + body;
}

ssize_t FramedStream::read(char *ptr, std::size_t size)
{
    // Returns 0 once all of request_ has been read.
    const std::size_t n = std::min(size, request_.size() - next_);
    std::memcpy(ptr, request_.data() + next_, n);
    next_ += n;
    return ssize_t(n);
}

} // namespace devbackend
