#include "splitview.h"

#include "widgetaccessibility.h"

#include <QLayout>

SplitView::SplitView(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    widgetaccessibility::install();
    applyWidth();
}

void SplitView::setCompactWidth(int width)
{
    compactWidth_ = qMax(0, width);
    applyWidth();
}

void SplitView::setOpenedWidth(int width)
{
    openedWidth_ = qMax(0, width);
    applyWidth();
}

void SplitView::setOpen(bool open)
{
    open_ = open;
    applyWidth();
    if (open_)
        emit opened();
    else
        emit closed();
}

void SplitView::applyWidth()
{
    const int width = open_ ? openedWidth_ : compactWidth_;
    setFixedWidth(width);
    // A pane closed to nothing is hidden as well, so that Tab and screen readers skip its controls.
    if (const bool away = width == 0; away != hiddenAway_) {
        hiddenAway_ = away;
        setVisible(!away);
    }
    // Layouts settle on the next pass of the event loop; listeners of opened() and closed()
    // expect the new geometry now (the sub-menu places the pointer over its children).
    if (QWidget *parent = parentWidget(); parent && parent->layout())
        parent->layout()->activate();
    if (layout())
        layout()->activate();
}

void SplitView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    emit pointerEntered();
}
