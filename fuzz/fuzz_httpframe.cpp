// The local back end's framing of a request as its bytes arrive: the request line, header lines,
// lengths, chunks and compressed bodies, under small limits, given in pieces whose sizes the
// first byte chooses. Whatever it hands on must be one request that carries its body with a
// Content-Length no larger than the limit, and a head without a bare CR or a NUL.
#include "httpframe.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    devbackend::FrameLimits limits;
    limits.maxBodyBytes = 4096;
    limits.maxHeaderLines = 20;
    limits.maxHeaderLineBytes = 512;
    limits.maxRequestLineBytes = 512;
    limits.maxHeaderBytes = 4096;
    const size_t piece = size_t(data[0] % 64) + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    devbackend::RequestFramer framer(limits);
    using State = devbackend::RequestFramer::State;
    size_t used = 0;
    while (used < length && (framer.state() == State::Head || framer.state() == State::Body)) {
        const size_t n = std::min(piece, length - used);
        const size_t took = framer.feed(bytes + used, n);
        if (took > n)
            std::abort();
        used += took;
        framer.takeContinue();
    }
    if (framer.state() == State::Done) {
        const std::string text = framer.take().text;
        const auto end = text.find("\r\n\r\n");
        if (end == std::string::npos || text.size() - end - 4 > limits.maxBodyBytes)
            std::abort();
        const std::string head = text.substr(0, end + 2);
        for (size_t i = 0; i < head.size(); ++i)
            if (head[i] == '\0' || (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')))
                std::abort();
    }
    return 0;
}
