#include "Principal.h"
#include "application.h"
#include "dialogtesthook.h"
#include "pra.messagedlgweb.h"
#include "prabuttonstyle.h"
#include "settings.h"
#include "signout.h"
#include "startup.h"
#include "testserver.h"
#include "ui_unLogin.h"
#include "unDmRodidad.h"
#include "unLogin.h"

#include <QProcess>
#include <QTest>
#include <QTimer>

class TestStartup : public QObject {
    Q_OBJECT
    TestServer server;

    void useServer()
    {
        Settings s;
        s.BackendBaseUrl = server.baseUrl();
        s.BackendApiKey = QStringLiteral("anon-key");
        Settings::setCurrent(s);
    }

    // Runs the action once the login window is on screen.
    void whenLoginShows(std::function<void()> action)
    {
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, action] {
            if (dfmLogin && dfmLogin->isVisible()) {
                poll->deleteLater();
                poll->stop();
                action();
            }
        });
        poll->start(10);
    }

private slots:
    void init()
    {
        useServer();
        DialogTestHook::enable();
        server.clear();
    }
    void cleanup() { DialogTestHook::disable(); }

    void successOpensTheMainWindow()
    {
        server.setHandler([](const RecordedRequest &r) {
            if (r.target.startsWith("/auth/"))
                return CannedResponse{200, R"({"access_token":"tok","expires_in":3600,"refresh_token":"r","user":{"id":"u-1","email":"ana@org.com"}})"};
            if (r.target.contains("usuario"))
                return CannedResponse{200, R"([{"id":7,"usr_ativo":true,"id_tenant":1}])"};
            return CannedResponse{200, R"([{"ten_nome":"Org"}])"};
        });
        bool sawMainWindow = false;
        whenLoginShows([&] {
            QVERIFY(DmRodidad); // the session exists before the login is shown
            QCOMPARE(dfmLogin->ui().lblVersao->text(), QStringLiteral("Versão: 1.0.0.2"));
            QCOMPARE(TPraMessageDlgWeb::mainForm(), static_cast<QWidget *>(dfmLogin));
            dfmLogin->ui().edt_user->setText(QStringLiteral("ana@org.com"));
            dfmLogin->ui().edt_password->setText(QStringLiteral("segredo"));
            QTimer::singleShot(0, dfmLogin, [] { dfmLogin->ui().btnLogar->click(); });
            QTimer::singleShot(200, qApp, [&] {
                sawMainWindow = frmPrincipal && frmPrincipal->isVisible() && !dfmLogin
                    && TPraMessageDlgWeb::mainForm() == frmPrincipal && DmRodidad->tenant_nome == u"Org";
                if (frmPrincipal)
                    frmPrincipal->close(); // ends the program
            });
        });
        QCOMPARE(RunStartup(), 0);
        QVERIFY(sawMainWindow);
        QVERIFY(!frmPrincipal && !dfmLogin && !DmRodidad);
        // Leaving ended the session on the server, with its own token.
        const RecordedRequest last = server.last();
        QCOMPARE(last.method, QByteArray("POST"));
        QCOMPARE(last.target, QByteArray("/auth/v1/logout?scope=local"));
        QCOMPARE(last.header("Authorization"), QByteArray("Bearer tok"));
    }

    // An access token that has ended by the session's clock (the machine slept before the
    // renewal came) is renewed first: the logout refuses an ended token, and the refresh token
    // would stay valid on the server.
    void signOutRenewsAnEndedTokenFirst()
    {
        TDmRodidad session;
        DmRodidad = &session;
        session.access_token = QStringLiteral("old");
        session.refresh_token = QStringLiteral("r1");
        session.expires_in = QStringLiteral("0");
        server.setHandler({});
        server.clear();
        server.enqueue({200, R"({"access_token":"new","refresh_token":"r2","expires_in":3600,"token_type":"bearer"})"});
        server.enqueue({204, ""});
        const QString cause = backend::signOut();
        DmRodidad = nullptr;
        QVERIFY2(cause.isEmpty(), qPrintable(cause));
        const QList<RecordedRequest> sent = server.requests();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).target, QByteArray("/auth/v1/token?grant_type=refresh_token"));
        QVERIFY(sent.at(0).body.contains("\"r1\""));
        QCOMPARE(sent.at(1).target, QByteArray("/auth/v1/logout?scope=local"));
        QCOMPARE(sent.at(1).header("Authorization"), QByteArray("Bearer new"));
        QVERIFY(session.access_token.isEmpty() && session.refresh_token.isEmpty());
    }

    // A logout whose kept connection the server closed as it left is sent again: ending a session
    // twice ends it once, so the rule that holds other writes back does not keep it open.
    void signOutRepeatsALogoutLostOnADeadConnection()
    {
        TDmRodidad session;
        DmRodidad = &session;
        session.access_token = QStringLiteral("tok");
        int tries = 0;
        HttpRequest::setTransport([&tries](const HttpRequest &, HttpMethod, const QByteArray &) -> ResponsePtr {
            if (++tries == 1)
                throw UnansweredWrite();
            return std::make_shared<HttpResponse>(204, QByteArray(), QByteArray());
        });
        const QString cause = backend::signOut();
        HttpRequest::setTransport({});
        DmRodidad = nullptr;
        QVERIFY2(cause.isEmpty(), qPrintable(cause));
        QCOMPARE(tries, 2);
    }

    // A server that does not answer the sign-out holds the program only for the sign-out's short
    // limit, not for the requests' usual half a minute.
    void signOutWaitsOnlyAShortTime()
    {
        TDmRodidad session;
        DmRodidad = &session;
        session.access_token = QStringLiteral("tok");
        server.setHandler({});
        CannedResponse slow{204, ""};
        slow.delayMs = 3000;
        server.enqueue(slow);
        const QString cause = backend::signOut(std::chrono::milliseconds(300));
        DmRodidad = nullptr;
        QVERIFY2(cause.startsWith(QStringLiteral("Tempo esgotado")), qPrintable(cause));
        QVERIFY(session.access_token.isEmpty() && session.refresh_token.isEmpty());
        QCOMPARE(backend::kSignOutLimit, std::chrono::milliseconds(2000));
    }

    void leavingTheLoginEndsTheProgram_data()
    {
        QTest::addColumn<bool>("viaSair");
        QTest::newRow("SAIR") << true;
        QTest::newRow("close command") << false;
    }
    void leavingTheLoginEndsTheProgram()
    {
        QFETCH(bool, viaSair);
        whenLoginShows([viaSair] {
            if (viaSair)
                QTest::mouseClick(dfmLogin->ui().PraButtonStyle2, Qt::LeftButton);
            else
                dfmLogin->close();
        });
        QCOMPARE(RunStartup(), 0);
        QVERIFY(!frmPrincipal && !dfmLogin && !DmRodidad);
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(Application::Terminated());
    }

    // Qt's own options on the command line reach nothing: the program passes its name alone.
    void qtOptionsOnTheCommandLineAreNotRead()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TST_STARTUP_COMMAND_LINE"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

namespace {
// The child of qtOptionsOnTheCommandLineAreNotRead: an application made from a command line full
// of Qt's options, as the program makes it.
int commandLineChild()
{
    static char program[] = "tarvin", reverse[] = "-reverse", style[] = "-stylesheet", sheet[] = "x.qss",
                title[] = "-qwindowtitle", name[] = "Outro";
    char *arguments[] = {program, reverse, style, sheet, title, name, nullptr};
    QtCommandLine commandLine(6, arguments);
    Application app(commandLine.argc, commandLine.argv);
    if (QGuiApplication::layoutDirection() != Qt::LeftToRight) {
        fprintf(stderr, "-reverse was read\n");
        return 1;
    }
    if (!app.styleSheet().isEmpty()) {
        fprintf(stderr, "-stylesheet was read\n");
        return 2;
    }
    if (QCoreApplication::arguments() != QStringList{QStringLiteral("tarvin")}) {
        fprintf(stderr, "arguments: %s\n", qPrintable(QCoreApplication::arguments().join(u' ')));
        return 3;
    }
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("TST_STARTUP_COMMAND_LINE"))
        return commandLineChild();
    Application app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
