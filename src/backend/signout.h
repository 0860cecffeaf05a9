#pragma once

#include <QString>

#include <chrono>

// Leaving the program ends its session on the server too: POST /auth/v1/logout?scope=local with
// the session's access token, so that its refresh token is no longer valid there (scope local: the
// user's sessions on other computers go on). The program is on its way out, so the request waits
// only a short time for a server that does not answer, and a failure changes nothing but the
// memory: the tokens are forgotten either way. An access token that has ended by the session's
// clock is renewed first (within the same limit): the logout takes only a valid one.
namespace backend {

constexpr std::chrono::milliseconds kSignOutLimit{2000};

// Empty text when the server ended the session (or there was none to end); otherwise why not.
QString signOut(std::chrono::milliseconds limit = kSignOutLimit);

} // namespace backend
