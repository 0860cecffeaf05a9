/*
 * Builds the modal print-preview window around a PreviewView and the PreparedReport it owns, and
 * routes toolbar actions, shortcuts and status text to them. The view reports page and zoom
 * changes by signal. pageChanged and showZoom copy those changes into the page box, labels and
 * zoom box; the page box's signals are blocked, and the zoom box acts only on user activation, so
 * no update loops back. Open and page setup replace or re-cut the report through setReport and
 * applyPage, which keep the view's pointer and the owned report in step. File, print and
 * page-setup work catches ReportError and shows it in a warning box.
 */
#include "reportpreview.h"

#include "previewview.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Turns a UTF-8 literal into a QString, since the interface texts hold accented letters; no
// translation lookup happens.
QString tr8(const char *text)
{
    return QString::fromUtf8(text);
}

// A function-local static, so the hook exists on first use. An empty hook means showModal runs the
// dialog's own exec.
ReportPreview::ExecHook &execHook()
{
    static ReportPreview::ExecHook hook;
    return hook;
}

const QString kReportFilter = QStringLiteral("Relatório preparado (*.trp)");
const QString kReportSuffix = QStringLiteral("trp");

// Adds the suffix only when the name has none: "a" becomes "a.pdf", while "a.txt" stays as typed.
// An empty name from a cancelled dialog stays empty, so callers can test for it.
QString withSuffix(QString fileName, const QString &suffix)
{
    if (!fileName.isEmpty() && QFileInfo(fileName).suffix().isEmpty())
        fileName += u'.' + suffix;
    return fileName;
}

} // namespace

namespace {

// Widgets in rows: side by side while they fit the width, the rest on further rows; the last
// one of each row takes what is left of it. Its height follows its width.
class ToolRows : public QWidget {
public:
    explicit ToolRows(QWidget *parent) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred); // not Fixed: the height follows the width
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The widget is reparented here. updateGeometry makes the enclosing layout ask for
    // heightForWidth again.
    void add(QWidget *widget)
    {
        widget->setParent(this);
        items_.append(widget);
        updateGeometry();
    }

    // The width of all items in one row and the tallest item's height, which is the size needed
    // when nothing wraps; the dialog sizes its window from it.
    QSize sizeHint() const override
    {
        int width = 0, height = 0;
        for (QWidget *item : items_) {
            width += item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        return {width, height};
    }
    // A zero minimum width lets the window shrink; the items then wrap onto more rows.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }

private:
    // Lays the items out for this width (or only measures); returns the height needed.
    int place(int width, bool apply) const
    {
        // Greedy rows: each row's first item is taken even when wider than the width, then further
        // items follow while their summed hint widths fit. For example, items 300, 400 and 350
        // wide in 800 px: 300 + 400 fit and 350 starts a second row; stretching each row's last
        // item gives widths 300, 500 and 800.
        int top = 0;
        for (qsizetype first = 0; first < items_.size();) {
            qsizetype end = first + 1;
            int used = items_[first]->sizeHint().width();
            while (end < items_.size() && used + items_[end]->sizeHint().width() <= width)
                used += items_[end++]->sizeHint().width();
            int rowHeight = 0;
            for (qsizetype i = first; i < end; ++i)
                rowHeight = std::max(rowHeight, items_[i]->sizeHint().height());
            if (apply) {
                int x = 0;
                for (qsizetype i = first; i < end; ++i) {
                    const int w = i + 1 == end ? std::max(0, width - x) : items_[i]->sizeHint().width();
                    items_[i]->setGeometry(x, top, w, rowHeight);
                    x += w;
                }
            }
            top += rowHeight;
            first = end;
        }
        return top;
    }

    QList<QWidget *> items_;
};

} // namespace

