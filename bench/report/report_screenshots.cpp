// Renders the first page of the cities report and the preview window to PNG files, for the
// documentation: report_screenshots <folder> [municipalities.tsv]
#include "previewview.h"
#include "reportpreview.h"
#include "reports.h"
#include "sampledata.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Any request for the "Segoe UI" family falls back to DejaVu Sans where the former is missing,
    // so the pictures show a 9-point font that is actually installed.
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"));
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 9));
    if (argc < 2) {
        std::fprintf(stderr, "usage: report_screenshots <folder> [municipalities.tsv]\n");
        return 2;
    }
    // The output folder is used as given and is not created here.
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString tsv = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    // 5,570 rows are taken from the municipality list when one is given, and are made up
    // otherwise.
    const std::unique_ptr<ReportRows> data = sampleCities(5570, tsv);

    PreparedReport report(reports::cities(), *data);
    report.renderImage(0, 110).save(out.filePath(QStringLiteral("report-cidades-page1.png")));

    ReportPreview preview(std::make_unique<PreparedReport>(reports::cities(), *data));
    preview.resize(1180, 820);
    preview.show();
    // Grabbing before the window is exposed could capture an empty image, so the program gives up
    // with 1 instead.
    if (!QTest::qWaitForWindowExposed(&preview))
        return 1;
    QApplication::processEvents();
    preview.grab().save(out.filePath(QStringLiteral("report-preview.png")));

    // A search: the hit is marked and its page shown.
    preview.findChild<QLineEdit *>(QStringLiteral("findEdit"))->setText(QStringLiteral("Campinas"));
    preview.findText(QStringLiteral("Campinas"));
    QApplication::processEvents();
    preview.grab().save(out.filePath(QStringLiteral("report-preview-search.png")));
    return 0;
}
