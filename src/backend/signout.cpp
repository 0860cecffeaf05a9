#include "signout.h"

#include "json.h"
#include "requests.h"
#include "sessionrenewal.h"
#include "text.h"
#include "unDmRodidad.h"

namespace backend {

namespace {

// What is left of the limit, at least a millisecond (none left: the request times out at once).
std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline)
{
    const auto now = std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
}

// Whether the access token has ended (or ends in the next few seconds) by the session's clock,
// the machine's sleeps counted: the logout then refuses it, and the session would stay open.
bool tokenEnded()
{
    bool ok = false;
    const qint64 lifetimeS = DmRodidad->expires_in.trimmed().toLongLong(&ok);
    constexpr qint64 kSlackMs = 5000;
    return ok && DmRodidad->StopWatch.ElapsedAcrossSleep() >= lifetimeS * 1000 - kSlackMs;
}

// A fresh access token for the session from its refresh token, within the limit; empty when the
// server gave none.
QString renewedToken(const QString &refreshToken, std::chrono::steady_clock::time_point deadline)
{
    HttpRequest request = newRequest(url(QStringLiteral("/auth/v1/token?grant_type=refresh_token")), false);
    request.AddBody(QStringLiteral("{\"refresh_token\":") + text::jsonQuoted(refreshToken) + u'}');
    request.TimeLimit(left(deadline));
    const ResponsePtr response = request.execute(HttpMethod::Post);
    if (response->StatusCode() != 200)
        return {};
    JsonDocument document;
    document.parse(QByteArrayView(response->utf8Body()));
    const SessionTokens tokens = SessionTokens::of(document.root());
    return tokens.usable() && tokens.accessToken ? *tokens.accessToken : QString();
}

} // namespace

QString signOut(std::chrono::milliseconds limit)
{
    if (!DmRodidad || DmRodidad->access_token.isEmpty())
        return {};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QString token = DmRodidad->access_token;
    const QString refreshToken = DmRodidad->refresh_token;
    const bool ended = tokenEnded();
    DmRodidad->access_token.clear();
    DmRodidad->refresh_token.clear();
    try {
        // An ended token (the machine slept, the renewal was still waiting) is renewed first: the
        // logout needs a valid one, and the refresh token is what must stop working.
        if (ended && !refreshToken.isEmpty())
            if (const QString renewed = renewedToken(refreshToken, deadline); !renewed.isEmpty())
                token = renewed;
        const auto logout = [&] {
            HttpRequest request = newRequest(url(QStringLiteral("/auth/v1/logout?scope=local")), false);
            request.Token(token).TimeLimit(left(deadline));
            return request.execute(HttpMethod::Post);
        };
        ResponsePtr response;
        try {
            response = logout();
        } catch (const UnansweredWrite &) {
            // A kept connection the server closed as the logout left: ending a session twice ends
            // it once, so it is sent again on a fresh connection, within the same limit.
            response = logout();
        }
        const int status = response->StatusCode();
        if (status >= 200 && status <= 299)
            return {};
        return QStringLiteral("o servidor respondeu %1").arg(status);
    } catch (const HttpError &e) {
        return e.message();
    }
}

} // namespace backend
