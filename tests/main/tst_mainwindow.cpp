#include "Principal.h"
#include "dialogtesthook.h"
#include "elapsedtext.h"
#include "memtable.h"
#include "memtablemodel.h"
#include "settings.h"
#include "clientfixture.h"
#include "unDmRodidad.h"

#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The persons the fake back end holds, in the order it sends them (not by name).
struct Person {
    int id;
    QString nome;
    QString cpf;
};

QByteArray rowJson(const Person &p)
{
    return QStringLiteral(R"({"id":%1,"pes_nome":"%2","pes_cpf":"%3","pes_data_cadastro":"2024-03-0%1"})")
        .arg(p.id)
        .arg(p.nome, p.cpf)
        .toUtf8();
}

const QList<Person> kPersons = {
    {1, QStringLiteral("Maria Souza"), QStringLiteral("111.111.111-11")},
    {2, QStringLiteral("Ana Lima"), QStringLiteral("222.222.222-22")},
    {3, QStringLiteral("Carlos Dias"), QStringLiteral("333.333.333-33")},
};

} // namespace
Q_DECLARE_METATYPE(Person)
namespace {

QStringList visibleTabs(QTabWidget *pages)
{
    QStringList names;
    for (int i = 0; i < pages->count(); ++i)
        if (pages->isTabVisible(i))
            names << pages->widget(i)->objectName();
    return names;
}

QString shownPage(QTabWidget *pages)
{
    for (int i = 0; i < pages->count(); ++i)
        if (pages->widget(i)->isVisible())
            return pages->widget(i)->objectName();
    return QString();
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<ClientFixture> fixture;
    TestServer *server = nullptr;
    std::unique_ptr<TfrmPrincipal> window;
    QList<Person> persons;                 // what the fake back end sends
    std::atomic<int> patchStatus = 204;    // its answer to a write
    QMutex mutex;

    void startWindow()
    {
        window = std::make_unique<TfrmPrincipal>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Opens the persons page through the menus and loads the persons.
    void loadPersons()
    {
        QTest::mouseClick(window->PraButtonStyle7, Qt::LeftButton);
        QTest::mouseClick(window->PraButtonStyle9, Qt::LeftButton);
        QTest::mouseClick(window->PraButtonStyle12, Qt::LeftButton);
        QTest::mouseClick(window->btnBuscar, Qt::LeftButton);
        QCOMPARE(window->FDMemTable1->RecordCount(), persons.size());
    }

    // Puts the cursor on the record with this name through the grid, as a user would.
    void selectPerson(const QString &name)
    {
        auto *grid = window->JvDBGrid1;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            const QModelIndex index = grid->model()->index(row, 1);
            if (index.data().toString() == name) {
                grid->scrollTo(index);
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
                QCOMPARE(window->cxDBTextEdit1->text(), name);
                return;
            }
        }
        QFAIL("person not in the grid");
    }

    // Replaces what a user would see in an editor by typing.
    static void retype(QLineEdit *editor, const QString &text)
    {
        editor->setFocus();
        editor->selectAll();
        QTest::keyClicks(editor, text);
    }

    // The requests the server received after the first `mark` ones.
    QList<RecordedRequest> requestsAfter(int mark) const
    {
        return server->requests().mid(mark);
    }

private slots:
    void init()
    {
        fixture = std::make_unique<ClientFixture>();
        server = &fixture->server;
        persons = kPersons;
        patchStatus = 204;
        server->clear();
        server->setHandler([this](const RecordedRequest &request) {
            QMutexLocker lock(&mutex);
            if (request.method == "PATCH")
                return CannedResponse{patchStatus.load(), {}};
            // A read of all rows, or of the one row an id filter names.
            const QRegularExpression byId(QStringLiteral("id=eq\\.(\\d+)"));
            const auto match = byId.match(QString::fromUtf8(request.target));
            QByteArray body = "[";
            for (const Person &p : persons) {
                if (match.hasMatch() && match.captured(1).toInt() != p.id)
                    continue;
                if (body.size() > 1)
                    body += ',';
                body += rowJson(p);
            }
            return CannedResponse{200, body + ']'};
        });
        DmRodidad->access_token = QStringLiteral("token");
        DmRodidad->user_email = QStringLiteral("ana@example.com");
        DmRodidad->tenant_nome = QStringLiteral("Padaria Central");
        DmRodidad->expires_in = QStringLiteral("3600");
        DmRodidad->LResponse = std::make_shared<HttpResponse>(200, QByteArray("[]"), QByteArray("application/json"));
    }

    void cleanup()
    {
        window.reset();
        fixture.reset();
        Stopwatch::setClock({});
    }

    // --- frame and navigation ---

    void navigation_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("page");    // the one visible tab and shown page; empty: none
        QTest::addColumn<int>("menuWidth");
        QTest::addColumn<int>("subMenuWidth");
        QTest::addColumn<bool>("companyShown");
        QTest::addColumn<bool>("captions");

        using L = QStringList;
        QTest::newRow("at start no page, menu compact") << L{} << QString() << 45 << 0 << true << true;
        QTest::newRow("toggle opens the menu") << L{u"toggle"_s} << QString() << 200 << 0 << true << true;
        QTest::newRow("toggle twice closes it") << L{u"toggle"_s, u"toggle"_s} << QString() << 45 << 0 << false << false;
        QTest::newRow("pointer over an inactive entry opens the menu, which stays open")
            << L{u"hoverInactive"_s, u"leave"_s} << QString() << 200 << 0 << true << true;
        QTest::newRow("Cadastros opens the sub-menu") << L{u"toggle"_s, u"cadastros"_s} << QString() << 200 << 200 << true << true;
        QTest::newRow("Cadastros twice closes it")
            << L{u"toggle"_s, u"cadastros"_s, u"cadastros"_s} << QString() << 200 << 0 << true << true;
        QTest::newRow("closing the menu closes the sub-menu")
            << L{u"toggle"_s, u"cadastros"_s, u"toggle"_s} << QString() << 45 << 0 << false << false;
        QTest::newRow("Pessoas shows the persons page and closes both menus")
            << L{u"toggle"_s, u"cadastros"_s, u"pessoas"_s} << u"TabSheet1"_s << 45 << 0 << false << false;
        QTest::newRow("speed test replaces the persons page")
            << L{u"toggle"_s, u"cadastros"_s, u"pessoas"_s, u"toggle"_s, u"speed"_s} << u"TabSheet2"_s << 45 << 0
            << false << false;
        QTest::newRow("both menus open over the loaded persons page")
            << L{u"toggle"_s, u"cadastros"_s, u"pessoas"_s, u"loadPersons"_s, u"toggle"_s, u"cadastros"_s}
            << u"TabSheet1"_s << 200 << 200 << true << true;
        QTest::newRow("both menus open over the speed test after a load")
            << L{u"toggle"_s, u"speed"_s, u"loadCities"_s, u"toggle"_s, u"cadastros"_s} << u"TabSheet2"_s << 200
            << 200 << true << true;
        QTest::newRow("a 100-character organisation name, menu open")
            << L{u"longCompany"_s, u"toggle"_s} << QString() << 200 << 0 << true << true;
        QTest::newRow("a 100-character organisation name, both menus over the speed test")
            << L{u"longCompany"_s, u"toggle"_s, u"speed"_s, u"loadCities"_s, u"toggle"_s, u"cadastros"_s}
            << u"TabSheet2"_s << 200 << 200 << true << true;
    }

