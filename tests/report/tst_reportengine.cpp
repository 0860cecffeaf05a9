/*
 * Checks the report engine end to end on the cities template: the template's layout, cell text
 * built from records, page cutting, refusal of bad templates and sources, rendering to image, PDF
 * and printer, text search and the saved-report file. Most cases run reports::cities() over
 * GeneratedCities, whose rows are computed from the row number, so 100000 rows cost nothing and
 * its read counter shows which steps touch the data. A PreparedReport is built from a template and
 * a source, and the checks then read its pages through bandsOn, pageText, cellText and find. The
 * PDF case reads its output with pdftotext and pdfinfo through run, and skips when they are not
 * installed.
 */
#include "citiesfixture.h"
#include "preparedreport.h"
#include "reports.h"

#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Collects the record index of each master-data band placed on a page, in the order bandsOn
// returns them, leaving out title and footer bands; a page without data bands gives an empty list.
QList<int> dataRowsOn(const PreparedReport &report, int page)
{
    QList<int> rows;
    for (const PlacedBand &band : report.bandsOn(page))
        if (band.band->kind == ReportBand::Kind::MasterData)
            rows.append(band.row);
    return rows;
}

// Returns the tool's standard output, or an empty string when it runs longer than 60 seconds or
// exits with a non-zero code, so the checks that search the text then fail and print what they
// got.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Whether any pixel in a rectangle (millimetres) of a page image is darker than light grey.
bool hasInk(const QImage &image, const QRectF &mm, double dpi)
{
    // Pixels per millimetre; at 100 dpi that is about 3.94, so a 12 mm wide box covers 47 pixels.
    const double px = dpi / 25.4;
    // Each edge is truncated to whole pixels; QRect's right and bottom are inclusive, so the loops
    // below visit exactly width by height pixels.
    const QRect area(int(mm.left() * px), int(mm.top() * px), int(mm.width() * px), int(mm.height() * px));
    // A gray level below 160 counts as ink, so pixels lighter than that, such as faint edge
    // shading, do not.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                return true;
    return false;
}

} // namespace

// Each private slot is one test case; a slot with a _data twin runs once for each row that the
// twin adds.
class TestReportEngine : public QObject {
    Q_OBJECT
private slots:
    void citiesTemplatePlacesFourCells();
    void cellTextsComeFromTheCurrentRecord();
    void pagination_data();
    void pagination();
    void badTemplatesAreRefused_data();
    void badTemplatesAreRefused();
    void sourceMustBeTheBoundDataset();
    void renderedPageHasTextOnlyInTheCells();
    void pdfHoldsThePrintedColumnsInOrder();
    void findReturnsThePageOfTheText_data();
    void findReturnsThePageOfTheText();
    void findGoesOnAfterTheLastHitAndWraps();
    void savedReportReopensWithItsPages();
    void damagedSavedReportIsRefused();
};

