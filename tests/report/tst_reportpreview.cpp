/*
 * Drives the ReportPreview window over GeneratedCities and ReportRows sources: opening a large
 * report, paging, search, copying, zoom, page setup, saving and reopening, export and print. Modal
 * runs go through ReportPreview::showModal, whose modal loop is replaced by a hook set with
 * setExecHook, and cleanup clears that hook after every case so it never carries into the next.
 * Other cases build a preview around a PreparedReport directly, show it, press its actions by
 * object name through trigger and read the page label through status. Dialogs the preview opens
 * are handed by whenModal to a callback that reads them and closes them.
 */
#include "../dialogs/modal.h"
#include "citiesfixture.h"
#include "previewview.h"
#include "reportpreview.h"
#include "reports.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPrinterInfo>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

class TestReportPreview : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { ReportPreview::setExecHook({}); }
    void bigReportOpensDrawingOnlyWhatShows();
    void everyShowPreparesFromTheSourceAsItIsNow();
    void toolbarMovesBetweenPages();
    void everyToolIsVisible_data();
    void everyToolIsVisible();
    void findJumpsToThePageOfTheText();
    void copyPutsPageImageAndTextOnClipboard();
    void zoomModesFitThePage_data();
    void zoomModesFitThePage();
    void pageSetupKeepsTheRecordInView();
    void savedReportReopensInThePreview();
    void exportStartsInDocuments();
    void printWithoutPrinterSaysSo();

private:
    // Text of the label named pageStatus, which reads "Página n de N" with a one-based n.
    static QString status(const ReportPreview &preview)
    {
        return preview.findChild<QLabel *>(QStringLiteral("pageStatus"))->text();
    }
    // Records a failure naming the action when no QAction has that object name; QVERIFY2 then
    // returns from this helper only.
    static void trigger(ReportPreview &preview, const char *action)
    {
        QAction *a = preview.findChild<QAction *>(QString::fromLatin1(action));
        QVERIFY2(a, action);
        a->trigger();
    }
};

void TestReportPreview::bigReportOpensDrawingOnlyWhatShows()
{
    // 100000 rows make 2326 pages, as in the engine's pagination test.
    GeneratedCities cities(100000);
    // pagesRendered is a running count, so only its growth during this case is compared.
    const qint64 renderedBefore = PreparedReport::pagesRendered();
    QString firstStatus, lastStatus;
    int drawn = -1;
    // The hook runs in place of the modal loop; QtTest's checks cannot return from it, so it
    // only looks, and the checks follow.
    ReportPreview::setExecHook([&](ReportPreview &preview) {
        preview.show();
        // -1 is not Accepted, so a window that never shows or never paints makes the showModal
        // check fail.
        if (!QTest::qWaitForWindowExposed(&preview))
            return -1;
        if (!QTest::qWaitFor([&] { return preview.view()->pagesDrawn() > 0; }))
            return -1;
        firstStatus = status(preview);
        preview.findChild<QAction *>(QStringLiteral("actionLastPage"))->trigger();
        // repaint paints at once, so pagesDrawn already includes the last page when it is read.
        preview.view()->viewport()->repaint();
        lastStatus = status(preview);
        drawn = preview.view()->pagesDrawn();
        return int(QDialog::Accepted);
    });
    // showModal returns what the hook returned.
    QCOMPARE(ReportPreview::showModal(reports::cities(), cities), int(QDialog::Accepted));
    QCOMPARE(firstStatus, QStringLiteral("Página 1 de 2326"));
    QCOMPARE(lastStatus, QStringLiteral("Página 2326 de 2326"));
    // A couple of pages at each end, not 2326.
    QVERIFY2(drawn > 0 && drawn <= 6, qPrintable(QString::number(drawn)));
    QVERIFY(PreparedReport::pagesRendered() - renderedBefore <= 6);
    // A page holds at most 43 rows of 4 fields, so 6 pages read at most about 6 * 43 * 4 = 1032
    // values, under 2000.
    QVERIFY2(cities.reads < 2000, qPrintable(QString::number(cities.reads)));
}

