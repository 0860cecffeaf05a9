#include "shortcutpriority.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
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

namespace {

// The widget a shortcut or an action with a shortcut belongs to.
QWidget *ownerOf(QObject *shortcut)
{
    if (auto *s = qobject_cast<QShortcut *>(shortcut))
        return qobject_cast<QWidget *>(s->parent());
    if (auto *action = qobject_cast<QAction *>(shortcut)) {
        for (QObject *object : action->associatedObjects())
            if (auto *widget = qobject_cast<QWidget *>(object))
                return widget;
        return qobject_cast<QWidget *>(action->parent());
    }
    return nullptr;
}

// Whether the window is the dialog or one opened over it (its parents, across windows).
bool withinDialog(const QWidget *window, const QWidget *dialog)
{
    for (const QWidget *w = window; w; w = w->parentWidget())
        if (w == dialog)
            return true;
    return false;
}

} // namespace

ModalShortcutGuard::ModalShortcutGuard(QWidget *window) : QObject(window), window_(window)
{
    qApp->installEventFilter(this);
}

ModalShortcutGuard::~ModalShortcutGuard()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool ModalShortcutGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Shortcut || !window_)
        return false;
    const QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    const QWidget *owner = ownerOf(watched);
    if (!owner || owner->window() != window_ || withinDialog(owner->window(), modal))
        return false;
    return true; // behind the dialog: the key does nothing
}
