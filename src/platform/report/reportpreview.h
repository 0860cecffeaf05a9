#pragma once

#include "preparedreport.h"

#include <QDialog>

#include <functional>
#include <memory>

class PreviewView;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolBar;

// The print preview: the prepared pages with a toolbar to print, set up the page, zoom, move
// between pages, export to PDF, find a text, copy the page, and save or reopen the report.
class ReportPreview : public QDialog {
    Q_OBJECT
public:
    explicit ReportPreview(std::unique_ptr<PreparedReport> report, QWidget *parent = nullptr);
    ~ReportPreview() override;

    // Prepares the template anew from the source and shows the preview modally, until the user
    // closes it. Returns the dialog's result.
    static int showModal(const ReportTemplate &reportTemplate, const ReportDataSource &source,
                         QWidget *parent = nullptr);

    // Tests: when set, showModal hands the dialog to this function instead of running it.
    using ExecHook = std::function<int(ReportPreview &)>;
    static void setExecHook(ExecHook hook);

    PreparedReport &report() const { return *report_; }
    // Replaces the report shown (reopening a saved one) and goes to its first page.
    void setReport(std::unique_ptr<PreparedReport> report);
    PreviewView *view() const { return view_; }
    int currentPage() const;
    void goToPage(int page);

    // What the toolbar's actions do once a file name is known; they throw ReportError.
    void exportPdf(const QString &fileName);
    void saveReport(const QString &fileName);
    void openReport(const QString &fileName);
    // New paper, orientation or margins (page setup): the pages are cut again and the view stays
    // on the record it showed.
    void applyPage(const ReportPage &page);
    // Finds the text after the last hit, or from the current page; false when it is nowhere.
    bool findText(const QString &text);
    // Puts the current page on the clipboard as a picture and as text.
    void copyPage();

private:
    void buildToolBar(QToolBar *file, QToolBar *view, QToolBar *pages);
    void print();
    void pageSetup();
    void askExportPdf();
    void askSave();
    void askOpen();
    void findNext();
    void zoomChosen(int index);
    void zoomStep(int direction);
    void pageChanged(int page);
    void showZoom();
    void reportError(const ReportError &error);
    QString suggestedName(const QString &suffix) const;
    // Where the file dialogs open: the last folder used, else Documents.
    QString startFolder() const;
    QRect screenGeometry() const;

    std::unique_ptr<PreparedReport> report_;
    PreviewView *view_ = nullptr;
    QComboBox *zoomBox_ = nullptr;
    QLineEdit *findEdit_ = nullptr;
    QSpinBox *pageBox_ = nullptr;
    QLabel *pageCountLabel_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QLabel *messageLabel_ = nullptr;
    QLabel *zoomLabel_ = nullptr;
    QString lastFolder_;
};
