/*
 * Drives the main window's speed-test page against a test server that answers every request with
 * the current `cities` as JSON, and checks the page before the first load, after loads (three
 * rows, empty, slow, unreachable), from the keyboard and when printing. `init` builds a fresh
 * fixture each test and installs a handler that reads `cities` and `delayMs` at request time, so a
 * test can change them between clicks to get a different next load. The exec hook set once in
 * `initTestCase` records each report preview into `previews` and returns at once instead of
 * showing a dialog.
 */
#include "Principal.h"
#include "dialogtesthook.h"
#include "memtable.h"
#include "memtablemodel.h"
#include "reportpreview.h"
#include "settings.h"
#include "clientfixture.h"
#include "unDmRodidad.h"

#include <QHeaderView>
#include <QMutex>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A city as the back end sends it; id_tenant is loaded but never printed.
struct City {
    int id;
    QString nome;
    QString ibge;
    int uf;
};

// Three rows in id order; `printPreparesAnewEachTime` expects the first load to print exactly
// these.
const QList<City> kCities = {
    {1, u"Porto Velho"_s, u"1100205"_s, 11},
    {2, u"Rio Branco"_s, u"1200401"_s, 12},
    {3, u"Manaus"_s, u"1302603"_s, 13},
};

// Builds the body by text substitution, e.g. {1, "Porto Velho", "1100205", 11} becomes
// {"id":1,"cid_nome":"Porto Velho","cid_codigo_ibge":"1100205","id_uf":11,"id_tenant":987654}; the
// fixed tenant value lets the print test check that it never appears.
QByteArray citiesJson(const QList<City> &cities)
{
    QStringList rows;
    for (const City &c : cities)
        rows << uR"({"id":%1,"cid_nome":"%2","cid_codigo_ibge":"%3","id_uf":%4,"id_tenant":987654})"_s.arg(c.id)
                    .arg(c.nome, c.ibge)
                    .arg(c.uf);
    // An empty list gives "[]", which the empty-table row relies on.
    return (u'[' + rows.join(u',') + u']').toUtf8();
}

// What one run of the print button handed to the preview.
struct Shown {
    // The widget the preview was opened over, compared with the main window.
    QWidget *parent = nullptr;
    int pages = 0;
    int records = 0;
    QString text; // all pages' texts
};

} // namespace
Q_DECLARE_METATYPE(City)

class TestSpeedTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ClientFixture> fixture;
    TestServer *server = nullptr;
    std::unique_ptr<TfrmPrincipal> window;
    QList<City> cities;
    // Delay in milliseconds put on every canned response; it is read inside the handler alongside
    // `cities`.
    std::atomic<int> delayMs = 0;
    QMutex mutex;
    QList<Shown> previews;

    // Opens the speed-test page through the side menu.
    void startWindow()
    {
        window = std::make_unique<TfrmPrincipal>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::mouseClick(window->PraButtonStyle7, Qt::LeftButton);
        QTest::mouseClick(window->PraButtonStyle10, Qt::LeftButton);
        // QVERIFY returns only from this helper, so a caller keeps running after a failure here.
        QVERIFY(window->TabSheet2->isVisible());
    }

    // The columns share the grid's width equally, the last one taking the rounding.
    static void verifyEqualColumns(DBGrid *grid)
    {
        // With a viewport of 803 pixels the first four columns must be 160 each and the last 803 -
        // 640 = 163.
        const int available = grid->viewport()->width();
        const int columns = grid->model()->columnCount();
        QCOMPARE(columns, 5);
        for (int column = 0; column < columns - 1; ++column)
            QCOMPARE(grid->columnWidth(column), available / columns);
        QCOMPARE(grid->columnWidth(columns - 1), available - (columns - 1) * (available / columns));
    }