    void navigation()
    {
        QFETCH(QStringList, actions);
        QFETCH(QString, page);
        QFETCH(int, menuWidth);
        QFETCH(int, subMenuWidth);
        QFETCH(bool, companyShown);
        QFETCH(bool, captions);

        startWindow();
        TfrmPrincipal &w = *window;
        for (const QString &action : actions) {
            if (action == u"toggle")
                QTest::mouseClick(w.PraButtonStyle7, Qt::LeftButton);
            else if (action == u"hoverInactive")
                QTest::mouseMove(w.PraButtonStyle1);
            else if (action == u"leave")
                QTest::mouseMove(w.PageControl1, QPoint(w.PageControl1->width() - 5, w.PageControl1->height() - 5));
            else if (action == u"cadastros")
                QTest::mouseClick(w.PraButtonStyle9, Qt::LeftButton);
            else if (action == u"pessoas")
                QTest::mouseClick(w.PraButtonStyle12, Qt::LeftButton);
            else if (action == u"speed")
                QTest::mouseClick(w.PraButtonStyle10, Qt::LeftButton);
            else if (action == u"loadPersons")
                QTest::mouseClick(w.btnBuscar, Qt::LeftButton);
            else if (action == u"loadCities")
                QTest::mouseClick(w.BitBtn1, Qt::LeftButton);
            else if (action == u"longCompany") {
                DmRodidad->tenant_nome = QString(100, u'W');
                w.FormShow();
            }
            // Whatever the step, the window keeps its size and its header keeps its buttons.
            QTest::qWait(1); // layouts settle through posted events
            QCOMPARE(w.size(), QSize(828, 569));
            QCOMPARE(w.PraButtonStyle6->mapTo(&w, QPoint(w.PraButtonStyle6->width(), 0)).x(), 828 - 3);
        }
        if (page == u"TabSheet2") // the print button at the right end, whatever the label says
            QVERIFY(w.Button3->mapTo(&w, QPoint(w.Button3->width(), 0)).x() <= 828);
        QCOMPARE(visibleTabs(w.PageControl1), page.isEmpty() ? QStringList() : QStringList{page});
        QCOMPARE(shownPage(w.PageControl1), page);
        QCOMPARE(w.svMenu->width(), menuWidth);
        QCOMPARE(w.svSubMenu->width(), subMenuWidth);
        QCOMPARE(w.Label6->isVisible(), companyShown);
        for (TPraButtonStyle *entry : {w.PraButtonStyle4, w.PraButtonStyle1, w.PraButtonStyle3, w.PraButtonStyle9,
                                       w.PraButtonStyle10, w.PraButtonStyle8})
            QCOMPARE(entry->showCaption(), captions);
        // The pages take the room the menus leave.
        QCOMPARE(w.pnTelas->x(), menuWidth + subMenuWidth);
    }

