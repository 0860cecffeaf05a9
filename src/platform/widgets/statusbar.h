#pragma once

#include <QList>
#include <QString>
#include <QWidget>

// A status bar of panels side by side from the left, each showing one line of text; the last one
// also takes what is left up to the right edge. Each panel has the width it was given, or more
// when its text needs more in the bar's font (a larger font, scale or another style); the others
// move to the right. When the bar is too narrow for all that, the panels give back what they
// took and cut their texts. Panels are numbered from 0 in the order they were added.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(QWidget *parent = nullptr);

    // description: what the panel shows, for a screen reader (the text is its name).
    void addPanel(int width, const QString &text = {}, const QString &description = {});
    int panelCount() const { return int(panels_.size()); }
    // The width the panel was given (panelRect() is where it is shown).
    int panelWidth(int index) const { return panels_.at(index).width; }
    QString panelText(int index) const { return panels_.at(index).text; }
    QString panelDescription(int index) const { return panels_.at(index).description; }
    void setPanelText(int index, const QString &text);
    // The panel's rectangle in the bar's coordinates (the last one reaches the right edge).
    QRect panelRect(int index) const;
    // Where the panel's text is drawn, inside its rectangle.
    QRect textRect(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The panels' widths in a bar this wide.
    QList<int> shownWidths(int available) const;
    QFont drawnFont() const;
    int textWidth(const QString &text) const;

    struct Panel {
        int width;
        QString text;
        QString description;
    };
    QList<Panel> panels_;
};
