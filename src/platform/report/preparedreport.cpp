/*
 * Lays out a report template over rows from a data source, then renders, searches, exports, prints
 * and stores the result. The constructors check that every data band and field names the source's
 * dataset, then paginate splits the rows into pages from the band heights. bandsOn turns a page
 * index into positioned bands, and render, pageText and find all work from it. save writes the
 * template text, page geometry and the used field values, so open can rebuild a report without a
 * live source. Sizes stay in millimetres until render scales them to the target.
 */
#include "preparedreport.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>

#include <atomic>
#include <cmath>

namespace {

// Heights come from decimal templates; a band that fits to the micrometre fits.
constexpr double kFitTolerance = 1e-6;

constexpr quint32 kFileMagic = 0x54525650; // "TRVP"
// open refuses any file whose magic or version differs from these.
constexpr quint16 kFileVersion = 1;

// Counts render calls across every report in the process; pagesRendered reads it.
std::atomic<qint64> renderedPages{0};

double heightOf(const ReportBand *band)
{
    // A missing band counts as zero height, so an absent title, header or footer drops out of
    // paginate's sums.
    return band ? band->height : 0.0;
}

QString tr8(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The sheet as QPageLayout wants it: a portrait size and an orientation.
QPageLayout sheetLayout(const ReportPage &page)
{
    // A 297 × 210 page becomes a 210 × 297 portrait size with landscape orientation; a square page
    // stays portrait.
    QSizeF portrait = page.size;
    if (portrait.width() > portrait.height())
        portrait.transpose();
    return QPageLayout(QPageSize(portrait, QPageSize::Millimeter),
                       page.size.width() > page.size.height() ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0));
}

QString valueText(const QVariant &value)
{
    // A null value prints as nothing.
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // Plain decimals, never currency; enough digits to give back what was stored.
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

} // namespace

PreparedReport::PreparedReport(ReportTemplate reportTemplate, const ReportDataSource &source)
    : template_(std::move(reportTemplate)), source_(&source)
{
    // A dataset mismatch or a page too small for the bands throws ReportError out of the
    // constructor. This constructor only borrows the source, so the source must outlive the
    // report.
    checkBindings();
    paginate();
}

PreparedReport::PreparedReport(ReportTemplate reportTemplate, std::unique_ptr<ReportDataSource> source)
    : template_(std::move(reportTemplate)), owned_(std::move(source)), source_(owned_.get())
{
    checkBindings();
    paginate();
}

PreparedReport::~PreparedReport() = default;

void PreparedReport::checkBindings() const
{
    const QString dataset = source_->name();
    for (const ReportBand &band : template_.bands) {
        // Only master data bands and field parts name a dataset, and either one naming a dataset
        // other than the source's throws.
        if (band.kind == ReportBand::Kind::MasterData && band.dataset != dataset)
            throw ReportError(tr8("O relatório espera o conjunto de dados %1, mas recebeu %2.").arg(band.dataset, dataset));
        for (const ReportTextCell &cell : band.cells)
            for (const ReportTextPart &part : cell.parts)
                if (part.kind == ReportTextPart::Kind::Field && part.dataset != dataset)
                    throw ReportError(tr8("O relatório espera o conjunto de dados %1, mas recebeu %2.").arg(part.dataset, dataset));
    }
}

void PreparedReport::setPage(const ReportPage &page)
{
    // The old page is kept so a failed layout can be undone. The second paginate uses a page that
    // laid out before, and then the ReportError is passed on.
    const ReportPage previous = template_.page;
    template_.page = page;
    try {
        paginate();
    } catch (const ReportError &) {
        // Paper too small for the bands: keep the pages as they were.
        template_.page = previous;
        paginate();
        throw;
    }
}

void PreparedReport::paginate()
{
    title_ = template_.band(ReportBand::Kind::ReportTitle);
    header_ = template_.band(ReportBand::Kind::PageHeader);
    data_ = template_.band(ReportBand::Kind::MasterData);
    summary_ = template_.band(ReportBand::Kind::ReportSummary);
    footer_ = template_.band(ReportBand::Kind::PageFooter);

    // Example: printable 277 mm, header and footer 10 each, title 20 gives firstSpace 237 and
    // space 257. A 5 mm data band then fits 47 rows on the first page and 51 on later ones.
    const double printable = template_.page.printableRect().height();
    const double frame = heightOf(header_) + heightOf(footer_);
    const double firstSpace = printable - frame - heightOf(title_);
    const double space = printable - frame;
    if (firstSpace < -kFitTolerance)
        throw ReportError(tr8("O título, o cabeçalho e o rodapé do relatório não cabem na página."));

    rows_ = data_ ? source_->rowCount() : 0;
    if (data_) {
        // The tolerance absorbs decimal error: 0.3 / 0.1 is 2.9999999999999996 and would floor to
        // 2, but (0.3 + 1e-6) / 0.1 floors to 3.
        rowsFirstPage_ = int(std::floor((firstSpace + kFitTolerance) / data_->height));
        rowsPerPage_ = int(std::floor((space + kFitTolerance) / data_->height));
        // rowsPerPage_ of at least 1 also keeps the divisions below and in pageOfRecord from
        // dividing by zero.
        if (rowsPerPage_ < 1)
            throw ReportError(tr8("A banda de dados do relatório não cabe na página."));
    } else {
        // Without a data band there are no rows; 1 per page only keeps the page arithmetic
        // defined.
        rowsFirstPage_ = 0;
        rowsPerPage_ = 1;
    }

    // An empty report still has its first page, with title and footer but no data bands.
    const int beyondFirst = std::max(0, rows_ - rowsFirstPage_);
    // With 47 and 51 rows per page, 100 rows leave 53 beyond the first page, so dataPages_ is 1 +
    // (53 + 50) / 51 = 3; with 0 rows it is 1.
    dataPages_ = 1 + (beyondFirst + rowsPerPage_ - 1) / rowsPerPage_;

    summaryPageOfItsOwn_ = false;
    if (summary_) {
        const int last = dataPages_ - 1;
        // Continuing the example, the last page holds 100 − 47 − 51 = 2 rows. The summary gets a
        // page of its own only when it cannot fit between those rows and the footer.
        const int rowsOnLast = last == 0 ? std::min(rows_, rowsFirstPage_) : rows_ - rowsFirstPage_ - (last - 1) * rowsPerPage_;
        const double used = (last == 0 ? heightOf(title_) : 0.0) + heightOf(header_) + rowsOnLast * heightOf(data_);
        summaryPageOfItsOwn_ = used + summary_->height > printable - heightOf(footer_) + kFitTolerance;
    }
    pageCount_ = dataPages_ + (summaryPageOfItsOwn_ ? 1 : 0);
}

int PreparedReport::pageOfRecord(int row) const
{
    // With 47 rows on the first page and 51 after, row 46 is on page 0, row 47 on page 1 and row
    // 98 on page 2.
    if (row < 0 || row >= rows_)
        return -1;
    if (row < rowsFirstPage_)
        return 0;
    return 1 + (row - rowsFirstPage_) / rowsPerPage_;
}

std::vector<PlacedBand> PreparedReport::bandsOn(int page) const
{
    std::vector<PlacedBand> placed;
    if (page < 0 || page >= pageCount_)
        return placed;
    const QRectF area = template_.page.printableRect();
    // Bands stack down from the top of the printable area; place advances y by each band's height.
    double y = area.top();
    auto place = [&](const ReportBand *band, int row = -1) {
        placed.push_back({band, y, row});
        y += band->height;
    };

    if (page == 0 && title_)
        place(title_);
    if (header_)
        place(header_);
    // A summary page of its own has an index of dataPages_ or more, so it shows the header and
    // summary but no rows.
    if (page < dataPages_ && data_) {
        const int first = page == 0 ? 0 : rowsFirstPage_ + (page - 1) * rowsPerPage_;
        const int end = std::min(rows_, page == 0 ? rowsFirstPage_ : first + rowsPerPage_);
        placed.reserve(size_t(std::max(0, end - first)) + 4);
        for (int row = first; row < end; ++row)
            place(data_, row);
    }
    if (summary_ && page == pageCount_ - 1)
        place(summary_);
    // The footer is pinned to the bottom of the printable area, whatever height the bands above it
    // take.
    if (footer_)
        placed.push_back({footer_, area.bottom() - footer_->height, -1});
    return placed;
}

QString PreparedReport::cellText(const ReportTextCell &cell, int row, int page) const
{
    QString result;
    for (const ReportTextPart &part : cell.parts) {
        switch (part.kind) {
        case ReportTextPart::Kind::Literal:
            result += part.text;
            break;
        case ReportTextPart::Kind::Field:
            // Outside master data a field reads the last record, as a summary shows totals of it.
            result += valueText(source_->value(row >= 0 ? row : rows_ - 1, part.field));
            break;
        case ReportTextPart::Kind::PageNumber:
            // Page numbers shown are 1-based.
            result += QString::number(page + 1);
            break;
        case ReportTextPart::Kind::PageCount:
            result += QString::number(pageCount_);
            break;
        }
    }
    return result;
}

QRectF PreparedReport::cellRect(const PlacedBand &placed, const ReportTextCell &cell) const
{
    // Cell rectangles are relative to their band: they are shifted by the left margin and by the
    // band's placed top.
    return cell.rect.translated(template_.page.marginLeft, placed.top);
}

void PreparedReport::render(int page, QPainter &painter, const QRectF &target) const
{
    if (page < 0 || page >= pageCount_)
        return;
    // Only pages in range are counted.
    ++renderedPages;

    // sx and sy are target units per millimetre of paper.
    const double sx = target.width() / template_.page.size.width();
    const double sy = target.height() / template_.page.size.height();
    auto toTarget = [&](const QRectF &mm) {
        return QRectF(target.left() + mm.left() * sx, target.top() + mm.top() * sy, mm.width() * sx, mm.height() * sy);
    };
    // Point sizes are meant on paper: at sy device units per millimetre a point is sy*25.4/72
    // units, which the device turns back into a point size through its own resolution.
    const double deviceDpi = painter.device() ? painter.device()->logicalDpiY() : 96.0;

    painter.save();
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // Cells of a band repeat on every line: scale each font once per page, not once per cell.
    std::vector<std::pair<const ReportTextCell *, QFont>> fonts;
    const ReportTextCell *lastCell = nullptr;
    for (const PlacedBand &placed : bandsOn(page)) {
        for (const ReportTextCell &cell : placed.band->cells) {
            const QString value = cellText(cell, placed.row, page);
            if (value.isEmpty())
                continue;
            // Fonts are cached by cell address, so every line of the data band reuses one scaled
            // font.
            auto known = std::find_if(fonts.begin(), fonts.end(), [&](const auto &f) { return f.first == &cell; });
            if (known == fonts.end()) {
                QFont font = cell.font;
                // On a 600 dpi PDF sy is about 23.62 units per mm, so a 10 pt font is 10 × 23.62 ×
                // 25.4 / 72 ≈ 83.3 units, and × 72 / 600 gives 10 pt again.
                font.setPointSizeF(std::max(0.1, cell.font.pointSizeF() * sy * 25.4 / 72.0 * 72.0 / deviceDpi));
                known = fonts.insert(fonts.end(), {&cell, font});
            }
            // setFont is skipped while consecutive draws come from the same cell.
            if (lastCell != &cell) {
                painter.setFont(known->second);
                lastCell = &cell;
            }
            const QRectF box = toTarget(cellRect(placed, cell));
            const int flags = int(cell.alignment) | (cell.wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
            // Text longer than its cell is cut at the cell's edge instead of running into the next one.
            bool clip = false;
            if (cell.wordWrap) {
                const QRectF needed = painter.boundingRect(box, flags, value);
                // Half a device unit of slack keeps rounding in the measurement from clipping text
                // that fits.
                clip = needed.width() > box.width() + 0.5 || needed.height() > box.height() + 0.5;
            } else {
                const QFontMetricsF metrics(painter.font(), painter.device());
                clip = metrics.horizontalAdvance(value) > box.width() || metrics.height() > box.height() + 0.5;
            }
            if (clip) {
                painter.save();
                painter.setClipRect(box, Qt::IntersectClip);
            }
            painter.drawText(box, flags, value);
            if (clip) {
                painter.restore();
                lastCell = nullptr; // restore() brought back the font of before the save
            }
        }
    }
    painter.restore();
}

QImage PreparedReport::renderImage(int page, double dotsPerInch) const
{
    const QSizeF mm = template_.page.size;
    // For A4 width 210 mm at 150 dpi, 210 / 25.4 × 150 = 1240.2 rounds to 1240 pixels.
    const QSize pixels(qRound(mm.width() / 25.4 * dotsPerInch), qRound(mm.height() / 25.4 * dotsPerInch));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // Setting the image resolution to dotsPerInch makes the painter's logical DPI match, which
    // render's font scaling relies on.
    image.setDotsPerMeterX(qRound(dotsPerInch / 0.0254));
    image.setDotsPerMeterY(qRound(dotsPerInch / 0.0254));
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    render(page, painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    return image;
}

QString PreparedReport::pageText(int page) const
{
    QStringList lines;
    for (const PlacedBand &placed : bandsOn(page)) {
        std::vector<std::pair<double, QString>> cells;
        for (const ReportTextCell &cell : placed.band->cells)
            cells.emplace_back(cell.rect.left(), cellText(cell, placed.row, page));
        // Cells are ordered by left edge so columns read left to right. The sort is stable, so
        // cells that share an edge keep their template order.
        std::stable_sort(cells.begin(), cells.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        QStringList texts;
        bool any = false;
        for (const auto &[left, value] : cells) {
            texts.append(value);
            any = any || !value.isEmpty();
        }
        // Empty cells still hold their tab column, but a band with no text at all adds no line.
        if (any)
            lines.append(texts.join(u'\t'));
    }
    return lines.join(u'\n');
}

ReportHit PreparedReport::find(const QString &needle, const ReportHit &after, Qt::CaseSensitivity cs) const
{
    if (needle.isEmpty())
        return {};
    // Hits are identified by page, index of the placed band and index of the cell; with no
    // previous hit the search starts at page 0.
    const int startPage = after.isValid() ? std::clamp(after.page, 0, pageCount_ - 1) : 0;
    // One lap over the pages, starting on the page of the previous hit and ending on it again,
    // so that hits before the previous one on that same page are found last.
    for (int step = 0; step <= pageCount_; ++step) {
        // Steps run from 0 to pageCount_ inclusive, so the last step revisits the start page;
        // pageCount_ is at least 1, so the modulo is defined.
        const int page = (startPage + step) % pageCount_;
        const std::vector<PlacedBand> placed = bandsOn(page);
        for (int b = 0; b < int(placed.size()); ++b) {
            const auto &cells = placed[size_t(b)].band->cells;
            for (int c = 0; c < int(cells.size()); ++c) {
                if (after.isValid()) {
                    // Example: a previous hit at band 2, cell 0 of page 1 in a three-page report.
                    // Step 0 searches page 1 after that cell, steps 1 and 2 search pages 2 and 0,
                    // and step 3 searches page 1 only up to that cell.
                    const bool atOrBefore = b < after.placedBand || (b == after.placedBand && c <= after.cell);
                    if (step == 0 && atOrBefore)
                        continue;
                    if (step == pageCount_ && !atOrBefore)
                        return {};
                } else if (step == pageCount_) {
                    return {};
                }
                const ReportTextCell &cell = cells[size_t(c)];
                // The hit records the cell's position in millimetres, for the caller to show.
                if (cellText(cell, placed[size_t(b)].row, page).contains(needle, cs))
                    return {page, b, placed[size_t(b)].row, c, cellRect(placed[size_t(b)], cell)};
            }
        }
    }
    return {};
}

void PreparedReport::exportPdf(const QString &fileName, const Progress &progress) const
{
    QPdfWriter writer(fileName);
    writer.setCreator(QStringLiteral("Tarvin"));
    writer.setTitle(template_.shownTitle());
    // At 600 units per inch the sheet rectangle is the writer's page size in those units.
    writer.setResolution(600);
    writer.setPageLayout(sheetLayout(template_.page));
    QPainter painter;
    if (!painter.begin(&writer))
        throw ReportError(tr8("Não foi possível gravar o arquivo PDF %1.").arg(QDir::toNativeSeparators(fileName)));
    const QRectF sheet(0, 0, writer.width(), writer.height());
    for (int page = 0; page < pageCount_; ++page) {
        if (page > 0)
            writer.newPage();
        render(page, painter, sheet);
        // A progress callback returning false stops the export; the pages already drawn are still
        // written when the painter ends.
        if (progress && !progress(page + 1, pageCount_))
            break;
    }
    painter.end();
}

void PreparedReport::print(QPrinter &printer, int first, int last, const Progress &progress) const
{
    // The range is clamped into the report, and last is never before first.
    first = std::clamp(first, 0, pageCount_ - 1);
    last = std::clamp(last, first, pageCount_ - 1);
    printer.setFullPage(true);
    printer.setPageLayout(sheetLayout(template_.page));
    QPainter painter;
    if (!painter.begin(&printer))
        throw ReportError(tr8("Não foi possível iniciar a impressão."));
    // With the whole sheet as the page, the painter's origin is the sheet's corner.
    const QRectF sheet(QPointF(0, 0), printer.paperRect(QPrinter::DevicePixel).size());
    for (int page = first; page <= last; ++page) {
        if (page > first)
            printer.newPage();
        render(page, painter, sheet);
        // Progress counts pages within the printed range; a false return aborts the print job.
        if (progress && !progress(page - first + 1, last - first + 1)) {
            printer.abort();
            break;
        }
    }
    painter.end();
}

void PreparedReport::save(const QString &fileName) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw ReportError(tr8("Não foi possível gravar o relatório %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_4);
    const QString dataset = source_->name();
    // Only fields the template uses are stored, row by row in that field order, which open reads
    // back the same way.
    const QStringList fields = template_.fieldsUsed(dataset);
    const ReportPage &p = template_.page;
    out << kFileMagic << kFileVersion << template_.source << p.size << p.landscape << p.marginLeft << p.marginTop
        << p.marginRight << p.marginBottom << dataset << fields << qint32(source_->rowCount());
    for (int row = 0; row < source_->rowCount(); ++row)
        for (const QString &field : fields)
            out << source_->value(row, field);
    // QSaveFile replaces the target only on a successful commit, so a failed save leaves any
    // earlier file as it was.
    if (out.status() != QDataStream::Ok || !file.commit())
        throw ReportError(tr8("Não foi possível gravar o relatório %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
}

std::unique_ptr<PreparedReport> PreparedReport::open(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(tr8("Não foi possível abrir o relatório %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    const QString invalid = tr8("O arquivo %1 não é um relatório preparado válido.").arg(QDir::toNativeSeparators(fileName));

    quint32 magic = 0;
    quint16 version = 0;
    in >> magic >> version;
    // A wrong magic or version is refused before anything else is read.
    if (magic != kFileMagic || version != kFileVersion)
        throw ReportError(invalid);
    QByteArray source;
    ReportPage page;
    QString dataset;
    QStringList fields;
    qint32 rows = 0;
    in >> source >> page.size >> page.landscape >> page.marginLeft >> page.marginTop >> page.marginRight >>
        page.marginBottom >> dataset >> fields >> rows;
    if (in.status() != QDataStream::Ok || rows < 0)
        throw ReportError(invalid);

    ReportTemplate reportTemplate = ReportTemplate::fromXml(source);
    // The page name is not stored, so it comes from the template.
    page.name = reportTemplate.page.name;
    reportTemplate.page = page;
    auto data = std::make_unique<ReportRows>(dataset, fields);
    // Each value takes at least a few bytes on file, so a damaged count cannot reserve wildly.
    data->reserve(int(std::min<qint64>(rows, file.size() / std::max<qsizetype>(1, fields.size() * 4))));
    for (qint32 row = 0; row < rows; ++row) {
        QVariantList values;
        values.reserve(fields.size());
        for (qsizetype f = 0; f < fields.size(); ++f) {
            QVariant value;
            in >> value;
            values.append(std::move(value));
        }
        // The stream status is checked after each row, so a truncated file fails at its first
        // incomplete row.
        if (in.status() != QDataStream::Ok)
            throw ReportError(invalid);
        data->append(std::move(values));
    }
    return std::make_unique<PreparedReport>(std::move(reportTemplate), std::move(data));
}

qint64 PreparedReport::pagesRendered()
{
    // Counts every page drawn by render, for any target and by any report.
    return renderedPages.load();
}