void TestReportPreview::everyShowPreparesFromTheSourceAsItIsNow()
{
    ReportRows rows(QStringLiteral("frxDBDataset1"), {QStringLiteral("id")});
    int pages = -1;
    QString shown;
    ReportPreview::setExecHook([&](ReportPreview &preview) {
        // The hook sees the report that showModal prepared for this call.
        pages = preview.report().pageCount();
        shown = status(preview);
        return int(QDialog::Rejected);
    });
    // An empty ReportRows still gives one page, with no data bands.
    QCOMPARE(ReportPreview::showModal(reports::cities(), rows), int(QDialog::Rejected));
    QCOMPARE(pages, 1);
    QCOMPARE(shown, QStringLiteral("Página 1 de 1"));
    // Rows added after the first call; the next showModal prepares again and sees 100 rows: 42 +
    // 43 + 15, three pages.
    for (int i = 0; i < 100; ++i)
        rows.append({i});
    ReportPreview::showModal(reports::cities(), rows);
    QCOMPARE(pages, 3);
    QCOMPARE(shown, QStringLiteral("Página 1 de 3"));
}

void TestReportPreview::everyToolIsVisible_data()
{
    QTest::addColumn<int>("width");
    // 0 keeps the size the preview opens with.
    QTest::newRow("default size") << 0;
    QTest::newRow("wide window: one row") << 1400;
    QTest::newRow("narrow window: more rows") << 560;
}

void TestReportPreview::everyToolIsVisible()
{
    // No button hides behind a toolbar's overflow arrow, whatever the window's width.
    QFETCH(int, width);
    GeneratedCities cities(10);
    ReportPreview preview(std::make_unique<PreparedReport>(reports::cities(), cities));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    if (width) { // as the user drags the window's edge
        preview.resize(width, preview.height());
        // Gives the toolbars time to lay out again after the resize.
        QTest::qWait(20);
    }
    const auto bars = preview.findChildren<QToolBar *>();
    QCOMPARE(bars.size(), 3);
    int tools = 0;
    for (QToolBar *bar : bars) {
        for (QAction *action : bar->actions()) {
            // Actions without a widget on this bar, and separators, are not counted as tools.
            QWidget *tool = bar->widgetForAction(action);
            if (!tool || action->isSeparator())
                continue;
            ++tools;
            // The tool's rectangle in the preview's coordinates.
            const QRect shown = QRect(tool->mapTo(&preview, QPoint()), tool->size());
            // Shown, inside the window and above the pages, not under them.
            QVERIFY2(tool->isVisible() && preview.rect().contains(shown)
                         && shown.bottom() < preview.view()->geometry().top(),
                     qPrintable(action->objectName()));
        }
    }
    // At least 19 tools across the three bars.
    QVERIFY(tools >= 19);
    if (width >= 1400) { // room for all: one row
        // Centres within 1 pixel of the first bar's centre mean all bars share one row.
        const int middle = bars[0]->geometry().center().y();
        for (QToolBar *bar : bars)
            QVERIFY(qAbs(bar->geometry().center().y() - middle) <= 1);
    }
    // These actions must exist as children of the preview at any width.
    for (const char *name : {"actionLastPage", "actionClose", "actionPrint"})
        QVERIFY(preview.findChild<QAction *>(QString::fromLatin1(name)));
}

void TestReportPreview::toolbarMovesBetweenPages()
{
    GeneratedCities cities(5570);
    ReportPreview preview(std::make_unique<PreparedReport>(reports::cities(), cities));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    QCOMPARE(preview.currentPage(), 0);

    struct Step { const char *action; int page; };
    // Next on the last page and Prior on the first leave the page where it is: 129 and 0 stay.
    for (const Step step : {Step{"actionNextPage", 1}, Step{"actionNextPage", 2}, Step{"actionPriorPage", 1},
                            Step{"actionLastPage", 129}, Step{"actionNextPage", 129}, Step{"actionFirstPage", 0},
                            Step{"actionPriorPage", 0}}) {
        trigger(preview, step.action);
        QCOMPARE(preview.currentPage(), step.page);
        // Status label and page box count from 1, currentPage from 0.
        QCOMPARE(status(preview), QStringLiteral("Página %1 de 130").arg(step.page + 1));
        QCOMPARE(preview.findChild<QSpinBox *>(QStringLiteral("pageBox"))->value(), step.page + 1);
    }

    auto *box = preview.findChild<QSpinBox *>(QStringLiteral("pageBox"));
    // Setting the one-based box to 77 moves to page index 76.
    box->setValue(77);
    QCOMPARE(preview.currentPage(), 76);
    QCOMPARE(status(preview), QStringLiteral("Página 77 de 130"));
}

