/*
 * Signs and verifies HS256 JSON Web Tokens, using OpenSSL's HMAC and simdjson. sign
 * base64url-encodes a fixed header and the given claims without padding, then appends the HMAC of
 * the two joined by a dot. verify splits a token into three parts and decodes them, then checks
 * the header's algorithm, the signature and the time claims in that order. It returns the first
 * problem found through refuse, or else the claims and a few text fields taken from them.
 */
#include "jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <simdjson.h>

#include <array>

namespace devbackend::jwt {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string hmacSha256(std::string_view data, std::string_view secret)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    // For SHA-256 `length` comes back as 32, so the result is 32 raw bytes, not text.
    HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char *>(data.data()),
         data.size(), out.data(), &length);
    return std::string(reinterpret_cast<const char *>(out.data()), length);
}

Verified refuse(Problem problem, std::string message)
{
    Verified v;
    v.problem = problem;
    v.message = std::move(message);
    return v;
}

} // namespace

std::string base64url(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Each full group of three bytes gives four characters. A remainder of one byte gives two
    // characters and a remainder of two gives three, with no '=' padding: the single byte 0x61
    // gives indices 24 and 16, "YQ".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> fromBase64url(std::string_view text)
{
    // A length of 4k+1 leaves a last character of only 6 bits, which cannot complete a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-')
            v = 62;
        else if (c == '_')
            v = 63;
        else
            return std::nullopt;
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        // A byte is emitted once 8 bits are held, and only the low bits of `buffer` are read, so
        // bits shifted out of it are never needed. For "YQ": 24, then 24<<6|16 = 1552 with 12
        // bits, giving (1552>>4)&0xFF = 97; the 4 leftover bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::string sign(std::string_view claimsJson, std::string_view secret)
{
    const std::string input = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claimsJson);
    return input + "." + base64url(hmacSha256(input, secret));
}

Verified verify(std::string_view token, std::string_view secret, std::time_t now, std::time_t leeway)
{
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos
        || token.find('.', second + 1) != std::string_view::npos) {
        std::size_t parts = 1;
        for (const char c : token)
            parts += c == '.';
        // The count is dots plus one, so "a.b" reports 2.
        return refuse(Problem::Malformed, "Expected 3 parts in JWT; got " + std::to_string(parts));
    }
    const std::string_view headerPart = token.substr(0, first);
    const std::string_view claimsPart = token.substr(first + 1, second - first - 1);
    const std::string_view signaturePart = token.substr(second + 1);

    const auto header = fromBase64url(headerPart);
    const auto claims = fromBase64url(claimsPart);
    const auto signature = fromBase64url(signaturePart);
    if (!header || !claims || !signature)
        return refuse(Problem::Malformed, "JWT cryptographic operation failed");

    // One parser serves both the header and the claims. The header's object stays inside this
    // block because parsing the claims replaces the document it points into.
    simdjson::dom::parser parser;
    {
        simdjson::dom::object object;
        std::string_view alg;
        if (parser.parse(*header).get(object) != simdjson::SUCCESS || object["alg"].get(alg) != simdjson::SUCCESS)
            return refuse(Problem::Malformed, "JWT cryptographic operation failed");
        if (alg != "HS256")
            return refuse(Problem::Algorithm, "Wrong or unsupported encoding algorithm");
    }

    // The signature covers the header and claims parts exactly as they were sent, not re-encoded.
    // The sizes are compared first because CRYPTO_memcmp compares a fixed number of bytes.
    const std::string expected = hmacSha256(token.substr(0, second), secret);
    if (signature->size() != expected.size() || CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
        return refuse(Problem::Signature, "JWT cryptographic operation failed");

    simdjson::dom::object object;
    if (parser.parse(*claims).get(object) != simdjson::SUCCESS)
        return refuse(Problem::Claims, "Parsing claims failed");

    // exp, nbf and iat must be numbers when present.
    const auto timeClaim = [&](const char *name, std::optional<double> &out) -> bool {
        simdjson::dom::element e;
        if (object[name].get(e) != simdjson::SUCCESS)
            return true;
        double value = 0;
        if (e.get(value) != simdjson::SUCCESS)
            return false;
        out = value;
        return true;
    };
    std::optional<double> exp, nbf, iat;
    if (!timeClaim("exp", exp))
        return refuse(Problem::Claims, "The JWT 'exp' claim must be a number");
    if (!timeClaim("nbf", nbf))
        return refuse(Problem::Claims, "The JWT 'nbf' claim must be a number");
    if (!timeClaim("iat", iat))
        return refuse(Problem::Claims, "The JWT 'iat' claim must be a number");
    // Leeway widens each bound. With now 1000 and leeway 30, exp 975 passes because 970 is not
    // past it, and nbf 1025 passes because 1030 is not before it.
    if (exp && double(now - leeway) > *exp)
        return refuse(Problem::Expired, "JWT expired");
    if (nbf && double(now + leeway) < *nbf)
        return refuse(Problem::NotYetValid, "JWT not yet valid");
    if (iat && double(now + leeway) < *iat)
        return refuse(Problem::IssuedInFuture, "JWT issued at future");

    Verified v;
    v.claimsJson = *claims;
    // A claim that is absent or not a string yields an empty string.
    const auto text = [&](const char *name) {
        std::string_view s;
        return object[name].get(s) == simdjson::SUCCESS ? std::string(s) : std::string();
    };
    v.role = text("role");
    v.sub = text("sub");
    v.sessionId = text("session_id");
    return v;
}

} // namespace devbackend::jwt
