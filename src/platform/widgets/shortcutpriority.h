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

// Keeps the shortcuts of a window from running while a modal dialog is up over it. Qt looks for
// a shortcut before it drops the keys of a window that a modal dialog blocks, and matches it by
// the active window and the focused widget, which change only when the window manager hands the
// dialog the focus: a key pressed just after the one that opened a dialog (a second Del) runs the
// window's shortcut behind it, and a second question or load opens inside the first. Shortcuts of
// the modal dialog itself, and of windows opened over it, go on working.
class ModalShortcutGuard : public QObject {
    Q_OBJECT
public:
    explicit ModalShortcutGuard(QWidget *window);
    ~ModalShortcutGuard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> window_;
};
