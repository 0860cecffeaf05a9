/*
 * Drives the login dialog with Qt Test against the loopback server that ClientFixture provides,
 * checking its look, its keyboard behaviour and the answers a sign-in or sign-up can get. Before
 * each test, init builds a new dialog first and the fixture after it, puts known demo credentials
 * into the current Settings and routes Application errors into a list. cleanup tears these down in
 * the same order. The tests press the dialog's button or call btnLogarClick. They then compare the
 * requests the server recorded, the lines in the hidden log box, the dialogs listed as
 * Routine:text strings and the session fields on DmRodidad.
 */
#include "application.h"
#include "dialogtesthook.h"
#include "memtable.h"
#include "pagedload.h"
#include "uRotinasH.h"
#include "clientfixture.h"
#include "settings.h"
#include "ui_unLogin.h"
#include "unDmRodidad.h"
#include "unLogin.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
// A complete token answer. The signIn test compares bodies with it byte for byte to decide when
// the log must show the masked form and when the session fields must be filled.
const QByteArray kSession = R"({"access_token":"tokA.b.c","token_type":"bearer","expires_in":3600,)"
                            R"("expires_at":1999999999,"refresh_token":"ref123","user":{"id":"u-1","email":"ana@org.com"}})";
// kSession as the log must show it: each token is replaced by as many asterisks as it has
// characters, and every other member is unchanged.
const QString kMaskedSession = QStringLiteral(
    R"({"access_token":"********","token_type":"bearer","expires_in":3600,"expires_at":1999999999,)"
    R"("refresh_token":"******","user":{"id":"u-1","email":"ana@org.com"}})");
// The log line and warning text expected when the server cannot be reached.
const QString kConnection = QStringLiteral("Erro ao enviar dados: Uma conexão com o servidor não pôde ser estabelecida.");

// The bars are painted from the Window role, so that colour is what the tests compare.
QColor barColour(QWidget *bar)
{
    return bar->palette().color(QPalette::Window);
}

} // namespace

// Each private slot is one test. Qt Test calls init before every test and cleanup after it, so no
// test sees another test's dialog, server state or error list.
class TestLogin : public QObject {
    Q_OBJECT
    std::unique_ptr<TdfmLogin> login;
    std::unique_ptr<ClientFixture> fixture;
    // Points into fixture and stays valid only until cleanup resets the fixture.
    TestServer *server = nullptr;
    // Messages the Application error reporter received during the current test.
    QStringList errors;

    // The log box contents split into one entry per line, so a one-line log compares equal to a
    // one-element list.
    QStringList log() const { return login->ui().mmLogin->toPlainText().split(u'\n'); }

private slots:
    void init()
    {
        login = std::make_unique<TdfmLogin>(); // created before the session, as at start-up
        fixture = std::make_unique<ClientFixture>();
        server = &fixture->server;
        // The demo credentials that whiteLabelDemo expects the double-click to fill in.
        Settings demo = Settings::current();
        demo.DemoUserEmail = QStringLiteral("demo@tarvin.dev");
        demo.DemoUserPassword = QStringLiteral("demo-pass");
        Settings::setCurrent(demo);
        errors.clear();
        // The reporter appends to the list instead of showing anything, so tests can count and
        // read error messages.
        Application::setErrorReporter([this](const QString &m) { errors << m; });
        login->show();
        login->activateWindow();
        // Waiting for activation makes focus changes and key events land on the dialog.
        QVERIFY(QTest::qWaitForWindowActive(login.get()));
    }
    void cleanup()
    {
        // Reverse of init: the dialog is destroyed before the fixture.
        login.reset();
        fixture.reset();
        // An empty reporter is restored, so nothing reports into this object between tests.
        Application::setErrorReporter({});
    }

    void showsTitleAndVersion()
    {
        QCOMPARE(Application::Title(), QStringLiteral("WHITE LABEL"));
        QCOMPARE(login->windowTitle(), QStringLiteral("Tarvin - Login"));
        QCOMPARE(login->ui().lblVersao->text(), QStringLiteral("Versão: 1.0.0.2"));
        // The fixed size the window is built with.
        QCOMPARE(login->size(), QSize(348, 582));
        // The platform appends the application's display name to every window title; the title
        // the program sets must not be that name.
        QVERIFY(QGuiApplication::applicationDisplayName() != QStringLiteral("WHITE LABEL"));
        // In the middle of the screen.
        const QRect screen = login->screen()->availableGeometry();
        // One pixel of slack allows for rounding when the free screen area or the frame has an odd
        // size.
        QVERIFY2(qAbs(login->frameGeometry().center().x() - screen.center().x()) <= 1
                     && qAbs(login->frameGeometry().center().y() - screen.center().y()) <= 1,
                 qPrintable(QStringLiteral("%1,%2").arg(login->x()).arg(login->y())));
    }

