/*
 * Exercises the main window TfrmPrincipal against a fake back end: the ClientFixture's TestServer
 * records every request, and the handler that init installs answers it. That handler answers a
 * PATCH with the status held in patchStatus, and a read with the rows of `persons` as JSON,
 * filtered by any `id=eq.` or `id=gt.` in the target. Each test function, and each row of its data
 * table, gets a fresh fixture and fresh session fields through init. It then builds the window
 * with startWindow and drives it with simulated mouse and key events. Finally it inspects widgets,
 * the Memo1 log, the recorded requests and the dialogs the hook recorded. Editing tests must call
 * loadPersons before selecting or typing, and cleanup destroys the window before the fixture and
 * drops any clock that a test injected.
 */
#include "Principal.h"
#include "application.h"
#include "cpf.h"
#include "dialogtesthook.h"
#include "elapsedtext.h"
#include "memtable.h"
#include "memtablemodel.h"
#include "settings.h"
#include "clientfixture.h"
#include "unDmRodidad.h"
#include "unMsg.h"

#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The persons the fake back end holds, in the order it sends them (not by name).
struct Person {
    // The key the fake back end sorts and pages by; the ids in kPersons are unique.
    int id;
    QString nome;
    QString cpf;
};

// Builds one row as the back end would write it. `.arg(p.id)` replaces every `%1` first, and the
// two-string `arg` then fills `%2` and `%3` in a single pass, so `%` sequences inside the name are
// not substituted again. The name and CPF are inserted without JSON escaping, so a data row can
// write an escape such as `\t` that the client decodes.
QByteArray rowJson(const Person &p)
{
    return QStringLiteral(R"({"id":%1,"pes_nome":"%2","pes_cpf":"%3","pes_data_cadastro":"2024-03-0%1"})")
        .arg(p.id)
        .arg(p.nome, p.cpf)
        .toUtf8();
}

// Kept in id order. The grid shows them sorted by name, so grid rows 0, 1 and 2 hold ids 2, 3 and
// 1; selectPerson and the row-click cases rely on this.
const QList<Person> kPersons = {
    {1, QStringLiteral("Maria Souza"), QStringLiteral("111.222.333-96")},
    {2, QStringLiteral("Ana Lima"), QStringLiteral("222.333.444-05")},
    {3, QStringLiteral("Carlos Dias"), QStringLiteral("333.444.555-08")},
};

} // namespace
// Lets `QList<Person>` be a QTest data column (load_data); the macro must sit at global scope,
// outside the anonymous namespace.
Q_DECLARE_METATYPE(Person)
namespace {

// Object names of the tabs whose tab buttons are visible, in tab order; the result is empty when
// every tab is hidden.
QStringList visibleTabs(QTabWidget *pages)
{
    QStringList names;
    for (int i = 0; i < pages->count(); ++i)
        if (pages->isTabVisible(i))
            names << pages->widget(i)->objectName();
    return names;
}

// Each selected cell yields its own index, so the rows are de-duplicated and kept in first-seen
// order. A whole selected row of three cells gives one entry.
QList<int> selectedRows(QAbstractItemView *grid)
{
    QList<int> rows;
    for (const QModelIndex &index : grid->selectionModel()->selectedIndexes())
        if (!rows.contains(index.row()))
            rows << index.row();
    return rows;
}

// The first page widget that is actually visible. This needs the window shown; it returns an empty
// string when no page is shown, which the navigation rows write as an empty `page`.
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
    // Points into `fixture`, so it is valid only between init and cleanup.
    TestServer *server = nullptr;
    // Reset in cleanup before the fixture, so the window is gone before the server it talks to.
    std::unique_ptr<TfrmPrincipal> window;
    QList<Person> persons;                 // what the fake back end sends
    // Atomic because the handler reads it while test code sets it; init restores 204 for every
    // data row.
    std::atomic<int> patchStatus = 204;    // its answer to a write
    // Serialises calls of the server handler that init installs.
    QMutex mutex;

    // Waits until the window is exposed, so geometry, visibility and mouse clicks are meaningful.
    // When the wait fails, QVERIFY returns only from this helper, after marking the test failed.
    void startWindow()
    {
        window = std::make_unique<TfrmPrincipal>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Opens the persons page through the menus and loads the persons.
    void loadPersons()
    {
        // Menu toggle first: the Cadastros entry and then the Pessoas sub-menu entry only take a
        // click once their menu is open. The navigation rows show that Pessoas also closes both
        // menus.
        QTest::mouseClick(window->PraButtonStyle7, Qt::LeftButton);
        QTest::mouseClick(window->PraButtonStyle9, Qt::LeftButton);
        QTest::mouseClick(window->PraButtonStyle12, Qt::LeftButton);
        // Buscar starts the load. The count comparison assumes the load has finished by the time
        // the click returns.
        QTest::mouseClick(window->btnBuscar, Qt::LeftButton);
        QCOMPARE(window->FDMemTable1->RecordCount(), persons.size());
    }

    // Puts the cursor on the record with this name through the grid, as a user would.
    void selectPerson(const QString &name)
    {
        // Column 1 holds pes_nome, as load() also reads it.
        auto *grid = window->JvDBGrid1;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            const QModelIndex index = grid->model()->index(row, 1);
            if (index.data().toString() == name) {
                // Scrolls first so that `visualRect` lies inside the viewport; a row scrolled out
                // of view would give a click outside it.
                grid->scrollTo(index);
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
                // The name editor follows the record cursor, so seeing the name there proves the
                // click moved the cursor and not only the selection.
                QCOMPARE(window->cxDBTextEdit1->text(), name);
                return;
            }
        }
        QFAIL("person not in the grid");
    }