    void cadastrosMovesThePointerOnlyWhenOpening()
    {
        startWindow();
        TfrmPrincipal &w = *window;
        QTest::mouseClick(w.PraButtonStyle7, Qt::LeftButton);
        QTest::mouseClick(w.PraButtonStyle9, Qt::LeftButton);
        // Just below the "Pessoas" entry of the sub-menu.
        QCOMPARE(w.svSubMenu->mapFromGlobal(QCursor::pos()), QPoint(150, 56));

        const QPoint elsewhere = w.mapToGlobal(QPoint(600, 300));
        QCursor::setPos(elsewhere);
        QTest::mouseClick(w.PraButtonStyle9, Qt::LeftButton);
        QCOMPARE(QCursor::pos(), elsewhere);
    }

    void maximiseTogglesAndFecharCloses()
    {
        startWindow();
        TfrmPrincipal &w = *window;
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w.size(), QSize(828, 569));
        QTest::mouseClick(w.PraButtonStyle6, Qt::LeftButton);
        QVERIFY(w.isMaximized());
        QTest::mouseClick(w.PraButtonStyle6, Qt::LeftButton);
        QVERIFY(!w.isMaximized());

        QTest::mouseClick(w.PraButtonStyle8, Qt::LeftButton);
        QVERIFY(!w.isVisible());
    }

    // --- status bar ---

    void statusBar_data()
    {
        QTest::addColumn<bool>("session");
        QTest::addColumn<QStringList>("panels");
        QTest::addColumn<QString>("company");
        const QString maker = QStringLiteral("www.tarvin.example");
        QTest::newRow("signed in") << true
                                   << QStringList{maker, u"Versão: 1.0.0.2"_s, u"Usuário: ana@example.com"_s,
                                                  u"Licenciado: Padaria Central"_s, u"Retorno : 200"_s, QString()}
                                   << u"Padaria Central"_s;
        QTest::newRow("no token keeps the design texts")
            << false
            << QStringList{maker, u"Versão:"_s, u"Usuário:"_s, u"Licenciado:"_s, u"RJson:"_s, u"Token"_s}
            << u"Empresa Teste"_s;
    }

    void statusBar()
    {
        QFETCH(bool, session);
        QFETCH(QStringList, panels);
        QFETCH(QString, company);
        if (!session)
            DmRodidad->access_token.clear();
        startWindow();
        QStringList texts;
        for (int i = 0; i < window->barStatus->panelCount(); ++i)
            texts << window->barStatus->panelText(i);
        QCOMPARE(texts, panels);
        QCOMPARE(window->Label6->text(), company);
        const QList<int> widths{125, 100, 150, 200, 80, 50};
        for (int i = 0; i < widths.size(); ++i)
            QCOMPARE(window->barStatus->panelWidth(i), widths.at(i));
    }

    void countdown_data()
    {
        QTest::addColumn<QString>("expiresIn");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<bool>("running");
        QTest::newRow("250 ms after the token") << u"3600"_s << qint64(250) << u"Expira em:3599"_s << true;
        QTest::newRow("half a second left truncates to 0") << u"3600"_s << qint64(3'599'500) << u"Expira em:0"_s << true;
        QTest::newRow("exactly the lifetime") << u"3600"_s << qint64(3'600'000) << u"Expirado"_s << true;
        QTest::newRow("long after") << u"3600"_s << qint64(90'000'000) << u"Expirado"_s << true;
        QTest::newRow("empty lifetime stops the timer silently") << QString() << qint64(250) << QString() << false;
        QTest::newRow("fractional lifetime stops the timer") << u"3600.5"_s << qint64(250) << QString() << false;
    }

    void countdown()
    {
        QFETCH(QString, expiresIn);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, panel);
        QFETCH(bool, running);
        qint64 now = 1'000'000;
        Stopwatch::setClock([&now] { return now; });
        DmRodidad->StopWatch = Stopwatch::StartNew();
        DmRodidad->expires_in = expiresIn;
        startWindow();
        QVERIFY(window->TimerAcesso->isActive());
        QCOMPARE(window->TimerAcesso->interval(), 1000);

        now += elapsedMs;
        window->TimerAcessoTimer();
        QCOMPARE(window->barStatus->panelText(5), panel);
        QCOMPARE(window->TimerAcesso->isActive(), running);
        QVERIFY(DialogTestHook::shown().isEmpty());
        if (!running) {
            // Stopped for good: a lifetime that becomes valid later changes nothing.
            DmRodidad->expires_in = QStringLiteral("3600");
            QTest::qWait(1100);
            QCOMPARE(window->barStatus->panelText(5), panel);
        }
    }

    // --- load timing text ---

    void elapsedText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("two-digit ms padded") << qint64(2045) << u"02.045"_s;
        QTest::newRow("half a second") << qint64(500) << u"00.500"_s;
        QTest::newRow("single-digit ms padded") << qint64(1007) << u"01.007"_s;
        QTest::newRow("8 ms is not 0.8 s") << qint64(8) << u"00.008"_s;
        QTest::newRow("whole seconds") << qint64(3000) << u"03.000"_s;
        QTest::newRow("minutes dropped") << qint64(75'250) << u"15.250"_s;
        QTest::newRow("minutes dropped, 65.4 s") << qint64(65'400) << u"05.400"_s;
        QTest::newRow("clock set back reads zero") << qint64(-20) << u"00.000"_s;
    }

    void elapsedText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(::elapsedText(ms), text);
        const QDateTime start = QDateTime::currentDateTime();
        QCOMPARE(::elapsedText(start, start.addMSecs(ms)), text);
    }

    // --- persons page ---

    void load_data()
    {
        QTest::addColumn<QList<Person>>("rows");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("three persons, ordered by name")
            << kPersons << QStringList{u"Ana Lima"_s, u"Carlos Dias"_s, u"Maria Souza"_s};
        QTest::newRow("empty table") << QList<Person>() << QStringList();
    }

    void load()
    {
        QFETCH(QList<Person>, rows);
        QFETCH(QStringList, names);
        persons = rows;
        startWindow();
        TfrmPrincipal &w = *window;
        QCOMPARE(w.Label1->text(), u"Tempo de abertura:"_s);
        loadPersons();

        const RecordedRequest request = server->last();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/rest/v1/pessoa?select=id,pes_nome,pes_cpf,pes_data_cadastro"));
        static const QRegularExpression timing(QStringLiteral("^Tempo de abertura: \\d\\d\\.\\d{1,3} segundos    (\\d+) Registros$"));
        const auto match = timing.match(w.Label1->text());
        QVERIFY2(match.hasMatch(), qPrintable(w.Label1->text()));
        QCOMPARE(match.captured(1).toInt(), names.size());

        QStringList shown;
        for (int row = 0; row < w.DataSource1->rowCount(); ++row)
            shown << w.DataSource1->index(row, 1).data().toString();
        QCOMPARE(shown, names);
        QVERIFY(!w.btGravar->isEnabled());
        if (names.isEmpty())
            return; // no row, no fields: the grid has no columns
        // id, pes_nome and pes_cpf in the proportion 55 : 461 : 238 of the grid's width.
        auto *grid = w.JvDBGrid1;
        QVERIFY(grid->isColumnHidden(3));
        QCOMPARE(grid->columnWidth(0) + grid->columnWidth(1) + grid->columnWidth(2), grid->viewport()->width());
        QVERIFY(qAbs(grid->columnWidth(1) * 55 - grid->columnWidth(0) * 461) <= 461);
    }

    void save_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QByteArray>("patchBody"); // empty: nothing was sent
        QTest::newRow("changed name accepted") << u"Ana Lima Castro"_s << 204 << u"Gravou"_s
                                               << QByteArray(R"({"pes_nome":"Ana Lima Castro"})");
        QTest::newRow("value typed back") << u"Ana Lima"_s << 204 << u"não Gravou"_s << QByteArray();
        QTest::newRow("refused by the back end, posted all the same")
            << u"Ana Lima Castro"_s << 403 << u"não Gravou"_s << QByteArray(R"({"pes_nome":"Ana Lima Castro"})");
    }

    void save()
    {
        QFETCH(QString, typed);
        QFETCH(int, answer);
        QFETCH(QString, memo);
        QFETCH(QByteArray, patchBody);
        patchStatus = answer;
        startWindow();
        TfrmPrincipal &w = *window;
        QCOMPARE(w.Memo1->toPlainText(), u"Retorno"_s);
        loadPersons();
        selectPerson(u"Ana Lima"_s);
        QVERIFY(!w.cxDBSpinEdit1->isEnabled());
        QCOMPARE(w.cxDBSpinEdit1->value(), 2.0);

        retype(w.cxDBTextEdit1, u"x"_s); // the first change starts the edit
        QCOMPARE(w.FDMemTable1->state(), MemTable::State::Edit);
        QVERIFY(w.btGravar->isEnabled());
        retype(w.cxDBTextEdit1, typed);
        int mark = server->requestCount();
        QTest::mouseClick(w.btGravar, Qt::LeftButton);

        QCOMPARE(w.Memo1->toPlainText(), u"Retorno\n"_s + memo);
        QCOMPARE(w.FDMemTable1->state(), MemTable::State::Browse);
        QCOMPARE(w.FDMemTable1->FieldByName(u"pes_nome"_s).AsString(), typed);
        QList<RecordedRequest> patches;
        for (const RecordedRequest &r : requestsAfter(mark))
            if (r.method == "PATCH")
                patches << r;
        QCOMPARE(patches.size(), patchBody.isEmpty() ? 0 : 1);
        if (!patchBody.isEmpty()) {
            QCOMPARE(patches.first().target, QByteArray("/rest/v1/pessoa?id=eq.2"));
            QCOMPARE(QJsonDocument::fromJson(patches.first().body), QJsonDocument::fromJson(patchBody));
        }
        // A second click with nothing pending does nothing.
        mark = server->requestCount();
        QTest::mouseClick(w.btGravar, Qt::LeftButton);
        QCOMPARE(requestsAfter(mark).size(), 0);
        QCOMPARE(w.Memo1->toPlainText(), u"Retorno\n"_s + memo);
    }

    void editThenMovingToAnotherRecordKeepsTheChangeLocal()
    {
        startWindow();
        TfrmPrincipal &w = *window;
        loadPersons();
        selectPerson(u"Carlos Dias"_s);
        retype(w.cxDBTextEdit2, u"999.999.999-99"_s);
        QCOMPARE(w.FDMemTable1->state(), MemTable::State::Edit);
        const int mark = server->requestCount();
        selectPerson(u"Maria Souza"_s);

        QCOMPARE(w.FDMemTable1->state(), MemTable::State::Browse);
        QCOMPARE(requestsAfter(mark).size(), 0);
        QCOMPARE(w.DataSource1->index(1, 2).data().toString(), u"999.999.999-99"_s);
        QVERIFY(w.btGravar->isEnabled());
        QTest::mouseClick(w.btGravar, Qt::LeftButton);
        QCOMPARE(requestsAfter(mark).size(), 0);
        QCOMPARE(w.Memo1->toPlainText(), u"Retorno"_s);
    }

    void hiddenLogSwitchCycles()
    {
        startWindow();
        TfrmPrincipal &w = *window;
        w.PraButtonStyle12->click(); // the persons page
        const QRect designPlace = w.Memo1->geometry();
        QCOMPARE(designPlace, QRect(503, 6, 262, 90));
        const auto press = [&] { QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier); };
        press();
        QVERIFY(!w.Memo1->isVisible());
        press();
        QVERIFY(w.Memo1->isVisible());
        QCOMPARE(w.Memo1->geometry(), w.Panel2->rect());
        press();
        QVERIFY(!w.Memo1->isVisible());
        press();
        QVERIFY(w.Memo1->isVisible());
        QCOMPARE(w.Memo1->geometry(), w.Panel2->rect());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
