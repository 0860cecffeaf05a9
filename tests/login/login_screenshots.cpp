// Renders the login window in its main states to PNG files in the folder given as the only
// argument. Not a test: run it by hand and look at the files. The log shows a real refused
// sign-in, answered by a loopback server with the hosted service's body for wrong credentials.
#include "application.h"
#include "clientfixture.h"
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
    TdfmLogin login; // before the session, as at start-up
    ClientFixture fixture;
    fixture.server.setDefault(
        {400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"});
    Settings s = Settings::current();
    s.DemoUserEmail = QStringLiteral("ativo@tarvin.test");
    s.DemoUserPassword = QStringLiteral("tarvin123");
    Settings::setCurrent(s);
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
    login.ui().edt_password->setText(QStringLiteral("senha-errada"));
    login.btnLogarClick();
    QTest::keyClick(&login, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    save("login-log");
    return 0;
}
