#pragma once

#include "http.h"
#include "testserver.h"

#include <QString>
#include <QStringList>

#include <memory>

class TDmRodidad;

// The dialogs shown so far, each as "routine:text" (DialogTestHook's record).
QStringList shownDialogs();

// What a client test starts from: a loopback test server, settings pointing at it, a fresh
// session record as DmRodidad and dialogs answered by DialogTestHook. Everything it changes —
// settings, DmRodidad, the dialog hook, the HTTP limits — is put back when it goes.
class ClientFixture {
public:
    ClientFixture();
    ~ClientFixture();
    ClientFixture(const ClientFixture &) = delete;
    ClientFixture &operator=(const ClientFixture &) = delete;

    TestServer server;
    TDmRodidad &session() { return *session_; }

    // Points the settings at another address (a closed port, say).
    void setBaseUrl(const QString &url);
    void setSignInMode(bool signIn);

private:
    std::unique_ptr<TDmRodidad> session_;
    HttpLimits limits_;
};