// The report must not be null, because its zoom and page count are read before the constructor
// returns.
ReportPreview::ReportPreview(std::unique_ptr<PreparedReport> report, QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      report_(std::move(report))
{
    setObjectName(QStringLiteral("ReportPreview"));
    setWindowTitle(tr8("Visualização de impressão"));
    setAccessibleDescription(tr8("Páginas do relatório, com impressão, zoom, busca e navegação"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Three toolbars side by side as far as the window's width allows, the rest on further rows,
    // so that no tool ends behind an overflow arrow.
    auto *tools = new ToolRows(this);
    QList<QToolBar *> bars;
    for (const char *name : {"previewFileBar", "previewViewBar", "previewPagesBar"}) {
        auto *bar = new QToolBar(tools);
        bar->setObjectName(QString::fromLatin1(name));
        bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        bar->setMovable(false); // no handle: the bars sit side by side like one
        tools->add(bar);
        bars.append(bar);
    }
    layout->addWidget(tools);
    view_ = new PreviewView(this);
    view_->setAccessibleName(tr8("Página do relatório"));
    view_->setAccessibleDescription(tr8("A página como será impressa; as setas, PgUp e PgDn a percorrem"));
    layout->addWidget(view_, 1);
    auto *status = new QStatusBar(this);
    status->setAccessibleName(tr8("Barra de status"));
    status->setAccessibleDescription(tr8("Página atual, resultado da busca e zoom"));
    status->setSizeGripEnabled(true);
    statusLabel_ = new QLabel(status);
    statusLabel_->setObjectName(QStringLiteral("pageStatus"));
    messageLabel_ = new QLabel(status);
    messageLabel_->setObjectName(QStringLiteral("findStatus"));
    zoomLabel_ = new QLabel(status);
    statusLabel_->setAccessibleDescription(tr8("Página atual e total de páginas"));
    messageLabel_->setAccessibleDescription(tr8("Resultado da última busca"));
    zoomLabel_->setAccessibleDescription(tr8("Zoom atual"));
    status->addWidget(statusLabel_);
    status->addWidget(messageLabel_, 1);
    status->addPermanentWidget(zoomLabel_);
    layout->addWidget(status);

    // The toolbars are filled only after the view and labels exist, because the actions' lambdas
    // and the tab order refer to them.
    buildToolBar(bars[0], bars[1], bars[2]);
    connect(view_, &PreviewView::currentPageChanged, this, &ReportPreview::pageChanged);
    connect(view_, &PreviewView::zoomChanged, this, &ReportPreview::showZoom);

    // The view needs the report before the zoom, since scale reads its page size.
    view_->setReport(report_.get());
    view_->setZoom(PreviewView::ZoomMode::Percent, report_->reportTemplate().previewZoomPercent);
    // Fills the page labels for the page in view, whether or not the view has emitted a change.
    pageChanged(view_->currentPage());

    const QRect screen = screenGeometry() ;
    // Wide enough for all tools in one row where the screen allows; a narrower window puts the
    // page navigation on a second row.
    const int oneRow = tools->sizeHint().width();
    // The width is the largest of 900, four fifths of the screen and the one-row toolbar width,
    // but never more than the screen. For example, on a 1366-wide screen with a 1200-pixel
    // toolbar, max(900, 1092, 1200) = 1200. The height is at least 700 or 17/20 of the screen's
    // height.
    resize(std::min(std::max({900, screen.width() * 4 / 5, oneRow}), screen.width()),
           std::max(700, screen.height() * 17 / 20));
    view_->setFocus();
}

ReportPreview::~ReportPreview()
{
    // The view draws from the report until it goes; make sure it never sees a dangling one.
    view_->setReport(nullptr);
}

QRect ReportPreview::screenGeometry() const
{
    // Falls back to the primary screen before the window has one, and to a 1024 × 768 rectangle
    // when neither is available.
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

void ReportPreview::buildToolBar(QToolBar *file, QToolBar *view, QToolBar *pages)
{
    QToolBar *bar = file;
    // description: what the tool does, for a screen reader (the text is its name).
    auto add = [&](const char *name, const char *text, const char *description, const QKeySequence &key, auto slot) {
        QAction *action = bar->addAction(tr8(text));
        action->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            // The shortcut is also shown in the tooltip, in the platform's own notation.
            action->setShortcut(key);
            action->setToolTip(tr8(text) + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + u')');
        }
        // Named by the text also where the button shows a sign or an icon instead.
        if (QWidget *button = bar->widgetForAction(action)) {
            button->setAccessibleName(tr8(text));
            button->setAccessibleDescription(tr8(description));
        }
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // Shows only the standard icon on the button, while the action's text stays the button's
    // accessible name.
    auto withIcon = [&](QAction *action, QStyle::StandardPixmap icon) {
        action->setIcon(style()->standardIcon(icon));
        if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action)))
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    };

    add("actionPrint", "Imprimir", "Imprime o relatório", QKeySequence::Print, &ReportPreview::print);
    add("actionPageSetup", "Configurar página", "Papel, orientação e margens", {}, &ReportPreview::pageSetup);
    bar->addSeparator();
    add("actionOpen", "Abrir", "Abre um relatório salvo", QKeySequence::Open, &ReportPreview::askOpen);
    add("actionSave", "Salvar", "Salva o relatório para abrir depois", QKeySequence::Save, &ReportPreview::askSave);
    add("actionExportPdf", "Exportar PDF", "Grava o relatório num arquivo PDF", {}, &ReportPreview::askExportPdf);

    bar = view; // zoom, search, copy

    zoomBox_ = new QComboBox(bar);
    zoomBox_->setObjectName(QStringLiteral("zoomBox"));
    zoomBox_->setToolTip(tr8("Zoom"));
    zoomBox_->setAccessibleName(tr8("Zoom"));
    zoomBox_->setAccessibleDescription(tr8("Tamanho em que a página aparece"));
    // Item data −1 and −2 stand for the two fit modes and positive data for percentages; showZoom
    // and zoomChosen read them back.
    zoomBox_->addItem(tr8("Largura da página"), -1);
    zoomBox_->addItem(tr8("Página inteira"), -2);
    for (int percent : PreviewView::zoomSteps())
        zoomBox_->addItem(QString::number(percent) + u'%', percent);
    zoomBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    bar->addWidget(zoomBox_);
    // activated fires only when the user picks an item, not on setCurrentIndex from showZoom, so
    // updating the box never sets the zoom again.
    connect(zoomBox_, &QComboBox::activated, this, &ReportPreview::zoomChosen);
    // Signs on the buttons keep the toolbar within a normal window's width.
    add("actionZoomOut", "Reduzir", "Diminui o zoom", QKeySequence::ZoomOut, [this] { zoomStep(-1); })->setIconText(QString(QChar(0x2212)));
    add("actionZoomIn", "Ampliar", "Aumenta o zoom", QKeySequence::ZoomIn, [this] { zoomStep(1); })->setIconText(QStringLiteral("+"));
    bar->addSeparator();

    findEdit_ = new QLineEdit(bar);
    findEdit_->setObjectName(QStringLiteral("findEdit"));
    findEdit_->setPlaceholderText(tr8("Texto a localizar"));
    findEdit_->setToolTip(tr8("Texto a localizar (%1)").arg(QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText)));
    findEdit_->setAccessibleName(tr8("Texto a localizar"));
    findEdit_->setAccessibleDescription(tr8("Enter ou F3 procura o texto no relatório"));
    findEdit_->setClearButtonEnabled(true);
    findEdit_->setFixedWidth(150);
    bar->addWidget(findEdit_);
    connect(findEdit_, &QLineEdit::returnPressed, this, &ReportPreview::findNext);
    QAction *find = add("actionFind", "Localizar", "Procura o texto a partir do último encontrado", QKeySequence(Qt::Key_F3), &ReportPreview::findNext);
    find->setToolTip(tr8("Localizar próximo (F3)"));
    // The platform's Find key only focuses and selects the search field. The action is added to
    // the dialog, so the key works wherever the focus is.
    auto *focusFind = new QAction(this);
    focusFind->setShortcut(QKeySequence::Find);
    connect(focusFind, &QAction::triggered, this, [this] {
        findEdit_->setFocus();
        findEdit_->selectAll();
    });
    addAction(focusFind);
    add("actionCopy", "Copiar", "Copia a página como imagem e texto", QKeySequence::Copy, &ReportPreview::copyPage)
        ->setToolTip(tr8("Copiar a página como imagem e texto (Ctrl+C)"));

    bar = pages; // page navigation and closing

    withIcon(add("actionFirstPage", "Primeira página", "Vai para a primeira página", QKeySequence(Qt::CTRL | Qt::Key_Home), [this] { goToPage(0); }),
             QStyle::SP_MediaSkipBackward);
    withIcon(add("actionPriorPage", "Página anterior", "Volta uma página", {}, [this] { goToPage(currentPage() - 1); }),
             QStyle::SP_MediaSeekBackward);
    pageBox_ = new QSpinBox(bar);
    pageBox_->setObjectName(QStringLiteral("pageBox"));
    pageBox_->setToolTip(tr8("Ir para a página"));
    pageBox_->setAccessibleName(tr8("Página"));
    pageBox_->setAccessibleDescription(tr8("Número da página mostrada; digite outro para ir até ela"));
    pageBox_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    pageBox_->setAlignment(Qt::AlignRight);
    // With tracking off, valueChanged fires only on Enter or loss of focus, so typing 123 does not
    // first jump to pages 1 and 12.
    pageBox_->setKeyboardTracking(false);
    bar->addWidget(pageBox_);
    // The box counts from 1 and the pages from 0.
    connect(pageBox_, &QSpinBox::valueChanged, this, [this](int page) { goToPage(page - 1); });
    pageCountLabel_ = new QLabel(bar);
    pageCountLabel_->setContentsMargins(4, 0, 4, 0);
    pageCountLabel_->setAccessibleDescription(tr8("Total de páginas"));
    bar->addWidget(pageCountLabel_);
    withIcon(add("actionNextPage", "Próxima página", "Avança uma página", {}, [this] { goToPage(currentPage() + 1); }),
             QStyle::SP_MediaSeekForward);
    withIcon(add("actionLastPage", "Última página", "Vai para a última página", QKeySequence(Qt::CTRL | Qt::Key_End),
                 [this] { goToPage(report_->pageCount() - 1); }),
             QStyle::SP_MediaSkipForward);

    // An expanding spacer pushes Close to the bar's right end.
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    add("actionClose", "Fechar", "Fecha a visualização", {}, &QDialog::accept);

    // Tab follows the window from the top: the tools' fields, then the page.
    QWidget::setTabOrder(zoomBox_, findEdit_);
    QWidget::setTabOrder(findEdit_, pageBox_);
    QWidget::setTabOrder(pageBox_, view_);
}

