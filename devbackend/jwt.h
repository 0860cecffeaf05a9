#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace devbackend::jwt {

std::string base64url(std::string_view bytes);
// Strict decoding: no padding, only the base64url alphabet.
std::optional<std::string> fromBase64url(std::string_view text);

// An HS256 token over the given claims (a JSON object text, used byte for byte).
std::string sign(std::string_view claimsJson, std::string_view secret);

// Why a token was refused, in the categories the REST layer reports differently.
enum class Problem {
    None,
    Malformed, // not three parts, or parts that are not base64url JSON
    Algorithm, // a header other than HS256
    Signature, // the signature does not match
    Claims,    // claims that are not an object, or time claims that are not numbers
    Expired,
    NotYetValid,
    IssuedInFuture,
};

struct Verified {
    Problem problem = Problem::None;
    std::string message;    // the refusal as the REST layer words it
    std::string claimsJson; // the verified claims, exactly as signed
    std::string role;       // "role" claim, empty when absent
    std::string sub;        // "sub" claim, empty when absent
    std::string sessionId;  // "session_id" claim, empty when absent
    bool ok() const { return problem == Problem::None; }
};

// Checks form, algorithm, signature and the time claims, allowing leeway seconds of clock skew
// (the REST service's usual 30 seconds unless configured otherwise).
Verified verify(std::string_view token, std::string_view secret, std::time_t now, std::time_t leeway = 30);

} // namespace devbackend::jwt