private slots:
    void initTestCase()
    {
        // Runs in place of the preview's modal loop; returning Accepted keeps each print click
        // from blocking the test.
        ReportPreview::setExecHook([this](ReportPreview &preview) {
            Shown shown{preview.parentWidget(), preview.report().pageCount(), preview.report().recordCount(), {}};
            for (int page = 0; page < shown.pages; ++page)
                shown.text += preview.report().pageText(page);
            previews << shown;
            return int(QDialog::Accepted);
        });
    }

    void init()
    {
        // A new fixture per test, so the unreachable base URL set by one load row never reaches
        // the next.
        fixture = std::make_unique<ClientFixture>();
        server = &fixture->server;
        cities = kCities;
        delayMs = 0;
        previews.clear();
        server->clear();
        server->setHandler([this](const RecordedRequest &) {
            QMutexLocker lock(&mutex);
            // `cities` is read when the request arrives, not when the handler is installed.
            CannedResponse response{200, citiesJson(cities)};
            response.delayMs = delayMs;
            return response;
        });
        DmRodidad->access_token = u"token"_s;
        DmRodidad->expires_in = u"3600"_s;
    }

    void cleanup()
    {
        // The window goes first, so it never outlives the server it loads from.
        window.reset();
        fixture.reset();
    }

    // Cleared so the hook cannot call into this object after the tests end.
    void cleanupTestCase() { ReportPreview::setExecHook({}); }

    void beforeTheFirstLoad()
    {
        startWindow();
        TfrmPrincipal &w = *window;
        QCOMPARE(w.BitBtn1->text(), u"Abrir 1000 cidades"_s);
        QCOMPARE(w.Button3->text(), u"Imprimindo Fast"_s);
        QCOMPARE(w.Label5->text(), u"Tempo de abertura:"_s);
        QVERIFY(w.BitBtn1->isEnabled());
        QVERIFY(!w.Button3->isEnabled());
        // The print button is still disabled, so this click must reach no preview.
        QTest::mouseClick(w.Button3, Qt::LeftButton);
        QVERIFY(previews.isEmpty());

        // Open and empty, with its fields declared.
        MemTable &table = *w.FDMemTable2;
        QVERIFY(table.Active());
        QCOMPARE(table.RecordCount(), 0);
        struct Expected {
            QString name;
            FieldType type;
            int size;
            int displayWidth;
        };
        // id_tenant is a declared field even though `City` carries no tenant.
        const QList<Expected> expected = {
            {u"id"_s, FieldType::Integer, 0, 7},          {u"cid_nome"_s, FieldType::String, 200, 57},
            {u"cid_codigo_ibge"_s, FieldType::String, 20, 29}, {u"id_uf"_s, FieldType::Integer, 0, 10},
            {u"id_tenant"_s, FieldType::Integer, 0, 17},
        };
        QCOMPARE(table.FieldCount(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const Field &field = table.Fields(i);
            QCOMPARE(field.FieldName(), expected[i].name);
            QCOMPARE(field.DataType(), expected[i].type);
            QCOMPARE(field.Size(), expected[i].size);
            QCOMPARE(field.DisplayWidth(), expected[i].displayWidth);
        }

        // One column per field, whole rows, read-only, widths in proportion to the display widths.
        DBGrid *grid = w.JvDBGrid2;
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(grid->model()->columnCount(), 5);
        int total = 0;
        for (int column = 0; column < 5; ++column) {
            QCOMPARE(grid->model()->headerData(column, Qt::Horizontal).toString(), expected[column].name);
            total += grid->columnWidth(column);
        }
        QCOMPARE(total, grid->viewport()->width());
        // Columns 0 and 1 must keep the 7:57 ratio within one pixel of column 0: if column 0 is
        // 70, |7 × w1 − 3990| ≤ 57 allows w1 from 563 to 578.
        QVERIFY(qAbs(grid->columnWidth(1) * 7 - grid->columnWidth(0) * 57) <= 57);
    }

    void load_data()
    {
        QTest::addColumn<QList<City>>("rows");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("delay");
        QTest::newRow("three cities") << kCities << true << 0;
        QTest::newRow("empty table") << QList<City>() << true << 0;
        QTest::newRow("slow back end: the time covers the request") << kCities << true << 300;
        QTest::newRow("connection failure") << kCities << false << 0;
    }

    // After any load the label shows the time and count (or that the load failed), the columns are equal again whatever
    // the user dragged, and the print button can be used.
    void load()
    {
        QFETCH(QList<City>, rows);
        QFETCH(bool, reachable);
        QFETCH(int, delay);
        cities = rows;
        delayMs = delay;
        if (!reachable)
            fixture->setBaseUrl(u"http://127.0.0.1:1"_s);
        startWindow();
        TfrmPrincipal &w = *window;
        DBGrid *grid = w.JvDBGrid2;
        // Widening a column before the load makes `verifyEqualColumns` prove that the load resets
        // the widths.
        grid->horizontalHeader()->resizeSection(1, 300); // as a user dragging a column wider
        QCoreApplication::processEvents();

        QTest::mouseClick(w.BitBtn1, Qt::LeftButton);

        const int expectedCount = reachable ? int(rows.size()) : 0;
        QCOMPARE(w.FDMemTable2->RecordCount(), expectedCount);
        static const QRegularExpression timing(
            u"^Tempo de abertura: (\\d\\d)\\.(\\d{3}) segundos    (\\d+) Registros$"_s);
        const auto match = timing.match(w.Label5->text());
        if (reachable) {
            QVERIFY2(match.hasMatch(), qPrintable(w.Label5->text()));
            QCOMPARE(match.captured(3).toInt(), expectedCount);
            // "Tempo de abertura: 00.312 segundos    3 Registros" gives 0 × 1000 + 312 = 312, at
            // least the 300 of the slow row.
            const int shownMs = match.captured(1).toInt() * 1000 + match.captured(2).toInt();
            QVERIFY2(shownMs >= delay, qPrintable(w.Label5->text()));
        } else {
            // No count or time that the back end did not give.
            QCOMPARE(w.Label5->text(), u"Falha na abertura: sem conexão com o servidor"_s);
        }
        verifyEqualColumns(grid);
        QVERIFY(w.Button3->isEnabled());

        if (reachable) {
            // The page asks for all columns of the city table in a single request.
            QCOMPARE(server->last().target, QByteArray("/rest/v1/cidade?select=*"));
            QVERIFY(DialogTestHook::shown().isEmpty());
            if (!rows.isEmpty())
                QCOMPARE(grid->model()->index(0, 1).data().toString(), rows.first().nome);
        } else {
            // The failure is also reported once through the dialog hook, in addition to the label.
            QCOMPARE(DialogTestHook::shown().size(), 1);
        }
    }

    // Both buttons are reached with Tab and pressed with Enter.
    void buttonsWorkFromTheKeyboard()
    {
        startWindow();
        TfrmPrincipal &w = *window;
        QVERIFY(w.BitBtn1->focusPolicy() & Qt::TabFocus);
        w.BitBtn1->setFocus(Qt::TabFocusReason);
        QVERIFY(w.BitBtn1->hasFocus());
        // Return on the focused button loads the default three cities.
        QTest::keyClick(w.BitBtn1, Qt::Key_Return);
        QCOMPARE(w.FDMemTable2->RecordCount(), kCities.size());
        // Tab must move from the load button straight to the print button, so the tab order keeps
        // them adjacent.
        QTest::keyClick(w.BitBtn1, Qt::Key_Tab);
        QVERIFY(w.Button3->hasFocus());
        QTest::keyClick(w.Button3, Qt::Key_Return);
        QCOMPARE(previews.size(), 1);
        QCOMPARE(previews[0].records, int(kCities.size()));
    }

    // Each click prepares the report from the table as it is then: a second load with other
    // rows prints those, and an empty table prints a page without data bands.
    void printPreparesAnewEachTime()
    {
        startWindow();
        TfrmPrincipal &w = *window;
        QTest::mouseClick(w.BitBtn1, Qt::LeftButton);
        QTest::mouseClick(w.Button3, Qt::LeftButton);
        QCOMPARE(previews.size(), 1);
        QCOMPARE(previews[0].parent, &w);
        QCOMPARE(previews[0].records, 3);
        QCOMPARE(previews[0].pages, 1);
        for (const City &c : kCities)
            QVERIFY2(previews[0].text.contains(u"%1\t%2\t%3\t%4"_s.arg(c.id).arg(c.nome, c.ibge).arg(c.uf)),
                     qPrintable(previews[0].text));
        QVERIFY(!previews[0].text.contains(u"987654"_s));

        // The next load receives this single row, because the handler reads `cities` on each
        // request.
        cities = {{7, u"Belém"_s, u"1501402"_s, 15}};
        QTest::mouseClick(w.BitBtn1, Qt::LeftButton);
        QTest::mouseClick(w.Button3, Qt::LeftButton);
        QCOMPARE(previews.size(), 2);
        QCOMPARE(previews[1].records, 1);
        QVERIFY(previews[1].text.contains(u"7\tBelém\t1501402\t15"_s));
        QVERIFY(!previews[1].text.contains(u"Manaus"_s));

        cities.clear();
        QTest::mouseClick(w.BitBtn1, Qt::LeftButton);
        QTest::mouseClick(w.Button3, Qt::LeftButton);
        QCOMPARE(previews.size(), 3);
        QCOMPARE(previews[2].records, 0);
        QCOMPARE(previews[2].pages, 1);
        // An empty table still yields one page, with no text beyond whitespace.
        QCOMPARE(previews[2].text.trimmed(), QString());
    }
};

QTEST_MAIN(TestSpeedTest)
#include "tst_speedtest.moc"
