#pragma once

#include <string>
#include <string_view>

namespace devbackend::json {

// The text as a JSON string literal, quotes included. Bytes that are not valid UTF-8 become
// U+FFFD, so the answer stays valid JSON whatever a request carried.
std::string quoted(std::string_view text);

// A JSON string literal, or null for an absent value.
std::string quotedOrNull(const std::string *text);

} // namespace devbackend::json
