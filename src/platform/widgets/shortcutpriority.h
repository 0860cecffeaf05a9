#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

// Gives key sequences to the shortcuts of an area (a page of a window) even while a text field
// inside it has the focus. Before a shortcut runs, Qt asks the focused widget whether it wants the
// key itself (QEvent::ShortcutOverride); a line edit or a spin box says yes to the keys it edits
// with, and some of those are platform-dependent (on X11 a line edit takes Ctrl+E as "end of
// line", Ctrl+F as "forward"...). Inside the area these sequences are never offered to the
// focused widget, so the area's shortcuts see them first wherever the focus is.
class ShortcutPriority : public QObject {
    Q_OBJECT
public:
    ShortcutPriority(QWidget *area, QList<QKeySequence> keys, QObject *parent = nullptr);
    ~ShortcutPriority() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> area_;
    QList<QKeySequence> keys_;
};