void TestReportPreview::findJumpsToThePageOfTheText()
{
    GeneratedCities cities(5570);
    ReportPreview preview(std::make_unique<PreparedReport>(reports::cities(), cities));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));

    auto *edit = preview.findChild<QLineEdit *>(QStringLiteral("findEdit"));
    edit->setText(QStringLiteral("Cidade 100"));
    // Record 100 is row 99; page index 2 holds rows 85 to 127.
    trigger(preview, "actionFind");
    QCOMPARE(preview.currentPage(), 2); // row 100 is the 16th of page 3
    QCOMPARE(preview.view()->hit().row, 99);
    QCOMPARE(status(preview), QStringLiteral("Página 3 de 130"));

    trigger(preview, "actionFind"); // F3: the next one, "Cidade 1000"
    // The search goes on after row 99; Cidade 101 to 999 hold no "Cidade 100", so the next hit is
    // row 999, on page index 23, which holds rows 988 to 1030.
    QCOMPARE(preview.view()->hit().row, 999);
    QCOMPARE(preview.currentPage(), 23);

    edit->setText(QStringLiteral("Ariquemes"));
    // Return in the find box searches too; a miss keeps the page and leaves no valid hit.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(preview.currentPage(), 23); // stays where it was
    QVERIFY(!preview.view()->hit().isValid());
    QCOMPARE(preview.findChild<QLabel *>(QStringLiteral("findStatus"))->text(),
             QStringLiteral("Texto não encontrado: Ariquemes"));
}

void TestReportPreview::copyPutsPageImageAndTextOnClipboard()
{
    GeneratedCities cities(100);
    ReportPreview preview(std::make_unique<PreparedReport>(reports::cities(), cities));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    // Page index 2 of 100 rows holds rows 85 to 99, records 86 to 100.
    preview.goToPage(2);
    trigger(preview, "actionCopy");

    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime);
    // One line per data band with cells joined by tabs; 15 lines means title and footer add none.
    const QStringList lines = mime->text().split(u'\n');
    QCOMPARE(lines.size(), 15); // rows 86..100
    // Record 86 has state 11 + 86 % 27 = 16, record 100 has 11 + 19 = 30.
    QCOMPARE(lines.first(), QStringLiteral("86\tCidade 86\t1100086\t%1").arg(11 + 86 % 27));
    QCOMPARE(lines.last(), QStringLiteral("100\tCidade 100\t1100100\t%1").arg(11 + 100 % 27));
    // The clipboard also holds the page as an image.
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    QVERIFY(!image.isNull());
    QVERIFY(image.height() > image.width()); // an upright A4 sheet
}

void TestReportPreview::zoomModesFitThePage_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("wholePage");
    QTest::newRow("page width") << QStringLiteral("Largura da página") << false;
    QTest::newRow("whole page") << QStringLiteral("Página inteira") << true;
}

void TestReportPreview::zoomModesFitThePage()
{
    QFETCH(QString, choice);
    QFETCH(bool, wholePage);
    GeneratedCities cities(500);
    ReportPreview preview(std::make_unique<PreparedReport>(reports::cities(), cities));
    preview.resize(1000, 700);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    preview.goToPage(5);

    auto *zoom = preview.findChild<QComboBox *>(QStringLiteral("zoomBox"));
    QCOMPARE(zoom->currentText(), QStringLiteral("100%"));
    const int index = zoom->findText(choice);
    zoom->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, the signal a user's choice sends, so it is
    // emitted here.
    emit zoom->activated(index);

    const QSize room = preview.view()->viewport()->size();
    // Pixels per millimetre taken as 96 per inch at 100%; at 100% an A4 page is 210 / 25.4 * 96 =
    // 794 pixels wide.
    const double pxPerMm = preview.view()->zoomPercent() / 100.0 * 96 / 25.4;
    const double width = 210 * pxPerMm, height = 297 * pxPerMm;
    // For page width the height may exceed the viewport, since the page then scrolls.
    QVERIFY(width <= room.width() && height <= (wholePage ? room.height() : 1e9));
    // Fitting means it is also as large as the room allows.
    QVERIFY(wholePage ? height > room.height() - 40 : width > room.width() - 40);
    QCOMPARE(preview.currentPage(), 5); // the same page stays in view

    preview.resize(1200, 900); // the fit follows the window
    // QTRY_VERIFY waits until the viewport has grown before the fit mode and page are checked.
    QTRY_VERIFY(preview.view()->viewport()->width() > room.width());
    QCOMPARE(zoom->currentText(), choice);
    QCOMPARE(preview.currentPage(), 5);
}

