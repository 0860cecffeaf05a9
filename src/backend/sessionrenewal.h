#pragma once

#include <QString>

#include <functional>
#include <optional>

class HttpResponse;
class JsonValue;

// Keeps the signed-in session alive. The access token lives expires_in seconds from the moment it
// arrived (the session's StopWatch, with the machine's sleeps counted in); a timer on the
// user-interface thread renews it a margin before that, every request asks accessToken() for its
// bearer (which renews first when the token is about to expire), and an answer that says the token
// expired is renewed once and repeated once (backend::execute).
// A renewal that fails for a passing reason (no connection, a time-out, a server failure, too many
// requests, an answer that is no Auth answer) is tried again quietly after a growing pause; the
// main window shows renewalStatusText(). Only a server that refuses the session (a spent or revoked
// refresh token, an ended session, a banned or removed account) or answers with unusable tokens
// makes the user choose between signing in again and ending the program; the timer keeps that
// question back while another dialog is open.
namespace backend {

// The tokens of a session answer (sign-in or renewal); a member the answer lacks stays empty.
struct SessionTokens {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> expiresIn;

    static SessionTokens of(const JsonValue &answer);
    // False when a token is present but could not go into a header (it holds a control
    // character such as CR or LF): such an answer is refused as invalid.
    bool usable() const;
};

// Copies the tokens into the session record, each only when present; a new lifetime restarts the
// session's StopWatch and the renewal countdown. Ends a series of failed renewals.
void storeTokens(const SessionTokens &tokens);

// The lifetime, in seconds, of a renewal answer: expires_in when it is a whole number above 0 (and
// within an int, what the countdown reads),
// otherwise the access token's own exp - iat (both the server's clock), otherwise nothing.
std::optional<qint64> answeredLifetime(const SessionTokens &tokens);

// The bearer for the next request. Renews the session first when the token expires within the
// renewal margin (and a renewal is possible: a refresh token and a known lifetime).
QString accessToken();

// True for the answer the REST service gives to an expired token: 401 with code PGRST303 (older
// services PGRST301) and the message "JWT expired".
bool isJwtExpired(const HttpResponse &response);

// Renews the session now with POST /auth/v1/token?grant_type=refresh_token (may throw
// OperationAbandoned, see setSignInAgain). A passing failure
// plans the next try and returns false; a refusal shows why and offers to sign in again. True when
// the session holds fresh tokens afterwards; false otherwise (also when renewal gave up, the program
// then ending, or is already under way).
bool renewSession();

// While renewals fail for a passing reason: "Renovação falhou; nova tentativa em N s"; empty
// otherwise.
QString renewalStatusText();

// Switches the renewal timer on or off (the main window keeps the session alive while it is
// open). Requests renew an expiring token either way.
void keepSessionAlive(bool on);

// Holds the renewal timer while a long operation runs (a paged load): a renewal that falls due
// meanwhile waits. Releasing schedules the timer again (at once when the renewal is due); it
// never renews by itself, so it may run while an exception passes.
void holdRenewal(bool on);

// How long before the token's end the renewal happens: a minute, at most a third of the lifetime.
qint64 renewalMarginMs(qint64 lifetimeMs);

// Runs the login window again for the session's user; true when someone signed in (leaving it
// brings the question back). A sign-in of another account, or of the same account now in another
// organisation, replaces the session: TDmRodidad::sessionReplaced, then the operation that needed
// the renewal is given up with OperationAbandoned. Set by the start-up (the login window lives above this library).
// Without one, giving up is the only way.
using SignInAgainFunction = std::function<bool()>;
void setSignInAgain(SignInAgainFunction signInAgain);

// Asked before giving up ends the program: true when it may end (nothing unsaved, or the user chose
// to discard it); false brings the question back. Set by the window that holds editable work.
using EndCheckFunction = std::function<bool()>;
void setEndCheck(EndCheckFunction mayEnd);

// The text of the renewal message for a cause (for tests and screenshots).
QString renewalFailureText(const QString &cause);
QString renewalFailureCaption();

} // namespace backend