    // Replaces what a user would see in an editor by typing. Characters beyond Latin-1 (which
    // keyClicks does not take) arrive as a key event with only their text, as an input method sends them.
    static void retype(QLineEdit *editor, const QString &text)
    {
        // `selectAll` makes the first typed character replace the whole old value, so the editor
        // ends up holding exactly `text`. A space, for example, leaves a single space.
        editor->setFocus();
        editor->selectAll();
        for (const QChar c : text) {
            // Code points below 0x100 fit `toLatin1`. Others, such as U+3000 or U+200B in
            // storedValuesBreakingTheRules, go as a key event with only text.
            if (c.unicode() < 0x100)
                QTest::keyClick(editor, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }

    // The requests the server received after the first `mark` ones.
    QList<RecordedRequest> requestsAfter(int mark) const
    {
        // `mark` is a count taken from requestCount before the action, so `mid(mark)` keeps just
        // the requests that the action caused.
        return server->requests().mid(mark);
    }

private slots:
    // Runs before every test function and every data row, so edits to `persons`, `patchStatus` or
    // the handler never leak between rows.
    void init()
    {
        fixture = std::make_unique<ClientFixture>();
        server = &fixture->server;
        persons = kPersons;
        patchStatus = 204;
        server->clear();
        // The default back end. Tests that need failures replace it with setHandler after this
        // point.
        server->setHandler([this](const RecordedRequest &request) {
            QMutexLocker lock(&mutex);
            if (request.method == "PATCH")
            {
                // The write's status comes from the current data row. Only a 2xx answer carries a
                // Content-Range of "0-0/1", which reads as one row affected.
                CannedResponse patched{patchStatus.load(), {}};
                if (patchStatus >= 200 && patchStatus < 300)
                    patched.headers = {{"Content-Range", "0-0/1"}};
                return patched;
            }
            // A read of all rows, or of the one row an id filter names.
            const QRegularExpression byId(QStringLiteral("id=eq\\.(\\d+)"));
            // With `id=eq.2`, for example, only the row of id 2 is written into the array.
            const auto match = byId.match(QString::fromUtf8(request.target));
            // The load pages by key: the rows above the last id, in id order.
            const auto after = QRegularExpression(QStringLiteral("id=gt\\.(\\d+)")).match(QString::fromUtf8(request.target));
            QList<Person> byKey = persons;
            // The fake sends rows in id order whatever order `persons` holds, as key paging
            // expects.
            std::sort(byKey.begin(), byKey.end(), [](const Person &a, const Person &b) { return a.id < b.id; });
            QByteArray body = "[";
            for (const Person &p : byKey) {
                if (match.hasMatch() && match.captured(1).toInt() != p.id)
                    continue;
                if (after.hasMatch() && p.id <= after.captured(1).toInt())
                    continue;
                // A body holding only `[` has size 1, so a comma goes in only before the second
                // and later rows.
                if (body.size() > 1)
                    body += ',';
                body += rowJson(p);
            }
            return CannedResponse{200, body + ']'};
        });
        // A non-empty token makes the window show the signed-in status texts; statusBar clears it
        // for its "no token" row.
        DmRodidad->access_token = QStringLiteral("token");
        DmRodidad->user_email = QStringLiteral("ana@example.com");
        DmRodidad->tenant_nome = QStringLiteral("Padaria Central");
        DmRodidad->expires_in = QStringLiteral("3600");
        // The last response's status 200 is what the status bar shows as "Retorno : 200".
        DmRodidad->LResponse = std::make_shared<HttpResponse>(200, QByteArray("[]"), QByteArray("application/json"));
    }

    void cleanup()
    {
        // Window first, since it may still hold requests against the fixture's server. Then the
        // fixture, and then the clock override that countdown installs, whose lambda captures a
        // local by reference.
        window.reset();
        fixture.reset();
        Stopwatch::setClock({});
    }

    // --- frame and navigation ---

    void navigation_data()
    {
        // Each name is one step that the loop in navigation() maps to a click or pointer move.
        QTest::addColumn<QStringList>("actions");
        // Every other tab is expected to be hidden, and an empty value means that no tab is
        // visible and no page is shown.
        QTest::addColumn<QString>("page");    // the one visible tab and shown page; empty: none
        QTest::addColumn<int>("menuWidth");
        QTest::addColumn<int>("subMenuWidth");
        QTest::addColumn<bool>("companyShown");
        QTest::addColumn<bool>("captions");

        using L = QStringList;
        // At start the menu is 45 pixels wide (compact) with the company label and captions shown;
        // opening it gives 200 pixels, and the sub-menu is 0 when closed, 200 when open.
        QTest::newRow("at start no page, menu compact") << L{} << QString() << 45 << 0 << true << true;
        QTest::newRow("toggle opens the menu") << L{u"toggle"_s} << QString() << 200 << 0 << true << true;
        // Closing the menu with toggle also hides the company label and the entry captions, unlike
        // the start state.
        QTest::newRow("toggle twice closes it") << L{u"toggle"_s, u"toggle"_s} << QString() << 45 << 0 << false << false;
        // Hovering widens the menu; moving the pointer away to the far corner of the pages does
        // not shrink it again.
        QTest::newRow("pointer over an inactive entry opens the menu, which stays open")
            << L{u"hoverInactive"_s, u"leave"_s} << QString() << 200 << 0 << true << true;
        QTest::newRow("Cadastros opens the sub-menu") << L{u"toggle"_s, u"cadastros"_s} << QString() << 200 << 200 << true << true;
        QTest::newRow("Cadastros twice closes it")
            << L{u"toggle"_s, u"cadastros"_s, u"cadastros"_s} << QString() << 200 << 0 << true << true;
        QTest::newRow("closing the menu closes the sub-menu")
            << L{u"toggle"_s, u"cadastros"_s, u"toggle"_s} << QString() << 45 << 0 << false << false;
        QTest::newRow("Pessoas shows the persons page and closes both menus")
            << L{u"toggle"_s, u"cadastros"_s, u"pessoas"_s} << u"TabSheet1"_s << 45 << 0 << false << false;
        // The speed entry is reachable only with the menu open, hence the second toggle after
        // Pessoas closed it.
        QTest::newRow("speed test replaces the persons page")
            << L{u"toggle"_s, u"cadastros"_s, u"pessoas"_s, u"toggle"_s, u"speed"_s} << u"TabSheet2"_s << 45 << 0
            << false << false;
        QTest::newRow("both menus open over the loaded persons page")
            << L{u"toggle"_s, u"cadastros"_s, u"pessoas"_s, u"loadPersons"_s, u"toggle"_s, u"cadastros"_s}
            << u"TabSheet1"_s << 200 << 200 << true << true;
        QTest::newRow("both menus open over the speed test after a load")
            << L{u"toggle"_s, u"speed"_s, u"loadCities"_s, u"toggle"_s, u"cadastros"_s} << u"TabSheet2"_s << 200
            << 200 << true << true;
        // The long name must not push the header buttons past the window edge; navigation checks
        // this after every step.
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

        // Every row starts from a fresh window, so the step list alone decides the final state.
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
                // Replaces the company name with 100 'W' characters, and FormShow re-reads the
                // session fields into the header.
                DmRodidad->tenant_nome = QString(100, u'W');
                w.FormShow();
            }
            // Whatever the step, the window keeps its size and its header keeps its buttons.
            QTest::qWait(1); // layouts settle through posted events
            QCOMPARE(w.size(), QSize(828, 569));
            // The right edge of PraButtonStyle6, in window coordinates, stays 3 pixels inside the
            // 828-pixel width, that is at x = 825.
            QCOMPARE(w.PraButtonStyle6->mapTo(&w, QPoint(w.PraButtonStyle6->width(), 0)).x(), 828 - 3);
        }
        // On the speed page, the right edge of Button3 must stay within 828 pixels.
        if (page == u"TabSheet2") // the print button at the right end, whatever the label says
            QVERIFY(w.Button3->mapTo(&w, QPoint(w.Button3->width(), 0)).x() <= 828);
        QCOMPARE(visibleTabs(w.PageControl1), page.isEmpty() ? QStringList() : QStringList{page});
        QCOMPARE(shownPage(w.PageControl1), page);
        QCOMPARE(w.svMenu->width(), menuWidth);
        QCOMPARE(w.svSubMenu->width(), subMenuWidth);
        QCOMPARE(w.Label6->isVisible(), companyShown);
        // All six menu entries share the caption state of the row.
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

        // The pointer is moved elsewhere first, so a pointer jump on closing would show as a
        // changed position.
        const QPoint elsewhere = w.mapToGlobal(QPoint(600, 300));
        QCursor::setPos(elsewhere);
        QTest::mouseClick(w.PraButtonStyle9, Qt::LeftButton);
        QCOMPARE(QCursor::pos(), elsewhere);
    }

