#include "Principal.h"
#include "application.h"
#include "clientfixture.h"
#include "csvexport.h"
#include "dialogtesthook.h"
#include "fakepessoa.h"
#include "memtable.h"
#include "memtablemodel.h"
#include "pagedload.h"
#include "sessionrenewal.h"
#include "stopwatch.h"
#include "csvread.h"
#include "personsfilter.h"
#include "personspage.h"
#include "unDmRodidad.h"
#include "unMsg.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QDialog>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using Row = FakePessoa::Row;

namespace {

const QByteArray kSelect = "select=id,pes_nome,pes_cpf,pes_data_cadastro";
const QByteArray kFirstPage = "/rest/v1/pessoa?order=id.asc&limit=1000&" + kSelect;
const QByteArray kHighestId = "/rest/v1/pessoa?order=id.desc&limit=1&select=id";
const QByteArray kRefreshTarget = "/auth/v1/token?grant_type=refresh_token";
const QByteArray kExpired = R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})";

// How a load of 2,500 persons over a loaded list of five ends early; the list stays as it was.
enum class Interruption { Click, Esc, ServerFails, RowsRemoved, CountOverflows, CountHuge };

// Loads straight into a table without an order of its own: its records stay in storage order.
backend::PagedLoad::Result loadInto(MemTable &table)
{
    backend::PagedLoad load(u"pessoa"_s, u"id,pes_nome,pes_cpf,pes_data_cadastro"_s);
    return load.run(table);
}

QList<qint64> idsOf(const MemTable &table)
{
    QList<qint64> ids;
    for (int row = 0; row < table.RecordCount(); ++row)
        ids << qint64(table.valueAt(row, 0).toDouble());
    return ids;
}

// The process's largest address space so far in KiB (reserved memory counts before it is
// touched), -1 where the system does not tell.
qint64 addressSpacePeakKiB()
{
#ifdef Q_OS_LINUX
    QFile status(u"/proc/self/status"_s);
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmPeak:"))
                return line.mid(7).trimmed().split(' ').value(0).toLongLong();
#endif
    return -1;
}

} // namespace

class TestPersons : public QObject {
    Q_OBJECT

    FakePessoa fake;
    std::unique_ptr<ClientFixture> fixture;
    std::unique_ptr<TfrmPrincipal> window;

    void start(const QList<Row> &rows)
    {
        fake.setRows(rows);
        window = std::make_unique<TfrmPrincipal>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->PraButtonStyle12Click(); // the persons page
    }

    void load() { QTest::mouseClick(window->btnBuscar, Qt::LeftButton); }

    // The names the grid shows, top to bottom.
    QStringList shownNames() const
    {
        QStringList names;
        QAbstractItemModel *grid = window->JvDBGrid1->model();
        for (int row = 0; row < grid->rowCount(); ++row)
            names << grid->index(row, 1).data().toString();
        return names;
    }

    QList<RecordedRequest> requestsOf(const QByteArray &method, int mark = 0) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : fixture->server.requests().mid(mark))
            if (r.method == method)
                out << r;
        return out;
    }

    static void retype(QLineEdit *editor, const QString &text)
    {
        editor->setFocus();
        editor->selectAll();
        if (text.isEmpty())
            QTest::keyClick(editor, Qt::Key_Delete);
        else
            QTest::keyClicks(editor, text);
    }

    void selectPerson(const QString &name)
    {
        const int row = int(shownNames().indexOf(name));
        QVERIFY(row >= 0);
        DBGrid *grid = window->JvDBGrid1;
        const QModelIndex index = grid->model()->index(row, 1);
        grid->scrollTo(index);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
        QCOMPARE(window->cxDBTextEdit1->text(), name);
    }

    static QList<Row> fivePersons()
    {
        return {{1, u"João da Silva"_s, u"123.456.789-09"_s},
                {2, u"Joana Souza"_s, u"987.654.321-00"_s},
                {3, u"JOSÉ SILVA"_s, u"111.444.777-35"_s},
                {4, u"Ângela Dias"_s, std::nullopt},
                {5, u"Maria Joaquina"_s, u"529.982.247-25"_s}};
    }

