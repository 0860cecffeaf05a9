#include "signout.h"

#include "requests.h"
#include "unDmRodidad.h"

namespace backend {

QString signOut(std::chrono::milliseconds limit)
{
    if (!DmRodidad || DmRodidad->access_token.isEmpty())
        return {};
    const QString token = DmRodidad->access_token;
    DmRodidad->access_token.clear();
    DmRodidad->refresh_token.clear();
    // The token as it stands: a renewal now would only open another session to end.
    HttpRequest request = newRequest(url(QStringLiteral("/auth/v1/logout?scope=local")), false);
    request.Token(token).TimeLimit(limit);
    try {
        const ResponsePtr response = request.execute(HttpMethod::Post);
        const int status = response->StatusCode();
        if (status >= 200 && status <= 299)
            return {};
        return QStringLiteral("o servidor respondeu %1").arg(status);
    } catch (const HttpError &e) {
        return e.message();
    }
}

} // namespace backend