int ReportPreview::showModal(const ReportTemplate &reportTemplate, const ReportDataSource &source, QWidget *parent)
{
    // Every call prepares afresh from the source as it is now; nothing of an earlier run is kept.
    ReportPreview preview(std::make_unique<PreparedReport>(reportTemplate, source), parent);
    // A set hook runs in place of exec with the built dialog, and its result is returned as exec's
    // would be.
    if (const ExecHook &hook = execHook())
        return hook(preview);
    return preview.exec();
}

void ReportPreview::setExecHook(ExecHook hook)
{
    execHook() = std::move(hook);
}

void ReportPreview::setReport(std::unique_ptr<PreparedReport> report)
{
    // The view moves to the new report before the move frees the old one, so it never holds a
    // freed pointer. The new report must not be null, because pageChanged reads its page count.
    view_->setReport(report.get());
    report_ = std::move(report);
    pageChanged(view_->currentPage());
    showZoom();
}

int ReportPreview::currentPage() const
{
    return view_->currentPage();
}

void ReportPreview::goToPage(int page)
{
    // Clamped here as well, so the prior-page and next-page buttons stop at the ends.
    view_->goToPage(std::clamp(page, 0, report_->pageCount() - 1));
}

void ReportPreview::pageChanged(int page)
{
    const int count = report_->pageCount();
    statusLabel_->setText(tr8("Página %1 de %2").arg(page + 1).arg(count));
    pageCountLabel_->setText(tr8("de %1").arg(count));
    // Blocks the spin box's signals while its range and value change; otherwise valueChanged would
    // call goToPage and scroll the view.
    const QSignalBlocker block(pageBox_);
    pageBox_->setRange(1, count);
    pageBox_->setValue(page + 1);
}