private slots:
    void init()
    {
        fake.maxRows = 1000;
        fake.requests = 0;
        fake.failRequest = 0;
        fake.beforeAnswer = nullptr;
        fake.holdAnswer = nullptr;
        fake.firstPageTotal = -1;
        fixture = std::make_unique<ClientFixture>();
        fake.serve(fixture->server);
        DmRodidad->access_token = u"token"_s;
        DmRodidad->expires_in = u"3600"_s;
    }

    void cleanup()
    {
        window.reset();
        fixture.reset();
        PersonsPage::setFileChooser({});
    }

    // --- every row, by key ---

    void paging_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("maxRows");
        QTest::addColumn<int>("mostRequests"); // the highest id's included
        QTest::newRow("none") << 0 << 1000 << 2;
        QTest::newRow("one") << 1 << 1000 << 2;
        QTest::newRow("999") << 999 << 1000 << 2;
        QTest::newRow("1,000: the first answer counts them all") << 1000 << 1000 << 2;
        QTest::newRow("1,001") << 1001 << 1000 << 3;
        QTest::newRow("2,500") << 2500 << 1000 << 5;
        QTest::newRow("20,000") << 20000 << 1000 << 25;
        // The server caps every answer below the page size: short pages are not the end.
        QTest::newRow("2,500 with max_rows 300") << 2500 << 300 << 12;
        QTest::newRow("1,000 with max_rows 300") << 1000 << 300 << 6;
    }

    void paging()
    {
        QFETCH(int, rows);
        QFETCH(int, maxRows);
        QFETCH(int, mostRequests);
        fake.fill(rows);
        fake.maxRows = maxRows;
        start(fake.rows());
        QSignalSpy progress(window->persons()->loader(), &backend::PagedLoad::progress);
        load();

        QCOMPARE(window->FDMemTable1->RecordCount(), rows);
        QVERIFY2(window->Label1->text().endsWith(u"segundos    %1 Registros"_s.arg(rows)), qPrintable(window->Label1->text()));
        // The first page and the highest id, then key ranges: never a position.
        const QList<RecordedRequest> sent = requestsOf("GET");
        QVERIFY2(sent.size() <= mostRequests, qPrintable(QString::number(sent.size())));
        QCOMPARE(std::count_if(sent.cbegin(), sent.cend(), [](const RecordedRequest &r) { return r.target == kFirstPage; }), 1);
        QCOMPARE(std::count_if(sent.cbegin(), sent.cend(), [](const RecordedRequest &r) { return r.target == kHighestId; }), 1);
        static const QRegularExpression range(u"^/rest/v1/pessoa\\?order=id\\.asc&id=gte?\\.\\d+(&id=lt\\.\\d+)?&limit=1000&"_s
                                              + QString::fromLatin1(kSelect) + u'$');
        for (const RecordedRequest &r : sent) {
            if (r.target == kHighestId)
                continue;
            QVERIFY2(r.target == kFirstPage || range.match(QString::fromLatin1(r.target)).hasMatch(), r.target.constData());
            QCOMPARE(r.header("Prefer"), QByteArray("count=exact"));
        }
        if (rows > 0) {
            QCOMPARE(progress.last().at(0).toLongLong(), qint64(rows));
            QCOMPARE(progress.last().at(1).toLongLong(), qint64(rows));
            // Every person once.
            const QStringList names = shownNames();
            QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), rows);
            QCOMPARE(names.first(), u"Pessoa 00001"_s);
            QCOMPARE(names.last(), u"Pessoa %1"_s.arg(rows, 5, 10, QLatin1Char('0')));
        }
    }

    void rowsChangedDuringLoad()
    {
        fake.fill(2500);
        start(fake.rows());
        // After the first page another client adds a person and removes one not yet received.
        fake.beforeAnswer = [this](int number) {
            if (number == 2) {
                fake.insert({0, u"Zeca Novo"_s, std::nullopt});
                fake.remove(2400);
            }
        };
        load();
        QCOMPARE(window->FDMemTable1->RecordCount(), 2500);
        const QStringList names = shownNames();
        QCOMPARE(names.count(u"Zeca Novo"_s), 1);
        QVERIFY(!names.contains(u"Pessoa 02400"_s));
        QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), 2500);
    }

    // Rows read page by page, ranges in flight, load as one answer holding them all would: the same
    // records in id order, the same fields in the same order and of the same types (the first row's null CPF makes a text field), the same values,
    // the cursor on the first record.
    void pagesLoadAsOneAnswer()
    {
        QList<Row> rows;
        for (int i = 1; i <= 1300; ++i)
            rows.append({i, u"Pessoa %1"_s.arg(i),
                         i == 1 ? std::nullopt : std::optional(u"%1"_s.arg(i, 11, 10, QLatin1Char('0')))});
        fake.setRows(rows);
        fake.maxRows = 300;
        QByteArray all = "[";
        for (const Row &row : rows)
            all += (all.size() > 1 ? "," : "") + FakePessoa::rowJson(row);
        all += ']';
        MemTable whole;
        whole.LoadFromJson(all);

        MemTable paged;
        const backend::PagedLoad::Result result = loadInto(paged);
        QCOMPARE(result.outcome, backend::PagedLoad::Outcome::Loaded);
        // The first 300, the highest id, the other 1,000 in four ranges, and the ids above.
        QCOMPARE(result.pages, 7);
        QCOMPARE(paged.FieldCount(), whole.FieldCount());
        for (int f = 0; f < whole.FieldCount(); ++f) {
            QCOMPARE(paged.Fields(f).FieldName(), whole.Fields(f).FieldName());
            QCOMPARE(paged.Fields(f).DataType(), whole.Fields(f).DataType());
            QCOMPARE(paged.Fields(f).Size(), whole.Fields(f).Size());
        }
        QCOMPARE(paged.RecordCount(), 1300);
        for (int row = 0; row < whole.RecordCount(); ++row)
            for (int f = 0; f < whole.FieldCount(); ++f)
                QCOMPARE(paged.valueAt(row, f), whole.valueAt(row, f));
        QCOMPARE(paged.RecNo(), whole.RecNo());
    }

    // Ids travel as 64-bit numbers; the table holds them as floating-point numbers, exact up to
    // 2^53: a larger id fails the load instead of reaching the table as another person's.
    void largeIds_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("below"); // persons with ids 1, 2, ... before it
        QTest::newRow("2^53") << (qint64(1) << 53) << true << 1;
        QTest::newRow("2^53 + 1") << (qint64(1) << 53) + 1 << false << 1;
        QTest::newRow("the largest 64-bit id") << std::numeric_limits<qint64>::max() << false << 1;
        // The highest id makes the ranges span almost every id there is.
        QTest::newRow("2^53 above 2,500 persons") << (qint64(1) << 53) << true << 2500;
        QTest::newRow("the largest 64-bit id above 2,500 persons") << std::numeric_limits<qint64>::max() << false << 2500;
    }

    void largeIds()
    {
        QFETCH(qint64, id);
        QFETCH(bool, loads);
        QFETCH(int, below);
        fake.fill(below);
        fake.insert({id, u"Bia"_s, std::nullopt});
        MemTable table;
        const backend::PagedLoad::Result result = loadInto(table);
        if (loads) {
            QCOMPARE(result.outcome, backend::PagedLoad::Outcome::Loaded);
            QCOMPARE(table.RecordCount(), below + 1);
            QCOMPARE(qint64(table.valueAt(below, 0).toDouble()), id);
        } else {
            QCOMPARE(result.outcome, backend::PagedLoad::Outcome::Failed);
            QCOMPARE(result.cause, u"o servidor enviou o id %1, maior do que a lista guarda sem perda"_s.arg(id));
            QCOMPARE(table.RecordCount(), 0);
        }
    }

    void interruptedLoad_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("label");   // empty: as before the load
        QTest::addColumn<QString>("message"); // the dialog shown, empty: none
        const QString missing = u"A lista de pessoas não foi atualizada: %1 de %2 pessoas recebidas.\r\rOutro usuário "
                                u"pode ter excluído pessoas durante a abertura. Abra a lista de novo."_s;
        QTest::newRow("cancelled with a click while a range travels") << int(Interruption::Click) << QString() << QString();
        QTest::newRow("cancelled with Esc") << int(Interruption::Esc) << QString() << QString();
        QTest::newRow("the server fails on a range")
            << int(Interruption::ServerFails) << u"Falha na abertura: o servidor respondeu 500"_s << QString();
        QTest::newRow("persons removed meanwhile: fewer than counted")
            << int(Interruption::RowsRemoved) << u"Falha na abertura: 2.400 de 2.500 pessoas recebidas"_s
            << u"ShowMsg:"_s + missing.arg(u"2.400"_s, u"2.500"_s);
        QTest::newRow("a count at the largest 64-bit number")
            << int(Interruption::CountOverflows) << u"Falha na abertura: 2.500 de 9.223.372.036.854.775.807 pessoas recebidas"_s
            << u"ShowMsg:"_s + missing.arg(u"2.500"_s, u"9.223.372.036.854.775.807"_s);
        QTest::newRow("a count of a trillion")
            << int(Interruption::CountHuge) << u"Falha na abertura: 2.500 de 1.000.000.000.000 pessoas recebidas"_s
            << u"ShowMsg:"_s + missing.arg(u"2.500"_s, u"1.000.000.000.000"_s);
    }

    void interruptedLoad()
    {
        QFETCH(int, number);
        const auto how = Interruption(number);
        QFETCH(QString, label);
        QFETCH(QString, message);
        start(fivePersons());
        load();
        const QString before = window->Label1->text();
        const QStringList names = shownNames();
        QCOMPARE(names.size(), 5);
        selectPerson(names.at(3));
        const int recNo = window->FDMemTable1->RecNo();
        const int fields = window->FDMemTable1->FieldCount();

        fake.fill(2500);
        const int base = fake.requests;
        // Shared with the server's thread, which may still hold an answer when the test is over.
        struct Hold {
            QSemaphore held;
            std::atomic<bool> holding{false};
        };
        const auto hold = std::make_shared<Hold>();
        QSemaphore &held = hold->held;
        std::atomic<bool> &holding = hold->holding;
        bool closed = true;
        QWidget *pageWhileLoading = nullptr;
        const bool cancel = how == Interruption::Click || how == Interruption::Esc;
        if (cancel) {
            // The lowest range's answer waits until the test lets it go; meanwhile the user gives up.
            fake.holdAnswer = [hold](int, const RecordedRequest &r) {
                if (r.target.contains("id=gte.1001&")) {
                    hold->holding = true;
                    hold->held.acquire();
                }
            };
            auto *poll = new QTimer(window.get());
            connect(poll, &QTimer::timeout, window.get(), [&, poll] {
                if (!holding)
                    return;
                poll->stop();
                // Only the progress answers: no other page.
                window->PraButtonStyle10Click();
                pageWhileLoading = window->PageControl1->currentWidget();
                auto *dialog = window->findChild<QProgressDialog *>(u"dlgCarregando"_s);
                QVERIFY(dialog && dialog->isVisible());
                QTRY_VERIFY(dialog->labelText().startsWith(u"Carregando pessoas: 1.000 de 2.500"_s));
                if (how == Interruption::Click) {
                    QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);
                } else {
                    dialog->activateWindow();
                    QVERIFY(QTest::qWaitForWindowActive(dialog));
                    QTest::keyClick(dialog, Qt::Key_Escape);
                }
            });
            poll->start(5);
        } else if (how == Interruption::ServerFails) {
            fake.failRequest = base + 3; // after the first page and the highest id: a range
        } else if (how == Interruption::RowsRemoved) {
            fake.beforeAnswer = [this, base](int number) {
                if (number == base + 3)
                    for (int id = 1901; id <= 2000; ++id)
                        fake.remove(id);
            };
        } else {
            fake.firstPageTotal = how == Interruption::CountOverflows ? std::numeric_limits<qint64>::max() : qint64(1e12);
        }
        const qint64 peak = addressSpacePeakKiB();
        load();
        held.release();

        QCOMPARE(shownNames(), names);
        QCOMPARE(window->FDMemTable1->RecordCount(), 5);
        QCOMPARE(window->FDMemTable1->FieldCount(), fields);
        QCOMPARE(window->FDMemTable1->RecNo(), recNo);
        QCOMPARE(window->cxDBTextEdit1->text(), names.at(3));
        QCOMPARE(window->Label1->text(), label.isEmpty() ? before : label);
        QCOMPARE(shownDialogs(), message.isEmpty() ? QStringList() : QStringList{message});
        if (cancel) {
            QCOMPARE(pageWhileLoading, window->TabSheet1);
            QVERIFY(window->Memo1->toPlainText().endsWith(u"Abertura cancelada"_s));
        }
        // Room for the rows that came, not for the rows a count promises.
        if (peak >= 0)
            QVERIFY2(addressSpacePeakKiB() - peak < 512 * 1024, qPrintable(QString::number(addressSpacePeakKiB() - peak)));
        // A later load works as usual.
        fake.beforeAnswer = nullptr;
        fake.holdAnswer = nullptr;
        fake.failRequest = 0;
        fake.firstPageTotal = -1;
        fake.fill(2500);
        load();
        QCOMPARE(window->FDMemTable1->RecordCount(), 2500);
    }

    // Ranges travel together: the answer of each range waits until a second range has been asked
    // for, which a load that waits for each answer before the next request never does.
    void rangesTravelTogether()
    {
        fake.fill(5000);
        struct Seen {
            std::atomic<int> ranges{0};
            std::atomic<bool> overlapped{false};
        };
        const auto seen = std::make_shared<Seen>();
        fake.holdAnswer = [seen](int, const RecordedRequest &r) {
            if (!r.target.contains("id=gte."))
                return;
            ++seen->ranges;
            const QDeadlineTimer deadline(20000); // well within the client's 30 s for an answer
            while (seen->ranges < 2 && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (seen->ranges >= 2)
                seen->overlapped = true;
        };
        MemTable table;
        const backend::PagedLoad::Result result = loadInto(table);
        QVERIFY2(result.outcome == backend::PagedLoad::Outcome::Loaded, qPrintable(result.cause));
        QVERIFY(seen->overlapped);
        QCOMPARE(table.RecordCount(), 5000);
    }

    // Others insert and remove rows in ranges not yet read, one of them past what one answer
    // holds (read on by key inside the range): every row read once, in id order, the rows removed
    // before their range was read not at all, the rows inserted there once.
    void rangesChangedMeanwhile()
    {
        QList<Row> rows;
        for (qint64 id = 2; id <= 32000; id += 2) // room between the ids
            rows.append({id, u"Pessoa %1"_s.arg(id), std::nullopt});
        fake.setRows(rows);
        QList<qint64> removed, inserted;
        for (qint64 id = 30002; id <= 30020; id += 2)
            removed << id;
        for (qint64 id = 30001; id <= 30019; id += 2)
            inserted << id;
        for (qint64 id = 20001; id <= 22399; id += 2)
            inserted << id;
        // While the answer of the first range read is on its way (the ranges far above wait for it).
        QList<Row> meanwhile;
        for (const Row &row : rows)
            if (!removed.contains(row.id))
                meanwhile << row;
        for (const qint64 id : inserted)
            meanwhile.append({id, u"Pessoa %1"_s.arg(id), std::nullopt});
        const auto changed = std::make_shared<std::atomic<bool>>(false);
        fake.holdAnswer = [this, changed, meanwhile](int, const RecordedRequest &r) {
            if (r.target.contains("id=gte.") && !changed->exchange(true))
                fake.setRows(meanwhile);
        };
        MemTable table;
        const backend::PagedLoad::Result result = loadInto(table);
        QVERIFY(*changed);
        QVERIFY2(result.outcome == backend::PagedLoad::Outcome::Loaded, qPrintable(result.cause));
        QList<qint64> expected;
        for (const Row &row : rows)
            if (!removed.contains(row.id))
                expected << row.id;
        expected << inserted;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(idsOf(table), expected);
        QCOMPARE(result.rows, qint64(expected.size()));
        // A range read on by key below its upper bound.
        QVERIFY(std::any_of(fixture->server.requests().cbegin(), fixture->server.requests().cend(), [](const RecordedRequest &r) {
            return r.target.contains("&id=gt.") && r.target.contains("&id=lt.");
        }));
    }

    void renewalMidLoad_data()
    {
        QTest::addColumn<bool>("otherOrganisation");
        QTest::newRow("renewed") << false;
        QTest::newRow("refused, signed in again into another organisation") << true;
    }

    // The token ends while ranges travel: every range refused says "JWT expired", the session is
    // renewed once, and each refused range is asked again with the new token. A session that
    // comes back as another organisation's loads nothing of the pages it would mix.
    void renewalMidLoad()
    {
        QFETCH(bool, otherOrganisation);
        fake.fill(5000);
        DmRodidad->tenant_id = u"1"_s;
        const auto restore = qScopeGuard([] { backend::setSignInAgain({}); });
        if (otherOrganisation) {
            DialogTestHook::setNextAnswer(mrYes); // sign in again
            backend::setSignInAgain([] {
                DmRodidad->tenant_id = u"2"_s;
                DmRodidad->access_token = u"tok2"_s;
                return true;
            });
        }
        DmRodidad->user_id = u"u-1"_s;
        backend::storeTokens({u"tok1"_s, u"ref1"_s, u"3600"_s});
        // Shared with the server's threads, which may answer a range given up after the test.
        struct Counts {
            std::atomic<int> renewals{0}, refused{0};
        };
        const auto counts = std::make_shared<Counts>();
        std::atomic<int> &renewals = counts->renewals;
        std::atomic<int> &refused = counts->refused;
        fixture->server.setHandler([this, counts, otherOrganisation](const RecordedRequest &r) -> CannedResponse {
            if (r.target == kRefreshTarget) {
                ++counts->renewals;
                if (otherOrganisation)
                    return {400, R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})"};
                return {200, R"({"access_token":"tok2","token_type":"bearer","expires_in":3600,"expires_at":1999999999,)"
                             R"("refresh_token":"ref2","user":{"id":"u-1","email":"ana@org.com"}})"};
            }
            // The first page and the highest id go through with the old token, nothing after them.
            if (r.header("Authorization") != "Bearer tok2" && fake.requests >= 2) {
                ++counts->refused;
                return {401, kExpired};
            }
            return fake.answer(r);
        });
        MemTable table;
        if (otherOrganisation) {
            // The load belongs to the session given up: it is abandoned (the window starts afresh
            // for the new one), and none of its pages reaches the table.
            QVERIFY_THROWS_EXCEPTION(OperationAbandoned, loadInto(table));
            QCOMPARE(renewals.load(), 1);
            QCOMPARE(table.RecordCount(), 0);
            QCOMPARE(table.FieldCount(), 0);
            QCOMPARE(shownDialogs().size(), 1);
            return;
        }
        const backend::PagedLoad::Result result = loadInto(table);
        QCOMPARE(renewals.load(), 1);
        QCOMPARE(result.outcome, backend::PagedLoad::Outcome::Loaded);
        QCOMPARE(table.RecordCount(), 5000);
        QVERIFY(refused >= 1);
        QCOMPARE(DmRodidad->access_token, u"tok2"_s);
        QCOMPARE(idsOf(table).last(), 5000);
        QVERIFY(shownDialogs().isEmpty());
    }

    // The renewal falls due while the pages travel and is held; the load's end only schedules it.
    // Renewing there would ask the user inside the load's clean-up, where a sign-in into another
    // organisation (OperationAbandoned) cannot pass and ends the program.
    void renewalDueAtTheEndWaitsForTheEventLoop()
    {
        fake.fill(1500);
        DmRodidad->tenant_id = u"1"_s;
        DmRodidad->user_id = u"u-1"_s;
        const auto now = std::make_shared<std::atomic<qint64>>(1000);
        Stopwatch::setClock([now] { return now->load(); });
        const auto restore = qScopeGuard([] {
            backend::setSignInAgain({});
            backend::keepSessionAlive(false);
            Stopwatch::setClock({});
        });
        backend::keepSessionAlive(true);
        backend::storeTokens({u"tok1"_s, u"ref1"_s, u"3600"_s});
        DialogTestHook::setNextAnswer(mrYes); // sign in again
        backend::setSignInAgain([] {
            DmRodidad->tenant_id = u"2"_s;
            backend::storeTokens({u"tok2"_s, u"ref2"_s, u"3600"_s});
            return true;
        });
        const auto renewals = std::make_shared<std::atomic<int>>(0);
        fixture->server.setHandler([this, now, renewals](const RecordedRequest &r) -> CannedResponse {
            if (r.target == kRefreshTarget) {
                ++*renewals;
                return {400, R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})"};
            }
            *now = 1000 + 3590000; // the token all but ended while the first page travelled
            return fake.answer(r);
        });
        MemTable table;
        const backend::PagedLoad::Result result = loadInto(table);
        QCOMPARE(result.outcome, backend::PagedLoad::Outcome::Loaded);
        QCOMPARE(table.RecordCount(), 1500);
        QCOMPARE(renewals->load(), 0);
        QVERIFY(shownDialogs().isEmpty());
        // The renewal timer takes it up at once, from the event loop.
        const QTimer *timer = DmRodidad->findChild<QTimer *>(u"renewalTimer"_s, Qt::FindDirectChildrenOnly);
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->remainingTime(), 0);
        backend::keepSessionAlive(false);
    }

    // Every row exactly once, whatever the ids and however few rows the server sends per answer.
    void everyRowOnce_data()
    {
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<int>("maxRows");
        QTest::addColumn<int>("mostRequests"); // ids far apart cost a few requests, not one per empty range
        const auto range = [](qint64 from, qint64 to) {
            QList<qint64> ids;
            for (qint64 id = from; id <= to; ++id)
                ids << id;
            return ids;
        };
        const qint64 exact = qint64(1) << 53;
        QTest::newRow("sparse") << QList<qint64>{1, 2, 1000000000000, exact - 1} << 1000 << 2;
        QTest::newRow("sparse, one a time") << QList<qint64>{1, 2, 1000000000000, exact - 1} << 1 << 20;
        QTest::newRow("negative, zero, positive") << range(-2000, 500) << 1000 << 8;
        QTest::newRow("negative, max_rows 7") << range(-300, 20) << 7 << 120;
        QTest::newRow("id 0 alone") << QList<qint64>{0} << 1000 << 2;
        QTest::newRow("empty") << QList<qint64>{} << 1000 << 2;
        QTest::newRow("1,000") << range(1, 1000) << 1000 << 2;
        QTest::newRow("1,001") << range(1, 1001) << 1000 << 4;
        QTest::newRow("max_rows 1") << range(1, 60) << 1 << 200;
        QTest::newRow("max_rows 50") << range(1, 2500) << 50 << 120;
        QTest::newRow("max_rows 7") << range(1, 700) << 7 << 250;
        QTest::newRow("dense with an outlier") << (range(1, 10000) << exact - 1) << 1000 << 25;
        QTest::newRow("dense with an outlier at 10^9") << (range(1, 10000) << 1000000000) << 1000 << 25;
        QList<qint64> apart;
        for (qint64 id = 7; id <= 7 * 10000; id += 7)
            apart << id;
        QTest::newRow("evenly apart") << apart << 1000 << 25;
        QTest::newRow("two clusters") << (range(1, 5000) << range(1000000000, 1000005000)) << 1000 << 40;
    }

    void everyRowOnce()
    {
        QFETCH(QList<qint64>, ids);
        QFETCH(int, maxRows);
        QFETCH(int, mostRequests);
        QList<Row> rows;
        for (const qint64 id : ids)
            rows.append({id, u"P%1"_s.arg(id), std::nullopt});
        fake.setRows(rows);
        fake.maxRows = maxRows;
        MemTable table;
        const backend::PagedLoad::Result result = loadInto(table);
        QVERIFY2(result.outcome == backend::PagedLoad::Outcome::Loaded, qPrintable(result.cause));
        QCOMPARE(idsOf(table), ids);
        QVERIFY2(result.pages <= mostRequests, qPrintable(QString::number(result.pages)));
    }

    // Counts that are no counts: every row still once, read on to an empty answer.
    void bogusCounts_data()
    {
        QTest::addColumn<QByteArray>("contentRange"); // empty: none
        QTest::addColumn<int>("maxRows");
        QTest::newRow("none") << QByteArray() << 1000;
        QTest::newRow("none, max_rows 50") << QByteArray() << 50;
        QTest::newRow("*/abc") << QByteArray("*/abc") << 1000;
        QTest::newRow("0-9/5") << QByteArray("0-9/5") << 1000;
        QTest::newRow("0-9/5, max_rows 50") << QByteArray("0-9/5") << 50;
        QTest::newRow("negative") << QByteArray("0-9/-3") << 1000;
        QTest::newRow("*/*") << QByteArray("*/*") << 1000;
    }

    void bogusCounts()
    {
        QFETCH(QByteArray, contentRange);
        QFETCH(int, maxRows);
        fake.fill(2500);
        fake.maxRows = maxRows;
        fixture->server.setHandler([this, contentRange](const RecordedRequest &r) {
            CannedResponse out = fake.answer(r);
            out.headers.clear();
            if (!contentRange.isEmpty())
                out.headers = {{QByteArray("Content-Range"), contentRange}};
            return out;
        });
        MemTable table;
        const backend::PagedLoad::Result result = loadInto(table);
        QVERIFY2(result.outcome == backend::PagedLoad::Outcome::Loaded, qPrintable(result.cause));
        QList<qint64> ids;
        for (qint64 id = 1; id <= 2500; ++id)
            ids << id;
        QCOMPARE(idsOf(table), ids);
    }

    // A server that answers a range with rows outside it: the load fails, nothing stored twice.
    void rowsOutsideTheRange_data()
    {
        QTest::addColumn<QByteArray>("drop"); // the filter the server leaves out
        QTest::addColumn<QString>("cause");
        QTest::newRow("every filter: the lowest ids again") << QByteArray("id=") << u"o servidor enviou o id 1 fora da faixa pedida"_s;
        QTest::newRow("the upper bound") << QByteArray("id=lt.") << u"fora da faixa pedida"_s;
    }

    void rowsOutsideTheRange()
    {
        QFETCH(QByteArray, drop);
        QFETCH(QString, cause);
        fake.fill(5000);
        fixture->server.setHandler([this, drop](const RecordedRequest &r) {
            RecordedRequest changed = r;
            QList<QByteArray> kept;
            for (const QByteArray &pair : r.target.split('&'))
                if (!pair.startsWith(drop))
                    kept << pair;
            changed.target = kept.join('&');
            return fake.answer(changed);
        });
        MemTable table;
        const backend::PagedLoad::Result result = loadInto(table);
        QCOMPARE(result.outcome, backend::PagedLoad::Outcome::Failed);
        QVERIFY2(result.cause.contains(cause), qPrintable(result.cause));
        QCOMPARE(table.RecordCount(), 0);
    }

    // --- search ---

    void search_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("accents and case aside") << u"joao"_s << QStringList{u"João da Silva"_s};
        QTest::newRow("every word, any order") << u"silva JO"_s << QStringList{u"João da Silva"_s, u"JOSÉ SILVA"_s};
        QTest::newRow("a capital accent") << u"angela"_s << QStringList{u"Ângela Dias"_s};
        QTest::newRow("part of words") << u"joa"_s << QStringList{u"Joana Souza"_s, u"João da Silva"_s, u"Maria Joaquina"_s};
        QTest::newRow("CPF with its mask") << u"123.456"_s << QStringList{u"João da Silva"_s};
        QTest::newRow("CPF digits without the mask") << u"98765432100"_s << QStringList{u"Joana Souza"_s};
        QTest::newRow("no one") << u"xyz"_s << QStringList{};
    }

    void search()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, names);
        start(fivePersons());
        load();
        QTest::keyClicks(window->persons()->edtPesquisa, typed);
        QCOMPARE(shownNames(), names);
        QCOMPARE(window->persons()->lblPesquisa->text(), u"%1 de 5 pessoas"_s.arg(names.size()));
        // The grid marks the person the editors show (the first found when the search hid the
        // one selected), or no one.
        const QModelIndex current = window->JvDBGrid1->currentIndex();
        if (names.isEmpty())
            QVERIFY(!current.isValid());
        else
            QCOMPARE(current.siblingAtColumn(1).data().toString(), window->cxDBTextEdit1->text());
        QVERIFY(window->Label1->text().endsWith(u"5 Registros"_s)); // the load's label counts all

        window->persons()->edtPesquisa->clear();
        QCOMPARE(shownNames().size(), 5);
        QCOMPARE(window->persons()->lblPesquisa->text(), QString());
    }

    // What a search compares: the common letters take a shortcut, everything else the Unicode
    // way, with the same result.
    void folding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accents and capitals") << u"João ÂNGELA Conceição"_s << u"joao angela conceicao"_s;
        QTest::newRow("accent as a combining mark") << u"Joa\u0303o"_s << u"joao"_s;
        QTest::newRow("a letter without a capital") << u"Straße"_s << u"straße"_s;
        QTest::newRow("letters without a base letter") << u"Ærø Łódź"_s << u"ærø łodz"_s;
        QTest::newRow("beyond Latin") << u"Ωμέγα"_s << u"ωμεγα"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void folding()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(PersonsFilter::folded(text), expected);
    }

    // --- order ---

    void sort_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("clicks"); // 0: sorted without the header (a hidden column)
        QTest::addColumn<QStringList>("names");
        // The table's own order is by name: ábaco, Abelha, Zé.
        QTest::newRow("ids as numbers") << 0 << 1 << QStringList{u"Abelha"_s, u"Zé"_s, u"ábaco"_s};
        QTest::newRow("ids reversed") << 0 << 2 << QStringList{u"ábaco"_s, u"Zé"_s, u"Abelha"_s};
        QTest::newRow("names in Brazilian order") << 1 << 1 << QStringList{u"ábaco"_s, u"Abelha"_s, u"Zé"_s};
        QTest::newRow("names reversed") << 1 << 2 << QStringList{u"Zé"_s, u"Abelha"_s, u"ábaco"_s};
        QTest::newRow("CPF, empty first") << 2 << 1 << QStringList{u"Zé"_s, u"ábaco"_s, u"Abelha"_s};
        // 23:00 at -03:00 is later than 01:00 UTC of the next day, although it reads earlier.
        QTest::newRow("dates as dates") << 3 << 0 << QStringList{u"Abelha"_s, u"ábaco"_s, u"Zé"_s};
    }

    void sort()
    {
        QFETCH(int, column);
        QFETCH(int, clicks);
        QFETCH(QStringList, names);
        start({{2, u"Abelha"_s, u"999.999.999-99"_s, u"2024-03-01T10:00:00+00:00"_s},
               {10, u"Zé"_s, std::nullopt, u"2024-03-02T23:00:00-03:00"_s},
               {100, u"ábaco"_s, u"111.111.111-11"_s, u"2024-03-03T01:00:00+00:00"_s}});
        load();
        QCOMPARE(shownNames(), (QStringList{u"ábaco"_s, u"Abelha"_s, u"Zé"_s}));
        QHeaderView *header = window->JvDBGrid1->horizontalHeader();
        for (int i = 0; i < clicks; ++i)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, 5));
        if (clicks == 0)
            window->JvDBGrid1->sortByColumn(column, Qt::AscendingOrder);
        QCOMPARE(shownNames(), names);
        QCOMPARE(header->sortIndicatorSection(), column);
        QCOMPARE(header->sortIndicatorOrder(), clicks == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        // The editors follow the grid: a click on the first row shows that person.
        selectPerson(names.first());
    }

    // --- a new person ---

    void newPerson_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("cpf");
        QTest::addColumn<int>("failStatus"); // the back end's refusal, 0 none
        QTest::addColumn<QString>("message"); // empty: stored
        QTest::newRow("stored, CPF given without its mask") << u"Bruna Alves"_s << u"52998224725"_s << 0 << QString();
        QTest::newRow("stored without a CPF") << u"Bruna Alves"_s << QString() << 0 << QString();
        QTest::newRow("a blank name is refused before sending")
            << u"   "_s << QString() << 0 << u"A pessoa não foi incluída: o nome (pes_nome) é obrigatório."_s;
        QTest::newRow("wrong check digits are refused before sending")
            << u"Bruna Alves"_s << u"529.982.247-26"_s << 0 << u"A pessoa não foi incluída: o CPF"_s;
        QTest::newRow("refused by the back end") << u"Bruna Alves"_s << QString() << 403
                                                 << u"A pessoa não foi incluída: você não tem permissão para isso."_s;
    }

    void newPerson()
    {
        QFETCH(QString, nome);
        QFETCH(QString, cpf);
        QFETCH(int, failStatus);
        QFETCH(QString, message);
        start(fivePersons());
        load();
        QTest::mouseClick(window->persons()->btnNovo, Qt::LeftButton);
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Insert);
        QCOMPARE(window->cxDBTextEdit1->text(), QString());
        QVERIFY(window->btGravar->isEnabled());
        retype(window->cxDBTextEdit1, nome);
        if (!cpf.isEmpty())
            retype(window->cxDBTextEdit2, cpf);
        if (failStatus) {
            fake.failRequest = fake.requests + 1;
            fake.failStatus = failStatus;
        }
        const int mark = fixture->server.requestCount();
        QTest::mouseClick(window->btGravar, Qt::LeftButton);

        const QList<RecordedRequest> posts = requestsOf("POST", mark);
        const bool checkedFirst = message.contains(u"obrigatório"_s) || message.contains(u"CPF"_s);
        QCOMPARE(posts.size(), checkedFirst ? 0 : 1);
        if (!message.isEmpty()) {
            const QStringList dialogs = shownDialogs();
            QCOMPARE(dialogs.size(), 1);
            QVERIFY2(dialogs.first().startsWith(u"ShowMsg:"_s + message), qPrintable(dialogs.first()));
            QCOMPARE(window->FDMemTable1->state(), MemTable::State::Insert);
            QCOMPARE(window->FDMemTable1->RecordCount(), 5);
            return;
        }
        QVERIFY(shownDialogs().isEmpty());
        const RecordedRequest post = posts.first();
        QCOMPARE(post.target, "/rest/v1/pessoa?" + kSelect);
        QCOMPARE(post.header("Prefer"), QByteArray("return=representation"));
        // Only the name and the CPF: the organisation and the date are the database's.
        // And the insert's key, a UUID made for the record.
        QJsonObject sentBody = QJsonDocument::fromJson(post.body).object();
        QVERIFY(!QUuid::fromString(sentBody.take(u"pes_chave_inclusao"_s).toString()).isNull());
        QCOMPARE(sentBody, (QJsonObject{{u"pes_nome"_s, nome}, {u"pes_cpf"_s, cpf.isEmpty() ? QJsonValue() : u"529.982.247-25"_s}}));

        MemTable &table = *window->FDMemTable1;
        QCOMPARE(table.state(), MemTable::State::Browse);
        QCOMPARE(table.RecordCount(), 6);
        QCOMPARE(table.FieldByName(u"id"_s).AsInteger(), 6);
        QCOMPARE(table.FieldByName(u"pes_data_cadastro"_s).AsString(), u"2024-05-02T15:30:00.123456+00:00"_s);
        QVERIFY(!table.RecordModified());
        const QModelIndex current = window->JvDBGrid1->currentIndex();
        QCOMPARE(current.siblingAtColumn(1).data().toString(), nome);
        QVERIFY(window->Memo1->toPlainText().endsWith(u"Gravou: nova pessoa, id 6"_s));
    }

    // While a new record is open no row of the grid is marked as if the editors showed it; given
    // up, the person who was selected is marked again.
    void newRecordMarksNoRow()
    {
        start(fivePersons());
        load();
        selectPerson(u"Joana Souza"_s);
        QTest::mouseClick(window->persons()->btnNovo, Qt::LeftButton);
        QVERIFY(!window->JvDBGrid1->currentIndex().isValid());
        QVERIFY(window->JvDBGrid1->selectionModel()->selectedIndexes().isEmpty());
        QTest::mouseClick(window->persons()->btnExcluir, Qt::LeftButton); // nothing typed: given up at once
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Browse);
        QCOMPARE(window->JvDBGrid1->currentIndex().siblingAtColumn(1).data().toString(), u"Joana Souza"_s);
        QCOMPARE(window->cxDBTextEdit1->text(), u"Joana Souza"_s);
    }

    void leavingANewPersonAsks()
    {
        start(fivePersons());
        load();
        QTest::mouseClick(window->persons()->btnNovo, Qt::LeftButton);
        retype(window->cxDBTextEdit1, u"Bruna"_s);
        DialogTestHook::setNextAnswer(mrCancel);
        window->PraButtonStyle10Click(); // another page
        QCOMPARE(window->PageControl1->currentWidget(), window->TabSheet1);
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Insert);
        QVERIFY(shownDialogs().value(0).startsWith(u"ShowMsgYesNoCancel:As alterações deste registro"_s));
        DialogTestHook::setNextAnswer(mrNo);
        window->PraButtonStyle10Click();
        QCOMPARE(window->PageControl1->currentWidget(), window->TabSheet2);
        QCOMPARE(window->FDMemTable1->RecordCount(), 5);
        QVERIFY(requestsOf("POST").isEmpty());
    }

    // A new person whose try lost its answer may be stored: leaving it, or ending without a
    // session, never says it was not.
    void leavingANewPersonThatMayBeStored()
    {
        start(fivePersons());
        load();
        QTest::mouseClick(window->persons()->btnNovo, Qt::LeftButton);
        retype(window->cxDBTextEdit1, u"Bruna"_s);
        window->persons()->lostAnswers().insertUnsure = true;
        DialogTestHook::setNextAnswer(mrCancel);
        window->PraButtonStyle10Click(); // another page
        DialogTestHook::setNextAnswer(mrCancel);
        QVERIFY(!window->confirmDiscardOnEnd());
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Insert);
        const QStringList dialogs = shownDialogs();
        QCOMPARE(dialogs.size(), 2);
        for (const QString &text : dialogs) {
            QVERIFY2(text.contains(u"A nova pessoa pode já estar gravada"_s), qPrintable(text));
            QVERIFY2(!text.contains(u"não foram gravadas"_s), qPrintable(text));
        }
    }

    // --- removal ---

    void remove_data()
    {
        QTest::addColumn<int>("answer");          // to "Deseja excluir…"
        QTest::addColumn<QString>("meanwhile");   // what another user did after the load
        QTest::addColumn<int>("reloadAnswer");    // to the offer to load again, 0 none asked
        QTest::addColumn<QString>("message");     // the second message, if any
        QTest::addColumn<QStringList>("names");   // the grid afterwards
        const QStringList all{u"Ângela Dias"_s, u"Joana Souza"_s, u"João da Silva"_s, u"JOSÉ SILVA"_s, u"Maria Joaquina"_s};
        QStringList without = all;
        without.removeAll(u"Joana Souza"_s);
        QStringList renamed = all;
        renamed.replace(1, u"Joana Souza Lima"_s);
        QTest::newRow("Não sends nothing") << int(mrNo) << QString() << 0 << QString() << all;
        QTest::newRow("removed") << int(mrYes) << QString() << 0 << QString() << without;
        QTest::newRow("changed by another user, loaded again")
            << int(mrYes) << u"rename"_s << int(mrYes) << u"outro usuário alterou o registro"_s << renamed;
        QTest::newRow("removed by another user, not loaded again")
            << int(mrYes) << u"remove"_s << int(mrNo) << u"ela não existe mais no servidor"_s << all;
    }

    void remove()
    {
        QFETCH(int, answer);
        QFETCH(QString, meanwhile);
        QFETCH(int, reloadAnswer);
        QFETCH(QString, message);
        QFETCH(QStringList, names);
        start(fivePersons());
        load();
        selectPerson(u"Joana Souza"_s);
        if (meanwhile == u"rename")
            fake.rename(2, u"Joana Souza Lima"_s);
        else if (meanwhile == u"remove")
            fake.remove(2);
        DialogTestHook::setNextAnswer(answer);
        if (reloadAnswer)
            DialogTestHook::setNextAnswer(reloadAnswer);
        const int mark = fixture->server.requestCount();
        QTest::mouseClick(window->persons()->btnExcluir, Qt::LeftButton);

        const QList<DialogTestHook::Shown> shown = DialogTestHook::shown();
        QCOMPARE(shown.first().text, u"Deseja excluir a pessoa \"Joana Souza\" (CPF 987.654.321-00)?\r\rA exclusão não "
                                     "pode ser desfeita."_s);
        QCOMPARE(shown.first().kind, 3);
        const QList<RecordedRequest> deletes = requestsOf("DELETE", mark);
        QCOMPARE(deletes.size(), answer == mrYes ? 1 : 0);
        if (answer == mrYes) {
            // Filtered by the id and by every value as loaded.
            QCOMPARE(deletes.first().target,
                     QByteArray("/rest/v1/pessoa?id=eq.2&pes_nome=eq.Joana%20Souza&pes_cpf=eq.987.654.321-00"
                                "&pes_data_cadastro=eq.2024-03-01T10%3A00%3A00%2B00%3A00"));
            QCOMPARE(deletes.first().header("Prefer"), QByteArray("return=minimal, count=exact"));
        }
        QCOMPARE(shown.size(), message.isEmpty() ? 1 : 2);
        if (!message.isEmpty())
            QVERIFY2(shown.at(1).text.contains(message), qPrintable(shown.at(1).text));
        QCOMPARE(shownNames(), names);
        // Never reported removed when the row is still there.
        const bool removed = answer == mrYes && meanwhile.isEmpty();
        QCOMPARE(window->Memo1->toPlainText().contains(u"\nExcluiu: Joana Souza"_s), removed);
    }

    // --- the current record ---

    // The record the editors show and Excluir aims at is one the grid shows, or none.
    void searchThatFindsNoOneLeavesNoRecord()
    {
        start(fivePersons());
        load();
        selectPerson(u"JOSÉ SILVA"_s);
        window->persons()->edtPesquisa->setText(u"zzzz"_s);
        QVERIFY(!window->JvDBGrid1->currentIndex().isValid());
        QCOMPARE(window->cxDBTextEdit1->text(), QString());
        QVERIFY(!window->cxDBTextEdit1->isEnabled());
        QTest::mouseClick(window->persons()->btnExcluir, Qt::LeftButton);
        QVERIFY(shownDialogs().isEmpty());
        window->persons()->edtPesquisa->clear();
        QCOMPARE(window->cxDBTextEdit1->text(), u"JOSÉ SILVA"_s);
        QVERIFY(window->cxDBTextEdit1->isEnabled());
    }

    // After a removal or a reload under a search, the current record is one the search shows, and
    // "N Registros" follows adds and removals.
    void removalAndReloadUnderASearch()
    {
        start(fivePersons());
        load();
        QTest::keyClicks(window->persons()->edtPesquisa, u"silva"_s);
        QCOMPARE(shownNames(), (QStringList{u"João da Silva"_s, u"JOSÉ SILVA"_s}));
        selectPerson(u"JOSÉ SILVA"_s);
        DialogTestHook::setNextAnswer(mrYes);
        QTest::mouseClick(window->persons()->btnExcluir, Qt::LeftButton);
        QCOMPARE(shownNames(), QStringList{u"João da Silva"_s});
        QCOMPARE(window->cxDBTextEdit1->text(), u"João da Silva"_s);
        QCOMPARE(window->JvDBGrid1->currentIndex().siblingAtColumn(1).data().toString(), u"João da Silva"_s);
        QCOMPARE(window->persons()->lblPesquisa->text(), u"1 de 4 pessoas"_s);
        QVERIFY2(window->Label1->text().endsWith(u"    4 Registros"_s), qPrintable(window->Label1->text()));

        // A reload puts the cursor on the first person in name order, whom the search hides.
        window->persons()->edtPesquisa->setText(u"joana"_s);
        load();
        QCOMPARE(shownNames(), QStringList{u"Joana Souza"_s});
        QCOMPARE(window->cxDBTextEdit1->text(), u"Joana Souza"_s);
        QCOMPARE(window->JvDBGrid1->currentIndex().row(), 0);

        // A person stored while the search would hide her: the search goes, and she is current.
        QTest::mouseClick(window->persons()->btnNovo, Qt::LeftButton);
        retype(window->cxDBTextEdit1, u"Bruna Alves"_s);
        QTest::mouseClick(window->btGravar, Qt::LeftButton);
        QCOMPARE(window->persons()->edtPesquisa->text(), QString());
        QCOMPARE(window->cxDBTextEdit1->text(), u"Bruna Alves"_s);
        QCOMPARE(window->JvDBGrid1->currentIndex().siblingAtColumn(1).data().toString(), u"Bruna Alves"_s);
        QVERIFY2(window->Label1->text().endsWith(u"    5 Registros"_s), qPrintable(window->Label1->text()));
    }

    // A new record is no row: a search during Novo counts only the persons stored, a click on a row
    // without typing gives the new record up (no empty row), and a click refused by the user marks
    // no row.
    void newRecordIsNoRow()
    {
        start(fivePersons());
        load();
        selectPerson(u"Joana Souza"_s);
        QTest::mouseClick(window->persons()->btnNovo, Qt::LeftButton);
        QTest::keyClicks(window->persons()->edtPesquisa, u"zzzz"_s);
        QCOMPARE(window->persons()->lblPesquisa->text(), u"0 de 5 pessoas"_s);
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Insert);
        window->persons()->edtPesquisa->clear();

        selectPerson(u"Maria Joaquina"_s);
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Browse);
        QCOMPARE(window->FDMemTable1->RecordCount(), 5);
        QCOMPARE(shownNames().size(), 5);
        QVERIFY(!shownNames().contains(QString()));
        QVERIFY(shownDialogs().isEmpty());

        // Typed into, then a click answered Cancelar: still the new record, no row marked.
        QTest::mouseClick(window->persons()->btnNovo, Qt::LeftButton);
        retype(window->cxDBTextEdit1, u"Bruna"_s);
        DialogTestHook::setNextAnswer(mrCancel);
        DBGrid *grid = window->JvDBGrid1;
        const QModelIndex joana = grid->model()->index(int(shownNames().indexOf(u"Joana Souza"_s)), 1);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(joana).center());
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Insert);
        QTRY_VERIFY(!grid->currentIndex().isValid());
        QCOMPARE(window->cxDBTextEdit1->text(), u"Bruna"_s);

        // The export holds the persons stored only.
        window->FDMemTable1->Cancel();
        QTemporaryDir folder;
        const QString target = folder.filePath(u"p.csv"_s);
        PersonsPage::setFileChooser([&](QWidget *, const QString &) { return target; });
        QTest::mouseClick(window->persons()->btnExportar, Qt::LeftButton);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto records = csvread::strict(file.readAll());
        QVERIFY(records);
        QCOMPARE(records->size(), 6);
    }

    // Closing the window during a load gives the load up and ends the program: Qt drops the end
    // of the program when a window refuses to close.
    void closingDuringALoadEndsTheProgram()
    {
        start(fivePersons());
        load();
        fake.fill(2500);
        const int base = fake.requests;
        QSemaphore held;
        fake.beforeAnswer = [&held, base](int number) {
            if (number == base + 2)
                held.acquire();
        };
        auto *poll = new QTimer(window.get());
        connect(poll, &QTimer::timeout, window.get(), [&, poll] {
            if (fake.requests >= base + 2) {
                poll->stop();
                window->close();
            }
        });
        poll->start(5);
        QTimer::singleShot(0, window.get(), [this] { load(); });
        // A program that would not end keeps the loop running: the guard ends it as a failure.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        guard.start(60000);
        const int code = QApplication::exec();
        held.release();
        fake.beforeAnswer = nullptr;
        QCOMPARE(code, 0);
        QVERIFY(!window->isVisible());
        QCOMPARE(window->FDMemTable1->RecordCount(), 5);
        QVERIFY(window->Memo1->toPlainText().endsWith(u"Abertura cancelada"_s));
    }

    // --- export ---

    void exportCsv()
    {
        const QString noon = u"2024-03-01T12:00:00+00:00"_s;
        start({{1, u"=SOMA(A1)"_s, std::nullopt, noon},
               {2, u"+55 Ana"_s, u"123.456.789-09"_s, noon},
               {3, u"-Beto"_s, std::nullopt, noon},
               {4, u"@Carla"_s, std::nullopt, noon},
               {5, u"\tDani"_s, std::nullopt, noon},
               {6, u"Eva; \"Evinha\"\r\nSilva"_s, std::nullopt, noon},
               {7, u"Zuleica"_s, std::nullopt, u"2024-12-31"_s}});
        load();
        QTemporaryDir folder;
        QString offered;
        QString target = folder.filePath(u"saida.csv"_s);
        PersonsPage::setFileChooser([&](QWidget *, const QString &suggested) {
            offered = suggested;
            return target;
        });
        // The ids from the highest down.
        QHeaderView *header = window->JvDBGrid1->horizontalHeader();
        window->JvDBGrid1->sortByColumn(0, Qt::DescendingOrder);
        QCOMPARE(header->sortIndicatorSection(), 0);
        QTest::mouseClick(window->persons()->btnExportar, Qt::LeftButton);
        QCOMPARE(QFileInfo(offered).fileName(), u"Pessoas.csv"_s);

        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto records = csvread::strict(file.readAll());
        QVERIFY(records);
        const QList<QStringList> expected{
            {u"Código"_s, u"Nome"_s, u"CPF"_s, u"Data de cadastro"_s},
            {u"7"_s, u"Zuleica"_s, QString(), u"31/12/2024"_s},
            {u"6"_s, u"Eva; \"Evinha\"\r\nSilva"_s, QString(), u"01/03/2024"_s},
            {u"5"_s, u"'\tDani"_s, QString(), u"01/03/2024"_s},
            {u"4"_s, u"'@Carla"_s, QString(), u"01/03/2024"_s},
            {u"3"_s, u"'-Beto"_s, QString(), u"01/03/2024"_s},
            {u"2"_s, u"'+55 Ana"_s, u"123.456.789-09"_s, u"01/03/2024"_s},
            {u"1"_s, u"'=SOMA(A1)"_s, QString(), u"01/03/2024"_s},
        };
        QCOMPARE(*records, expected);

        // Only the rows a search shows (the file closed first: Windows replaces no file held open).
        file.close();
        QTest::keyClicks(window->persons()->edtPesquisa, u"e"_s);
        QTest::mouseClick(window->persons()->btnExportar, Qt::LeftButton);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto found = csvread::strict(file.readAll());
        QVERIFY(found);
        QCOMPARE(found->size(), 4);
        QCOMPARE(found->at(1).first(), u"7"_s);
        QCOMPARE(found->at(3).first(), u"3"_s);
        QVERIFY(shownDialogs().isEmpty());

        // A file that cannot be written says so.
        target = folder.filePath(u"no/such/folder/Pessoas.csv"_s);
        QTest::mouseClick(window->persons()->btnExportar, Qt::LeftButton);
        QCOMPARE(shownDialogs().size(), 1);
        QVERIFY2(shownDialogs().first().startsWith(u"ShowMsg:O arquivo não foi gravado: "_s), qPrintable(shownDialogs().first()));
    }

    // --- keys ---

    void keys()
    {
        start(fivePersons());
        load();
        PersonsPage *page = window->persons();
        const QList<QPair<QWidget *, QString>> tips{{page->edtPesquisa, u"Ctrl+F"_s}, {page->btnNovo, u"Ctrl+N"_s},
                                                    {page->btnExcluir, u"Del"_s}, {window->btnBuscar, u"F5"_s},
                                                    {page->btnExportar, u"Ctrl+E"_s}};
        for (const auto &[widget, key] : tips)
            QVERIFY2(widget->toolTip().contains(key), qPrintable(widget->toolTip()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));

        // Ctrl+F to the search, Esc clears it.
        window->JvDBGrid1->setFocus();
        QTest::keyClick(window->JvDBGrid1, Qt::Key_F, Qt::ControlModifier);
        QTRY_COMPARE(QApplication::focusWidget(), page->edtPesquisa);
        QTest::keyClicks(page->edtPesquisa, u"joao"_s);
        QCOMPARE(shownNames().size(), 1);
        QTest::keyClick(page->edtPesquisa, Qt::Key_Escape);
        QCOMPARE(page->edtPesquisa->text(), QString());
        QCOMPARE(shownNames().size(), 5);

        // Delete in an editor edits its text; in the grid it asks to remove.
        selectPerson(u"Joana Souza"_s);
        window->cxDBTextEdit1->setFocus();
        window->cxDBTextEdit1->setCursorPosition(0);
        QTest::keyClick(window->cxDBTextEdit1, Qt::Key_Delete);
        QCOMPARE(window->cxDBTextEdit1->text(), u"oana Souza"_s);
        QVERIFY(shownDialogs().isEmpty());
        window->FDMemTable1->Cancel();
        window->JvDBGrid1->setFocus();
        DialogTestHook::setNextAnswer(mrNo);
        QTest::keyClick(window->JvDBGrid1, Qt::Key_Delete);
        QCOMPARE(shownDialogs().size(), 1);
        QVERIFY(shownDialogs().first().startsWith(u"ShowQuestion:Deseja excluir a pessoa \"Joana Souza\""_s));

        // F5 loads again, Ctrl+E exports, Ctrl+N opens a new record.
        const int mark = fixture->server.requestCount();
        QTest::keyClick(window->JvDBGrid1, Qt::Key_F5);
        QCOMPARE(requestsOf("GET", mark).size(), 2);
        bool asked = false;
        PersonsPage::setFileChooser([&asked](QWidget *, const QString &) {
            asked = true;
            return QString();
        });
        QVERIFY(QTest::qWaitForWindowActive(window.get())); // back from the load's progress dialog
        QTest::keyClick(window->JvDBGrid1, Qt::Key_E, Qt::ControlModifier);
        QVERIFY(asked);
        QTest::keyClick(window->JvDBGrid1, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Insert);
    }

    // The page's keys work wherever the focus is on the page, the search box and the editors
    // included (text fields claim some of them for themselves, Ctrl+E on X11).
    void pageKeysWorkInTextFields_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("effect");
        const struct {
            int key, modifiers;
            const char *name, *effect;
        } keys[] = {{Qt::Key_E, Qt::ControlModifier, "Ctrl+E", "export"},
                    {Qt::Key_F, Qt::ControlModifier, "Ctrl+F", "search"},
                    {Qt::Key_N, Qt::ControlModifier, "Ctrl+N", "new"},
                    {Qt::Key_F5, Qt::NoModifier, "F5", "load"}};
        for (const char *focus : {"search box", "name", "CPF"})
            for (const auto &k : keys)
                QTest::addRow("%s in the %s", k.name, focus)
                    << QString::fromLatin1(focus) << k.key << k.modifiers << QString::fromLatin1(k.effect);
    }
    void pageKeysWorkInTextFields()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, effect);
        start(fivePersons());
        load();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        PersonsPage *page = window->persons();
        QLineEdit *field = focus == u"search box" ? page->edtPesquisa
            : focus == u"name"                     ? window->cxDBTextEdit1
                                                   : window->cxDBTextEdit2;
        if (field == page->edtPesquisa)
            QTest::keyClicks(field, u"jo"_s);
        field->setFocus();
        field->setCursorPosition(0);
        bool exported = false;
        PersonsPage::setFileChooser([&exported](QWidget *, const QString &) {
            exported = true;
            return QString();
        });
        const int mark = fixture->server.requestCount();
        const QString before = field->text();
        QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (effect == u"export")
            QVERIFY(exported);
        else if (effect == u"search")
            QTRY_COMPARE(QApplication::focusWidget(), page->edtPesquisa);
        else if (effect == u"new")
            QCOMPARE(window->FDMemTable1->state(), MemTable::State::Insert);
        else
            QVERIFY(requestsOf("GET", mark).size() >= 2);
        // The key did not edit the text either.
        if (effect != u"new" && effect != u"load")
            QCOMPARE(field->text(), before);
    }

    // A key that reaches the window while a modal dialog is opening over it (the window manager
    // has not handed the dialog the focus yet: a second Del pressed quickly after the first) runs
    // none of the page's shortcuts: two questions about one removal would remove, on the second
    // Sim, the person the first removal left current.
    void noPageKeyBehindAModalDialog_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Del") << int(Qt::Key_Delete) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+N") << int(Qt::Key_N) << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+E") << int(Qt::Key_E) << int(Qt::ControlModifier);
        QTest::newRow("F5") << int(Qt::Key_F5) << int(Qt::NoModifier);
    }
    void noPageKeyBehindAModalDialog()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        start(fivePersons());
        load();
        selectPerson(u"Joana Souza"_s);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->JvDBGrid1->setFocus();
        bool exported = false;
        PersonsPage::setFileChooser([&exported](QWidget *, const QString &) {
            exported = true;
            return QString();
        });
        // Shown, and the key comes before any event tells the window it lost the focus.
        QDialog dialog(window.get());
        dialog.setModal(true);
        dialog.show();
        const int mark = fixture->server.requestCount();
        QTest::keyClick(window->JvDBGrid1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY2(shownDialogs().isEmpty(), qPrintable(shownDialogs().join(u'|')));
        QVERIFY(!exported);
        QCOMPARE(window->FDMemTable1->state(), MemTable::State::Browse);
        QCOMPARE(fixture->server.requestCount(), mark);
        dialog.hide();
    }

    void csvField_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << u"Ana"_s << u"Ana"_s;
        QTest::newRow("separator") << u"a;b"_s << u"\"a;b\""_s;
        QTest::newRow("quotes doubled") << u"a\"b"_s << u"\"a\"\"b\""_s;
        QTest::newRow("formula") << u"=1+1"_s << u"'=1+1"_s;
        QTest::newRow("CR first: apostrophe, then quoted") << u"\rx"_s << u"\"'\rx\""_s;
        QTest::newRow("a minus inside is text") << u"Ana-Maria"_s << u"Ana-Maria"_s;
    }

    void csvField()
    {
        QFETCH(QString, value);
        QFETCH(QString, written);
        QCOMPARE(csv::field(value), written);
    }
};

QTEST_MAIN(TestPersons)
#include "tst_persons.moc"
