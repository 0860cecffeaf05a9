/*
 * Shows a prepared report's pages stacked vertically in a scroll area, at a scale chosen by a zoom
 * mode. All geometry follows from scale(): pageSizePx gives a page in pixels, pageStride adds the
 * gap, and pageRect, the scroll ranges, currentPage and paintEvent all multiply by that stride, so
 * any change of scale has to clear the image cache and call updateScrollBars before scrolling.
 * paintEvent draws only the pages whose stride band meets the viewport, taking each from a
 * cost-bounded QCache that pageImage fills on demand. Every scroll reports the page in view
 * through notifyPage, which emits only when that page changes.
 */
#include "previewview.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace {
constexpr int kGap = 12;          // pixels around and between pages
// 96 device-independent pixels per inch over 25.4 mm per inch: at 100 % one millimetre is about
// 3.78 pixels, so a 210 mm wide sheet is about 794 pixels wide.
constexpr double kPxPerMm = 96.0 / 25.4;
// Costs are KiB of image data, counted the way pageImage counts them.
constexpr int kCacheKiB = 48 * 1024; // a dozen A4 pages at 100 %
} // namespace

// Connecting valueChanged to notifyPage makes every scroll, whether by bar, wheel, key or
// goToPage, report the page in view.
PreviewView::PreviewView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("previewView"));
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    cache_.setMaxCost(kCacheKiB);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &PreviewView::notifyPage);
}

// lastPage_ is reset before notifyPage so the signal always fires for the new report, even when
// its first page has the same index as the old page. reportChanged sets the new ranges before the
// bars are moved to the top.
void PreviewView::setReport(const PreparedReport *report)
{
    report_ = report;
    hit_ = {};
    lastPage_ = -1;
    reportChanged();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    notifyPage();
}

void PreviewView::reportChanged()
{
    // Cached images belong to the old pages and sizes, so they go before the ranges are
    // recomputed.
    cache_.clear();
    updateScrollBars();
    viewport()->update();
}

void PreviewView::setZoom(ZoomMode mode, int percent)
{
    // Read before the scale changes, because currentPage divides by the old stride; once the new
    // ranges are set, goToPage returns to that page's top.
    const int page = currentPage();
    mode_ = mode;
    // The percent is kept even in the fit modes, where scale ignores it.
    percent_ = std::clamp(percent, 10, 800);
    cache_.clear();
    updateScrollBars();
    goToPage(page);
    viewport()->update();
    emit zoomChanged();
}

const QList<int> &PreviewView::zoomSteps()
{
    static const QList<int> steps{25, 50, 75, 100, 125, 150, 200, 300, 400};
    return steps;
}

// Moves to the nearest step strictly above or below the scale in effect, which may fall between
// steps in a fit mode: at 87 % zooming in gives 100 and zooming out gives 75. When no step lies
// beyond, the last step (in) or the first (out) is taken.
void PreviewView::zoomStep(int direction)
{
    const int now = zoomPercent();
    const QList<int> &steps = zoomSteps();
    int next = direction > 0 ? steps.last() : steps.first();
    if (direction > 0) {
        for (int s : steps)
            if (s > now) { next = s; break; }
    } else {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            if (*it < now) { next = *it; break; }
    }
    setZoom(ZoomMode::Percent, next);
}

// Fit modes divide the viewport, less one gap on each side, by the sheet's millimetres. For
// example, a 210 mm sheet in a 1024-pixel-wide view gives (1024 − 24) / 210 ≈ 4.76 px/mm, about
// 126 %. The 0.1 floor keeps the scale positive when the view is smaller than its gaps.
double PreviewView::scale() const
{
    if (!report_)
        return kPxPerMm;
    const QSizeF mm = report_->page().size;
    const QSize room = viewport()->size() - QSize(2 * kGap, 2 * kGap);
    switch (mode_) {
    case ZoomMode::PageWidth:
        return std::max(0.1, room.width() / mm.width());
    case ZoomMode::WholePage:
        return std::max(0.1, std::min(room.width() / mm.width(), room.height() / mm.height()));
    case ZoomMode::Percent:
        break;
    }
    return kPxPerMm * percent_ / 100.0;
}

