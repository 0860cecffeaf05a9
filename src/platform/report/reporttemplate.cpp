/*
 * Parses a report template's XML into a ReportTemplate, checking it as it goes, and splits each
 * cell's text into parts. Reader walks the document once with a QXmlStreamReader: read handles the
 * root and its children, readPage the single page, readBand each band and readText each text cell.
 * Every rejection goes through fail, which throws ReportError carrying the reader's current line.
 * Lengths become millimetres through scale_, which read sets from the root's units before any
 * length is read. A dataset must be declared before the band or field that names it, because
 * checkDataset sees only the names collected so far.
 */
#include "reporttemplate.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <optional>

namespace {

// The engine's length unit besides millimetres: 1/96 inch, the unit report designers work in,
// which they round to 3.77953 per millimetre; templates hold multiples of that figure.
constexpr double kMmPerPx = 1.0 / 3.77953;

QString tr8(const char *text)
{
    return QString::fromUtf8(text);
}

// Names match exactly and case-sensitively; an unknown name gives nullopt, which readBand turns
// into a failure.
std::optional<ReportBand::Kind> bandKind(QStringView name)
{
    using K = ReportBand::Kind;
    if (name == u"report-title") return K::ReportTitle;
    if (name == u"page-header") return K::PageHeader;
    if (name == u"master-data") return K::MasterData;
    if (name == u"report-summary") return K::ReportSummary;
    if (name == u"page-footer") return K::PageFooter;
    return std::nullopt;
}

class Reader {
public:
    explicit Reader(const QByteArray &xml) : source_(xml), xml_(xml) {}

    // Children of the root may come in any order, but there must be exactly one page.
    // readNextStartElement also returns false on malformed XML, so the hasError check after the
    // loop is what reports that rather than accepting a truncated template.
    ReportTemplate read()
    {
        ReportTemplate t;
        t.source = source_;
        if (!xml_.readNextStartElement() || xml_.name() != u"report")
            fail(tr8("o elemento raiz deve ser <report>"));
        t.name = attr("name").toString();
        t.title = attr("title").toString();
        const QStringView units = attr("units");
        if (units.isEmpty() || units == u"mm")
            scale_ = 1.0;
        else if (units == u"px")
            scale_ = kMmPerPx;
        else
            fail(tr8("unidade desconhecida: ") + units.toString());

        bool hasPage = false;
        while (xml_.readNextStartElement()) {
            const QStringView element = xml_.name();
            if (element == u"dataset") {
                const QString name = attr("name").toString();
                if (name.isEmpty())
                    fail(tr8("<dataset> sem nome"));
                datasets_.append(name);
                xml_.skipCurrentElement();
            } else if (element == u"preview") {
                // The zoom is truncated, so zoom="87.9" gives 87; an absent zoom gives 100.
                t.previewZoomPercent = int(number("zoom", 100));
                t.printerName = attr("printer").toString();
                xml_.skipCurrentElement();
            } else if (element == u"page") {
                if (hasPage)
                    fail(tr8("o relatório tem mais de uma página de modelo"));
                hasPage = true;
                readPage(t);
            } else {
                fail(tr8("elemento desconhecido: <") + element.toString() + u'>');
            }
        }
        if (xml_.hasError())
            fail(xml_.errorString());
        if (!hasPage)
            fail(tr8("o relatório não tem <page>"));
        return t;
    }

private:
    // An absent attribute yields an empty view, so every caller treats missing and empty alike.
    QStringView attr(const char *name) const { return xml_.attributes().value(QLatin1StringView(name)); }

    [[noreturn]] void fail(const QString &why)
    {
        throw ReportError(tr8("Modelo de relatório inválido (linha %1): %2").arg(xml_.lineNumber()).arg(why));
    }

    double number(const char *attribute, double fallback)
    {
        const QStringView text = attr(attribute);
        if (text.isEmpty())
            return fallback;
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok)
            fail(tr8("número inválido em %1: %2").arg(QLatin1StringView(attribute), text.toString()));
        return value;
    }

    // The fallback is given in millimetres and divided by scale_ so that the multiplication
    // returns it unchanged: with px units, 210 becomes 210/kMmPerPx and then 210 again. A written
    // width="793.7" in px becomes about 210 mm. Zero is allowed; only negatives fail.
    double length(const char *attribute, double fallbackMm = 0)
    {
        const double value = number(attribute, fallbackMm / scale_) * scale_;
        if (value < 0)
            fail(tr8("medida negativa em ") + QLatin1StringView(attribute));
        return value;
    }

    // Only "true" and "1" count; "yes", "TRUE" or an absent attribute are all false.
    bool flag(const char *attribute)
    {
        const QStringView text = attr(attribute);
        return text == u"true" || text == u"1";
    }

