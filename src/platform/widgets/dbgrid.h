#pragma once

#include <QList>
#include <QTableView>

// The data grid of the forms: a table view with a fixed row height and a title row at least as
// high as given (higher when its font and style need more for the titles), a narrow row
// indicator that marks the current row, and an optional fit-to-width mode that spreads the
// view's width over the columns in proportion to their widths (the last column takes what
// rounding leaves over). Widths the user drags become the new proportions.
class DBGrid : public QTableView {
    Q_OBJECT
    Q_PROPERTY(bool fitToWidth READ fitToWidth WRITE setFitToWidth)
    Q_PROPERTY(int rowHeight READ rowHeight WRITE setRowHeight)
    Q_PROPERTY(int titleHeight READ titleHeight WRITE setTitleHeight)

public:
    explicit DBGrid(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;

    bool fitToWidth() const { return fitToWidth_; }
    // Switching it on fits the columns at once.
    void setFitToWidth(bool fit);
    // The proportions (or, without fitting, the widths) of the columns, in column order.
    void setColumnWidths(const QList<int> &widths);
    QList<int> columnWidths() const;

    int rowHeight() const;
    void setRowHeight(int height);
    // The least height of the title row; horizontalHeader()->height() is the one it has.
    int titleHeight() const;
    void setTitleHeight(int height);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitColumns();
    void rememberUserWidth(int column, int oldWidth, int newWidth);

    bool fitToWidth_ = false;
    bool fitting_ = false;
    QList<int> proportions_;
};