// Pins the built-in cities template: an A4 sheet with 10 mm margins, so the printable area is 190
// by 277 mm, and title, master-data and page-footer bands in that order.
void TestReportEngine::citiesTemplatePlacesFourCells()
{
    const ReportTemplate t = reports::cities();
    QCOMPARE(t.page.size, QSizeF(210, 297));
    QCOMPARE(t.page.printableRect(), QRectF(10, 10, 190, 277));
    QCOMPARE(t.bands.size(), size_t(3));
    QCOMPARE(t.bands[0].kind, ReportBand::Kind::ReportTitle);
    QCOMPARE(t.bands[1].kind, ReportBand::Kind::MasterData);
    QCOMPARE(t.bands[2].kind, ReportBand::Kind::PageFooter);
    // The data band is 6.2062 mm tall, the height the pagination rows below divide the paper by.
    QVERIFY(qAbs(t.bands[1].height - 6.2062) < 1e-3);

    const ReportBand &data = t.bands[1];
    QCOMPARE(data.dataset, QStringLiteral("frxDBDataset1"));
    const QStringList fields{QStringLiteral("id"), QStringLiteral("cid_nome"), QStringLiteral("cid_codigo_ibge"),
                             QStringLiteral("id_uf")};
    // fieldsUsed lists the bound dataset's fields in the order of the cells, so id_tenant, which
    // the source serves but no cell reads, is absent.
    QCOMPARE(t.fieldsUsed(QStringLiteral("frxDBDataset1")), fields);
    // Cells are 25 mm wide with a 1 mm gap, so each left edge is 26 mm past the one before: 1, 27,
    // 53, 79.
    const double lefts[] = {1, 27, 53, 79};
    QCOMPARE(data.cells.size(), size_t(4));
    for (int i = 0; i < 4; ++i) {
        const ReportTextCell &cell = data.cells[size_t(i)];
        QVERIFY2(qAbs(cell.rect.left() - lefts[i]) < 1e-4, qPrintable(cell.name));
        QVERIFY(qAbs(cell.rect.width() - 25) < 1e-4 && qAbs(cell.rect.height() - 5) < 1e-4);
        // Each expression puts the field name in quotes after the dataset name, as in
        // [frxDBDataset1."id"].
        QCOMPARE(cell.expression, QStringLiteral("[frxDBDataset1.\"%1\"]").arg(fields[i]));
    }
}

void TestReportEngine::cellTextsComeFromTheCurrentRecord()
{
    // A hand-filled source with two columns; each appended row gives its values in column order.
    ReportRows rows(QStringLiteral("ds"), {QStringLiteral("nome"), QStringLiteral("valor")});
    rows.append({QStringLiteral("Ariquemes"), 2.5});
    rows.append({QVariant(), 1e20});
    rows.append({QStringLiteral("Cacoal")}); // a short row: the missing value reads as empty
    const QByteArray xml = R"(<report><dataset name="ds"/><page>
        <band kind="master-data" dataset="ds" height="10">
          <text name="a" left="0" width="50" height="5">Cidade: [ds."nome"] = [ds.valor]</text>
        </band>
        <band kind="page-footer" height="5"><text name="f" width="50" height="5">[Page#]/[TotalPages#]</text></band>
      </page></report>)";
    // With no title band in this template, the master-data band is bands[0].
    const PreparedReport report(ReportTemplate::fromXml(xml), rows);
    const ReportTextCell &cell = report.reportTemplate().bands[0].cells[0];
    // Both field forms are read, the quoted [ds."nome"] and the bare [ds.valor], and a double
    // prints as 2.5.
    QCOMPARE(report.cellText(cell, 0, 0), QStringLiteral("Cidade: Ariquemes = 2.5"));
    // A null value prints as nothing, leaving two spaces side by side, and 1e20 keeps its exponent
    // form, 1e+20.
    QCOMPARE(report.cellText(cell, 1, 0), QStringLiteral("Cidade:  = 1e+20"));
    QCOMPARE(report.cellText(cell, 2, 0), QStringLiteral("Cidade: Cacoal = "));
    // pageText joins the page's cell texts with newlines in band order, the footer last; with a
    // single page [Page#]/[TotalPages#] becomes 1/1.
    QCOMPARE(report.pageText(0), QStringLiteral("Cidade: Ariquemes = 2.5\nCidade:  = 1e+20\nCidade: Cacoal = \n1/1"));
}