int PreviewView::zoomPercent() const
{
    return int(std::lround(scale() / kPxPerMm * 100.0));
}

// Rounded per axis, so every page has the same whole-pixel size and stride. Without a report the
// size is empty.
QSize PreviewView::pageSizePx() const
{
    if (!report_)
        return {};
    const QSizeF mm = report_->page().size;
    return QSize(int(std::lround(mm.width() * scale())), int(std::lround(mm.height() * scale())));
}

// The distance from one page's top to the next: page n's top lies at kGap + n × stride in content
// coordinates.
int PreviewView::pageStride() const
{
    return pageSizePx().height() + kGap;
}

QRect PreviewView::pageRect(int page) const
{
    const QSize size = pageSizePx();
    const int contentWidth = size.width() + 2 * kGap;
    // A page narrower than the view is centred and ignores the horizontal bar; a wider one starts
    // one gap from the content's left edge and is shifted by the bar.
    const int x = contentWidth < viewport()->width() ? (viewport()->width() - size.width()) / 2
                                                     : kGap - horizontalScrollBar()->value();
    const int y = kGap + page * pageStride() - verticalScrollBar()->value();
    return QRect(QPoint(x, y), size);
}

void PreviewView::updateScrollBars()
{
    if (!report_) {
        verticalScrollBar()->setRange(0, 0);
        horizontalScrollBar()->setRange(0, 0);
        return;
    }
    const QSize size = pageSizePx();
    // The content height is computed in 64 bits and capped at INT_MAX, because pages × stride can
    // exceed int for long reports at high zoom. The range is that height minus the view's height,
    // never below zero.
    const qint64 height = qint64(report_->pageCount()) * pageStride() + kGap;
    const int width = size.width() + 2 * kGap;
    verticalScrollBar()->setPageStep(viewport()->height());
    // One line step is a twentieth of a page, and at least 20 pixels.
    verticalScrollBar()->setSingleStep(std::max(20, size.height() / 20));
    verticalScrollBar()->setRange(0, int(std::min<qint64>(INT_MAX, std::max<qint64>(0, height - viewport()->height()))));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
}

int PreviewView::currentPage() const
{
    if (!report_ || pageStride() <= 0)
        return 0;
    // At the end of the scroll range the last page is current even if a taller one sits above it.
    if (verticalScrollBar()->value() >= verticalScrollBar()->maximum() && verticalScrollBar()->maximum() > 0)
        return report_->pageCount() - 1;
    // A point half a page (or half the view, if smaller) below the top edge decides.
    const int probe = verticalScrollBar()->value() + std::min(viewport()->height(), pageStride()) / 2;
    // For example, with a 1135 px stride and a 700 px view scrolled to 1000, the probe is 1000 +
    // 350 = 1350, so the current page is page 1.
    return std::clamp(probe / pageStride(), 0, report_->pageCount() - 1);
}

void PreviewView::goToPage(int page)
{
    if (!report_)
        return;
    // Clamping puts a request past either end on the first or last page.
    page = std::clamp(page, 0, report_->pageCount() - 1);
    verticalScrollBar()->setValue(page * pageStride());
    // Pages shorter than the view leave the scroll bar at its end; say which page was asked for.
    notifyPage();
}

// Scrolls only when the hit's rectangle is not wholly in view, and then puts its top a third of
// the way down the view. Millimetres map to content pixels as kGap + page × stride + mm × scale.
void PreviewView::showHit(const ReportHit &hit)
{
    hit_ = hit;
    if (hit.isValid() && report_) {
        const double s = scale();
        const int top = kGap + hit.page * pageStride() + int(hit.rect.top() * s);
        const int bottom = kGap + hit.page * pageStride() + int(hit.rect.bottom() * s);
        QScrollBar *bar = verticalScrollBar();
        if (top < bar->value() || bottom > bar->value() + viewport()->height())
            bar->setValue(top - viewport()->height() / 3);
    }
    viewport()->update();
}

