// Renders the login window in its main states to PNG files in the folder given as the only
// argument. Not a test: run it by hand and look at the files.
#include "application.h"
#include "fonts.h"
#include "settings.h"
#include "ui_unLogin.h"
#include "unDmRodidad.h"
#include "unLogin.h"

#include <QDir>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    Application app(argc, argv);
    registerFontSubstitutes();
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    Settings s;
    s.BackendApiKey = QStringLiteral("k");
    s.DemoUserEmail = QStringLiteral("demo@tarvin.dev");
    s.DemoUserPassword = QStringLiteral("tarvin123");
    Settings::setCurrent(s);

    TdfmLogin login;
    TDmRodidad session;
    DmRodidad = &session;
    login.show();
    login.activateWindow();
    QTest::qWaitForWindowActive(&login);

    auto save = [&](const char *name) {
        const QString path = out.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
        login.grab().save(path);
        std::printf("%s\n", qPrintable(path));
    };
    save("login");
    login.ui().edt_user->setFocus();
    QTest::keyClicks(login.ui().edt_user, QStringLiteral("ana@tarvin.dev"));
    save("login-typing");
    login.ui().Label1->setFocus();
    QTest::mouseDClick(login.ui().Label1, Qt::LeftButton);
    save("login-demo");
    login.ui().mmLogin->setPlainText(QStringLiteral("Verificando...\n400\n{\"code\":400,\"error_code\":\"invalid_credentials\",\"msg\":\"Invalid login credentials\"}\n\n\n\nUsuário e/ou Senha inválidos"));
    login.Invisivel1Click();
    save("login-log");
    DmRodidad = nullptr;
    return 0;
}
