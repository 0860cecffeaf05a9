#pragma once

#include "http.h"
#include "json.h"
#include "stopwatch.h"

#include <QObject>
#include <QString>

#include <memory>

class MemTable;

// The session record: the one shared state of the program. Tokens, identity and organisation
// of the signed-in user, the last back-end response, the views of the latest JSON reading, the
// last error text, the token's stopwatch and a scratch table. It lives in memory only.
class TDmRodidad : public QObject {
    Q_OBJECT
public:
    explicit TDmRodidad(QObject *parent = nullptr);
    ~TDmRodidad() override;

    // Version text of an executable: empty prog means this program; SomenteFinal gives the
    // build number only. Empty text for a file without version information.
    QString GetBuildInfo(const QString &prog = {}, bool SomenteFinal = false) const;

    // Starts a new JSON reading: clears the four views, releases the previous document, then
    // parses the content into the session's document. The caller then sets the views as far as
    // the returned root allows (an empty root when the content is no valid JSON).
    JsonValue ReadJson(const HttpResponse &response);
    JsonValue ReadJson(const QString &content);

    // Keeps the answer as LResponse and tells who shows it.
    void setLastResponse(ResponsePtr response);

    // Scratch table: receives the rows of responses that no screen shows.
    std::unique_ptr<MemTable> FDMemTable1;
    JsonValue JSONObject; // the object of the latest reading
    JsonValue JsonRet;    // its member "error" when that is an object
    JsonValue JSONArray;  // the row list of the latest value look-up
    JsonValue JSONValue;  // the member found by the latest look-up
    QString erro;
    ResponsePtr LResponse; // the last back-end response; empty before the first
    QString access_token;
    QString refresh_token;
    QString expires_in;
    QString user_id;
    QString user_email;
    QString tenant_id;
    QString tenant_nome;
    Stopwatch StopWatch;

signals:
    // A request has stored its answer in LResponse.
    void lastResponseChanged();
    // New tokens were stored (a renewal, a new sign-in): the token's lifetime starts again.
    void tokensChanged();
    // Signing in again (after a refused renewal) gave the session to another user or another
    // organisation than the one the windows show: what they show of the previous session, named
    // here, must go. The operation under way is given up after this (OperationAbandoned).
    void sessionReplaced(const QString &previousEmail, const QString &previousTenant);

private:
    void clearViews();

    JsonDocument document_; // owns what the four views look into
};

// The one session record of the program, created by the start-up.
extern TDmRodidad *DmRodidad;