void ReportPreview::showZoom()
{
    zoomLabel_->setText(QString::number(view_->zoomPercent()) + u'%');
    // The box's data for the zoom in effect: −1 or −2 for the fit modes, otherwise the percent.
    int data = view_->zoomPercent();
    if (view_->zoomMode() == PreviewView::ZoomMode::PageWidth)
        data = -1;
    else if (view_->zoomMode() == PreviewView::ZoomMode::WholePage)
        data = -2;
    int index = zoomBox_->findData(data);
    // A percent that is not in the list, such as 133 from a template's preview zoom, is appended
    // as a new item so the box can show it.
    if (index < 0) {
        zoomBox_->addItem(QString::number(data) + u'%', data);
        index = zoomBox_->count() - 1;
    }
    zoomBox_->setCurrentIndex(index);
}

void ReportPreview::zoomChosen(int index)
{
    const int data = zoomBox_->itemData(index).toInt();
    if (data == -1)
        view_->setZoom(PreviewView::ZoomMode::PageWidth);
    else if (data == -2)
        view_->setZoom(PreviewView::ZoomMode::WholePage);
    else
        view_->setZoom(PreviewView::ZoomMode::Percent, data);
}

void ReportPreview::zoomStep(int direction)
{
    view_->zoomStep(direction);
}

