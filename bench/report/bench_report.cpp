// Prepares the cities report over N rows and opens its preview, as the print button does, and
// reports how long the first page took to appear and how much memory the process needed.
#include "previewview.h"
#include "reportpreview.h"
#include "reports.h"
#include "sampledata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Peak resident memory of this process so far, in MiB (Linux).
double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double ms(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

int runOne(int rows, const QString &tsv)
{
    const double baseMiB = peakMiB();
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<ReportRows> data = sampleCities(rows, tsv);
    const double fillMs = ms(timer);
    const double dataMiB = peakMiB();

    const ReportTemplate cities = reports::cities();
    timer.restart();
    const int pageCount = PreparedReport(cities, *data).pageCount();
    const double prepareUs = timer.nsecsElapsed() / 1e3;

    double windowMs = 0, firstPageMs = 0, lastPageMs = 0, findMs = 0;
    int pages = 0, drawn = 0;
    timer.restart();
    // What the print button does: prepare anew and show the preview; the hook stands in for the
    // user, who looks at the first page, jumps to the last and searches for a missing text.
    ReportPreview::setExecHook([&](ReportPreview &preview) {
        windowMs = ms(timer);
        pages = preview.report().pageCount();
        preview.show();
        while (preview.view()->pagesDrawn() == 0)
            QApplication::processEvents();
        firstPageMs = ms(timer);

        QElapsedTimer step;
        step.start();
        preview.goToPage(pages - 1);
        preview.view()->viewport()->repaint();
        lastPageMs = ms(step);

        step.restart();
        preview.findText(QStringLiteral("não existe"));
        findMs = ms(step);
        drawn = preview.view()->pagesDrawn();
        return 0;
    });
    ReportPreview::showModal(cities, *data);
    const double previewMiB = peakMiB();

    QTemporaryDir dir;
    timer.restart();
    PreparedReport(cities, *data).exportPdf(dir.filePath(QStringLiteral("cidades.pdf")));
    const double pdfMs = ms(timer);
    const double pdfMiB = QFile(dir.filePath(QStringLiteral("cidades.pdf"))).size() / 1048576.0;

    if (pages != pageCount)
        return 1;
    std::printf("| %d | %d | %.0f | %.0f | %.1f | %.1f | %.1f | %.0f | %d | %.0f | %.0f | %.0f | %.0f | %.0f (%.1f MiB) |\n",
                rows, pages, fillMs, prepareUs, windowMs, firstPageMs, lastPageMs, findMs, drawn, baseMiB, dataMiB,
                previewMiB, previewMiB - dataMiB, pdfMs, pdfMiB);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString tsv;
    QList<int> sizes;
    for (const QString &arg : args) {
        if (arg.startsWith(QStringLiteral("--tsv=")))
            tsv = arg.mid(6);
        else
            sizes.append(arg.toInt());
    }
    if (sizes.size() == 1)
        return runOne(sizes.first(), tsv);

    if (sizes.isEmpty())
        sizes = {5570, 100000};
    std::printf("| rows | pages | fill table (ms) | prepare (µs) | preview window built (ms) | first page shown (ms) | jump to last page (ms) "
                "| search, no hit (ms) | pages drawn | VmHWM at start (MiB) | after data (MiB) "
                "| after preview (MiB) | preview's own (MiB) | PDF export (ms, size) |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    for (int rows : sizes) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList childArgs{QString::number(rows)};
        if (!tsv.isEmpty())
            childArgs.append(QStringLiteral("--tsv=") + tsv);
        child.start(QCoreApplication::applicationFilePath(), childArgs);
        child.waitForFinished(-1);
    }
    return 0;
}
