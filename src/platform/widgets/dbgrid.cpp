#include "dbgrid.h"

#include <QHeaderView>
#include <QPainter>

namespace {

// The row indicator: an empty column at the left whose current row carries a small arrow.
class IndicatorHeader : public QHeaderView {
public:
    explicit IndicatorHeader(QWidget *parent) : QHeaderView(Qt::Vertical, parent)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        setFixedWidth(12);
        // Below the last row the column is blank, like the rest of the grid.
        setAutoFillBackground(true);
        viewport()->setBackgroundRole(QPalette::Base);
    }

    int currentRow = -1;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        painter->save();
        painter->fillRect(rect, palette().color(QPalette::Button));
        painter->setPen(palette().color(QPalette::Mid));
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        if (logicalIndex == currentRow) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette().color(QPalette::ButtonText));
            const QPointF c = QRectF(rect).center();
            painter->drawPolygon(QPolygonF({c + QPointF(-2.5, -4), c + QPointF(2.5, 0), c + QPointF(-2.5, 4)}));
        }
        painter->restore();
    }
};

// The column titles: at least the height the form gives, and as high as the header's font and
// the style need for the text (the Windows style takes margins around it, and a larger font or
// scale takes more). The table lays its header out at this height.
class TitleHeader : public QHeaderView {
public:
    explicit TitleHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setSectionsClickable(true); // as the table's own header
    }

    int minimumHeight = 0;

    QSize sizeHint() const override
    {
        QSize size = QHeaderView::sizeHint();
        size.setHeight(qMax(size.height(), minimumHeight));
        return size;
    }
};

} // namespace

DBGrid::DBGrid(QWidget *parent) : QTableView(parent)
{
    setVerticalHeader(new IndicatorHeader(this));
    setHorizontalHeader(new TitleHeader(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setRowHeight(17);
    setTitleHeight(17);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setMinimumSectionSize(4);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &DBGrid::rememberUserWidth);
}

void DBGrid::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    if (!selectionModel())
        return;
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex &current) {
        static_cast<IndicatorHeader *>(verticalHeader())->currentRow = current.row();
        verticalHeader()->viewport()->update();
    });
    if (model) {
        connect(model, &QAbstractItemModel::modelReset, this, &DBGrid::fitColumns);
        connect(model, &QAbstractItemModel::columnsInserted, this, &DBGrid::fitColumns);
    }
    fitColumns();
}

void DBGrid::setFitToWidth(bool fit)
{
    fitToWidth_ = fit;
    fitColumns();
}

void DBGrid::setColumnWidths(const QList<int> &widths)
{
    proportions_ = widths;
    fitting_ = true;
    for (int column = 0; column < widths.size(); ++column)
        setColumnWidth(column, widths.at(column));
    fitting_ = false;
    fitColumns();
}

QList<int> DBGrid::columnWidths() const
{
    QList<int> widths;
    for (int column = 0; column < horizontalHeader()->count(); ++column)
        widths.append(columnWidth(column));
    return widths;
}

int DBGrid::rowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

void DBGrid::setRowHeight(int height)
{
    verticalHeader()->setMinimumSectionSize(height);
    verticalHeader()->setDefaultSectionSize(height);
}

int DBGrid::titleHeight() const
{
    return static_cast<const TitleHeader *>(horizontalHeader())->minimumHeight;
}

void DBGrid::setTitleHeight(int height)
{
    static_cast<TitleHeader *>(horizontalHeader())->minimumHeight = height;
    horizontalHeader()->updateGeometry();
    updateGeometries();
}

void DBGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    fitColumns();
}

void DBGrid::fitColumns()
{
    if (!fitToWidth_)
        return;
    // Columns without a given proportion keep their present width as one; hidden ones take none.
    QList<int> shown;
    QList<int> weights;
    qint64 total = 0;
    for (int column = 0; column < horizontalHeader()->count(); ++column) {
        if (isColumnHidden(column))
            continue;
        const int weight = qMax(1, column < proportions_.size() ? proportions_.at(column) : columnWidth(column));
        shown.append(column);
        weights.append(weight);
        total += weight;
    }
    const int available = viewport()->width();
    if (shown.isEmpty() || available <= 0)
        return;
    fitting_ = true;
    int used = 0;
    for (int i = 0; i < shown.size() - 1; ++i) {
        const int width = int(qint64(available) * weights.at(i) / total);
        setColumnWidth(shown.at(i), width);
        used += width;
    }
    setColumnWidth(shown.last(), qMax(0, available - used));
    fitting_ = false;
}

void DBGrid::rememberUserWidth(int column, int, int newWidth)
{
    if (fitting_)
        return;
    // A width the user dragged: all present widths become the proportions from now on.
    proportions_ = columnWidths();
    if (column < proportions_.size())
        proportions_[column] = newWidth;
    if (fitToWidth_)
        QMetaObject::invokeMethod(this, &DBGrid::fitColumns, Qt::QueuedConnection);
}
