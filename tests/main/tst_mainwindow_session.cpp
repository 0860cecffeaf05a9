// The main window and the session: "Retorno" follows every answer, and a session whose renewal
// is refused goes on in the same window, edits and all, after the user signs in again.
#include "Principal.h"
#include "application.h"
#include "clientfixture.h"
#include "dialogtesthook.h"
#include "memtable.h"
#include "sessionrenewal.h"
#include "uRotinasH.h"
#include "ui_unLogin.h"
#include "unDmRodidad.h"
#include "unLogin.h"
#include "unMsg.h"

#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kRows = R"([{"id":1,"pes_nome":"Maria Souza","pes_cpf":"111"},{"id":2,"pes_nome":"Ana Lima","pes_cpf":"222"}])";
const QByteArray kSession = R"({"access_token":"fresh","token_type":"bearer","expires_in":3600,"expires_at":1999999999,)"
                            R"("refresh_token":"ref2","user":{"id":"u-1","email":"ana@example.com"}})";

} // namespace

class TestMainWindowSession : public QObject {
    Q_OBJECT
    std::unique_ptr<ClientFixture> fixture;
    TestServer *server = nullptr;
    std::unique_ptr<TfrmPrincipal> window;

    void startWindow()
    {
        window = std::make_unique<TfrmPrincipal>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    QString retorno() const { return window->barStatus->panelText(4); }

private slots:
    void init()
    {
        fixture = std::make_unique<ClientFixture>();
        server = &fixture->server;
        TDmRodidad &dm = *DmRodidad;
        dm.user_id = u"u-1"_s;
        dm.user_email = u"ana@example.com"_s;
        dm.tenant_nome = u"Padaria Central"_s;
        backend::storeTokens({u"token"_s, u"ref1"_s, u"3600"_s});
        dm.LResponse = std::make_shared<HttpResponse>(200, QByteArray("[]"), QByteArray("application/json"));
    }
    void cleanup()
    {
        window.reset();
        backend::setSignInAgain({});
        fixture.reset();
    }

    void retornoFollowsTheLastAnswer()
    {
        startWindow();
        QCOMPARE(retorno(), u"Retorno : 200"_s);

        // A load of the persons page...
        server->enqueue({500, R"({"code":"XX000","details":null,"hint":null,"message":"boom"})"});
        window->PraButtonStyle12->click();
        window->btnBuscar->click();
        QCOMPARE(retorno(), u"Retorno : 500"_s);
        // ...a look-up made elsewhere...
        server->enqueue({404, R"({"code":"PGRST205","details":null,"hint":null,"message":"no table"})"});
        MemTable scratch;
        GetRestFieldValue(scratch, u"nada"_s, u"x"_s, u"id=eq.1"_s);
        QCOMPARE(retorno(), u"Retorno : 404"_s);
        // ...and the speed test's load.
        server->enqueue({200, "[]"});
        window->BitBtn1->click();
        QCOMPARE(retorno(), u"Retorno : 200"_s);
    }

    // New tokens show their lifetime at once, also after the countdown had ended.
    void countdownFollowsNewTokensAtOnce()
    {
        startWindow();
        backend::storeTokens({std::nullopt, std::nullopt, u"abc"_s}); // no number: the countdown ends
        QVERIFY(!window->TimerAcesso->isActive());
        backend::storeTokens({u"token2"_s, u"ref2"_s, u"120"_s});
        QCOMPARE(window->barStatus->panelText(5), u"Expira em:120"_s);
        QVERIFY(window->TimerAcesso->isActive());
    }

    void refusedRenewalContinuesTheSameWindowAfterSigningInAgain()
    {
        server->setHandler([](const RecordedRequest &r) {
            if (r.target == "/auth/v1/token?grant_type=refresh_token")
                return CannedResponse{400, R"({"code":400,"error_code":"refresh_token_already_used","msg":"Invalid Refresh Token: Already Used"})"};
            if (r.target == "/auth/v1/token?grant_type=password")
                return CannedResponse{200, kSession};
            if (r.target.endsWith("select=id_tenant"))
                return CannedResponse{200, R"([{"id_tenant":1}])"};
            if (r.target.endsWith("select=ten_nome"))
                return CannedResponse{200, R"([{"ten_nome":"Padaria Central"}])"};
            if (r.target.startsWith("/rest/v1/usuario"))
                return CannedResponse{200, R"([{"id":7,"usr_ativo":true}])"};
            if (r.target.contains("id=gt.")) // the load pages by key: after the rows, an empty page
                return CannedResponse{200, "[]"};
            return CannedResponse{200, kRows};
        });
        backend::setSignInAgain(SignInAgain);
        startWindow();
        TfrmPrincipal *const shown = window.get();
        window->PraButtonStyle12->click();
        window->btnBuscar->click();
        QCOMPARE(window->FDMemTable1->RecordCount(), 2);

        // An edit under way, not saved.
        window->cxDBTextEdit1->setFocus();
        window->cxDBTextEdit1->selectAll();
        QTest::keyClicks(window->cxDBTextEdit1, u"Ana Lima Castro"_s);
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Edit);

        // The token now ends within a second; the renewal is refused, the user chooses to sign in
        // again and does so in the login window that opens.
        DialogTestHook::setNextAnswer(mrYes);
        bool typed = false;
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&typed] {
            if (typed || !dfmLogin || !dfmLogin->isVisible())
                return;
            typed = true;
            QCOMPARE(dfmLogin->ui().edt_user->text(), u"ana@example.com"_s);
            dfmLogin->ui().edt_password->setText(u"segredo1"_s);
            dfmLogin->ui().btnLogar->click();
        });
        user.start(20);
        backend::storeTokens({std::nullopt, std::nullopt, u"1"_s});
        QTRY_COMPARE_WITH_TIMEOUT(DmRodidad->access_token, u"fresh"_s, 10000);

        const auto dialogs = DialogTestHook::shown();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs[0].caption, u"Sessão expirada"_s);
        QVERIFY(typed);
        QVERIFY(dfmLogin == nullptr);
        QVERIFY(!Application::Terminated());
        // The same window, the edit still pending with what was typed.
        QCOMPARE(frmPrincipal, shown);
        QVERIFY(window->isVisible());
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Edit);
        QCOMPARE(window->cxDBTextEdit1->text(), u"Ana Lima Castro"_s);
        QCOMPARE(window->FDMemTable1->FieldByName(u"pes_nome"_s).AsString(), u"Ana Lima Castro"_s);
        // The countdown goes on from the new lifetime.
        QCOMPARE(DmRodidad->expires_in, u"3600"_s);
        QCOMPARE(DmRodidad->refresh_token, u"ref2"_s);
        QVERIFY(DmRodidad->StopWatch.ElapsedMilliseconds() < 5000);
        // Requests go on with the new token.
        MemTable scratch;
        GetRestFieldValue(scratch, u"pessoa"_s, u"pes_nome"_s, u"id=eq.1"_s);
        QCOMPARE(server->last().header("Authorization"), QByteArray("Bearer fresh"));
    }

    // Last: the program stays marked as ending. Giving up a refused renewal ends the program, and
    // the windows Qt closes on the way out ask nothing more, a pending edit included.
    void givingUpEndsWithoutAskingAgain()
    {
        server->setHandler([](const RecordedRequest &r) {
            if (r.target == "/auth/v1/token?grant_type=refresh_token")
                return CannedResponse{400, R"({"code":400,"error_code":"session_not_found","msg":"Session not found"})"};
            if (r.target.contains("id=gt.")) // the load pages by key: after the rows, an empty page
                return CannedResponse{200, "[]"};
            return CannedResponse{200, kRows};
        });
        startWindow();
        window->PraButtonStyle12->click();
        window->btnBuscar->click();
        window->cxDBTextEdit1->setFocus();
        QTest::keyClicks(window->cxDBTextEdit1, u" Castro"_s);
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Edit);

        DialogTestHook::setNextAnswer(mrNo); // Não: the program ends
        backend::storeTokens({std::nullopt, std::nullopt, u"1"_s});
        QTRY_VERIFY_WITH_TIMEOUT(Application::Terminated(), 10000);
        QVERIFY(window->close());
        const auto dialogs = DialogTestHook::shown();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs[0].caption, u"Sessão expirada"_s);
    }
};

QTEST_MAIN(TestMainWindowSession)
#include "tst_mainwindow_session.moc"