void ReportPreview::reportError(const ReportError &error)
{
    QMessageBox::warning(this, windowTitle(), error.message());
}

QString ReportPreview::suggestedName(const QString &suffix) const
{
    // For example, a title shown as "Sales" with suffix pdf gives Sales.pdf in the start folder;
    // an empty title falls back to a fixed base name.
    QString base = report_->reportTemplate().shownTitle();
    if (base.isEmpty())
        base = tr8("relatorio");
    return QDir(startFolder()).filePath(base + u'.' + suffix);
}

QString ReportPreview::startFolder() const
{
    // The folder last used by any of the export, save or open dialogs comes first.
    if (!lastFolder_.isEmpty())
        return lastFolder_;
    // Files the user makes go to Documents first, as the program's other exports do.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

namespace {
// A progress window for jobs of many pages; it appears only when the job takes a while.
class JobProgress {
public:
    JobProgress(QWidget *parent, const QString &label, int total) : dialog_(label, tr8("Cancelar"), 0, total, parent)
    {
        dialog_.setWindowModality(Qt::WindowModal);
        // In milliseconds: a job that ends sooner never shows the window.
        dialog_.setMinimumDuration(600);
    }
    PreparedReport::Progress callback()
    {
        // Returning false after Cancel tells the report to stop. total is ignored because the
        // dialog's maximum was set when it was built.
        return [this](int done, int) {
            dialog_.setValue(done);
            return !dialog_.wasCanceled();
        };
    }

private:
    QProgressDialog dialog_;
};
} // namespace

void ReportPreview::print()
{
    // Without a printer the system's print dialog would not open at all (Windows) or offer only
    // a file, which "Exportar PDF" makes.
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        QMessageBox::warning(this, tr8("Imprimir"),
                             tr8("Nenhuma impressora está instalada neste computador. Instale uma impressora "
                                 "para imprimir o relatório, ou grave-o num arquivo com \"Exportar PDF\"."));
        return;
    }
    // HighResolution uses the printer's own resolution rather than the screen's.
    QPrinter printer(QPrinter::HighResolution);
    // The template may name a printer; "Padrão" (or none) means the system's default one.
    const QString wanted = report_->reportTemplate().printerName;
    if (!wanted.isEmpty() && wanted != tr8("Padrão") && QPrinterInfo::availablePrinterNames().contains(wanted))
        printer.setPrinterName(wanted);
    printer.setDocName(report_->reportTemplate().shownTitle());

    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(tr8("Imprimir"));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage);
    // The dialog counts pages from 1; fromPage and toPage are turned into 0-based indices below.
    dialog.setMinMax(1, report_->pageCount());
    if (dialog.exec() != QDialog::Accepted)
        return;

    int first = 0;
    int last = report_->pageCount() - 1;
    // For example, choosing pages 3 to 5 prints indices 2 to 4. A current-page choice prints only
    // the page in view, and any other choice prints all pages.
    if (printer.printRange() == QPrinter::PageRange) {
        first = printer.fromPage() - 1;
        last = printer.toPage() - 1;
    } else if (printer.printRange() == QPrinter::CurrentPage) {
        first = last = currentPage();
    }
    try {
        // progress lives inside the try, so its window is destroyed before the handler shows a
        // warning.
        JobProgress progress(this, tr8("Imprimindo..."), last - first + 1);
        report_->print(printer, first, last, progress.callback());
    } catch (const ReportError &error) {
        reportError(error);
    }
}