void TestReportEngine::pagination_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("rowsOnLastPage");
    // 277 mm of paper: the first page has the title and footer (6 mm each) and 42 bands of
    // 6.21 mm; every later page has the footer and 43.
    QTest::newRow("empty table: one page, no data bands") << 0 << 1 << 0;
    QTest::newRow("one row") << 1 << 1 << 1;
    // First page: (277 - 6 - 6) / 6.2062 = 42.7, so 42 bands fit; later pages: (277 - 6) / 6.2062
    // = 43.7, so 43.
    QTest::newRow("first page exactly full") << 42 << 1 << 42;
    QTest::newRow("one more row opens page 2") << 43 << 2 << 1;
    QTest::newRow("second page exactly full") << 85 << 2 << 43;
    QTest::newRow("one more row opens page 3") << 86 << 3 << 1;
    // 5570 rows: the 5528 after the first page fill 128 full pages of 43 and leave 24 on a 130th.
    QTest::newRow("all 5570 municipalities") << 5570 << 130 << 5570 - 42 - 128 * 43;
    // 100000 rows: the 99958 after the first page fill 2324 full pages and leave 26 on page 2326.
    QTest::newRow("100000 rows") << 100000 << 2326 << 100000 - 42 - 2324 * 43;
}

void TestReportEngine::pagination()
{
    QFETCH(int, rows);
    QFETCH(int, pages);
    QFETCH(int, rowsOnLastPage);
    GeneratedCities cities(rows);
    const PreparedReport report(reports::cities(), cities);
    QCOMPARE(report.pageCount(), pages);
    // Cutting pages must not read the data.
    QCOMPARE(cities.reads, 0);

    // Page indexes are zero-based, so pages - 1 is the last; with 0 rows that is page 0 and its
    // list is empty.
    const QList<int> last = dataRowsOn(report, pages - 1);
    QCOMPARE(last.size(), rowsOnLastPage);
    if (rows > 0) {
        // The last record sits on the last page and pageOfRecord agrees, and the first page starts
        // at record 0.
        QCOMPARE(last.last(), rows - 1);
        QCOMPARE(report.pageOfRecord(rows - 1), pages - 1);
        QCOMPARE(dataRowsOn(report, 0).first(), 0);
    }
    if (pages > 1) // records follow on from one page to the next
        QCOMPARE(dataRowsOn(report, pages - 1).first(), dataRowsOn(report, pages - 2).last() + 1);

    // Title on the first page only, data right below it, the footer at the foot of every page.
    const std::vector<PlacedBand> first = report.bandsOn(0);
    QCOMPARE(first.front().band->kind, ReportBand::Kind::ReportTitle);
    // The title starts at the top margin, 10 mm.
    QCOMPARE(first.front().top, 10.0);
    QCOMPARE(first.back().band->kind, ReportBand::Kind::PageFooter);
    // The footer is held to the bottom of the printable area: 10 + 277 - 6 = 281 mm.
    QVERIFY(qAbs(first.back().top - 281.0) < 1e-6);
    // Apart from its data bands, page 0 holds exactly the title and the footer.
    QCOMPARE(int(first.size()), 2 + dataRowsOn(report, 0).size());
    if (pages > 1) {
        const std::vector<PlacedBand> later = report.bandsOn(pages - 1);
        // Later pages have no title, so data starts at the top margin, and the footer is still the
        // last band, below the data.
        QCOMPARE(later.front().band->kind, ReportBand::Kind::MasterData);
        QCOMPARE(later.front().top, 10.0);
        QVERIFY(later.back().top > later[later.size() - 2].top);
    }
}