    // Naming A4 does not fix the size: width and height still default to 210 by 297 and may be
    // overridden. Landscape swaps them only when the sheet is narrower than tall, so a template
    // that already gives 297 by 210 stays as written.
    void readPage(ReportTemplate &t)
    {
        ReportPage &page = t.page;
        page.name = attr("name").toString();
        const QStringView paper = attr("paper");
        if (!paper.isEmpty() && paper != u"A4")
            fail(tr8("papel desconhecido: ") + paper.toString());
        page.size = QSizeF(length("width", 210), length("height", 297));
        const QStringView orientation = attr("orientation");
        page.landscape = orientation == u"landscape";
        // landscape is computed first so that "landscape" passes this check; any other value
        // except "portrait" fails.
        if (!orientation.isEmpty() && orientation != u"portrait" && !page.landscape)
            fail(tr8("orientação desconhecida: ") + orientation.toString());
        if (page.landscape && page.size.width() < page.size.height())
            page.size.transpose();
        page.marginLeft = length("margin-left", 10);
        page.marginTop = length("margin-top", 10);
        page.marginRight = length("margin-right", 10);
        page.marginBottom = length("margin-bottom", 10);
        // With width 210 and margins of 110 and 100, the printable width is 0 and the page is
        // rejected.
        if (page.printableRect().width() <= 0 || page.printableRect().height() <= 0)
            fail(tr8("as margens não deixam área de impressão"));

        while (xml_.readNextStartElement()) {
            if (xml_.name() != u"band")
                fail(tr8("elemento desconhecido na página: <") + xml_.name().toString() + u'>');
            t.bands.push_back(readBand(page));
        }
        if (xml_.hasError())
            fail(xml_.errorString());
    }

    // The page is read before its bands, so the default width is the printable width, 190 mm on
    // portrait A4 with 10 mm margins. Height defaults to 0, which only master data rejects; the
    // dataset of other kinds is stored without being checked.
    ReportBand readBand(const ReportPage &page)
    {
        ReportBand band;
        const QStringView kindName = attr("kind");
        const auto kind = bandKind(kindName);
        if (!kind)
            fail(tr8("tipo de banda desconhecido: ") + kindName.toString());
        band.kind = *kind;
        band.name = attr("name").toString();
        band.height = length("height");
        band.width = length("width", page.printableRect().width());
        band.dataset = attr("dataset").toString();
        if (band.kind == ReportBand::Kind::MasterData) {
            if (band.height <= 0)
                fail(tr8("a banda de dados %1 não tem altura").arg(band.name));
            checkDataset(band.dataset);
        }
        while (xml_.readNextStartElement()) {
            if (xml_.name() != u"text")
                fail(tr8("elemento desconhecido na banda: <") + xml_.name().toString() + u'>');
            band.cells.push_back(readText());
        }
        if (xml_.hasError())
            fail(xml_.errorString());
        return band;
    }

    // Empty dataset names are refused at declaration, so an empty name here always fails.
    void checkDataset(const QString &name)
    {
        if (!datasets_.contains(name))
            fail(tr8("conjunto de dados não declarado: ") + name);
    }

    // All four rect lengths default to 0, and the font size falls back to the default font's 10
    // points. Unknown align or valign values fail rather than falling back to left or top.
    ReportTextCell readText()
    {
        ReportTextCell cell;
        cell.name = attr("name").toString();
        cell.rect = QRectF(length("left"), length("top"), length("width"), length("height"));
        cell.font = ReportTemplate::defaultFont();
        if (const QStringView family = attr("font-family"); !family.isEmpty())
            cell.font.setFamily(family.toString());
        cell.font.setPointSizeF(number("font-size", cell.font.pointSizeF()));
        cell.font.setBold(flag("bold"));
        cell.wordWrap = flag("wrap");

        Qt::Alignment horizontal = Qt::AlignLeft;
        const QStringView align = attr("align");
        if (align == u"center") horizontal = Qt::AlignHCenter;
        else if (align == u"right") horizontal = Qt::AlignRight;
        else if (!align.isEmpty() && align != u"left") fail(tr8("alinhamento desconhecido: ") + align.toString());
        Qt::Alignment vertical = Qt::AlignTop;
        const QStringView valign = attr("valign");
        if (valign == u"center") vertical = Qt::AlignVCenter;
        else if (valign == u"bottom") vertical = Qt::AlignBottom;
        else if (!valign.isEmpty() && valign != u"top") fail(tr8("alinhamento desconhecido: ") + valign.toString());
        cell.alignment = horizontal | vertical;

        // readElementText leaves the reader on </text>, so readBand's loop continues with the next
        // sibling.
        cell.expression = xml_.readElementText();
        try {
            cell.parts = report::parseExpression(cell.expression);
        } catch (const ReportError &e) {
            // Rethrowing through fail prefixes the parser's message with the template line.
            fail(e.message());
        }
        // Every field must use a dataset declared earlier in the template, not only the band's own
        // dataset.
        for (const ReportTextPart &part : cell.parts)
            if (part.kind == ReportTextPart::Kind::Field)
                checkDataset(part.dataset);
        return cell;
    }