void ReportPreview::pageSetup()
{
    const ReportPage current = report_->page();
    QPrinter printer;
    // QPageSize gets the portrait form of the sheet and the orientation separately: a 297 × 210 mm
    // sheet becomes a 210 × 297 size with Landscape. fullRect below returns the oriented size
    // again, so width > height still means landscape.
    QSizeF portrait = current.size;
    if (portrait.width() > portrait.height())
        portrait.transpose();
    printer.setPageLayout(QPageLayout(QPageSize(portrait, QPageSize::Millimeter),
                                      current.size.width() > current.size.height() ? QPageLayout::Landscape
                                                                                   : QPageLayout::Portrait,
                                      QMarginsF(current.marginLeft, current.marginTop, current.marginRight,
                                                current.marginBottom),
                                      QPageLayout::Millimeter, QMarginsF()));
    QPageSetupDialog dialog(&printer, this);
    dialog.setWindowTitle(tr8("Configurar página"));
    if (dialog.exec() != QDialog::Accepted)
        return;

    const QPageLayout layout = printer.pageLayout();
    ReportPage page = current;
    page.size = layout.fullRect(QPageLayout::Millimeter).size();
    page.landscape = layout.orientation() == QPageLayout::Landscape;
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    page.marginLeft = margins.left();
    page.marginTop = margins.top();
    page.marginRight = margins.right();
    page.marginBottom = margins.bottom();

    try {
        applyPage(page);
    } catch (const ReportError &error) {
        reportError(error);
    }
}

void ReportPreview::applyPage(const ReportPage &page)
{
    // Stay with the record the user was looking at, wherever it lands now.
    int record = -1;
    // The first placed band with a record on the page in view gives that record. A page with no
    // record bands leaves −1, and the view goes back to page 0.
    for (const PlacedBand &band : report_->bandsOn(currentPage()))
        if (band.row >= 0) {
            record = band.row;
            break;
        }
    report_->setPage(page);
    // After the page is cut again, the old hit's page and rectangle may no longer match, so the
    // mark goes; the view then drops its images and ranges before scrolling.
    view_->showHit({});
    view_->reportChanged();
    goToPage(record >= 0 ? report_->pageOfRecord(record) : 0);
    // Called directly because the page count may change while the page index stays the same, and
    // notifyPage emits only when the index changes.
    pageChanged(currentPage());
}