const QImage &PreviewView::pageImage(int page)
{
    if (const QImage *cached = cache_.object(page))
        return *cached;
    // Drawn at the screen's device pixel ratio so text stays sharp on dense displays, while the
    // image's logical size matches pageSizePx. The returned reference points into the cache, and a
    // later insert may evict it, so callers use it at once, as paintEvent does.
    const qreal dpr = devicePixelRatioF();
    const QSize size = pageSizePx();
    auto image = std::make_unique<QImage>(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image->setDevicePixelRatio(dpr);
    image->fill(Qt::white);
    {
        QPainter painter(image.get());
        painter.setRenderHint(QPainter::TextAntialiasing);
        report_->render(page, painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    ++pagesDrawn_;
    // The cost is the image's size in KiB, at least 1. For example, a 794 × 1123 page at ratio 1
    // is 3,566,648 bytes, a cost of 3483.
    const int cost = int(std::max<qsizetype>(1, image->sizeInBytes() / 1024));
    // At high zoom a page may outgrow the cache, which would refuse it; keep room for three.
    if (cost * 3 > cache_.maxCost())
        cache_.setMaxCost(cost * 3);
    // The pointer is taken before release hands ownership to the cache.
    QImage *stored = image.get();
    cache_.insert(page, image.release(), cost);
    return *stored;
}

void PreviewView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    if (!report_ || report_->pageCount() == 0)
        return;
    const int stride = pageStride();
    const int top = verticalScrollBar()->value();
    // first and last come from stride arithmetic alone, so a long report costs no more than the
    // few pages in view; intersects then drops any page that still misses the viewport.
    const int first = std::max(0, (top - kGap) / stride);
    const int last = std::min(report_->pageCount() - 1, (top + viewport()->height()) / stride);
    for (int page = first; page <= last; ++page) {
        const QRect rect = pageRect(page);
        if (!rect.intersects(viewport()->rect()))
            continue;
        // A translucent shadow offset 3 pixels down and right, drawn before the page image covers
        // all of it except the edge.
        painter.fillRect(rect.translated(3, 3), QColor(0, 0, 0, 60));
        painter.drawImage(rect.topLeft(), pageImage(page));
        painter.setPen(QColor(160, 160, 160));
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        if (hit_.isValid() && hit_.page == page) {
            const double s = scale();
            // The hit's millimetre rectangle, scaled and placed onto the page's pixel rectangle.
            const QRectF mark(rect.left() + hit_.rect.left() * s, rect.top() + hit_.rect.top() * s,
                              hit_.rect.width() * s, hit_.rect.height() * s);
            painter.fillRect(mark, QColor(255, 200, 0, 90));
            painter.setPen(QPen(QColor(230, 140, 0), 1.5));
            painter.drawRect(mark);
        }
    }
}

void PreviewView::resizeEvent(QResizeEvent *event)
{
    // The view already has its new size, so the page in view is the one last reported.
    const int page = lastPage_ >= 0 ? lastPage_ : currentPage();
    QAbstractScrollArea::resizeEvent(event);
    // In the fit modes the scale depends on the viewport's size, so cached images and the shown
    // zoom are stale and the view returns to its page; in Percent mode only the ranges change.
    if (mode_ != ZoomMode::Percent) {
        cache_.clear();
        emit zoomChanged();
    }
    updateScrollBars();
    if (mode_ != ZoomMode::Percent)
        goToPage(page);
}

// Pages are placed from the scroll values at paint time, so a repaint is all a scroll needs; the
// viewport is never scrolled in place.
void PreviewView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void PreviewView::wheelEvent(QWheelEvent *event)
{
    // Ctrl+wheel zooms one step per event, in the direction of the vertical delta's sign; any
    // other wheel event scrolls as usual.
    if (event->modifiers() & Qt::ControlModifier) {
        zoomStep(event->angleDelta().y() > 0 ? 1 : -1);
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PreviewView::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_Home:
        goToPage(0);
        break;
    case Qt::Key_End:
        // With no report this asks for page 0, which goToPage ignores anyway.
        goToPage(report_ ? report_->pageCount() - 1 : 0);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// lastPage_ also gives resizeEvent the page that was last shown.
void PreviewView::notifyPage()
{
    const int page = currentPage();
    if (page != lastPage_) {
        lastPage_ = page;
        emit currentPageChanged(page);
    }
}
