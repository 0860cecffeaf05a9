#pragma once

#include "preparedreport.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>

// The pages of a prepared report one below the other, as on a desk. Only pages that come into
// view are drawn, and the last few stay cached, so a report of thousands of pages opens as
// fast as one of a single page.
class PreviewView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class ZoomMode { Percent, PageWidth, WholePage };

    explicit PreviewView(QWidget *parent = nullptr);

    // The report shown; the view does not own it. Null shows nothing.
    void setReport(const PreparedReport *report);
    const PreparedReport *report() const { return report_; }
    // The report's pages changed (new page setup): drop what was drawn and lay out again.
    void reportChanged();

    void setZoom(ZoomMode mode, int percent = 100);
    ZoomMode zoomMode() const { return mode_; }
    // The fixed scales offered, in percent; zooming in and out steps through them.
    static const QList<int> &zoomSteps();
    void zoomStep(int direction);

    // The scale in effect, in percent of real size, whichever the mode.
    int zoomPercent() const;

    // The page that fills most of the middle of the view.
    int currentPage() const;
    void goToPage(int page);

    // Marks a found cell and brings it into view; an invalid hit removes the mark.
    void showHit(const ReportHit &hit);
    const ReportHit &hit() const { return hit_; }

    // Page images drawn by this view so far.
    int pagesDrawn() const { return pagesDrawn_; }

signals:
    void currentPageChanged(int page);
    void zoomChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    double scale() const; // device-independent pixels per millimetre
    QSize pageSizePx() const;
    int pageStride() const;
    QRect pageRect(int page) const; // in viewport coordinates
    const QImage &pageImage(int page);
    void updateScrollBars();
    void notifyPage();

    const PreparedReport *report_ = nullptr;
    ZoomMode mode_ = ZoomMode::Percent;
    int percent_ = 100;
    ReportHit hit_;
    QCache<int, QImage> cache_;
    int lastPage_ = -1;
    int pagesDrawn_ = 0;
};
