/*
 * Gives Qt's accessibility layer descriptions of three owner-drawn widgets through a single
 * factory, describe(), which picks an interface by the object's class name and returns null for
 * every other class so that Qt's own descriptions apply. install() registers that factory once per
 * process. A status bar's panels are not widgets, so StatusBarAccessible creates a PanelAccessible
 * for each panel the first time it is asked for, registers it with QAccessible and keeps only its
 * id. Each panel reads its text and rectangle back from the bar at every query. panelTextChanged()
 * reaches those same interfaces through the bar to send a name change.
 */
#include "widgetaccessibility.h"

#include "prabuttonstyle.h"
#include "splitview.h"
#include "statusbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <vector>

namespace widgetaccessibility {
namespace {

// Every answer is read from the widget at the moment of the query, so caption, hint, pressed state
// and enabled state are never stale.
class ButtonAccessible : public QAccessibleWidget {
public:
    explicit ButtonAccessible(TPraButtonStyle *button) : QAccessibleWidget(button, QAccessible::Button) {}

    // The cast holds because describe() builds this class only for objects whose class name is
    // TPraButtonStyle.
    TPraButtonStyle *button() const { return static_cast<TPraButtonStyle *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            // The caption names the button also while only its picture shows (the menus when
            // they are narrow); a button without one goes by its hint.
            if (!button()->accessibleName().isEmpty())
                return button()->accessibleName();
            if (!button()->text().isEmpty())
                return button()->text();
            return button()->toolTip();
        case QAccessible::Description:
            // Worked case: with no accessible name, no caption and the hint "Save", Name returns
            // "Save" and Description returns an empty string, so the hint is not read twice.
            if (!button()->accessibleDescription().isEmpty())
                return button()->accessibleDescription();
            // The hint, unless it is already the name.
            return button()->toolTip() == text(QAccessible::Name) ? QString() : button()->toolTip();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // pressed is true only while the button is held down, whatever the base class reported.
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        // A disabled button lists only the inherited actions, so a screen reader offers no press
        // it cannot carry out.
        if (button()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        // The enabled check is repeated because a client may send an action name it obtained
        // before the button was disabled; such a request falls through to the base class.
        if (actionName == pressAction() && button()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(actionName);
    }
};

class PaneAccessible : public QAccessibleWidget {
public:
    explicit PaneAccessible(SplitView *pane) : QAccessibleWidget(pane, QAccessible::Pane) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // expandable is set on every pane, and expanded and collapsed always mirror isOpen(), also
        // while the pane is at width 0.
        const bool open = static_cast<SplitView *>(widget())->isOpen();
        s.expandable = true;
        s.expanded = open;
        s.collapsed = !open;
        return s;
    }
};

// One panel of a status bar: a text that is not a widget of its own.
class PanelAccessible : public QAccessibleInterface {
public:
    // bar_ is a QPointer, so it turns null when the bar is destroyed; from then on isValid() is
    // false, parent() and window() are null, and state() reports invisible.
    PanelAccessible(StatusBar *bar, int index) : bar_(bar), index_(index) {}

    // index_ is fixed at creation; comparing it with panelCount() is the only thing that makes a
    // live panel invalid.
    bool isValid() const override { return bar_ && index_ < bar_->panelCount(); }
    // A panel is drawn text with no QObject behind it, so the interface is known to Qt only
    // through the id the bar's interface registers.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface *parent() const override { return bar_ ? QAccessible::queryAccessibleInterface(bar_) : nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return bar_->panelText(index_);
        if (t == QAccessible::Description)
            return bar_->panelDescription(index_);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = bar_->panelRect(index_);
        // panelRect() is in the bar's coordinates; only its top-left corner is mapped to the
        // screen, since the size is the same in both.
        return QRect(bar_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !bar_ || !bar_->isVisible();
        s.readOnly = true;
        return s;
    }

private:
    QPointer<StatusBar> bar_;
    int index_;
};

class StatusBarAccessible : public QAccessibleWidget {
public:
    explicit StatusBarAccessible(StatusBar *bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}
    ~StatusBarAccessible() override
    {
        // Each panel interface this object registered is removed with it, so none stays behind in
        // QAccessible's registry.
        for (QAccessible::Id id : panels_)
            QAccessible::deleteAccessibleInterface(id);
    }

    StatusBar *bar() const { return static_cast<StatusBar *>(widget()); }

    int childCount() const override { return bar()->panelCount(); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= bar()->panelCount())
            return nullptr;
        // Panels are only ever added, so each keeps its interface for the bar's life.
        while (int(panels_.size()) <= index)
            panels_.push_back(QAccessible::registerAccessibleInterface(new PanelAccessible(bar(), int(panels_.size()))));
        return QAccessible::accessibleInterface(panels_[index]);
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Only panels already registered are searched; a panel not yet asked for has no interface
        // that could be passed in.
        for (int i = 0; i < int(panels_.size()); ++i)
            if (QAccessible::accessibleInterface(panels_[i]) == child)
                return i;
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Qt passes screen coordinates; they are mapped into the bar before being tested against
        // each panel's rectangle.
        const QPoint local = bar()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < bar()->panelCount(); ++i)
            if (bar()->panelRect(i).contains(local))
                return child(i);
        return nullptr;
    }

private:
    // mutable because child() is const yet registers interfaces on demand.
    mutable std::vector<QAccessible::Id> panels_;
};

QAccessibleInterface *describe(const QString &className, QObject *object)
{
    // Matching by class name string lets describe() decide without needing a live object of each
    // type.
    if (className == QLatin1String("TPraButtonStyle"))
        return new ButtonAccessible(static_cast<TPraButtonStyle *>(object));
    if (className == QLatin1String("SplitView"))
        return new PaneAccessible(static_cast<SplitView *>(object));
    if (className == QLatin1String("StatusBar"))
        return new StatusBarAccessible(static_cast<StatusBar *>(object));
    return nullptr;
}

} // namespace

void install()
{
    // A function-local static runs the lambda exactly once, on the first call, even if first calls
    // race; later calls only read the flag.
    static const bool installed = [] {
        QAccessible::installFactory(describe);
        return true;
    }();
    Q_UNUSED(installed);
}

void panelTextChanged(StatusBar *bar, int index)
{
    // With no assistive client active, no event is built and no panel interface is created.
    if (!QAccessible::isActive())
        return;
    // child() registers the panel's interface on first use, so an index within the bar always
    // yields an interface for the event to carry.
    if (QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(bar)->child(index)) {
        QAccessibleEvent event(panel, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace widgetaccessibility
