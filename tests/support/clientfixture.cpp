/*
 * Sets up and puts back the process-wide state that client tests rely on. The constructor saves
 * the HTTP limits, points the settings at the test server, makes the fixture's session the global
 * DmRodidad and turns on the dialog hook. The destructor undoes each of these.
 */
#include "clientfixture.h"

#include "dialogtesthook.h"
#include "settings.h"
#include "unDmRodidad.h"

// limits_ is a value member holding the default limits as they stand now, and the destructor
// assigns it back over HttpRequest::defaultLimits().
ClientFixture::ClientFixture() : session_(std::make_unique<TDmRodidad>()), limits_(HttpRequest::defaultLimits())
{
    Settings s;
    s.BackendBaseUrl = server.baseUrl();
    s.BackendApiKey = QStringLiteral("anon-key");
    Settings::setCurrent(s);
    DmRodidad = session_.get();
    DialogTestHook::enable();
}

ClientFixture::~ClientFixture()
{
    DialogTestHook::disable();
    HttpRequest::defaultLimits() = limits_;
    DmRodidad = nullptr;
    Settings::setCurrent(Settings());
}

void ClientFixture::setBaseUrl(const QString &url)
{
    // Copying the current settings first keeps the other fields, such as the API key, and changes
    // only the URL.
    Settings s = Settings::current();
    s.BackendBaseUrl = url;
    Settings::setCurrent(s);
}

void ClientFixture::setSignInMode(bool signIn)
{
    Settings s = Settings::current();
    s.SignInMode = signIn;
    Settings::setCurrent(s);
}

QStringList shownDialogs()
{
    QStringList out;
    for (const auto &d : DialogTestHook::shown())
        out << d.routine + u':' + d.text;
    return out;
}
