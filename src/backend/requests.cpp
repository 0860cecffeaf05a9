#include "requests.h"

#include "sessionrenewal.h"
#include "settings.h"
#include "unDmRodidad.h"


namespace backend {

QString url(const QString &path)
{
    return Settings::current().BackendBaseUrl + path;
}

QString restUrl(const QString &table, const QString &filter, const QString &columns)
{
    QString address = url(QStringLiteral("/rest/v1/")) + table + u'?';
    if (!filter.isEmpty())
        address += filter + u'&';
    return address + QStringLiteral("select=") + columns;
}

HttpRequest newRequest(const QString &address, bool withToken)
{
    HttpRequest request;
    request.Url(address)
        .Accept(QStringLiteral("application/json"))
        .AddHeader(QStringLiteral("apikey"), Settings::current().BackendApiKey);
    if (withToken && DmRodidad)
        request.Token(accessToken());
    return request;
}

ResponsePtr execute(HttpRequest &request, HttpMethod method)
{
    if (!request.hasToken() || !DmRodidad) {
        ResponsePtr response = request.execute(method);
        if (DmRodidad)
            DmRodidad->setLastResponse(response);
        return response;
    }

    // A token that expired in spite of the renewal margin (a sleeping machine, a slow clock on the
    // server): renew once and send the same request once more. A refusal (401) is held back from
    // the attached load until it is known to be no such expiry, so that it never reaches the table;
    // every other answer loads while it arrives.
    ResponseLoader *const loader = request.loader();
    request.HoldLoadFor(401);
    ResponsePtr response = request.execute(method);
    if (isJwtExpired(*response)) {
        DmRodidad->setLastResponse(response);
        if (renewSession()) {
            request.Token(DmRodidad->access_token);
            response = request.execute(method);
        }
    }
    if (loader && response->StatusCode() == 401)
        loader->LoadResponse(*response);
    DmRodidad->setLastResponse(response);
    return response;
}

} // namespace backend
