// The main window's column titles and status panels show their whole texts in every style the
// program can meet and at the scale the test runs with (CTest runs it at 100 %, 125 % and 150 %:
// QT_SCALE_FACTOR). A text is whole when the ink drawn in its place is as large as the ink of the
// same text drawn with room to spare: a title row too low for its style's margins cuts the
// descenders ("pes_nome"), a panel too narrow elides its text.
//
// TARVIN_SCREENSHOT_DIR=<folder> also saves the title row and the status bar of each style there.
#include "Principal.h"
#include "clientfixture.h"
#include "dbgrid.h"
#include "fakepessoa.h"
#include "fonts.h"
#include "statusbar.h"
#include "unDmRodidad.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QHeaderView>
#include <QPainter>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionHeader>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The texts are drawn in pure red, so that their pixels are told apart from frames and faces.
const QColor kInk(255, 0, 0);

struct Ink {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    bool found() const { return right >= 0; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

Ink inkIn(const QImage &image, const QRect &area)
{
    Ink ink;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) - qMax(qGreen(p), qBlue(p)) > 90) {
                ink.left = qMin(ink.left, x);
                ink.right = qMax(ink.right, x);
                ink.top = qMin(ink.top, y);
                ink.bottom = qMax(ink.bottom, y);
            }
        }
    return ink;
}