void TestReportEngine::badTemplatesAreRefused_data()
{
    QTest::addColumn<QByteArray>("xml");
    // Each row is a template that fromXml must refuse with ReportError rather than build in part.
    QTest::newRow("not XML") << QByteArray("<report><page>");
    QTest::newRow("no page") << QByteArray(R"(<report/>)");
    QTest::newRow("unknown band") << QByteArray(R"(<report><page><band kind="group" height="5"/></page></report>)");
    QTest::newRow("undeclared dataset")
        << QByteArray(R"(<report><page><band kind="master-data" dataset="ds" height="5"/></page></report>)");
    QTest::newRow("field of an undeclared dataset")
        << QByteArray(R"(<report><dataset name="ds"/><page><band kind="page-footer" height="5">
                         <text width="9" height="5">[outro."id"]</text></band></page></report>)");
    QTest::newRow("unterminated expression")
        << QByteArray(R"(<report><dataset name="ds"/><page><band kind="page-footer" height="5">
                         <text width="9" height="5">[ds."id"</text></band></page></report>)");
    QTest::newRow("expression without field")
        << QByteArray(R"(<report><dataset name="ds"/><page><band kind="page-footer" height="5">
                         <text width="9" height="5">[ds]</text></band></page></report>)");
    QTest::newRow("master data without height")
        << QByteArray(R"(<report><dataset name="ds"/><page><band kind="master-data" dataset="ds"/></page></report>)");
    QTest::newRow("bad number") << QByteArray(R"(<report><page margin-left="dez"/></report>)");
    QTest::newRow("margins eat the page") << QByteArray(R"(<report><page margin-left="120" margin-right="100"/></report>)");
    QTest::newRow("unknown unit") << QByteArray(R"(<report units="in"><page/></report>)");
}

void TestReportEngine::badTemplatesAreRefused()
{
    QFETCH(QByteArray, xml);
    // QVERIFY_THROWS_EXCEPTION fails when nothing is thrown or an exception of another type is.
    QVERIFY_THROWS_EXCEPTION(ReportError, ReportTemplate::fromXml(xml));
}

void TestReportEngine::sourceMustBeTheBoundDataset()
{
    GeneratedCities other(3, QStringLiteral("outro"));
    // The cities template binds frxDBDataset1, so a source named outro is refused when the report
    // is built.
    QVERIFY_THROWS_EXCEPTION(ReportError, PreparedReport(reports::cities(), other));

    // A data band taller than the printable height can never be printed.
    ReportRows rows(QStringLiteral("ds"), {});
    const QByteArray tall = R"(<report><dataset name="ds"/><page>
        <band kind="master-data" dataset="ds" height="300"/></page></report>)";
    QVERIFY_THROWS_EXCEPTION(ReportError, PreparedReport(ReportTemplate::fromXml(tall), rows));
    // fromFile throws ReportError too when the resource path cannot be loaded.
    QVERIFY_THROWS_EXCEPTION(ReportError, ReportTemplate::fromFile(QStringLiteral(":/reports/nenhum.xml")));
}

void TestReportEngine::renderedPageHasTextOnlyInTheCells()
{
    // 50 rows fill the 42 places on page 0 and go on to page 1, so page 0 is full.
    GeneratedCities cities(50);
    const PreparedReport report(reports::cities(), cities);
    const double dpi = 100;
    // At 100 dpi an A4 sheet is 210 / 25.4 * 100 = 826.8 by 297 / 25.4 * 100 = 1169.3 pixels,
    // rounded to 827 by 1169.
    const QImage page = report.renderImage(0, dpi);
    QCOMPARE(page.size(), QSize(827, 1169));
    // First data band: 10 mm margin + 6 mm title; cells start at 1, 27, 53, 79 mm inside the margin.
    const double top = 16.3, height = 4.8;
    // Only the left 12 mm of each 25 mm cell is probed, since a short value such as an id does not
    // fill its cell; 16.3 to 21.1 mm stays inside the 5 mm cell row.
    for (double left : {11.0, 37.0, 63.0, 89.0})
        QVERIFY2(hasInk(page, QRectF(left, top, 12, height), dpi), qPrintable(QString::number(left)));
    // The fourth column ends at 10 + 79 + 25 = 114 mm, so from 115 mm on the page is blank.
    QVERIFY(!hasInk(page, QRectF(115, 10, 85, 277), dpi)); // nothing right of the fourth column
    QVERIFY(!hasInk(page, QRectF(10, 10, 190, 6), dpi));   // the title is empty
    QVERIFY(!hasInk(page, QRectF(10, 281, 190, 6), dpi));  // so is the footer
    // Row 42 starts 41 band heights below the first, at about 270.5 mm.
    QVERIFY(hasInk(page, QRectF(11, 10 + 6 + 41 * 6.2062, 12, height), dpi)); // row 42 is on it
    // Row 43 would start at about 276.7 mm; it is placed on page 1 instead.
    QVERIFY(!hasInk(page, QRectF(11, 10 + 6 + 42 * 6.2062, 12, height), dpi)); // row 43 is not
}

