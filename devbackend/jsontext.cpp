/*
 * Turns arbitrary bytes into a JSON string literal. quoted escapes the quote, the backslash and
 * control bytes, copies each well-formed UTF-8 sequence as it stands, and replaces every other
 * byte on its own, with utf8Length deciding which bytes form a sequence.
 */
#include "jsontext.h"

#include <cstdio>

namespace devbackend::json {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    unsigned lowest = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        lowest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        lowest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    // The lead byte keeps its low 7-n bits: for n = 3 the mask is 0x7F >> 3 = 0x0F, so 0xE2
    // contributes 0x2.
    unsigned cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and surrogate
    // halves.
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        default: break;
        }
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
            continue;
        }
        const std::size_t n = utf8Length(text, i);
        // An invalid byte is replaced alone and the scan moves on by one byte, so a valid sequence
        // right after it is still copied.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    out += '"';
    return out;
}

std::string quotedOrNull(const std::string *text)
{
    return text ? quoted(*text) : std::string("null");
}

} // namespace devbackend::json
