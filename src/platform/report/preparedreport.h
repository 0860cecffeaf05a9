#pragma once

#include "reportdatasource.h"
#include "reporttemplate.h"

#include <QImage>
#include <QRectF>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QPrinter;

// Where a search found its text: the page, the band placed there, the record it printed (-1 for
// bands without one), the cell, and the cell's rectangle on the page in millimetres.
struct ReportHit {
    int page = -1;
    int placedBand = -1;
    int row = -1;
    int cell = -1;
    QRectF rect;

    bool isValid() const { return page >= 0; }
    bool operator==(const ReportHit &) const = default;
};

// A band as it lands on one page: which band, its top in millimetres from the sheet's top edge,
// and for master data the record it prints.
struct PlacedBand {
    const ReportBand *band = nullptr;
    double top = 0;
    int row = -1;
};

// A template bound to its data and cut into pages. Band heights are fixed, so page breaks follow
// from arithmetic: preparing costs the same for ten rows or a million, and a page's bands and
// texts are worked out only when that page is drawn, printed or searched.
class PreparedReport {
public:
    // Called after each page of a long job; returning false stops it.
    using Progress = std::function<bool(int done, int total)>;

    // Reads the data from a source the caller keeps alive for the report's lifetime. The master
    // data band and every field expression must name the source's dataset.
    PreparedReport(ReportTemplate reportTemplate, const ReportDataSource &source);
    // Reads the data from a source the report keeps.
    PreparedReport(ReportTemplate reportTemplate, std::unique_ptr<ReportDataSource> source);
    ~PreparedReport();
    PreparedReport(const PreparedReport &) = delete;
    PreparedReport &operator=(const PreparedReport &) = delete;

    const ReportTemplate &reportTemplate() const { return template_; }
    const ReportPage &page() const { return template_.page; }
    // New paper or margins (page setup): the pages are cut again.
    void setPage(const ReportPage &page);

    int pageCount() const { return pageCount_; }
    int recordCount() const { return rows_; }
    int pageOfRecord(int row) const;
    std::vector<PlacedBand> bandsOn(int page) const;

    // A cell's text for a record (ignored for cells without fields) on a page.
    QString cellText(const ReportTextCell &cell, int row, int page) const;
    // The sheet rectangle of a cell of a placed band, in millimetres.
    QRectF cellRect(const PlacedBand &placed, const ReportTextCell &cell) const;

    // Draws a page into the target rectangle of the painter's coordinates, which stands for the
    // whole sheet; the sheet's background is left to the caller.
    void render(int page, QPainter &painter, const QRectF &target) const;
    // A page on white at a given resolution, for the clipboard and screenshots.
    QImage renderImage(int page, double dotsPerInch) const;
    // The texts of a page, one line per band, cells separated by tabs.
    QString pageText(int page) const;

    // The first cell after `after` (from the start when it is invalid) whose text holds the
    // needle, going on from the first page after the last; an invalid hit when none does.
    ReportHit find(const QString &needle, const ReportHit &after = {},
                   Qt::CaseSensitivity cs = Qt::CaseInsensitive) const;

    void exportPdf(const QString &fileName, const Progress &progress = {}) const;
    // Prints pages first..last (0-based, inclusive) on a printer set up by the caller.
    void print(QPrinter &printer, int first, int last, const Progress &progress = {}) const;

    // A prepared report on file: its template, page and the printed fields of every record.
    void save(const QString &fileName) const;
    static std::unique_ptr<PreparedReport> open(const QString &fileName);

    // Pages drawn since the program started; lets tests see that previews draw only what shows.
    static qint64 pagesRendered();

private:
    void paginate();
    void checkBindings() const;

    ReportTemplate template_;
    std::unique_ptr<ReportDataSource> owned_;
    const ReportDataSource *source_ = nullptr;

    const ReportBand *title_ = nullptr, *header_ = nullptr, *data_ = nullptr, *summary_ = nullptr,
                     *footer_ = nullptr;
    int rows_ = 0;
    int rowsFirstPage_ = 0;
    int rowsPerPage_ = 1;
    int dataPages_ = 1;
    bool summaryPageOfItsOwn_ = false;
    int pageCount_ = 1;
};
