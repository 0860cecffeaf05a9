#include "requests.h"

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
        request.Token(DmRodidad->access_token);
    return request;
}

ResponsePtr execute(HttpRequest &request, HttpMethod method)
{
    ResponsePtr response = request.execute(method);
    if (DmRodidad)
        DmRodidad->LResponse = response;
    return response;
}

} // namespace backend
