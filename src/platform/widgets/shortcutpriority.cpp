#include "shortcutpriority.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

ShortcutPriority::ShortcutPriority(QWidget *area, QList<QKeySequence> keys, QObject *parent)
    : QObject(parent), area_(area), keys_(std::move(keys))
{
    // On the application: the override goes to whichever widget has the focus, including one
    // added to the area later.
    qApp->installEventFilter(this);
}

ShortcutPriority::~ShortcutPriority()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool ShortcutPriority::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride || !area_ || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (widget != area_ && !area_->isAncestorOf(widget))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const QKeySequence pressed(key->keyCombination());
    if (!keys_.contains(pressed))
        return false;
    // Not accepted, and the widget never hears of it: the shortcut takes the key.
    event->ignore();
    return true;
}