void ReportPreview::exportPdf(const QString &fileName)
{
    JobProgress progress(this, tr8("Exportando PDF..."), report_->pageCount());
    // ReportError reaches the caller; askExportPdf catches it.
    report_->exportPdf(fileName, progress.callback());
}

void ReportPreview::saveReport(const QString &fileName)
{
    report_->save(fileName);
}

void ReportPreview::openReport(const QString &fileName)
{
    setReport(PreparedReport::open(fileName));
}

void ReportPreview::askExportPdf()
{
    const QString fileName = withSuffix(
        QFileDialog::getSaveFileName(this, tr8("Exportar PDF"), suggestedName(QStringLiteral("pdf")),
                                     tr8("Documento PDF (*.pdf)")),
        QStringLiteral("pdf"));
    if (fileName.isEmpty())
        return;
    // The folder is remembered before the export starts, so it is kept even when the export fails.
    lastFolder_ = QFileInfo(fileName).absolutePath();
    try {
        exportPdf(fileName);
    } catch (const ReportError &error) {
        reportError(error);
    }
}

void ReportPreview::askSave()
{
    const QString fileName = withSuffix(
        QFileDialog::getSaveFileName(this, tr8("Salvar relatório preparado"), suggestedName(kReportSuffix), kReportFilter),
        kReportSuffix);
    if (fileName.isEmpty())
        return;
    lastFolder_ = QFileInfo(fileName).absolutePath();
    try {
        // The wait cursor is restored on both paths, including the handler, so a failed save never
        // leaves it set.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        saveReport(fileName);
        QApplication::restoreOverrideCursor();
    } catch (const ReportError &error) {
        QApplication::restoreOverrideCursor();
        reportError(error);
    }
}

void ReportPreview::askOpen()
{
    const QString fileName = QFileDialog::getOpenFileName(
        this, tr8("Abrir relatório preparado"), startFolder(), kReportFilter);
    if (fileName.isEmpty())
        return;
    lastFolder_ = QFileInfo(fileName).absolutePath();
    try {
        // setReport then gives the view the opened report and frees the old one; the zoom box and
        // labels follow the new page count and zoom.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        openReport(fileName);
        QApplication::restoreOverrideCursor();
    } catch (const ReportError &error) {
        QApplication::restoreOverrideCursor();
        reportError(error);
    }
}

bool ReportPreview::findText(const QString &text)
{
    // Go on after the last hit while the user stays on its page; otherwise start at this page.
    ReportHit from = view_->hit();
    if (!from.isValid() || from.page != currentPage())
        from = ReportHit{currentPage(), -1, -1, -1, {}};
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ReportHit hit = report_->find(text, from);
    QApplication::restoreOverrideCursor();
    // An invalid hit clears the mark. A valid one scrolls into view, and pageChanged then updates
    // the labels for the page it landed on.
    view_->showHit(hit);
    if (!hit.isValid()) {
        messageLabel_->setText(tr8("Texto não encontrado: %1").arg(text));
        return false;
    }
    messageLabel_->clear();
    pageChanged(currentPage());
    return true;
}

void ReportPreview::findNext()
{
    const QString text = findEdit_->text();
    // An empty field only takes the focus, so pressing F3 with nothing typed leads the user to the
    // field.
    if (text.isEmpty()) {
        findEdit_->setFocus();
        return;
    }
    findText(text);
}

void ReportPreview::copyPage()
{
    const int page = currentPage();
    // The clipboard takes ownership of the QMimeData. It gets both a 150 dpi image (an A4 page is
    // about 1240 × 1754 pixels) and the page's tab-separated text, so each paste target takes the
    // form it accepts.
    auto *mime = new QMimeData;
    mime->setImageData(report_->renderImage(page, 150));
    mime->setText(report_->pageText(page));
    QGuiApplication::clipboard()->setMimeData(mime);
    messageLabel_->setText(tr8("Página %1 copiada.").arg(page + 1));
}
