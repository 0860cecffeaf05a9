#pragma once

#include "http.h"

#include <QString>

// How every request to the back end is formed: the address under BackendBaseUrl, Accept JSON,
// the apikey header and, when the session holds one, the bearer token.
namespace backend {

// BackendBaseUrl, "/rest/v1/", the table, "?", the filter and "&" when there is a filter,
// then "select=" and the column list.
QString restUrl(const QString &table, const QString &filter, const QString &columns);

// BackendBaseUrl followed by the path.
QString url(const QString &path);

// A new request for the address with Accept "application/json" and the apikey header, and the
// session's access token as bearer when withToken holds (the Auth requests send none). The token
// comes from accessToken(), which renews the session first when it is about to expire.
HttpRequest newRequest(const QString &address, bool withToken = true);

// Runs the request and keeps its answer in the session's LResponse. Failures without an answer
// (ConnectionFailure, NetworkError) leave LResponse as it was and pass on. An answer that says the
// request's token expired renews the session and repeats the request once with the new token.
ResponsePtr execute(HttpRequest &request, HttpMethod method);

} // namespace backend
