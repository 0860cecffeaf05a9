#include "startup.h"

#include "Principal.h"
#include "application.h"
#include "fonts.h"
#include "pra.messagedlgweb.h"
#include "proxyroutes.h"
#include "sessionrenewal.h"
#include "settings.h"
#include "signout.h"
#include "unDmRodidad.h"
#include "unLogin.h"

#include <QIcon>
#include <QMessageBox>

#include <memory>

namespace {

// The program's icon from the executable's resources, in every size drawn for it.
QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/tarvin-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

QtCommandLine::QtCommandLine(int count, char **arguments)
{
    static char fallback[] = "tarvin";
    argv[0] = count > 0 && arguments && arguments[0] ? arguments[0] : fallback;
    argv[1] = nullptr;
}

int RunProgram(int argc, char **argv)
{
    QtCommandLine commandLine(argc, argv);
    Application app(commandLine.argc, commandLine.argv);
    // The desktop entry the windows belong to (Wayland matches them to its name and icon).
    QGuiApplication::setDesktopFileName(QStringLiteral(TARVIN_APP_ID));
    QApplication::setWindowIcon(programIcon());
    Application::LoadTranslations();
    registerFontSubstitutes();

    try {
        Settings::setCurrent(Settings::load());
    } catch (const SettingsError &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Tarvin"), e.message());
        return 1;
    }
    // Which proxy serves the back end is found out while the login window is filled in.
    prefetchSystemProxy(QUrl(Settings::current().BackendBaseUrl));
    return RunStartup();
}

int RunStartup()
{
    // The login window comes first; its creation uses nothing of the session.
    auto login = std::make_unique<TdfmLogin>();
    dfmLogin = login.get();
    TPraMessageDlgWeb::setMainForm(login.get()); // the pop-ups darken the window they belong to
    auto session = std::make_unique<TDmRodidad>();
    DmRodidad = session.get();
    // A session whose renewal fails continues after a new sign-in in a login window of its own.
    backend::setSignInAgain(SignInAgain);

    std::unique_ptr<TfrmPrincipal> mainWindow;
    if (login->exec() == QDialog::Accepted) {
        dfmLogin = nullptr;
        login.reset();
        mainWindow = std::make_unique<TfrmPrincipal>(); // registers itself as frmPrincipal
        mainWindow->show();
        QApplication::exec(); // until the main window closes
    }
    // Leaving ends the session on the server as well (also one a refused sign-in opened).
    backend::signOut();

    mainWindow.reset();
    backend::setSignInAgain({});
    dfmLogin = nullptr;
    login.reset();
    DmRodidad = nullptr;
    return 0;
}