// The ink of a column title as the header's style draws it in a section 8 pixels higher (4 above,
// 4 below): the same text at the same place in its pixels (the move is a whole number of pixels
// at 100 %, 125 % and 150 %), with room to spare.
Ink roomyTitle(QHeaderView *header, int section, qreal ratio)
{
    QStyleOptionHeader option;
    option.initFrom(header);
    option.state |= QStyle::State_Raised | QStyle::State_Horizontal;
    option.orientation = Qt::Horizontal;
    option.section = section;
    option.text = header->model()->headerData(section, Qt::Horizontal).toString();
    option.textAlignment = header->defaultAlignment();
    option.position = QStyleOptionHeader::Middle;
    const QSize logical(header->sectionSize(section), header->height() + 8);
    option.rect = QRect(QPoint(0, 0), logical);
    QImage sheet((QSizeF(logical) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(ratio);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.setFont(header->font());
    header->style()->drawControl(QStyle::CE_Header, &option, &painter, header);
    painter.end();
    return inkIn(sheet, sheet.rect());
}

// The ink of the text drawn in this font on a white sheet with room around it.
Ink freeInk(const QString &text, const QFont &font, qreal ratio)
{
    const QFontMetrics metrics(font);
    const QSize logical(metrics.horizontalAdvance(text) + 40, metrics.height() + 40);
    QImage sheet((QSizeF(logical) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(ratio);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.setFont(font);
    painter.setPen(kInk);
    painter.drawText(QRect(QPoint(20, 20), logical - QSize(40, 40)), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.end();
    return inkIn(sheet, sheet.rect());
}

QRect toDevice(const QRect &rect, qreal ratio)
{
    return QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio).toAlignedRect();
}

QString describe(const QString &text, const Ink &shown, const Ink &free)
{
    return u"\"%1\": %2 x %3 device pixels of ink, %4 x %5 with room"_s.arg(text)
        .arg(shown.width())
        .arg(shown.height())
        .arg(free.width())
        .arg(free.height());
}

} // namespace

class TestTextFit : public QObject {
    Q_OBJECT

    FakePessoa fake;
    std::unique_ptr<ClientFixture> fixture;
    std::unique_ptr<TfrmPrincipal> window;
    QString originalStyle;

    static QString screenshotFolder() { return qEnvironmentVariable("TARVIN_SCREENSHOT_DIR"); }
    static QString scaleName()
    {
        return QString::number(qRound(qApp->devicePixelRatio() * 100));
    }

private slots:
    void initTestCase()
    {
        registerFontSubstitutes();
        originalStyle = QApplication::style()->name();
        // What is measured must be the font a user sees: the real Tahoma on Windows (under
        // Wine, the one of fonts-wine), its stand-in elsewhere.
        QFont tahoma(u"Tahoma"_s);
        tahoma.setPixelSize(11);
#ifdef Q_OS_WIN
        QCOMPARE(QFontInfo(tahoma).family(), u"Tahoma"_s);
#else
        QCOMPARE(QFontInfo(tahoma).family(), u"Liberation Sans"_s);
#endif
    }

    void init()
    {
        fake.setRows({{1, u"João da Silva"_s, u"123.456.789-09"_s}, {2, u"Ângela Dias"_s, std::nullopt}});
        fixture = std::make_unique<ClientFixture>();
        fake.serve(fixture->server);
        DmRodidad->access_token = u"token"_s;
        DmRodidad->expires_in = u"3600"_s;
        DmRodidad->StopWatch = Stopwatch::StartNew();
        // The demo organisation and account as the seed has them: the longest texts the panels get.
        DmRodidad->user_email = u"segunda@tarvin.test"_s;
        DmRodidad->tenant_nome = u"Tarvin Demonstração Ltda"_s;
    }

    void cleanup()
    {
        window.reset();
        fixture.reset();
    }

    void titlesAndPanelsShowTheirWholeTexts_data()
    {
        QTest::addColumn<QString>("style");
        // The system's own style first (Windows 10 and 11: windowsvista; Linux: Fusion), then the
        // classic Windows style, which takes the widest margins.
        const QStringList available = QStyleFactory::keys();
        for (const QString &style : {u"windowsvista"_s, u"Windows"_s, u"Fusion"_s})
            if (available.contains(style, Qt::CaseInsensitive))
                QTest::newRow(qPrintable(style)) << style;
    }
    void titlesAndPanelsShowTheirWholeTexts()
    {
        QFETCH(QString, style);
        QApplication::setStyle(QStyleFactory::create(style));
        const auto restore = qScopeGuard([this] { QApplication::setStyle(QStyleFactory::create(originalStyle)); });
        window = std::make_unique<TfrmPrincipal>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->PraButtonStyle12Click(); // the persons page
        QTest::mouseClick(window->btnBuscar, Qt::LeftButton);
        QTRY_COMPARE(window->JvDBGrid1->model()->rowCount(), 2);
        window->TimerAcessoTimer(); // the countdown's text, "Expira em:3600"
        QVERIFY(window->barStatus->panelText(5).startsWith(u"Expira em:"_s));

        const qreal ratio = window->devicePixelRatioF();
        DBGrid *grid = window->JvDBGrid1;
        QHeaderView *header = grid->horizontalHeader();
        StatusBar *bar = window->barStatus;
        if (const QString folder = screenshotFolder(); !folder.isEmpty()) {
            const QString suffix = u"-%1-%2.png"_s.arg(style.toLower(), scaleName());
            grid->grab(QRect(0, 0, grid->width(), header->height() + 3 * grid->rowHeight()))
                .save(QDir(folder).filePath(u"titles"_s + suffix));
            bar->grab().save(QDir(folder).filePath(u"statusbar"_s + suffix));
        }
        QPalette red = header->palette();
        red.setColor(QPalette::ButtonText, kInk);
        red.setColor(QPalette::WindowText, kInk);
        header->setPalette(red);
        bar->setPalette(red);
        QVERIFY(header->height() >= grid->titleHeight());

        // Between pixels (125 %, 150 %) antialiasing may add or drop a faint row at either end; a
        // cut text loses whole rows (the underscore and the descender of "pes_nome"). Sideways,
        // a section's left edge falls between pixels too.
        const int slack = ratio == qRound(ratio) ? 0 : 1;
        const QImage titles = header->grab().toImage();
        QVERIFY(header->count() >= 3);
        for (int section = 0; section < header->count(); ++section) {
            if (header->isSectionHidden(section))
                continue;
            const QString text = grid->model()->headerData(section, Qt::Horizontal).toString();
            const QRect rect(header->sectionViewportPosition(section), 0, header->sectionSize(section), header->height());
            const Ink shown = inkIn(titles, toDevice(rect, ratio));
            const Ink roomy = roomyTitle(header, section, ratio);
            QVERIFY2(shown.found(), qPrintable(text));
            QVERIFY2(shown.height() >= roomy.height() - slack && qAbs(shown.width() - roomy.width()) <= 1,
                     qPrintable(describe(text, shown, roomy)));
        }

        const QImage panels = bar->grab().toImage();
        for (int panel = 0; panel < bar->panelCount() - 1; ++panel) {
            const QString text = bar->panelText(panel);
            if (text.isEmpty())
                continue;
            const Ink shown = inkIn(panels, toDevice(bar->panelRect(panel), ratio));
            const Ink free = freeInk(text, bar->font(), ratio);
            QVERIFY2(shown.height() >= free.height() - 1 && shown.width() >= free.width() - 1,
                     qPrintable(describe(text, shown, free)));
        }
        // All of it on the window's 828 pixels.
        QVERIFY(bar->panelRect(bar->panelCount() - 1).left() < bar->width());

    }
};

QTEST_MAIN(TestTextFit)
#include "tst_textfit.moc"