    void bothHintsLookAlike()
    {
        // Empty and unfocused, each box shows its hint in the same grey.
        auto &ui = login->ui();
        // Scans every pixel, starting from white, and keeps the darkest one; in an empty box that
        // pixel belongs to the hint text.
        const auto darkest = [](QLineEdit *edit) {
            const QImage image = edit->grab().toImage();
            QColor result = Qt::white;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) < qGray(result.rgb()))
                        result = image.pixelColor(x, y);
            return result;
        };
        const QColor user = darkest(ui.edt_user), password = darkest(ui.edt_password);
        // The colours are compared by hex name, so only RGB counts.
        QCOMPARE(password.name(), user.name());
        // qGray below 140 keeps the shared hint colour from being too pale.
        QVERIFY2(qGray(user.rgb()) < 140, qPrintable(user.name()));
    }

    void tabMovesFromFieldToFieldAndToTheButtons()
    {
        // E-mail, Tab, password: the password goes into the masked box, never in clear text into
        // the e-mail box. Tab goes on to ENTRAR and SAIR and round again; Shift+Tab goes back.
        // The window opens with no field focused, and the first Tab goes to the e-mail.
        auto &ui = login->ui();
        QVERIFY(!ui.edt_user->hasFocus() && !ui.edt_password->hasFocus());
        QTest::keyClick(login.get(), Qt::Key_Tab);
        QVERIFY(ui.edt_user->hasFocus());
        QTest::keyClicks(ui.edt_user, QStringLiteral("ana@org.com"));
        QTest::keyClick(ui.edt_user, Qt::Key_Tab);
        QVERIFY(ui.edt_password->hasFocus());
        QTest::keyClicks(ui.edt_password, QStringLiteral("segredo"));
        QCOMPARE(ui.edt_user->text(), QStringLiteral("ana@org.com"));
        QCOMPARE(ui.edt_password->text(), QStringLiteral("segredo"));
        QVERIFY(ui.lbl_user->isVisible() && ui.lbl_password->isVisible());
        // The filled but unfocused e-mail bar is grey 0x808080, and the focused password bar is
        // blue 0x7674FC.
        QCOMPARE(barColour(ui.pnl_bar_user), QColor(0x80, 0x80, 0x80));
        QCOMPARE(barColour(ui.pnl_bar_password), QColor(0x76, 0x74, 0xFC));

        QTest::keyClick(ui.edt_password, Qt::Key_Tab);
        QVERIFY(ui.btnLogar->hasFocus());
        QTest::keyClick(ui.btnLogar, Qt::Key_Tab);
        QVERIFY(ui.PraButtonStyle2->hasFocus());
        QTest::keyClick(ui.PraButtonStyle2, Qt::Key_Tab);
        QVERIFY(ui.edt_user->hasFocus());
        QTest::keyClick(ui.edt_user, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(ui.PraButtonStyle2->hasFocus());
        // Tab and Shift+Tab never send a request.
        QCOMPARE(server->requestCount(), 0);
    }

    void fieldsFollowTheFocus_data()
    {
        // Both boxes, each left empty and left filled, give four rows.
        QTest::addColumn<bool>("password");
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty e-mail") << false << QString();
        QTest::newRow("filled e-mail") << false << QStringLiteral("ana@org.com");
        QTest::newRow("empty password") << true << QString();
        QTest::newRow("filled password") << true << QStringLiteral("segredo");
    }
    void fieldsFollowTheFocus()
    {
        QFETCH(bool, password);
        QFETCH(QString, typed);
        auto &ui = login->ui();
        QLineEdit *edit = password ? ui.edt_password : ui.edt_user;
        QFrame *bar = password ? ui.pnl_bar_password : ui.pnl_bar_user;
        QLabel *caption = password ? ui.lbl_password : ui.lbl_user;
        QLabel *icon = password ? ui.img_password : ui.img_user;
        // The grey and blue icons are read from the form's hidden image labels, so the comparison
        // follows whatever pixmaps the form holds.
        const QImage grey = (password ? ui.ImgSenhaGray : ui.imgUsrGray)->pixmap().toImage();
        const QImage blue = (password ? ui.ImgSenhaAzul : ui.ImgUsrAzul)->pixmap().toImage();

        QCOMPARE(icon->pixmap().toImage(), grey);
        QVERIFY(!caption->isVisible());

        edit->setFocus();
        // QTRY_VERIFY spins the event loop until the focus-in has been handled.
        QTRY_VERIFY(edit->hasFocus());
        QCOMPARE(barColour(bar), QColor(0x76, 0x74, 0xFC)); // not the captions' #7476FC
        QVERIFY(caption->isVisible());
        QCOMPARE(caption->palette().color(QPalette::WindowText), QColor(0x74, 0x76, 0xFC));
        QCOMPARE(icon->pixmap().toImage(), blue);

        edit->setText(typed);
        login->ui().Label1->setFocus(); // anything else
        // Clearing the focus as well makes sure the box loses it even if Label1 does not accept
        // focus.
        edit->clearFocus();
        QTRY_VERIFY(!edit->hasFocus());
        QCOMPARE(barColour(bar), QColor(0x80, 0x80, 0x80));
        // After the box is left, its caption stays only over a filled box, and its icon stays blue
        // only then.
        QCOMPARE(caption->isVisible(), !typed.isEmpty());
        QCOMPARE(icon->pixmap().toImage(), typed.isEmpty() ? grey : blue);
    }

    void whiteLabelDemo()
    {
        auto &ui = login->ui();
        // A double-click on the title label switches to the demo brand and fills both boxes from
        // Settings without signing in.
        QTest::mouseDClick(ui.Label1, Qt::LeftButton);
        QVERIFY(!ui.imgPadrao->isVisible());
        QVERIFY(ui.img_avatar->isVisible());
        QCOMPARE(ui.Label1->text(), QStringLiteral("QUELMARO"));
        QCOMPARE(ui.lbDescicao->text(), QStringLiteral("Sistemas Comerciais"));
        // These are the values init put into Settings.
        QCOMPARE(ui.edt_user->text(), QStringLiteral("demo@tarvin.dev"));
        QCOMPARE(ui.edt_password->text(), QStringLiteral("demo-pass"));
        QVERIFY(ui.lbl_user->isVisible() && ui.lbl_password->isVisible());
        QCOMPARE(ui.img_user->pixmap().toImage(), ui.ImgUsrAzul->pixmap().toImage());
        QCOMPARE(ui.img_password->pixmap().toImage(), ui.ImgSenhaAzul->pixmap().toImage());
        QCOMPARE(barColour(ui.pnl_bar_user), QColor(0x80, 0x80, 0x80));
        // The demo leaves the application title unchanged.
        QCOMPARE(Application::Title(), QStringLiteral("WHITE LABEL"));
        QCOMPARE(server->requestCount(), 0);
    }

    void hiddenLogCycles()
    {
        auto *memo = login->ui().mmLogin;
        QVERIFY(!memo->isVisible());
        // Ctrl+Alt+S toggles the log box, which is shown, hidden and shown again in turn.
        for (bool expected : {true, false, true}) {
            QTest::keyClick(login.get(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
            QCOMPARE(memo->isVisible(), expected);
            // Each time it is shown or hidden, the box keeps the geometry of the whole window.
            QCOMPARE(memo->geometry(), login->rect());
        }
    }

    void keysDoNothing()
    {
        login->ui().edt_user->setFocus();
        // Return in the e-mail box and Escape on the dialog neither send a sign-in nor close the
        // dialog, and the focus stays where it was.
        QTest::keyClick(login->ui().edt_user, Qt::Key_Return);
        QTest::keyClick(login.get(), Qt::Key_Escape);
        QVERIFY(login->isVisible());
        QVERIFY(login->ui().edt_user->hasFocus());
        QCOMPARE(server->requestCount(), 0);
    }

    // The window that continues a session takes whoever signs in; the renewal compares the new
    // session with the one the windows show (tests/main/tst_mainwindow_session, tests/e2e).
    void signingInAgainTakesWhoeverSignsIn_data()
    {
        QTest::addColumn<QByteArray>("userId");
        QTest::newRow("same user") << QByteArray("u-1");
        QTest::newRow("another account") << QByteArray("u-9");
    }
    void signingInAgainTakesWhoeverSignsIn()
    {
        QFETCH(QByteArray, userId);
        // A session already in place for u-1, as the open windows would show it.
        DmRodidad->access_token = QStringLiteral("old");
        DmRodidad->user_id = QStringLiteral("u-1");
        DmRodidad->user_email = QStringLiteral("ana@org.com");
        QByteArray session = kSession;
        // Between rows, only the user id in the canned answer changes.
        session.replace(QByteArray("\"id\":\"u-1\""), QByteArray("\"id\":\"" + userId + '"'));
        // The auth request gets the session, the tenant-name read ends in select=ten_nome, and any
        // other request gets the combined account row.
        server->setHandler([session](const RecordedRequest &r) {
            if (r.target.startsWith("/auth/"))
                return CannedResponse{200, session};
            if (r.target.endsWith("select=ten_nome"))
                return CannedResponse{200, R"([{"ten_nome":"Organização Um"}])"};
            return CannedResponse{200, R"([{"id":7,"usr_ativo":true,"id_tenant":1}])"};
        });

        // SignInAgain runs its own modal window; the user types the password and presses ENTRAR.
        QTimer::singleShot(0, this, [] {
            // Runs once SignInAgain's modal loop is processing events.
            QVERIFY(dfmLogin && dfmLogin->isVisible());
            QCOMPARE(dfmLogin->ui().edt_user->text(), QStringLiteral("ana@org.com"));
            // The window comes up with the known e-mail filled in and the focus in the password
            // box.
            QCOMPARE(dfmLogin->focusWidget(), dfmLogin->ui().edt_password);
            dfmLogin->ui().edt_password->setText(QStringLiteral("segredo1"));
            dfmLogin->btnLogarClick();
            // If the sign-in left the window open, rejecting it ends the modal loop, so the checks
            // below fail instead of the test hanging.
            if (dfmLogin->isVisible())
                dfmLogin->reject();
        });
        QVERIFY(SignInAgain());
        // The window SignInAgain made is gone and its global pointer is cleared.
        QVERIFY(dfmLogin == nullptr);
        QCOMPARE(DmRodidad->access_token, QStringLiteral("tokA.b.c"));
        // The new session's user id is taken as it comes, for the other account as well.
        QCOMPARE(DmRodidad->user_id, QString::fromLatin1(userId));
        QCOMPARE(DmRodidad->tenant_nome, QStringLiteral("Organização Um"));
        // No dialog was shown, and the program was not told to end.
        QVERIFY(shownDialogs().isEmpty());
        QVERIFY(!Application::Terminated());
    }

    void tenantThatIsNoNumberReachesTheGeneralHandler()
    {
        // Every look-up answers id_tenant as the string "abc", which is not a number.
        server->setHandler([](const RecordedRequest &r) {
            if (r.target.startsWith("/auth/"))
                return CannedResponse{200, kSession};
            return CannedResponse{200, R"([{"usr_ativo":true,"id_tenant":"abc"}])"};
        });
        // The click is posted so that it runs from the event loop; QTRY_COMPARE spins that loop
        // until the reporter holds one message.
        QTimer::singleShot(0, login->ui().btnLogar, [this] { login->ui().btnLogar->click(); });
        QTRY_COMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains(u"abc"));
        QVERIFY(login->isVisible());
        // The text is stored as it came, before the failure is reported.
        QCOMPARE(DmRodidad->tenant_id, QStringLiteral("abc"));
    }

    void connectionFailure()
    {
        // Port 1 on the loopback address, where nothing is expected to listen, so the connection
        // is refused.
        fixture->setBaseUrl(QStringLiteral("http://127.0.0.1:1"));
        login->btnLogarClick();
        // The log holds only the connection message, and the same text appears in the one warning
        // shown.
        QCOMPARE(log(), QStringList{kConnection});
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowWarning:") + kConnection});
    }

    void timeOutShowsItsOwnMessage()
    {
        // The read limit drops to 1 s while the canned answer is set up with 2500 ms, so no answer
        // arrives in time.
        HttpRequest::defaultLimits().readTimeout = std::chrono::seconds(1);
        server->setDefault({200, kSession, "application/json", {}, 2500});
        login->btnLogarClick();
        // Only the progress line is written before the time-out.
        QCOMPARE(log(), QStringList{QStringLiteral("Verificando...")});
        const auto shown = DialogTestHook::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].routine, QStringLiteral("ShowWarning"));
        // A time-out must show its own warning, not the connection-failure text.
        QVERIFY(!shown[0].text.isEmpty() && shown[0].text != kConnection);
    }

    void signUpPasswordLength_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("sent");
        // Trimming comes first. "  12345  " keeps 5 characters and is refused locally, while "
        // 123456" keeps 6 and is sent.
        QTest::newRow("5 characters after trimming") << QStringLiteral("  12345  ") << false;
        QTest::newRow("6 characters") << QStringLiteral(" 123456") << true;
    }
    void signUpPasswordLength()
    {
        QFETCH(QString, password);
        QFETCH(bool, sent);
        // false switches the dialog to sign-up, where the length rule applies.
        fixture->setSignInMode(false);
        server->setDefault({200, kSession});
        login->ui().edt_password->setText(password);
        login->btnLogarClick();
        // A count of 0 shows the refusal happened before any request went out.
        QCOMPARE(server->requestCount(), sent ? 1 : 0);
        if (!sent) {
            QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowInformation:A senha precisa ter no mínimo 6 caracteres!")});
            QCOMPARE(log(), QStringList{QStringLiteral("Verificando...")});
        }
    }

    void quotesAndBackslashesArriveUnchanged()
    {
        // A 400 ends the flow after the auth request, which is the only request this test reads.
        server->setDefault({400, "{}"});
        const QString email = QStringLiteral("a\"b\\c@x.com");
        // A quote, a backslash and the control character 0x01 must all survive the JSON encoding.
        const QString password = QStringLiteral("p\"\\w\x01" "d");
        login->ui().edt_user->setText(email);
        login->ui().edt_password->setText(password);
        login->btnLogarClick();
        // last() is the auth request. Parsing its body as JSON must give back exactly the typed
        // values.
        const QJsonObject body = QJsonDocument::fromJson(server->last().body).object();
        QCOMPARE(body.value(QStringLiteral("email")).toString(), email);
        QCOMPARE(body.value(QStringLiteral("password")).toString(), password);
        // No member other than email and password is sent.
        QCOMPARE(body.keys().size(), 2);
    }

    void leavingEndsTheProgram_data()
    {
        QTest::addColumn<bool>("viaSair");
        QTest::addColumn<QString>("token");
        QTest::newRow("SAIR") << true << QString();
        QTest::newRow("close command") << false << QString();
        // A token left behind by a refused sign-in must not stop the program from ending.
        QTest::newRow("close after a refused sign-in left a token") << false << QStringLiteral("tok");
    }
    void leavingEndsTheProgram()
    {
        QFETCH(bool, viaSair);
        QFETCH(QString, token);
        DmRodidad->access_token = token;
        // SAIR is the PraButtonStyle2 button; the other rows call close() directly.
        if (viaSair)
            QTest::mouseClick(login->ui().PraButtonStyle2, Qt::LeftButton);
        else
            login->close();
        QVERIFY(!login->isVisible());
        // Either way the dialog ends rejected and Application marks the program as ending, without
        // any request.
        QCOMPARE(login->result(), int(QDialog::Rejected));
        QVERIFY(Application::Terminated());
        QCOMPARE(server->requestCount(), 0);
    }

    void signIn_data()
    {
        QTest::addColumn<bool>("signInMode");
        QTest::addColumn<int>("authStatus");
        QTest::addColumn<QByteArray>("authBody");
        QTest::addColumn<QByteArray>("active");   // body of the usr_ativo look-up
        QTest::addColumn<QByteArray>("tenant");   // body of the id_tenant look-up
        QTest::addColumn<QStringList>("logAfterAnswer"); // log lines after "Verificando...", status, answer, 3 blanks
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<bool>("accepted");

        // yes and org1 are the look-up answers for an active user in tenant 1. Each row overrides
        // one of them to reach a particular refusal.
        const QByteArray yes = R"([{"usr_ativo":true}])";
        const QByteArray org1 = R"([{"id_tenant":1}])";
        const QString warn = QStringLiteral("ShowWarning:");
        // Account refusals use ShowMsgCaption and end with the ask text, while refusals taken from
        // the auth answer use ShowWarning.
        const QString refusal = QStringLiteral("ShowMsgCaption:");
        const QString ask = QStringLiteral("\r\rConsulte o administrador do sistema.");

        // A full session and a valid account: the dialog is accepted, with no extra log lines and
        // no dialog shown.
        QTest::newRow("success") << true << 200 << kSession << yes << org1 << QStringList() << QStringList() << true;
        // Three body layouts of the same wrong-password answer must all give the same log line and
        // the same warning.
        QTest::newRow("wrong password, older service")
            << true << 400 << QByteArray(R"({"error":"invalid_grant","error_description":"Invalid login credentials"})")
            << yes << org1 << QStringList{QStringLiteral("Usuário e/ou Senha inválidos")}
            << QStringList{warn + QStringLiteral("Usuário ou Senha inválido")} << false;
        QTest::newRow("wrong password, current service")
            << true << 400 << QByteArray(R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})")
            << yes << org1 << QStringList{QStringLiteral("Usuário e/ou Senha inválidos")}
            << QStringList{warn + QStringLiteral("Usuário ou Senha inválido")} << false;
        QTest::newRow("wrong password, dated API version")
            << true << 400 << QByteArray(R"({"code":"invalid_credentials","message":"Invalid login credentials"})")
            << yes << org1 << QStringList{QStringLiteral("Usuário e/ou Senha inválidos")}
            << QStringList{warn + QStringLiteral("Usuário ou Senha inválido")} << false;
        // Only 200 counts as success. A 201 carrying a full session is a refusal that names its
        // status.
        QTest::newRow("201 is no success") << true << 201 << kSession << yes << org1 << QStringList{QStringLiteral("Recusado")}
                                           << QStringList{warn + QStringLiteral("O servidor recusou o pedido (status 201).")} << false;
        QTest::newRow("unconfirmed e-mail") << true << 400
            << QByteArray(R"({"code":400,"error_code":"email_not_confirmed","msg":"Email not confirmed"})") << yes << org1
            << QStringList{QStringLiteral("E-mail não confirmado")}
            << QStringList{warn + QStringLiteral("O e-mail desta conta ainda não foi confirmado. Abra o link do e-mail de "
                                                 "confirmação que enviamos e entre de novo.")}
            << false;
        QTest::newRow("rate limit") << true << 429
            << QByteArray(R"({"code":429,"error_code":"over_request_rate_limit","msg":"Request rate limit reached"})") << yes
            << org1 << QStringList{QStringLiteral("Excesso de tentativas")}
            << QStringList{warn + QStringLiteral("Muitas tentativas em pouco tempo. Aguarde alguns minutos e tente de novo.")}
            << false;
        QTest::newRow("server failure") << true << 500
            << QByteArray(R"({"code":500,"error_code":"unexpected_failure","msg":"Unexpected failure"})") << yes << org1
            << QStringList{QStringLiteral("Falha do servidor")}
            << QStringList{warn + QStringLiteral("O servidor de autenticação falhou (status 500). Tente de novo em alguns minutos.")}
            << false;
        // A refusal without a known code shows the service's msg text after the status.
        QTest::newRow("other refusal names the service's words") << true << 400
            << QByteArray(R"({"code":400,"error_code":"validation_failed","msg":"missing email or phone"})") << yes << org1
            << QStringList{QStringLiteral("Recusado")}
            << QStringList{warn + QStringLiteral("O servidor recusou o pedido (status 400): missing email or phone")} << false;
        // The account checks run after a 200: no usuario row, a null tenant, and below an inactive
        // user.
        QTest::newRow("account without its usuario row") << true << 200 << kSession << QByteArray("[]") << org1
            << QStringList()
            << QStringList{refusal + QStringLiteral("Sua conta existe, mas ainda não foi cadastrada no sistema.") + ask}
            << false;
        QTest::newRow("tenant null") << true << 200 << kSession << yes << QByteArray(R"([{"id_tenant":null}])")
            << QStringList()
            << QStringList{refusal + QStringLiteral("Você está cadastrado no sistema mas ainda não faz parte de uma organização.") + ask}
            << false;
        QTest::newRow("inactive user") << true << 200 << kSession << QByteArray(R"([{"usr_ativo":false}])") << org1
            << QStringList()
            << QStringList{refusal + QStringLiteral("Você está cadastrado no sistema mas não possui autorização para usá-lo neste momento.") + ask}
            << false;
        // usr_ativo as the string "FALSE" refuses just like false does; a null usr_ativo in the
        // next row lets the user in.
        QTest::newRow("inactive in capitals") << true << 200 << kSession << QByteArray(R"([{"usr_ativo":"FALSE"}])") << org1
            << QStringList()
            << QStringList{refusal + QStringLiteral("Você está cadastrado no sistema mas não possui autorização para usá-lo neste momento.") + ask}
            << false;
        QTest::newRow("active null passes") << true << 200 << kSession << QByteArray(R"([{"usr_ativo":null}])") << org1
            << QStringList() << QStringList() << true;
        // Tenant ids 0 and -1 are treated like a missing tenant.
        for (const char *id : {"0", "-1"})
            QTest::addRow("tenant %s", id) << true << 200 << kSession << yes << QByteArray(R"([{"id_tenant":)" + QByteArray(id) + "}]")
                << QStringList()
                << QStringList{refusal + QStringLiteral("Você está cadastrado no sistema mas ainda não faz parte de uma organização.") + ask}
                << false;
        // A 200 without access_token is refused with its own message.
        QTest::newRow("answer without token")
            << true << 200 << QByteArray(R"({"user":{"id":"u-1"}})") << yes << org1 << QStringList()
            << QStringList{refusal + QStringLiteral("Nao retornou token de acesso!") + ask} << false;
        // An error member that is a string, next to a token, does not stop the sign-in; an error
        // object does, as answersThatEndTheRunEarly checks.
        QTest::newRow("error string does not stop the run") << true << 200
            << QByteArray(R"({"error":"x","access_token":"*","user":{"id":"u-1"}})") << yes << org1
            << QStringList() << QStringList() << true;
        const QString already = warn + QStringLiteral("Este e-mail já está cadastrado. Entre com ele e a sua senha, ou cadastre outro e-mail.");
        // A 200 carrying recovery_sent_at is taken to mean the e-mail is already registered.
        QTest::newRow("recovery_sent_at") << true << 200 << QByteArray(R"({"id":"u","recovery_sent_at":null})")
            << yes << org1 << QStringList{QStringLiteral("Usuário já existente!!")} << QStringList{already} << false;
        // In sign-up mode, a session answer is a finished sign-up and still leaves the dialog not
        // accepted.
        QTest::newRow("sign-up done") << false << 200 << kSession << yes << org1
            << QStringList{QStringLiteral("Usuário cadastrado com sucesso!")}
            << QStringList{QStringLiteral("ShowSuccess:Usuário cadastrado com sucesso!")} << false;
        // A sign-up answer with identities and a confirmation time but no token is waiting for the
        // e-mail confirmation.
        QTest::newRow("sign-up waiting for the e-mail confirmation") << false << 200
            << QByteArray(R"({"id":"u-2","aud":"authenticated","role":"authenticated","email":"ana@org.com",)"
                          R"("confirmation_sent_at":"2026-12-15T09:00:00Z","identities":[{"id":"u-2"}]})")
            << yes << org1 << QStringList{QStringLiteral("Confirmação de e-mail pendente")}
            << QStringList{QStringLiteral("ShowInformation:Cadastro recebido! Enviamos um e-mail de confirmação para "
                                          "ana@org.com. Abra o link desse e-mail para ativar a conta e depois entre com o "
                                          "seu e-mail e senha.")}
            << false;
        // An empty identities list marks an e-mail that already had an account.
        QTest::newRow("sign-up of an existing user, confirmation on") << false << 200
            << QByteArray(R"({"id":"u-3","email":"ana@org.com","confirmation_sent_at":"2026-12-15T09:00:00Z","identities":[]})")
            << yes << org1 << QStringList{QStringLiteral("Usuário já existente!!")} << QStringList{already} << false;
        QTest::newRow("sign-up of an existing user") << false << 422
            << QByteArray(R"({"code":422,"error_code":"user_already_exists","msg":"User already registered"})") << yes << org1
            << QStringList{QStringLiteral("Usuário já existente!!")} << QStringList{already} << false;
        // A body carrying both messages is checked for both, the existing user first and then the
        // wrong credentials.
        QTest::newRow("existing user and wrong credentials: both checked")
            << true << 400
            << QByteArray(R"({"msg":"User already registered","error_description":"Invalid login credentials"})") << yes
            << org1 << QStringList{QStringLiteral("Usuário já existente!!"), QStringLiteral("Usuário e/ou Senha inválidos")}
            << QStringList{already, warn + QStringLiteral("Usuário ou Senha inválido")} << false;
        QTest::newRow("sign-up with a weak password") << false << 422
            << QByteArray(R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 8 characters.",)"
                          R"("weak_password":{"reasons":["length"]}})")
            << yes << org1 << QStringList{QStringLiteral("Senha fraca")}
            << QStringList{warn + QStringLiteral("O servidor recusou a senha por ser fraca. Escolha uma senha mais longa, com "
                                                 "letras, números e símbolos.")}
            << false;
        // The match on "User already registered" is case-sensitive, so the lower-case text is a
        // plain refusal.
        QTest::newRow("other letter case is another refusal") << false << 422
            << QByteArray(R"({"msg":"user already registered"})") << yes << org1 << QStringList{QStringLiteral("Recusado")}
            << QStringList{warn + QStringLiteral("O servidor recusou o pedido (status 422): user already registered")} << false;
    }
    void signIn()
    {
        QFETCH(bool, signInMode);
        QFETCH(int, authStatus);
        QFETCH(QByteArray, authBody);
        QFETCH(QByteArray, active);
        QFETCH(QByteArray, tenant);
        QFETCH(QStringList, logAfterAnswer);
        QFETCH(QStringList, dialogs);
        QFETCH(bool, accepted);

        fixture->setSignInMode(signInMode);
        // The handler captures the fetched values by reference; they live until this test function
        // returns, after the last request.
        server->setHandler([&](const RecordedRequest &r) {
            if (r.target.startsWith("/auth/"))
                return CannedResponse{authStatus, authBody};
            // The two look-up bodies are merged into one row by cutting off their [{ and }].
            // Active [{"usr_ativo":true}] and tenant [{"id_tenant":1}] give
            // [{"id":7,"usr_ativo":true,"id_tenant":1}], and an empty active answer gives [].
            if (r.target.endsWith("select=id,usr_ativo,id_tenant")) // the account's row, its columns together
                return CannedResponse{200, active == "[]" ? QByteArray("[]")
                                                          : R"([{"id":7,)" + active.mid(2, active.size() - 4) + ','
                                                                + tenant.mid(2, tenant.size() - 4) + "}]"};
            // Anything else is the tenant-name read.
            return CannedResponse{200, R"([{"ten_nome":"Organização Um"}])"};
        });
        // The spaces and the tab around both values must be trimmed before sending.
        login->ui().edt_user->setText(QStringLiteral("  ana@org.com "));
        login->ui().edt_password->setText(QStringLiteral("\tsegredo1 "));
        login->btnLogarClick();

        // value(0) gives an empty request if nothing was sent, so the comparisons below fail
        // rather than crash.
        const RecordedRequest auth = server->requests().value(0);
        // The first request shows the mode: the token grant for sign-in, signup otherwise.
        QCOMPARE(auth.target, signInMode ? QByteArray("/auth/v1/token?grant_type=password") : QByteArray("/auth/v1/signup"));
        QCOMPARE(auth.body, QByteArray(R"({"email":"ana@org.com","password":"segredo1"})"));
        // The auth request carries no bearer token, only the fixture's apikey.
        QVERIFY(!auth.hasHeader("Authorization"));
        QCOMPARE(auth.header("apikey"), QByteArray("anon-key"));

        // The log always starts with the progress line, the status and the raw body, then three
        // blank lines, then the row's own lines.
        QStringList expectedLog{QStringLiteral("Verificando..."), QString::number(authStatus)};
        expectedLog << QString::fromUtf8(authBody) << QString() << QString() << QString();
        // kSession is logged masked; any other body appears as received.
        if (authBody == kSession)
            expectedLog[2] = kMaskedSession;
        expectedLog << logAfterAnswer;
        QCOMPARE(log(), expectedLog);
        QCOMPARE(shownDialogs(), dialogs);
        QCOMPARE(login->result() == QDialog::Accepted, accepted);
        // The access token never appears anywhere in the log.
        QVERIFY(!log().join(u'\n').contains(u"tokA.b.c"));

        if (accepted) {
            QCOMPARE(DmRodidad->user_id, QStringLiteral("u-1"));
            QCOMPARE(DmRodidad->tenant_id, QStringLiteral("1"));
            QCOMPARE(DmRodidad->tenant_nome, QStringLiteral("Organização Um"));
            const auto requests = server->requests();
            // An accepted sign-in takes exactly three requests: auth, the combined account row and
            // the tenant name.
            QCOMPARE(requests.size(), 3);
            QCOMPARE(requests[1].target, QByteArray("/rest/v1/usuario?id_auth_users=eq.u-1&select=id,usr_ativo,id_tenant"));
            QCOMPARE(requests[2].target, QByteArray("/rest/v1/tenant?id=eq.1&select=ten_nome"));
            QVERIFY(requests[1].header("Authorization").startsWith("Bearer "));
            // The whole sign-in on one connection.
            QCOMPARE(server->connectionCount(), 1);
        }
        // The session fields are checked only where the full canned session was the sign-in
        // answer.
        if (authBody == kSession && signInMode && authStatus == 200) {
            QCOMPARE(DmRodidad->access_token, QStringLiteral("tokA.b.c"));
            QCOMPARE(DmRodidad->refresh_token, QStringLiteral("ref123"));
            QCOMPARE(DmRodidad->expires_in, QStringLiteral("3600"));
            QCOMPARE(DmRodidad->user_email, QStringLiteral("ana@org.com"));
            // The stop-watch is running after a successful sign-in.
            QVERIFY(DmRodidad->StopWatch.IsRunning());
        }
    }

    // The account's columns are read together; an answer other than 200 to that read (here a
    // table without one of them) is met as the look-ups one value at a time met it: the checks
    // before the missing column still speak first, in their order, with their words.
    void accountReadRefusedAsBefore_data()
    {
        QTest::addColumn<QByteArray>("active");
        QTest::addColumn<QStringList>("dialogs");
        // What ShowMsg shows for the refused read: the status, a carriage return and the raw body.
        const QString column = QStringLiteral(R"(ShowMsg:400 )") + u'\r'
                             + QStringLiteral(R"({"code":"42703","message":"column usuario.id_tenant does not exist"})");
        // An inactive user is still refused for that reason first, while an active one reaches the
        // missing-column error.
        QTest::newRow("inactive") << QByteArray("false")
                                  << QStringList{QStringLiteral("ShowMsgCaption:Você está cadastrado no sistema mas não possui "
                                                                "autorização para usá-lo neste momento.\r\rConsulte o "
                                                                "administrador do sistema.")};
        QTest::newRow("active") << QByteArray("true") << QStringList{column};
    }
    void accountReadRefusedAsBefore()
    {
        QFETCH(QByteArray, active);
        QFETCH(QStringList, dialogs);
        server->setHandler([&](const RecordedRequest &r) {
            if (r.target.startsWith("/auth/"))
                return CannedResponse{200, kSession};
            // Any request that names id_tenant is refused, both the combined read and the
            // one-value look-up.
            if (r.target.contains("id_tenant&") || r.target.endsWith("id_tenant"))
                return CannedResponse{400, R"({"code":"42703","message":"column usuario.id_tenant does not exist"})"};
            // The one-value look-ups of id and usr_ativo still answer.
            if (r.target.endsWith("select=id"))
                return CannedResponse{200, R"([{"id":7}])"};
            if (r.target.endsWith("select=usr_ativo"))
                return CannedResponse{200, R"([{"usr_ativo":)" + active + "}]"};
            return CannedResponse{200, R"([{"ten_nome":"Organização Um"}])"};
        });
        login->btnLogarClick();
        QCOMPARE(shownDialogs(), dialogs);
        QVERIFY(login->result() != QDialog::Accepted);
    }

    // The sign-in, a load of pages on their own threads and a table read all go out on the
    // connections the client keeps.
    void signInAndALoadTakeOneConnection()
    {
        // Pages are told apart by the id filter. The first page answers Ana, the page after id 1
        // answers Bia, and the empty page after id 2 ends the load.
        server->setHandler([](const RecordedRequest &r) {
            if (r.target.startsWith("/auth/"))
                return CannedResponse{200, kSession};
            if (r.target.startsWith("/rest/v1/usuario"))
                return CannedResponse{200, R"([{"id":7,"usr_ativo":true,"id_tenant":1}])"};
            if (r.target.startsWith("/rest/v1/tenant"))
                return CannedResponse{200, R"([{"ten_nome":"Organização Um"}])"};
            if (r.target.contains("id=gt.2"))
                return CannedResponse{200, "[]"};
            if (r.target.contains("id=gt.1"))
                return CannedResponse{200, R"([{"id":2,"pes_nome":"Bia"}])"};
            return CannedResponse{200, R"([{"id":1,"pes_nome":"Ana"}])"};
        });
        login->btnLogarClick();
        QCOMPARE(login->result(), int(QDialog::Accepted));
        MemTable persons;
        backend::PagedLoad load(QStringLiteral("pessoa"), QStringLiteral("id,pes_nome"));
        // One row per page forces several pages for the two persons.
        load.setPageSize(1);
        const auto loaded = load.run(persons);
        QCOMPARE(loaded.rows, 2);
        MemTable cities;
        QCOMPARE(OpenRestTable(cities, QStringLiteral("cidade"), {}, QStringLiteral("*")), 200);
        // Three sign-in requests, one request per page, and the cidade read.
        QCOMPARE(server->requestCount(), 3 + loaded.pages + 1);
        // The load's first page and its question for the highest id travel at once: the second
        // may take a connection of its own, kept as well; nothing after them opens another.
        QVERIFY2(server->connectionCount() >= 1 && server->connectionCount() <= 2,
                 qPrintable(QString::number(server->connectionCount())));
    }

    void answersThatEndTheRunEarly_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("erro");
        QTest::addColumn<QString>("dialog");
        const QString invalid = QStringLiteral("Não foi possível verificar o retorno do servidor (JSON inválido)");
        // A 200 whose error member is an object ends the run with that object's message.
        QTest::newRow("error object") << 200 << QByteArray(R"({"error":{"message":"Database error"}})")
                                      << QStringList{QStringLiteral("Database error")} << QStringLiteral("Database error")
                                      << QStringLiteral("O servidor recusou o pedido (status 200): Database error");
        // A body that is not JSON gives the invalid-JSON message, with the status added to the
        // warning.
        QTest::newRow("gateway page") << 502 << QByteArray("<html>Bad gateway</html>") << QStringList{QStringLiteral("Verificando...")}
                                      << invalid << invalid + QStringLiteral(" (status 502).");
        QTest::newRow("empty body") << 200 << QByteArray() << QStringList{QStringLiteral("Verificando...")} << invalid
                                    << invalid + QStringLiteral(" (status 200).");
        // Valid JSON that is not an object is named by its type.
        QTest::newRow("an array") << 200 << QByteArray("[1]")
                                  << QStringList{QStringLiteral("O retorno do servidor não é um objeto JSON (array).")}
                                  << QStringLiteral("O retorno do servidor não é um objeto JSON (array).")
                                  << QStringLiteral("O retorno do servidor não é um objeto JSON (array).");
    }
    void answersThatEndTheRunEarly()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, log);
        QFETCH(QString, erro);
        QFETCH(QString, dialog);
        // Every request gets this one answer; the test expects only the first request to be sent.
        server->setDefault({status, body, "text/html"});
        login->btnLogarClick();
        QCOMPARE(this->log(), log);
        QCOMPARE(DmRodidad->erro, erro);
        // The run stops after the auth answer, and no look-up follows.
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowWarning:") + dialog});
        // No token is kept after an early end.
        QVERIFY(DmRodidad->access_token.isEmpty());
    }

    void tokenWithALineBreakIsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The token values carry CR/LF. Such a value sent back in a header line would split that
        // line, so the answer must be refused.
        QTest::newRow("access token") << QByteArray(R"({"access_token":"a.b.c\r\nX-Evil: 1","refresh_token":"r","expires_in":3600,)"
                                                    R"("user":{"id":"u-1"}})");
        QTest::newRow("refresh token") << QByteArray(R"({"access_token":"a.b.c","refresh_token":"r\nX: 1","expires_in":3600,)"
                                                     R"("user":{"id":"u-1"}})");
    }
    void tokenWithALineBreakIsRefused()
    {
        QFETCH(QByteArray, body);
        server->setDefault({200, body});
        login->btnLogarClick();
        const QString invalid = QStringLiteral("Não foi possível verificar o retorno do servidor (token inválido)");
        QCOMPARE(shownDialogs(), QStringList{QStringLiteral("ShowWarning:") + invalid});
        QCOMPARE(log().last(), invalid);
        QCOMPARE(server->requestCount(), 1);
        // Neither token is stored, and the dialog ends rejected.
        QVERIFY(DmRodidad->access_token.isEmpty() && DmRodidad->refresh_token.isEmpty());
        QCOMPARE(login->result(), int(QDialog::Rejected));
    }

};

// Application is built before the test object, since the tests create windows and read Application
// state.
int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestLogin test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_login.moc"