void TestReportEngine::pdfHoldsThePrintedColumnsInOrder()
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    if (pdftotext.isEmpty() || pdfinfo.isEmpty())
        QSKIP("poppler-utils is not installed (scripts/setup installs it)");

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cidades.pdf"));
    GeneratedCities cities(100);
    const PreparedReport report(reports::cities(), cities);
    int progressCalls = 0;
    // 100 rows make 3 pages (42 + 43 + 15) and the callback is expected 3 times; it returns true
    // while done does not exceed total.
    report.exportPdf(file, [&](int done, int total) {
        ++progressCalls;
        return done <= total;
    });
    QCOMPARE(progressCalls, 3);

    const QString info = run(pdfinfo, {file});
    // pdfinfo prints lines for the page count, the page size and the document title, which must
    // read Cidades.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("(A4)")), qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Cidades\\n"))), qPrintable(info));

    // -raw keeps text in the order it was drawn, so each data band comes out as one line holding
    // its four cells.
    const QString text = run(pdftotext, {QStringLiteral("-raw"), file, QStringLiteral("-")});
    QStringList expected;
    for (int n = 1; n <= 100; ++n)
        expected.append(QStringLiteral("%1 Cidade %1 %2 %3").arg(n).arg(1100000 + n).arg(11 + n % 27));
    QStringList lines;
    for (QString line : text.split(u'\n')) {
        // Form feeds mark page breaks in pdftotext output; dropping them and blank lines leaves
        // only data lines, since title and footer print nothing.
        line = line.remove(u'\f').trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    QCOMPARE(lines, expected);
    QVERIFY(!text.contains(QStringLiteral("987654"))); // id_tenant is not printed

    // Printing takes the same pages; a range prints only its pages (here to a PDF printer).
    const QString printed = dir.filePath(QStringLiteral("impresso.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printed);
    // Pages 1 to 2 by zero-based index, the second and third, so the printed text starts at record
    // 43, which is expected.mid(42).
    report.print(printer, 1, 2);
    QVERIFY(run(pdfinfo, {printed}).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));
    const QStringList printedLines = run(pdftotext, {QStringLiteral("-raw"), printed, QStringLiteral("-")})
                                         .remove(u'\f').split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(printedLines, expected.mid(42));
}

void TestReportEngine::findReturnsThePageOfTheText_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("row");
    // The search matches substrings, so "Cidade 42" also lies in "Cidade 420", but row 41 comes
    // first in record order.
    QTest::newRow("name on the first page") << QStringLiteral("Cidade 42") << 0 << 41;
    QTest::newRow("first row of page 2") << QStringLiteral("Cidade 43") << 1 << 42;
    // 1105570 is the IBGE code of record 5570, the last row, on page 129.
    QTest::newRow("IBGE code") << QStringLiteral("1105570") << 129 << 5569;
    // Page k from 1 on holds rows 42 + 43 * (k - 1) onward, so page 116 holds rows 4987 to 5029,
    // row 4999 among them.
    QTest::newRow("any letter case") << QStringLiteral("cIDADE 5000") << 116 << 4999;
    // 987654 is only in id_tenant, which no cell prints, so there is no hit and page and row are
    // -1.
    QTest::newRow("tenant is not printed") << QStringLiteral("987654") << -1 << -1;
    QTest::newRow("nowhere") << QStringLiteral("Ariquemes") << -1 << -1;
}

