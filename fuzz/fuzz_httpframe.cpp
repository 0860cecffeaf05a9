// The local back end's framing of a request off the connection: the request line, header lines,
// lengths, chunks and compressed bodies, under small limits. Whatever it hands on must be one
// request that carries its body with a Content-Length no larger than the limit.
#include "httpframe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class BytesStream : public httplib::Stream {
public:
    BytesStream(const uint8_t *data, size_t size) : data_(reinterpret_cast<const char *>(data)), size_(size) {}
    bool is_readable() const override { return next_ < size_; }
    bool is_writable() const override { return true; }
    ssize_t read(char *ptr, size_t size) override
    {
        const size_t n = std::min(size, size_ - next_);
        std::memcpy(ptr, data_ + next_, n);
        next_ += n;
        return ssize_t(n);
    }
    ssize_t write(const char *, size_t size) override { return ssize_t(size); }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { ip = "127.0.0.1", port = 1; }
    void get_local_ip_and_port(std::string &ip, int &port) const override { ip = "127.0.0.1", port = 2; }
    socket_t socket() const override { return -1; }

private:
    const char *data_;
    size_t size_;
    size_t next_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    devbackend::FrameLimits limits;
    limits.maxBodyBytes = 4096;
    limits.maxHeaderLines = 20;
    limits.maxHeaderLineBytes = 512;
    limits.maxRequestLineBytes = 512;
    limits.maxHeaderBytes = 4096;
    BytesStream stream(data, size);
    const auto framed = devbackend::readFramedRequest(stream, limits, [] {});
    if (framed.outcome == devbackend::FramedRequest::Outcome::Request) {
        const auto end = framed.text.find("\r\n\r\n");
        if (end == std::string::npos || framed.text.size() - end - 4 > limits.maxBodyBytes)
            std::abort();
    }
    return 0;
}
