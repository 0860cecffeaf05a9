#include "statusbar.h"

#include "widgetaccessibility.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

#include <climits>

StatusBar::StatusBar(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAutoFillBackground(true);
    widgetaccessibility::install();
}

void StatusBar::addPanel(int width, const QString &text, const QString &description)
{
    panels_.append({width, text, description});
    update();
}

namespace {
// Room around a panel's text: 3 pixels on the left, 4 on the right (with the panel's edge).
constexpr int kTextLeft = 3;
constexpr int kTextRight = 4;
} // namespace

QFont StatusBar::drawnFont() const
{
    // Between whole scales (125 %, 150 %) the text is drawn with the font at the screen's size,
    // whose hinted letters are wider than the 100 % ones scaled up: Windows' at 125 % by 2 to 3 %.
    // Panels are measured, and texts cut, in that font.
    const qreal ratio = devicePixelRatioF();
    QFont drawn = font();
    if (drawn.pixelSize() > 0)
        drawn.setPixelSize(qRound(drawn.pixelSize() * ratio));
    else
        drawn.setPointSizeF(drawn.pointSizeF() * ratio);
    return drawn;
}

int StatusBar::textWidth(const QString &text) const
{
    return qCeil(QFontMetricsF(drawnFont()).horizontalAdvance(text) / devicePixelRatioF());
}

void StatusBar::setPanelText(int index, const QString &text)
{
    if (panels_[index].text == text)
        return;
    const QList<int> before = shownWidths(width());
    panels_[index].text = text;
    // A text that changes the panel's width moves the panels after it.
    if (shownWidths(width()) == before)
        update(panelRect(index));
    else
        update();
    widgetaccessibility::panelTextChanged(this, index);
}

QList<int> StatusBar::shownWidths(int available) const
{
    QList<int> widths;
    QList<int> growth;
    int total = 0;
    int grown = 0;
    for (int i = 0; i < panels_.size(); ++i) {
        const Panel &panel = panels_.at(i);
        int width = panel.width;
        int more = 0;
        // The last panel is cut at the bar's edge: it takes the rest, and its text never moves
        // the others.
        if (i < panels_.size() - 1 && !panel.text.isEmpty()) {
            more = qMax(0, textWidth(panel.text) + kTextLeft + kTextRight - width);
            width += more;
        }
        widths.append(width);
        growth.append(more);
        total += width;
        grown += more;
    }
    // Too narrow for every text: each panel gives back its share of what is missing.
    const int missing = qMin(grown, total - available);
    if (missing > 0) {
        int given = 0;
        for (int i = 0; i < widths.size(); ++i) {
            const int back = int(qint64(missing) * growth.at(i) / grown);
            widths[i] -= back;
            given += back;
        }
        for (int i = widths.size() - 1; i >= 0 && given < missing; --i)
            if (growth.at(i) > 0) {
                --widths[i];
                ++given;
            }
    }
    return widths;
}

QRect StatusBar::panelRect(int index) const
{
    const QList<int> widths = shownWidths(this->width());
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += widths.at(i);
    // The last panel reaches to the right edge, as status bars do.
    const int width = index == panels_.size() - 1 ? qMax(widths.at(index), this->width() - left) : widths.at(index);
    return QRect(left, 0, width, height());
}

QRect StatusBar::textRect(int index) const
{
    return panelRect(index).adjusted(kTextLeft, 1, -kTextRight, 0);
}

QSize StatusBar::sizeHint() const
{
    int width = 0;
    // Every text whole: what the bar would like, whatever it has now.
    for (int panelWidth : shownWidths(INT_MAX))
        width += panelWidth;
    return QSize(width, qMax(19, fontMetrics().height() + 4));
}

void StatusBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor line = palette().color(QPalette::Mid);
    painter.setPen(line);
    painter.drawLine(0, 0, width(), 0);
    for (int i = 0; i < panels_.size(); ++i) {
        const QRect rect = panelRect(i);
        // A thin sunken edge on the right of every panel but the last keeps the texts apart.
        if (i < panels_.size() - 1) {
            painter.setPen(line);
        painter.drawLine(rect.right() - 1, 3, rect.right() - 1, rect.bottom() - 2);
            painter.setPen(palette().color(QPalette::Light));
            painter.drawLine(rect.right(), 3, rect.right(), rect.bottom() - 2);
        }
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect text = textRect(i);
        const qreal ratio = devicePixelRatioF();
        const QString shown = QFontMetricsF(drawnFont()).elidedText(panels_.at(i).text, Qt::ElideRight, text.width() * ratio);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, shown);
    }
}
