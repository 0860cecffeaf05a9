#pragma once

#include <QWidget>

// A docked side pane with two widths: compact (closed) and opened. It takes its room from the
// widgets beside it in the parent's layout. Every open or close request reports opened() or
// closed(), also when the pane already was in that state, so that listeners can simply re-apply
// their settings. Children are laid out by the pane's own layout and stretch to its width.
class SplitView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int compactWidth READ compactWidth WRITE setCompactWidth)
    Q_PROPERTY(int openedWidth READ openedWidth WRITE setOpenedWidth)
    Q_PROPERTY(bool open READ isOpen WRITE setOpen)

public:
    explicit SplitView(QWidget *parent = nullptr);

    int compactWidth() const { return compactWidth_; }
    void setCompactWidth(int width);
    int openedWidth() const { return openedWidth_; }
    void setOpenedWidth(int width);

    bool isOpen() const { return open_; }
    // Applies the width at once (the children are laid out again before the report), then
    // emits opened() or closed().
    void setOpen(bool open);

public slots:
    void openPane() { setOpen(true); }
    void closePane() { setOpen(false); }

signals:
    void opened();
    void closed();
    // The pointer has entered the pane.
    void pointerEntered();

protected:
    void enterEvent(QEnterEvent *event) override;

private:
    void applyWidth();

    int compactWidth_ = 45;
    int openedWidth_ = 200;
    bool open_ = false;
    bool hiddenAway_ = false; // hidden because its width is 0
};