    void maximiseTogglesAndFecharCloses()
    {
        startWindow();
        TfrmPrincipal &w = *window;
        // The window has no system frame, so PraButtonStyle6 and PraButtonStyle8 in the header
        // stand in for the frame's maximise and close buttons.
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w.size(), QSize(828, 569));
        // The same button maximises and restores, alternating with each click.
        QTest::mouseClick(w.PraButtonStyle6, Qt::LeftButton);
        QVERIFY(w.isMaximized());
        QTest::mouseClick(w.PraButtonStyle6, Qt::LeftButton);
        QVERIFY(!w.isMaximized());

        QTest::mouseClick(w.PraButtonStyle8, Qt::LeftButton);
        // After the close button the window is hidden; the unique_ptr still owns it until cleanup.
        QVERIFY(!w.isVisible());
    }

    // --- status bar ---

    void statusBar_data()
    {
        QTest::addColumn<bool>("session");
        QTest::addColumn<QStringList>("panels");
        QTest::addColumn<QString>("company");
        const QString maker = QStringLiteral("www.tarvin.example");
        // Seven panels. With a session, the fourth shows the email and the fifth the last status
        // code; the last two stay empty.
        QTest::newRow("signed in") << true
                                   << QStringList{maker, u"Versão: 1.0.0.2"_s, u"Usuário: ana@example.com"_s,
                                                  u"Licenciado: Padaria Central"_s, u"Retorno : 200"_s, QString(), QString()}
                                   << u"Padaria Central"_s;
        // Without a token the window leaves the panel texts and the company label as the form
        // designs them.
        QTest::newRow("no token keeps the design texts")
            << false
            << QStringList{maker, u"Versão:"_s, u"Usuário:"_s, u"Licenciado:"_s, u"RJson:"_s, u"Token"_s, QString()}
            << u"Empresa Teste"_s;
    }

    void statusBar()
    {
        QFETCH(bool, session);
        QFETCH(QStringList, panels);
        QFETCH(QString, company);
        // Must happen before startWindow, which reads the token while it builds the status bar.
        if (!session)
            DmRodidad->access_token.clear();
        startWindow();
        QStringList texts;
        for (int i = 0; i < window->barStatus->panelCount(); ++i)
            texts << window->barStatus->panelText(i);
        QCOMPARE(texts, panels);
        QCOMPARE(window->Label6->text(), company);
        // Only the first six widths are fixed; the seventh panel's width is not checked.
        const QList<int> widths{125, 100, 150, 200, 80, 85};
        for (int i = 0; i < widths.size(); ++i)
            QCOMPARE(window->barStatus->panelWidth(i), widths.at(i));
    }

    void countdown_data()
    {
        QTest::addColumn<QString>("expiresIn");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<bool>("running");
        // 250 ms after a 3600 s token leaves 3599.75 s, shown truncated to 3599.
        QTest::newRow("250 ms after the token") << u"3600"_s << qint64(250) << u"Expira em:3599"_s << true;
        // 3,599,500 ms leaves 0.5 s, which truncates to 0 and still counts as running.
        QTest::newRow("half a second left truncates to 0") << u"3600"_s << qint64(3'599'500) << u"Expira em:0"_s << true;
        // From the full lifetime of 3,600,000 ms onward the panel reads "Expirado", and the timer
        // keeps running.
        QTest::newRow("exactly the lifetime") << u"3600"_s << qint64(3'600'000) << u"Expirado"_s << true;
        QTest::newRow("long after") << u"3600"_s << qint64(90'000'000) << u"Expirado"_s << true;
        // A lifetime that is empty or not a whole number stops the timer, leaves the panel empty
        // and shows no dialog.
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
        // An injected clock. `now` is captured by reference, so the override must be dropped
        // (cleanup does so) before this frame ends.
        Stopwatch::setClock([&now] { return now; });
        // The stopwatch starts at now = 1,000,000, so adding `elapsedMs` to `now` is exactly the
        // elapsed time it reports.
        DmRodidad->StopWatch = Stopwatch::StartNew();
        DmRodidad->expires_in = expiresIn;
        startWindow();
        QVERIFY(window->TimerAcesso->isActive());
        QCOMPARE(window->TimerAcesso->interval(), 1000);

        now += elapsedMs;
        // Calls the tick handler directly, so the outcome depends only on the injected clock and
        // not on real timer firing.
        window->TimerAcessoTimer();
        QCOMPARE(window->barStatus->panelText(5), panel);
        QCOMPARE(window->TimerAcesso->isActive(), running);
        QVERIFY(DialogTestHook::shown().isEmpty());
        if (!running) {
            // Stopped for good: a lifetime that becomes valid later changes nothing.
            DmRodidad->expires_in = QStringLiteral("3600");
            // 1100 ms is longer than the 1000 ms interval, so a timer still running would have
            // ticked once and rewritten the panel.
            QTest::qWait(1100);
            QCOMPARE(window->barStatus->panelText(5), panel);
        }
    }

    // --- load timing text ---

    void elapsedText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // The text is seconds within the minute, two digits, a dot and three digits of
        // milliseconds: 2045 ms gives "02.045".
        QTest::newRow("two-digit ms padded") << qint64(2045) << u"02.045"_s;
        QTest::newRow("half a second") << qint64(500) << u"00.500"_s;
        QTest::newRow("single-digit ms padded") << qint64(1007) << u"01.007"_s;
        QTest::newRow("8 ms is not 0.8 s") << qint64(8) << u"00.008"_s;
        QTest::newRow("whole seconds") << qint64(3000) << u"03.000"_s;
        // 75,250 ms is 1 minute and 15.250 s; the minute is dropped, giving "15.250".
        QTest::newRow("minutes dropped") << qint64(75'250) << u"15.250"_s;
        QTest::newRow("minutes dropped, 65.4 s") << qint64(65'400) << u"05.400"_s;
        // A negative span, as when the wall clock is set back, is clamped to "00.000".
        QTest::newRow("clock set back reads zero") << qint64(-20) << u"00.000"_s;
    }

    void elapsedText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(::elapsedText(ms), text);
        const QDateTime start = QDateTime::currentDateTime();
        // The overload taking two date-times must give the same text as the millisecond one for
        // the same span.
        QCOMPARE(::elapsedText(start, start.addMSecs(ms)), text);
    }

    // --- persons page ---

    void load_data()
    {
        QTest::addColumn<QList<Person>>("rows");
        QTest::addColumn<QStringList>("names");
        // The back end sends them by id, and the grid lists them by name.
        QTest::newRow("three persons, ordered by name")
            << kPersons << QStringList{u"Ana Lima"_s, u"Carlos Dias"_s, u"Maria Souza"_s};
        QTest::newRow("empty table") << QList<Person>() << QStringList();
    }

    void load()
    {
        QFETCH(QList<Person>, rows);
        QFETCH(QStringList, names);
        // Set before the window exists, so even its first load sees these rows.
        persons = rows;
        startWindow();
        TfrmPrincipal &w = *window;
        QCOMPARE(w.Label1->text(), u"Tempo de abertura:"_s);
        loadPersons();

        // The first page of the load, among the requests that travel beside it (the paging
        // itself: tst_persons).
        const QList<RecordedRequest> sent = server->requests();
        QVERIFY(std::any_of(sent.cbegin(), sent.cend(), [](const RecordedRequest &r) {
            return r.method == "GET"
                && r.target == "/rest/v1/pessoa?order=id.asc&limit=1000&select=id,pes_nome,pes_cpf,pes_data_cadastro";
        }));
        // Matches, for example, "Tempo de abertura: 02.045 segundos    3 Registros"; the group
        // captures the record count.
        static const QRegularExpression timing(QStringLiteral("^Tempo de abertura: \\d\\d\\.\\d{1,3} segundos    (\\d+) Registros$"));
        const auto match = timing.match(w.Label1->text());
        QVERIFY2(match.hasMatch(), qPrintable(w.Label1->text()));
        QCOMPARE(match.captured(1).toInt(), names.size());

        QStringList shown;
        for (int row = 0; row < w.DataSource1->rowCount(); ++row)
            shown << w.DataSource1->index(row, 1).data().toString();
        QCOMPARE(shown, names);
        // Right after a load nothing is pending, so the save button stays disabled.
        QVERIFY(!w.btGravar->isEnabled());
        if (names.isEmpty())
            return; // no row, no fields: the grid has no columns
        // id, pes_nome and pes_cpf in the proportion 55 : 461 : 238 of the grid's width.
        auto *grid = w.JvDBGrid1;
        // Column 3 is pes_data_cadastro, which the grid hides.
        QVERIFY(grid->isColumnHidden(3));
        // The three visible columns fill the viewport with no gap and no overflow.
        QCOMPARE(grid->columnWidth(0) + grid->columnWidth(1) + grid->columnWidth(2), grid->viewport()->width());
        // Allows one pixel of rounding: |55·w1 − 461·w0| ≤ 461 means w0 is within one pixel of
        // 55·w1/461, so w1 = 461 allows w0 from 54 to 56.
        QVERIFY(qAbs(grid->columnWidth(1) * 55 - grid->columnWidth(0) * 461) <= 461);
    }

    void save_data()
    {
        // Selects which editor receives the typed text.
        QTest::addColumn<int>("editor"); // 1: pes_nome, 2: pes_cpf
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QByteArray>("patchBody"); // empty: nothing was sent
        QTest::addColumn<QString>("message");      // shown to the user; empty: none
        QTest::addColumn<QString>("shown");        // the record's value afterwards
        QTest::addColumn<bool>("editing");         // still in editing afterwards

        QTest::newRow("changed name accepted") << 1 << u"Ana Lima Castro"_s << 204 << u"Gravou"_s
                                               << QByteArray(R"({"pes_nome":"Ana Lima Castro"})") << QString()
                                               << u"Ana Lima Castro"_s << false;
        // Typing back the loaded value ends the edit with no write; the log reads "não Gravou".
        QTest::newRow("value typed back") << 1 << u"Ana Lima"_s << 204 << u"não Gravou"_s << QByteArray() << QString()
                                          << u"Ana Lima"_s << false;
        QTest::newRow("refused by the back end: stays in editing")
            << 1 << u"Ana Lima Castro"_s << 403 << u"não Gravou"_s << QByteArray(R"({"pes_nome":"Ana Lima Castro"})")
            << u"A alteração não foi gravada: você não tem permissão para alterar este registro.\r\r(Retorno 403)"_s
            << u"Ana Lima Castro"_s << true;
        // A single space counts as blank and is refused before any request. The record keeps the
        // space, and it stays in editing so the user can correct it.
        QTest::newRow("cleared name refused before sending")
            << 1 << u" "_s << 204 << u"não Gravou: o nome (pes_nome) é obrigatório"_s << QByteArray()
            << u"A alteração não foi gravada: o nome (pes_nome) é obrigatório."_s << u" "_s << true;
        // A CPF that fails the format is refused before any request, with the offending text
        // quoted in both the log and the dialog.
        QTest::newRow("wrong CPF refused before sending")
            << 2 << u"abc"_s << 204
            << u"não Gravou: o CPF \"abc\" não é válido (11 dígitos com os dígitos verificadores corretos, 000.000.000-00)"_s
            << QByteArray()
            << u"A alteração não foi gravada: o CPF \"abc\" não é válido (11 dígitos com os dígitos verificadores corretos, 000.000.000-00)."_s
            << u"abc"_s << true;
        // Only the second check digit differs from the valid 529.982.247-25, and that alone is
        // enough to refuse it.
        QTest::newRow("CPF check digits") << 2 << u"529.982.247-26"_s << 204
                                          << u"não Gravou: o CPF \"529.982.247-26\" não é válido (11 dígitos com os dígitos verificadores corretos, 000.000.000-00)"_s
                                          << QByteArray()
                                          << u"A alteração não foi gravada: o CPF \"529.982.247-26\" não é válido (11 dígitos com os dígitos verificadores corretos, 000.000.000-00)."_s
                                          << u"529.982.247-26"_s << true;
        // Eleven bare digits with valid check digits are accepted and written in the masked form
        // 000.000.000-00.
        QTest::newRow("CPF digits only: stored with the mask") << 2 << u"52998224725"_s << 204 << u"Gravou"_s
                                                                << QByteArray(R"({"pes_cpf":"529.982.247-25"})") << QString()
                                                                << u"529.982.247-25"_s << false;
    }

    void save()
    {
        QFETCH(int, editor);
        QFETCH(QString, typed);
        QFETCH(int, answer);
        QFETCH(QString, memo);
        QFETCH(QByteArray, patchBody);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(bool, editing);
        // Set before loading so the handler's answer to the coming PATCH is the row's status.
        patchStatus = answer;
        startWindow();
        TfrmPrincipal &w = *window;
        QCOMPARE(w.Memo1->toPlainText(), u"Retorno"_s);
        loadPersons();
        selectPerson(u"Ana Lima"_s);
        // The id editor is read-only and shows 2, the id of the selected person.
        QVERIFY(!w.cxDBSpinEdit1->isEnabled());
        QCOMPARE(w.cxDBSpinEdit1->value(), 2.0);

        QLineEdit *edit = editor == 1 ? w.cxDBTextEdit1 : w.cxDBTextEdit2;
        // Typing "x" first makes sure a change has really started the edit, even when `typed`
        // equals the loaded value. The "value typed back" row relies on this to return to the
        // original.
        retype(edit, u"x"_s); // the first change starts the edit
        QCOMPARE(w.FDMemTable1->state(), MemTable::State::Edit);
        QVERIFY(w.btGravar->isEnabled());
        retype(edit, typed);
        // Taken after typing, so only the requests the save click causes are counted.
        int mark = server->requestCount();
        QTest::mouseClick(w.btGravar, Qt::LeftButton);

        // Each save attempt appends one line to the log, which starts with "Retorno".
        QCOMPARE(w.Memo1->toPlainText(), u"Retorno\n"_s + memo);
        // A dialog is recorded as its kind and text joined by a colon.
        QCOMPARE(shownDialogs(), message.isEmpty() ? QStringList() : QStringList{u"ShowMsg:"_s + message});
        QCOMPARE(w.FDMemTable1->state(), editing ? MemTable::State::Edit : MemTable::State::Browse);
        const QString field = editor == 1 ? u"pes_nome"_s : u"pes_cpf"_s;
        QCOMPARE(w.FDMemTable1->FieldByName(field).AsString(), shown);
        QList<RecordedRequest> patches;
        for (const RecordedRequest &r : requestsAfter(mark))
            if (r.method == "PATCH")
                patches << r;
        QCOMPARE(patches.size(), patchBody.isEmpty() ? 0 : 1);
        if (!patchBody.isEmpty()) {
            // Conditional on the value loaded: nobody's change is overwritten unseen.
            QCOMPARE(patches.first().target, editor == 1 ? QByteArray("/rest/v1/pessoa?id=eq.2&pes_nome=eq.Ana%20Lima")
                                                         : QByteArray("/rest/v1/pessoa?id=eq.2&pes_cpf=eq.222.333.444-05"));
            // Compared as parsed JSON, so key order and whitespace in the body do not matter.
            QCOMPARE(QJsonDocument::fromJson(patches.first().body), QJsonDocument::fromJson(patchBody));
        }
        // A failed save leaves the edit pending, so a second click would retry it instead of
        // testing the idle case.
        if (editing)
            return;
        // A second click with nothing pending does nothing.
        mark = server->requestCount();
        QTest::mouseClick(w.btGravar, Qt::LeftButton);
        QCOMPARE(requestsAfter(mark).size(), 0);
        QCOMPARE(w.Memo1->toPlainText(), u"Retorno\n"_s + memo);
    }

    // A value stored before the rules held (under older ones, or by another client) is not the
    // user's input: a save that leaves it alone names it to be corrected, one that corrects it goes.
    void storedValuesBreakingTheRules_data()
    {
        // The text is embedded raw into the JSON by rowJson. The C++ "\\t" is a backslash followed
        // by t, which the client decodes into a tab.
        QTest::addColumn<QString>("storedName"); // as the JSON answer writes it
        QTest::addColumn<QString>("storedCpf");
        QTest::addColumn<int>("editor"); // 1: pes_nome, 2: pes_cpf
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message"); // empty: saved

        const QString valid = u"529.982.247-25"_s;
        // Changing only the name is blocked while the stored CPF is invalid, and the message names
        // the stored value.
        QTest::newRow("name changed, stored CPF too short")
            << u"Ana Lima"_s << u"222"_s << 1 << u"Ana Lima Castro"_s
            << u"O CPF gravado (222) é inválido; corrija-o antes de gravar."_s;
        QTest::newRow("name changed, stored CPF without its mask")
            << u"Ana Lima"_s << u"52998224725"_s << 1 << u"Ana Lima Castro"_s
            << u"O CPF gravado (52998224725) é inválido; corrija-o antes de gravar."_s;
        // Correcting the invalid stored field itself is allowed to go through.
        QTest::newRow("CPF corrected") << u"Ana Lima"_s << u"abc"_s << 2 << valid << QString();
        QTest::newRow("CPF changed, stored name a tab")
            << u"\\t"_s << valid << 2 << u"111.444.777-35"_s
            << u"O nome gravado está em branco; preencha-o antes de gravar."_s;
        // U+3000 is a space character, so the stored name counts as blank; typing a real name
        // replaces it and saves.
        QTest::newRow("name corrected") << u"\u3000"_s << valid << 1 << u"Ana"_s << QString();
        // The user's own blank input is refused as such first.
        QTest::newRow("name changed to a zero-width space, stored CPF wrong")
            << u"Ana Lima"_s << u"222"_s << 1 << u"\u200b"_s
            << u"A alteração não foi gravada: o nome (pes_nome) é obrigatório."_s;
    }
    void storedValuesBreakingTheRules()
    {
        QFETCH(QString, storedName);
        QFETCH(QString, storedCpf);
        QFETCH(int, editor);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        // A single row, so after the load the cursor already sits on it and no selection is
        // needed.
        persons = {{2, storedName, storedCpf}};
        startWindow();
        TfrmPrincipal &w = *window;
        loadPersons();
        retype(editor == 1 ? w.cxDBTextEdit1 : w.cxDBTextEdit2, typed);
        const int mark = server->requestCount();
        QTest::mouseClick(w.btGravar, Qt::LeftButton);

        int patches = 0;
        for (const RecordedRequest &r : requestsAfter(mark))
            patches += r.method == "PATCH";
        QCOMPARE(patches, message.isEmpty() ? 1 : 0);
        QCOMPARE(shownDialogs(), message.isEmpty() ? QStringList() : QStringList{u"ShowMsg:"_s + message});
        QCOMPARE(w.FDMemTable1->state(), message.isEmpty() ? MemTable::State::Browse : MemTable::State::Edit);
        // The last line of the log, which is the save's own entry.
        const QString logged = w.Memo1->toPlainText().section(u'\n', -1);
        // Shows the logged line when the check fails.
        QVERIFY2(message.isEmpty() ? logged == u"Gravou"_s : logged.startsWith(u"não Gravou: "_s), qPrintable(logged));
    }

    // Leaving a record with unsaved edits asks: Sim saves, Não discards, Cancelar stays.
    void leavingAnEditedRecordAsks_data()
    {
        // The four ways to leave: another grid row, Buscar, another page, or closing the window.
        QTest::addColumn<QString>("how"); // row, reload, page, close
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("left");
        // An empty value, for the reload rows with a left of true, is never checked because the
        // test returns early.
        QTest::addColumn<QString>("cpf"); // Carlos Dias's CPF in the table afterwards
        QTest::addColumn<bool>("patched");

        const QString typed = u"529.982.247-25"_s, loaded = u"333.444.555-08"_s;
        // Sim saves the typed CPF through one PATCH before moving on.
        QTest::newRow("another row, Sim") << u"row"_s << mrYes << true << typed << true;
        // Não discards, so the table shows the loaded CPF again.
        QTest::newRow("another row, Não") << u"row"_s << mrNo << true << loaded << false;
        // Cancelar keeps both the record and the typed value, and stays in editing.
        QTest::newRow("another row, Cancelar") << u"row"_s << mrCancel << false << typed << false;
        QTest::newRow("reload, Cancelar") << u"reload"_s << mrCancel << false << typed << false;
        QTest::newRow("reload, Não") << u"reload"_s << mrNo << true << loaded << false;
        QTest::newRow("another page, Sim") << u"page"_s << mrYes << true << typed << true;
        QTest::newRow("another page, Cancelar") << u"page"_s << mrCancel << false << typed << false;
        QTest::newRow("closing, Cancelar") << u"close"_s << mrCancel << false << typed << false;
        QTest::newRow("closing, Não") << u"close"_s << mrNo << true << loaded << false;
    }
    void leavingAnEditedRecordAsks()
    {
        QFETCH(QString, how);
        QFETCH(int, answer);
        QFETCH(bool, left);
        QFETCH(QString, cpf);
        QFETCH(bool, patched);
        startWindow();
        TfrmPrincipal &w = *window;
        loadPersons();
        // Carlos is in grid row 1, between Ana (row 0) and Maria (row 2).
        selectPerson(u"Carlos Dias"_s);
        // A valid CPF, so a Sim answer is not blocked by validation.
        retype(w.cxDBTextEdit2, u"529.982.247-25"_s);
        QCOMPARE(w.FDMemTable1->state(), MemTable::State::Edit);
        const int mark = server->requestCount();
        // The hook answers the next question dialog with this value instead of waiting for a user.
        DialogTestHook::setNextAnswer(answer);

        if (how == u"row") {
            auto *grid = w.JvDBGrid1;
            // Row 2 is Maria, as the name sort places her last.
            const QModelIndex maria = grid->model()->index(2, 1);
            QCOMPARE(maria.data().toString(), u"Maria Souza"_s);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(maria).center());
            QCOMPARE(w.cxDBTextEdit1->text(), left ? u"Maria Souza"_s : u"Carlos Dias"_s);
            QCOMPARE(grid->currentIndex().row(), left ? 2 : 1);
            // The grid marks the row the editors show, also once the click is over.
            QTRY_COMPARE(selectedRows(grid), QList<int>{left ? 2 : 1});
        } else if (how == u"reload") {
            QTest::mouseClick(w.btnBuscar, Qt::LeftButton);
        } else if (how == u"page") {
            // `click()` fires the button directly, with no need for it to be open and under the
            // pointer.
            w.PraButtonStyle10->click();
            QCOMPARE(w.PageControl1->currentWidget(), left ? w.TabSheet2 : w.TabSheet1);
        } else {
            // `close()` returns false when the question is cancelled, and the window stays.
            QCOMPARE(w.close(), left);
        }

        const QStringList dialogs = shownDialogs();
        // Exactly one question, whatever the way of leaving.
        QCOMPARE(dialogs.size(), 1);
        QVERIFY2(dialogs.first().startsWith(u"ShowMsgYesNoCancel:As alterações deste registro ainda não foram gravadas"_s),
                 qPrintable(dialogs.first()));
        QCOMPARE(w.FDMemTable1->state(), left ? MemTable::State::Browse : MemTable::State::Edit);
        int patches = 0;
        for (const RecordedRequest &r : requestsAfter(mark))
            patches += r.method == "PATCH";
        QCOMPARE(patches, patched ? 1 : 0);
        if (how == u"reload" && left)
            return; // the table holds what the back end sent
        QString now;
        for (int row = 0; row < w.DataSource1->rowCount(); ++row) {
            // The row is found by name, because a row move or reload may have changed the cursor;
            // column 2 is pes_cpf.
            if (w.DataSource1->index(row, 1).data().toString() == u"Carlos Dias"_s)
                now = w.DataSource1->index(row, 2).data().toString();
        }
        QCOMPARE(now, cpf);
    }

    void cpfForms_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written"); // empty: not a CPF
        // Check digits of 529.982.247-25: the first nine digits weighted 10 down to 2 sum to 295,
        // 295 mod 11 = 9, and 11 − 9 = 2. The first ten digits weighted 11 down to 2 sum to 347,
        // 347 mod 11 = 6, and 11 − 6 = 5.
        QTest::newRow("masked") << u"529.982.247-25"_s << u"529.982.247-25"_s;
        // Surrounding blanks are trimmed, and eleven digits gain the mask.
        QTest::newRow("digits only, blanks around") << u" 52998224725 "_s << u"529.982.247-25"_s;
        QTest::newRow("check digit 0") << u"111.444.777-35"_s << u"111.444.777-35"_s;
        QTest::newRow("first check digit wrong") << u"529.982.247-35"_s << QString();
        QTest::newRow("second check digit wrong") << u"529.982.247-26"_s << QString();
        // All-equal digits are refused.
        QTest::newRow("equal digits") << u"111.111.111-11"_s << QString();
        QTest::newRow("ten digits") << u"5299822472"_s << QString();
        QTest::newRow("twelve digits") << u"529982247250"_s << QString();
        QTest::newRow("letters") << u"abc"_s << QString();
        // Only the dot and dash separators of the mask are accepted.
        QTest::newRow("other separators") << u"529/982/247-25"_s << QString();
        // Only ASCII digits count; these Arabic-Indic digits are refused.
        QTest::newRow("Arabic-Indic digits") << u"\u0665\u0662\u0669\u0669\u0668\u0662\u0662\u0664\u0667\u0662\u0665"_s << QString();
    }
    void cpfForms()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        // `normalized` returns an empty optional for a refused input, which the test turns into an
        // empty string.
        QCOMPARE(cpf::normalized(typed).value_or(QString()), written);
    }

    // A failed load says so in the label: no stale count, no time that includes the message.
    void failedLoadSaysSo_data()
    {
        // Status 0 means no connection; any other value is the server's answer.
        QTest::addColumn<int>("status"); // 0: no connection
        QTest::addColumn<QString>("label");
        QTest::newRow("server error") << 500 << u"Falha na abertura: o servidor respondeu 500"_s;
        QTest::newRow("no connection") << 0 << u"Falha na abertura: sem conexão com o servidor"_s;
    }
    void failedLoadSaysSo()
    {
        QFETCH(int, status);
        QFETCH(QString, label);
        startWindow();
        TfrmPrincipal &w = *window;
        // A successful load first, so the label holds a time and count that the failure must
        // replace.
        loadPersons();
        if (status == 0)
            fixture->setBaseUrl(u"http://127.0.0.1:1"_s);
        else
            server->setHandler([status](const RecordedRequest &) { return CannedResponse{status, R"({"message":"x"})"}; });
        QTest::mouseClick(w.btnBuscar, Qt::LeftButton);
        // The label shows only the failure text, with no stale count and no timing.
        QCOMPARE(w.Label1->text(), label);
    }

    // A first load answered with an error leaves the table without fields, and there is no name
    // to edit. Typing in the name box raises nothing.
    void errorAnswerLeavesNothingToEdit()
    {
        // Set before the window exists, so its very first load already gets the error.
        server->setHandler([](const RecordedRequest &) {
            return CannedResponse{500, R"({"code":"XX000","details":null,"hint":null,"message":"boom"})"};
        });
        startWindow();
        TfrmPrincipal &w = *window;
        // Opens the persons page directly, without going through the menus.
        w.PraButtonStyle12->click();
        QTest::mouseClick(w.btnBuscar, Qt::LeftButton);
        QCOMPARE(w.FDMemTable1->RecordCount(), 0);
        QStringList errors;
        // Any error the application reports while typing is collected instead of shown.
        Application::setErrorReporter([&errors](const QString &m) { errors << m; });
        // Restores the default reporter when the function ends, also when a check fails.
        const auto restore = qScopeGuard([] { Application::setErrorReporter({}); });
        for (QLineEdit *editor : {w.cxDBTextEdit1, w.cxDBTextEdit2})
            QTest::keyClicks(editor, u"Ana"_s);
        QCOMPARE(errors, QStringList());
        QVERIFY(w.FDMemTable1->state() != MemTable::State::Edit);
        // A good load brings them back.
        server->setHandler([](const RecordedRequest &r) {
            // Paging by key: after the one row, the next page request gets an empty array, which
            // ends the load.
            if (r.target.contains("id=gt.")) // the load pages by key: after the rows, an empty page
                return CannedResponse{200, "[]"};
            // A null pes_cpf is accepted, and the row still yields three columns.
            return CannedResponse{200, R"([{"id":1,"pes_nome":"Ana","pes_cpf":null}])"};
        });
        QTest::mouseClick(w.btnBuscar, Qt::LeftButton);
        QVERIFY(w.cxDBTextEdit1->isEnabled());
        QCOMPARE(w.cxDBTextEdit1->text(), u"Ana"_s);
        // Three columns, matching the fields of the good answer.
        QCOMPARE(w.DataSource1->columnCount(), 3); // the answer's, not the error's
        QVERIFY(!w.cxDBSpinEdit1->isEnabled()); // the id is never edited
    }

    void hiddenLogSwitchCycles()
    {
        startWindow();
        TfrmPrincipal &w = *window;
        w.PraButtonStyle12->click(); // the persons page
        // Memo1's design place on the persons page.
        const QRect designPlace = w.Memo1->geometry();
        QCOMPARE(designPlace, QRect(503, 6, 262, 90));
        // Ctrl+Alt+S is sent to the window; each press moves the log one step through its cycle.
        const auto press = [&] { QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier); };
        press();
        // The first press hides the log.
        QVERIFY(!w.Memo1->isVisible());
        press();
        QVERIFY(w.Memo1->isVisible());
        // The second press shows it again, filling Panel2 instead of returning to its design
        // place.
        QCOMPARE(w.Memo1->geometry(), w.Panel2->rect());
        // The cycle repeats: a hide, then Panel2 filled again.
        press();
        QVERIFY(!w.Memo1->isVisible());
        press();
        QVERIFY(w.Memo1->isVisible());
        QCOMPARE(w.Memo1->geometry(), w.Panel2->rect());
    }
};

// Generates `main` for this test class; the `.moc` include supplies the meta-object code for the
// class, which is declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
