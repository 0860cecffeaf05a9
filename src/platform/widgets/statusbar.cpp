#include "statusbar.h"

#include "widgetaccessibility.h"

#include <QPainter>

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

void StatusBar::setPanelText(int index, const QString &text)
{
    if (panels_[index].text == text)
        return;
    panels_[index].text = text;
    update(panelRect(index));
    widgetaccessibility::panelTextChanged(this, index);
}

QRect StatusBar::panelRect(int index) const
{
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += panels_.at(i).width;
    // The last panel reaches to the right edge, as status bars do.
    const int width = index == panels_.size() - 1 ? qMax(panels_.at(index).width, this->width() - left)
                                                  : panels_.at(index).width;
    return QRect(left, 0, width, height());
}

QSize StatusBar::sizeHint() const
{
    int width = 0;
    for (const Panel &panel : panels_)
        width += panel.width;
    return QSize(width, 19);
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
        const QRect textRect = rect.adjusted(3, 1, -4, 0);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(panels_.at(i).text, Qt::ElideRight, textRect.width()));
    }
}