void TestReportEngine::findReturnsThePageOfTheText()
{
    QFETCH(QString, needle);
    QFETCH(int, page);
    QFETCH(int, row);
    GeneratedCities cities(5570);
    const PreparedReport report(reports::cities(), cities);
    const ReportHit hit = report.find(needle);
    QCOMPARE(hit.page, page);
    QCOMPARE(hit.row, row);
    if (hit.isValid()) {
        // A valid hit's page agrees with pageOfRecord and the page text holds the needle in any
        // letter case.
        QCOMPARE(report.pageOfRecord(row), page);
        QVERIFY(report.pageText(page).contains(needle, Qt::CaseInsensitive));
    }
}

void TestReportEngine::findGoesOnAfterTheLastHitAndWraps()
{
    GeneratedCities cities(120);
    const PreparedReport report(reports::cities(), cities);
    // In 120 rows this matches Cidade 11 (row 10) and Cidade 110 to 119 (rows 109 to 118): 11
    // hits.
    const QString needle = QStringLiteral("Cidade 11");
    QList<int> rows;
    ReportHit hit;
    for (int i = 0; i < 13; ++i) {
        // Passing the previous hit makes find go on after it; after the last match it starts again
        // from the first.
        hit = report.find(needle, hit);
        rows.append(hit.row);
    }
    // 11, 110..119, then round again to 11.
    QCOMPARE(rows, (QList<int>{10, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 10, 109}));

    // From the start of a page: the first hit on or after it.
    const ReportHit fromPage2 = report.find(QStringLiteral("Cidade 1"), ReportHit{2, -1, -1, -1, {}});
    // Page index 2 holds rows 85 to 119 here; Cidade 86 to 99 do not contain "Cidade 1", so the
    // first hit is row 99.
    QCOMPARE(fromPage2.row, 99); // "Cidade 100", the first on page 3
    QCOMPARE(fromPage2.page, 2);
}

void TestReportEngine::savedReportReopensWithItsPages()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cidades.trp"));
    GeneratedCities cities(500);
    // The page is turned to landscape before saving, so the reopened report must carry the changed
    // size.
    PreparedReport report(reports::cities(), cities);
    ReportPage landscape = report.page();
    landscape.size = QSizeF(297, 210);
    landscape.landscape = true;
    report.setPage(landscape);
    report.save(file);

    QFile raw(file);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // Only printed fields are kept: the tenant's number (987654, 0x000F1206) is not on file.
    QVERIFY(!raw.readAll().contains(QByteArray::fromHex("000F1206")));

    // open takes only the file, so the page texts compared below come from what was saved.
    const std::unique_ptr<PreparedReport> reopened = PreparedReport::open(file);
    QCOMPARE(reopened->page().size, QSizeF(297, 210));
    QCOMPARE(reopened->pageCount(), report.pageCount());
    QCOMPARE(reopened->recordCount(), 500);
    for (int page : {0, 1, report.pageCount() - 1})
        QCOMPARE(reopened->pageText(page), report.pageText(page));
}

void TestReportEngine::damagedSavedReportIsRefused()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cidades.trp"));
    GeneratedCities cities(50);
    PreparedReport(reports::cities(), cities).save(file);

    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // Dropping the last 10 bytes leaves the start of the file as written, which open must still
    // refuse.
    f.resize(f.size() - 10); // cut off in the last record
    f.close();
    QVERIFY_THROWS_EXCEPTION(ReportError, PreparedReport::open(file));

    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A file with other content, and then a path that does not exist, both throw ReportError.
    f.write("%PDF-1.4 not a report");
    f.close();
    QVERIFY_THROWS_EXCEPTION(ReportError, PreparedReport::open(file));
    QVERIFY_THROWS_EXCEPTION(ReportError, PreparedReport::open(dir.filePath(QStringLiteral("nenhum.trp"))));
}

QTEST_MAIN(TestReportEngine)
#include "tst_reportengine.moc"
