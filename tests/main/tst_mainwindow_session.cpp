// The main window and the session: "Retorno" follows every answer, a failing renewal is shown
// beside the countdown, a session whose renewal is refused goes on in the same window, edits and
// all, after the user signs in again, and giving it up never drops an edit unasked. The clocks are
// injected; the renewal timer is woken by keepSessionAlive.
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

    qint64 now = 0;

    // Moves the clock into the renewal's minute of margin and wakes the renewal timer.
    void renewalDue()
    {
        now += 3541000;
        backend::keepSessionAlive(true);
    }

    void editAName()
    {
        window->PraButtonStyle12->click();
        window->btnBuscar->click();
        QCOMPARE(window->FDMemTable1->RecordCount(), 2);
        window->cxDBTextEdit1->setFocus();
        window->cxDBTextEdit1->selectAll();
        QTest::keyClicks(window->cxDBTextEdit1, u"Ana Lima Castro"_s);
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Edit);
    }

private slots:
    void init()
    {
        fixture = std::make_unique<ClientFixture>();
        server = &fixture->server;
        now = 1'000'000;
        Stopwatch::setClock([this] { return now; });
        TDmRodidad &dm = *DmRodidad;
        dm.user_id = u"u-1"_s;
        dm.user_email = u"ana@example.com"_s;
        dm.tenant_id = u"1"_s;
        dm.tenant_nome = u"Padaria Central"_s;
        backend::storeTokens({u"token"_s, u"ref1"_s, u"3600"_s});
        dm.LResponse = std::make_shared<HttpResponse>(200, QByteArray("[]"), QByteArray("application/json"));
    }
    void cleanup()
    {
        window.reset();
        backend::setSignInAgain({});
        fixture.reset();
        Stopwatch::setClock({});
    }

    void retornoFollowsTheLastAnswer()
    {
        startWindow();
        QCOMPARE(retorno(), u"Retorno : 200"_s);

        // Answers by table: the persons load sends more than one request at once.
        server->setHandler([](const RecordedRequest &r) -> CannedResponse {
            if (r.target.startsWith("/rest/v1/pessoa"))
                return {500, R"({"code":"XX000","details":null,"hint":null,"message":"boom"})"};
            if (r.target.startsWith("/rest/v1/nada"))
                return {404, R"({"code":"PGRST205","details":null,"hint":null,"message":"no table"})"};
            return {200, "[]"};
        });
        // A load of the persons page...
        window->PraButtonStyle12->click();
        window->btnBuscar->click();
        QCOMPARE(retorno(), u"Retorno : 500"_s);
        // ...a look-up made elsewhere...
        MemTable scratch;
        GetRestFieldValue(scratch, u"nada"_s, u"x"_s, u"id=eq.1"_s);
        QCOMPARE(retorno(), u"Retorno : 404"_s);
        // ...and the speed test's load.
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

    // The server cannot be reached: nobody is asked, the edit stays, and the status bar says when
    // the renewal is tried again, beside the countdown.
    void failingRenewalIsShownBesideTheCountdown()
    {
        server->setHandler([](const RecordedRequest &r) {
            if (r.target.contains("id=gt.")) // the load pages by key: after the rows, an empty page
                return CannedResponse{200, "[]"};
            return CannedResponse{200, kRows};
        });
        startWindow();
        editAName();
        server->setHandler({});
        fixture->setBaseUrl(u"http://127.0.0.1:1"_s);
        renewalDue();
        QTRY_VERIFY(!backend::renewalStatusText().isEmpty());
        now += 2000;
        window->TimerAcessoTimer();
        QCOMPARE(window->barStatus->panelText(5), u"Expira em:57"_s);
        QCOMPARE(window->barStatus->panelText(6), u"Renovação falhou; nova tentativa em 3 s"_s);
        QVERIFY(DialogTestHook::shown().isEmpty());
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Edit);

        // The server is back: renewed, and the status text goes.
        fixture->setBaseUrl(server->baseUrl());
        server->setDefault({200, kSession});
        now += 3000;
        backend::keepSessionAlive(true);
        QTRY_COMPARE(DmRodidad->access_token, u"fresh"_s);
        QCOMPARE(window->barStatus->panelText(5), u"Expira em:3600"_s);
        QCOMPARE(window->barStatus->panelText(6), QString());
        QCOMPARE(window->cxDBTextEdit1->text(), u"Ana Lima Castro"_s);
    }

    void refusedRenewalContinuesTheSameWindowAfterSigningInAgain()
    {
        server->setHandler([](const RecordedRequest &r) {
            if (r.target == "/auth/v1/token?grant_type=refresh_token")
                return CannedResponse{400, R"({"code":400,"error_code":"refresh_token_already_used","msg":"Invalid Refresh Token: Already Used"})"};
            if (r.target == "/auth/v1/token?grant_type=password")
                return CannedResponse{200, kSession};
            if (r.target.endsWith("select=ten_nome"))
                return CannedResponse{200, R"([{"ten_nome":"Padaria Central"}])"};
            if (r.target.startsWith("/rest/v1/usuario"))
                return CannedResponse{200, R"([{"id":7,"usr_ativo":true,"id_tenant":1}])"};
            if (r.target.contains("id=gt.")) // the load pages by key: after the rows, an empty page
                return CannedResponse{200, "[]"};
            return CannedResponse{200, kRows};
        });
        backend::setSignInAgain(SignInAgain);
        startWindow();
        TfrmPrincipal *const shown = window.get();
        editAName();

        // The renewal is refused; the user chooses to sign in again and does so in the login
        // window that opens.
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
        renewalDue();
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
        QCOMPARE(DmRodidad->StopWatch.ElapsedMilliseconds(), 0);
        QCOMPARE(window->barStatus->panelText(5), u"Expira em:3600"_s);
        // Requests go on with the new token.
        MemTable scratch;
        GetRestFieldValue(scratch, u"pessoa"_s, u"pes_nome"_s, u"id=eq.1"_s);
        QCOMPARE(server->last().header("Authorization"), QByteArray("Bearer fresh"));
    }

    // Signing in again as the same account, now of another organisation: a new session, never the
    // old one's window. The message says so, the header and the status bar name the new
    // organisation, and the grid holds only its persons.
    void anotherOrganisationStartsAfresh()
    {
        bool moved = false;
        server->setHandler([&moved](const RecordedRequest &r) {
            if (r.target == "/auth/v1/token?grant_type=refresh_token")
                return CannedResponse{400, R"({"code":400,"error_code":"refresh_token_already_used","msg":"Invalid Refresh Token: Already Used"})"};
            if (r.target == "/auth/v1/token?grant_type=password")
                return CannedResponse{200, kSession};
            if (r.target.endsWith("select=ten_nome"))
                return CannedResponse{200, R"([{"ten_nome":"Outra Organização"}])"};
            if (r.target.startsWith("/rest/v1/usuario"))
                return CannedResponse{200, R"([{"id":7,"usr_ativo":true,"id_tenant":2}])"};
            if (r.target.contains("id=gt."))
                return CannedResponse{200, "[]"};
            return CannedResponse{200, moved ? QByteArray(R"([{"id":9,"pes_nome":"Zeca Outro","pes_cpf":null}])") : kRows};
        });
        backend::setSignInAgain([&moved] {
            moved = true; // what the database says from now on
            return SignInAgain();
        });
        startWindow();
        editAName();
        // What was shown when the previous organisation's rows went: only the question, so the
        // message about the new session never stands over the old rows.
        qsizetype dialogsWhenCleared = -1;
        connect(window->FDMemTable1, &MemTable::stateChanged, this, [&](MemTable::State state) {
            if (state == MemTable::State::Inactive && dialogsWhenCleared < 0)
                dialogsWhenCleared = DialogTestHook::shown().size();
        });
        DialogTestHook::setNextAnswer(mrYes);
        QTimer user;
        connect(&user, &QTimer::timeout, this, [] {
            if (dfmLogin && dfmLogin->isVisible() && dfmLogin->ui().edt_password->text().isEmpty()) {
                dfmLogin->ui().edt_password->setText(u"segredo1"_s);
                dfmLogin->ui().btnLogar->click();
            }
        });
        user.start(20);
        renewalDue();
        QTRY_COMPARE_WITH_TIMEOUT(window->barStatus->panelText(3), u"Licenciado: Outra Organização"_s, 10000);
        QCOMPARE(window->Label6->text(), u"Outra Organização"_s);
        const auto dialogs = DialogTestHook::shown();
        QCOMPARE(dialogs.size(), 2);
        QCOMPARE(dialogs[0].caption, u"Sessão expirada"_s);
        QVERIFY2(dialogs[1].text.startsWith(u"Você entrou como ana@example.com, da organização Outra Organização; esta "
                                            "janela mostrava a sessão de ana@example.com, da organização Padaria Central."_s),
                 qPrintable(dialogs[1].text));
        QCOMPARE(dialogsWhenCleared, 1);
        // The edit of the previous organisation is gone, and its rows with it; the new ones load.
        QTRY_COMPARE(window->FDMemTable1->RecordCount(), 1);
        QCOMPARE(window->FDMemTable1->FieldByName(u"pes_nome"_s).AsString(), u"Zeca Outro"_s);
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Browse);
        QCOMPARE(window->cxDBTextEdit1->text(), u"Zeca Outro"_s);
        QVERIFY(!Application::Terminated());
    }

    // Last: the program stays marked as ending. Giving up a refused renewal with an edit pending
    // asks first whether to discard it; "Voltar" brings the renewal's question back. Once the
    // edit is discarded the program ends, and closing the window asks nothing more.
    void givingUpAsksBeforeDroppingAnEdit()
    {
        server->setHandler([](const RecordedRequest &r) {
            if (r.target == "/auth/v1/token?grant_type=refresh_token")
                return CannedResponse{400, R"({"code":400,"error_code":"session_not_found","msg":"Session not found"})"};
            if (r.target.contains("id=gt.")) // the load pages by key: after the rows, an empty page
                return CannedResponse{200, "[]"};
            return CannedResponse{200, kRows};
        });
        startWindow();
        editAName();

        // Não; Voltar; closing the question (as Esc would say Não); Descartar e sair.
        for (const int answer : {mrNo, mrNo, mrCancel, mrYes})
            DialogTestHook::setNextAnswer(answer);
        renewalDue();
        QTRY_VERIFY_WITH_TIMEOUT(Application::Terminated(), 10000);
        QStringList captions;
        for (const auto &d : DialogTestHook::shown())
            captions << d.routine + u':' + d.caption;
        const QString renewal = u"ShowQuestion:Sessão expirada"_s, discard = u"ShowQuestion:Alterações não gravadas"_s;
        QCOMPARE(captions, (QStringList{renewal, discard, renewal, discard}));
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Browse);
        QCOMPARE(window->FDMemTable1->FieldByName(u"pes_nome"_s).AsString(), u"Ana Lima"_s);
        QVERIFY(window->Memo1->toPlainText().endsWith(u"Alterações descartadas"_s));
        QVERIFY(window->close());
        QCOMPARE(DialogTestHook::shown().size(), 4);
    }

    // After the previous one, the program still marked as ending. Giving up a refused renewal
    // during a load gives the load up and ends the program: Qt drops the end of the program when
    // a window refuses to close.
    void givingUpDuringALoadEndsTheProgram()
    {
        server->setHandler([](const RecordedRequest &r) {
            if (r.target == "/auth/v1/token?grant_type=refresh_token")
                return CannedResponse{400, R"({"code":400,"error_code":"session_not_found","msg":"Session not found"})"};
            if (r.target.startsWith("/auth/v1/logout"))
                return CannedResponse{204, ""};
            return CannedResponse{401, R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})"};
        });
        startWindow();
        DialogTestHook::setNextAnswer(mrNo);
        QTimer::singleShot(0, window.get(), [this] {
            window->PraButtonStyle12->click();
            window->btnBuscar->click();
        });
        // A program that would not end keeps the loop running: the guard ends it as a failure.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        guard.start(60000);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window->isVisible());
        QCOMPARE(DialogTestHook::shown().value(0).caption, u"Sessão expirada"_s);
        QCOMPARE(window->FDMemTable1->RecordCount(), 0);
    }
};

int main(int argc, char **argv)
{
    // The program's application object: what an event handler throws reaches its top-level handler.
    Application app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TestMainWindowSession test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow_session.moc"