    QByteArray source_;
    QXmlStreamReader xml_;
    double scale_ = 1.0;
    QStringList datasets_;
};

} // namespace

// A cell with no parts at all also counts as static.
bool ReportTextCell::isStatic() const
{
    for (const ReportTextPart &part : parts)
        if (part.kind == ReportTextPart::Kind::Field)
            return false;
    return true;
}

// Each call uses a fresh Reader, so scale_ and the declared datasets never carry over between
// templates.
ReportTemplate ReportTemplate::fromXml(const QByteArray &xml)
{
    return Reader(xml).read();
}

// QFile handles ":/" names itself, so resources need no special case here. The path in the message
// uses native separators.
ReportTemplate ReportTemplate::fromFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(QString::fromUtf8("Não foi possível ler o modelo de relatório %1: %2")
                              .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return fromXml(file.readAll());
}

QFont ReportTemplate::defaultFont()
{
    // Arial 10 is what report designers start a text with; where Arial is missing, fontconfig
    // picks its metric twin (Liberation Sans), so line breaks and widths stay the same.
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(10);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Returns the first band of that kind; later bands of the same kind are never returned. The
// pointer goes into bands and becomes invalid if that vector reallocates.
const ReportBand *ReportTemplate::band(ReportBand::Kind kind) const
{
    for (const ReportBand &b : bands)
        if (b.kind == kind)
            return &b;
    return nullptr;
}

// All bands are searched, headers and summaries included, not only master data. Cells [ds.a],
// [ds.b] and [ds.a] give a, b.
QStringList ReportTemplate::fieldsUsed(const QString &dataset) const
{
    QStringList fields;
    for (const ReportBand &b : bands)
        for (const ReportTextCell &cell : b.cells)
            for (const ReportTextPart &part : cell.parts)
                if (part.kind == ReportTextPart::Kind::Field && part.dataset == dataset && !fields.contains(part.field))
                    fields.append(part.field);
    return fields;
}

namespace report {

// "Total: [ds."Valor total"] p. [Page#]" gives Literal "Total: ", Field ds/Valor total, Literal "
// p. ", PageNumber. Empty pieces are skipped, so "[Page#][TotalPages#]" yields just two parts. A
// ']' with no '[' before it stays literal text.
std::vector<ReportTextPart> parseExpression(const QString &text)
{
    std::vector<ReportTextPart> parts;
    auto literal = [&](QStringView piece) {
        if (piece.isEmpty())
            return;
        if (!parts.empty() && parts.back().kind == ReportTextPart::Kind::Literal)
            parts.back().text += piece;
        else
            parts.push_back({ReportTextPart::Kind::Literal, piece.toString(), {}, {}});
    };

    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(u'[', at);
        if (open < 0) {
            literal(QStringView(text).mid(at));
            break;
        }
        literal(QStringView(text).mid(at, open - at));
        const qsizetype close = text.indexOf(u']', open);
        // "[ds.a" fails and the message shows the text from the '[' onward.
        if (close < 0)
            throw ReportError(QString::fromUtf8("expressão sem ']': ") + text.mid(open));
        // The inner text is trimmed, so "[ Page# ]" still counts as a page number.
        const QString inner = text.mid(open + 1, close - open - 1).trimmed();
        at = close + 1;

        if (inner == u"Page#") {
            parts.push_back({ReportTextPart::Kind::PageNumber, {}, {}, {}});
            continue;
        }
        if (inner == u"TotalPages#") {
            parts.push_back({ReportTextPart::Kind::PageCount, {}, {}, {}});
            continue;
        }
        // dataset."field" or dataset.field; the quotes allow points and blanks in a field name.
        const qsizetype dot = inner.indexOf(u'.');
        QString dataset = dot > 0 ? inner.left(dot).trimmed() : QString();
        QString field = dot > 0 ? inner.mid(dot + 1).trimmed() : QString();
        // A lone quote, as in ds.", is not stripped and fails the quote check below.
        if (field.size() >= 2 && field.startsWith(u'"') && field.endsWith(u'"'))
            field = field.mid(1, field.size() - 2);
        if (dataset.isEmpty() || field.isEmpty() || field.contains(u'"'))
            throw ReportError(QString::fromUtf8("expressão desconhecida: [") + inner + u']');
        parts.push_back({ReportTextPart::Kind::Field, {}, dataset, field});
    }
    return parts;
}

} // namespace report
