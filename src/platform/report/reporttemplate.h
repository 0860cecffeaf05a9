#pragma once

#include <QByteArray>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

// A report that cannot be loaded, prepared, saved or reopened; the message says why.
class ReportError : public std::runtime_error {
public:
    explicit ReportError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// One piece of a cell's text: literal text, a field of a dataset's current record, or a page
// number. "[ds."field"]" (or [ds.field]) is a field; [Page#] and [TotalPages#] are page numbers.
struct ReportTextPart {
    enum class Kind { Literal, Field, PageNumber, PageCount };
    Kind kind = Kind::Literal;
    QString text;    // the literal text
    QString dataset; // for fields
    QString field;
};

// A text cell placed on a band. Positions are millimetres from the band's top-left corner.
struct ReportTextCell {
    QString name;
    QRectF rect;
    QString expression; // as written in the template
    std::vector<ReportTextPart> parts;
    QFont font;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = false;

    bool isStatic() const; // no field in it: same text on every record
};

struct ReportBand {
    // The kinds in printing order: the title opens the first page, the header and footer frame
    // every page, master data prints once per record, the summary follows the last record.
    enum class Kind { ReportTitle, PageHeader, MasterData, ReportSummary, PageFooter };
    Kind kind = Kind::MasterData;
    QString name;
    double height = 0; // mm
    double width = 0;  // mm
    QString dataset;   // master data only
    std::vector<ReportTextCell> cells;
};

// Paper and margins, in millimetres; the size is the sheet as it lies (landscape is wider).
struct ReportPage {
    QString name;
    QSizeF size{210, 297};
    bool landscape = false;
    double marginLeft = 10, marginTop = 10, marginRight = 10, marginBottom = 10;

    QRectF printableRect() const
    {
        return QRectF(marginLeft, marginTop, size.width() - marginLeft - marginRight,
                      size.height() - marginTop - marginBottom);
    }
};

// A band report as read from its XML template (see the templates in the program's resources):
// a page, bands with text cells, and how the preview opens.
class ReportTemplate {
public:
    // Reads a template; a file name starting with ":/" reads a Qt resource.
    static ReportTemplate fromFile(const QString &fileName);
    static ReportTemplate fromXml(const QByteArray &xml);

    // The font a cell prints in when the template names none.
    static QFont defaultFont();

    QString name;
    QString title; // what the user sees: the PDF's title and the file name offered; empty: the name
    ReportPage page;
    std::vector<ReportBand> bands;
    int previewZoomPercent = 100;
    QString printerName; // empty or "Padrão": the system's default printer

    // The template text it was read from, kept so a prepared report can be saved with it.
    QByteArray source;

    const ReportBand *band(ReportBand::Kind kind) const;
    // The title, or the name when the template gives none.
    QString shownTitle() const { return title.isEmpty() ? name : title; }
    // The fields of a dataset that the template prints, in order of first use.
    QStringList fieldsUsed(const QString &dataset) const;
};

namespace report {
// Splits a cell text into literal text and bracketed expressions; throws ReportError for an
// unknown or unterminated expression.
std::vector<ReportTextPart> parseExpression(const QString &text);
} // namespace report
