#pragma once

#include <QList>
#include <QString>
#include <QWidget>

// A status bar of panels with fixed widths, side by side from the left, each showing one line
// of text; the last one also takes what is left up to the right edge. Panels are numbered from 0
// in the order they were added.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(QWidget *parent = nullptr);

    // description: what the panel shows, for a screen reader (the text is its name).
    void addPanel(int width, const QString &text = {}, const QString &description = {});
    int panelCount() const { return int(panels_.size()); }
    int panelWidth(int index) const { return panels_.at(index).width; }
    QString panelText(int index) const { return panels_.at(index).text; }
    QString panelDescription(int index) const { return panels_.at(index).description; }
    void setPanelText(int index, const QString &text);
    // The panel's rectangle in the bar's coordinates (the last one reaches the right edge).
    QRect panelRect(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Panel {
        int width;
        QString text;
        QString description;
    };
    QList<Panel> panels_;
};