void TestReportPreview::pageSetupKeepsTheRecordInView()
{
    GeneratedCities cities(5570);
    ReportPreview preview(std::make_unique<PreparedReport>(reports::cities(), cities));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    preview.goToPage(100); // first record: 42 + 99 * 43 = 4299

    ReportPage landscape = preview.report().page();
    landscape.size = QSizeF(297, 210);
    landscape.landscape = true;
    // applyPage cuts the pages again for the new sheet and moves to the page holding the record
    // that was first on screen.
    preview.applyPage(landscape);
    // 190 mm high: 28 rows under the title, 29 on later pages; record 4299 lands on page 149.
    QCOMPARE(preview.report().pageCount(), 193);
    QCOMPARE(preview.currentPage(), 148);
    QCOMPARE(status(preview), QStringLiteral("Página 149 de 193"));

    ReportPage tiny = landscape;
    tiny.size = QSizeF(297, 30);
    // A 30 mm sheet with 10 mm margins leaves 10 mm, too little for a 6.2 mm data band beside
    // title and footer, so applyPage throws.
    QVERIFY_THROWS_EXCEPTION(ReportError, preview.applyPage(tiny));
    QCOMPARE(preview.report().page().size, QSizeF(297, 210)); // refused: the pages stay as they were
}

void TestReportPreview::savedReportReopensInThePreview()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cidades.trp"));
    const QString pdf = dir.filePath(QStringLiteral("cidades.pdf"));
    GeneratedCities cities(300);
    ReportPreview preview(std::make_unique<PreparedReport>(reports::cities(), cities));
    // saveReport and exportPdf write their files without the window being shown.
    preview.saveReport(file);
    preview.exportPdf(pdf);
    QVERIFY(QFileInfo(pdf).size() > 1000);

    GeneratedCities few(1);
    ReportPreview other(std::make_unique<PreparedReport>(reports::cities(), few));
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // One row gives one page.
    QCOMPARE(status(other), QStringLiteral("Página 1 de 1"));
    other.openReport(file);
    // 300 rows fill 42 + 6 * 43 = 300 places exactly: 7 pages.
    QCOMPARE(status(other), QStringLiteral("Página 1 de 7"));
    trigger(other, "actionLastPage");
    QCOMPARE(other.report().pageText(6), preview.report().pageText(6));
    // A PDF is not a saved report, and the throw leaves the opened report in place.
    QVERIFY_THROWS_EXCEPTION(ReportError, other.openReport(pdf));
    QCOMPARE(other.report().pageCount(), 7); // a failed open keeps what was shown
}

// The first export of a run opens in the user's Documents, as the other exports of the program do;
// the next one in the folder last chosen.
void TestReportPreview::exportStartsInDocuments()
{
#ifdef Q_OS_WIN
    // On Windows the profile's own Documents folder is used, so the case needs one to exist.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QDir(documents).exists())
        QSKIP("this profile has no Documents folder");
#else
    QTemporaryDir home;
    // Elsewhere HOME moves to a temporary folder and XDG_CONFIG_HOME is unset, so the Documents
    // location is looked up under the temporary home; the guard puts both back on any exit.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        // An unset variable reads back as a null QByteArray, so it is unset again rather than set
        // to empty.
        oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
    });
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    const QString documents = home.filePath(QStringLiteral("Documents"));
    QVERIFY(QDir().mkpath(documents));
#endif
    GeneratedCities cities(10);
    ReportPreview preview(std::make_unique<PreparedReport>(reports::cities(), cities));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    QString folder, name;
    // The callback reads the file dialog's folder and suggested name, then closes whatever modal
    // came up.
    whenModal([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            folder = dialog->directory().absolutePath();
            name = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        }
        modal->close();
    });
    trigger(preview, "actionExportPdf");
    // canonicalPath on both sides keeps symbolic links from making the same folder compare
    // unequal.
    QCOMPARE(QDir(folder).canonicalPath(), QDir(documents).canonicalPath());
    QCOMPARE(name, QStringLiteral("Cidades.pdf"));
}

void TestReportPreview::printWithoutPrinterSaysSo()
{
    // The case only runs when no printer is installed.
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        QSKIP("this computer has a printer");
    GeneratedCities cities(10);
    ReportPreview preview(std::make_unique<PreparedReport>(reports::cities(), cities));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    QString title, text;
    whenModal([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            title = box->windowTitle();
            text = box->text();
        }
        modal->close();
    });
    // With no printer, Print opens a message box in place of a print dialog.
    trigger(preview, "actionPrint");
    QCOMPARE(title, QStringLiteral("Imprimir"));
    QVERIFY2(text.startsWith(QStringLiteral("Nenhuma impressora está instalada")), qPrintable(text));
}

QTEST_MAIN(TestReportPreview)
#include "tst_reportpreview.moc"
