/*
 * Declares the button around an array of four Look records indexed by State. Each per-state
 * property (Brush, PenDown, FontFocused, PictureDisabled and so on) is a pair of inline accessors:
 * the getter returns a copy of one field of look(state), and the setter goes through one private
 * setXxxOf helper that changes that single field and repaints. Caption and Hint map onto
 * QAbstractButton's text and tool tip, and TabStop is kept as the focus policy rather than in a
 * field of its own.
 */
#pragma once

#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>
#include <QPixmap>

#include <array>

// An owner-drawn button: a rounded rectangle filled with a brush and outlined with a pen, with a
// picture and a caption, each chosen for the state the button is in (normal, pressed, focused or
// hovered, disabled). It takes the focus and, while focused, is pressed by Enter.
class TPraButtonStyle : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ text WRITE setText)
    Q_PROPERTY(QString Hint READ toolTip WRITE setToolTip)
    Q_PROPERTY(bool ShowCaption READ showCaption WRITE setShowCaption)
    Q_PROPERTY(Qt::Alignment Alignment READ alignment WRITE setAlignment)
    Q_PROPERTY(int Radius READ radius WRITE setRadius)
    Q_PROPERTY(int PictureMargin READ pictureMargin WRITE setPictureMargin)
    Q_PROPERTY(int Spacing READ spacing WRITE setSpacing)
    Q_PROPERTY(bool ClickOnEnter READ clickOnEnter WRITE setClickOnEnter)
    Q_PROPERTY(bool TabStop READ tabStop WRITE setTabStop)

    Q_PROPERTY(QBrush Brush READ brush WRITE setBrush)
    Q_PROPERTY(QBrush BrushDown READ brushDown WRITE setBrushDown)
    Q_PROPERTY(QBrush BrushFocused READ brushFocused WRITE setBrushFocused)
    Q_PROPERTY(QBrush BrushDisabled READ brushDisabled WRITE setBrushDisabled)
    Q_PROPERTY(QPen Pen READ pen WRITE setPen)
    Q_PROPERTY(QPen PenDown READ penDown WRITE setPenDown)
    Q_PROPERTY(QPen PenFocused READ penFocused WRITE setPenFocused)
    Q_PROPERTY(QPen PenDisabled READ penDisabled WRITE setPenDisabled)
    Q_PROPERTY(QFont Font READ captionFont WRITE setCaptionFont)
    Q_PROPERTY(QFont FontDown READ captionFontDown WRITE setCaptionFontDown)
    Q_PROPERTY(QFont FontFocused READ captionFontFocused WRITE setCaptionFontFocused)
    Q_PROPERTY(QFont FontDisabled READ captionFontDisabled WRITE setCaptionFontDisabled)
    // A font's colour is part of the font in the forms this button serves; QFont has none.
    Q_PROPERTY(QColor FontColor READ fontColor WRITE setFontColor)
    Q_PROPERTY(QColor FontDownColor READ fontDownColor WRITE setFontDownColor)
    Q_PROPERTY(QColor FontFocusedColor READ fontFocusedColor WRITE setFontFocusedColor)
    Q_PROPERTY(QColor FontDisabledColor READ fontDisabledColor WRITE setFontDisabledColor)
    Q_PROPERTY(QPixmap Picture READ picture WRITE setPicture)
    Q_PROPERTY(QPixmap PictureDown READ pictureDown WRITE setPictureDown)
    Q_PROPERTY(QPixmap PictureFocused READ pictureFocused WRITE setPictureFocused)
    Q_PROPERTY(QPixmap PictureDisabled READ pictureDisabled WRITE setPictureDisabled)

public:
    // The values double as array indices through index(), so their order and their count of four
    // must match m_looks; Focused covers hovering as well.
    enum class State { Normal, Down, Focused, Disabled };
    Q_ENUM(State)

    // What the button looks like in one state. A state without a picture shows the normal one.
    struct Look {
        QBrush brush;
        QPen pen;
        QFont font;
        QColor fontColor;
        // A null pixmap here means the state shows the normal picture.
        QPixmap picture;
    };

    explicit TPraButtonStyle(QWidget *parent = nullptr);

    State state() const;
    // index() maps each State to 0 to 3, so every value of the enum lands inside the array.
    const Look &look(State s) const { return m_looks[index(s)]; }
    void setLook(State s, const Look &look);

    bool showCaption() const { return m_showCaption; }
    void setShowCaption(bool on);
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment a);
    int radius() const { return m_radius; }
    void setRadius(int r);
    int pictureMargin() const { return m_pictureMargin; }
    void setPictureMargin(int m);
    int spacing() const { return m_spacing; }
    void setSpacing(int s);
    bool clickOnEnter() const { return m_clickOnEnter; }
    // Only keyPressEvent reads the flag, so nothing needs repainting.
    void setClickOnEnter(bool on) { m_clickOnEnter = on; }
    bool tabStop() const;
    void setTabStop(bool on);

    QBrush brush() const { return look(State::Normal).brush; }
    void setBrush(const QBrush &b) { setBrushOf(State::Normal, b); }
    QBrush brushDown() const { return look(State::Down).brush; }
    void setBrushDown(const QBrush &b) { setBrushOf(State::Down, b); }
    QBrush brushFocused() const { return look(State::Focused).brush; }
    void setBrushFocused(const QBrush &b) { setBrushOf(State::Focused, b); }
    QBrush brushDisabled() const { return look(State::Disabled).brush; }
    void setBrushDisabled(const QBrush &b) { setBrushOf(State::Disabled, b); }

    QPen pen() const { return look(State::Normal).pen; }
    void setPen(const QPen &p) { setPenOf(State::Normal, p); }
    QPen penDown() const { return look(State::Down).pen; }
    void setPenDown(const QPen &p) { setPenOf(State::Down, p); }
    QPen penFocused() const { return look(State::Focused).pen; }
    void setPenFocused(const QPen &p) { setPenOf(State::Focused, p); }
    QPen penDisabled() const { return look(State::Disabled).pen; }
    void setPenDisabled(const QPen &p) { setPenOf(State::Disabled, p); }

    // The caption fonts are distinct from the widget's font(): the constructor copies the widget
    // font into all four records once, and later setFont calls leave them as they are.
    QFont captionFont() const { return look(State::Normal).font; }
    void setCaptionFont(const QFont &f) { setFontOf(State::Normal, f); }
    QFont captionFontDown() const { return look(State::Down).font; }
    void setCaptionFontDown(const QFont &f) { setFontOf(State::Down, f); }
    QFont captionFontFocused() const { return look(State::Focused).font; }
    void setCaptionFontFocused(const QFont &f) { setFontOf(State::Focused, f); }
    QFont captionFontDisabled() const { return look(State::Disabled).font; }
    void setCaptionFontDisabled(const QFont &f) { setFontOf(State::Disabled, f); }

    // The normal and pressed colours start black, and the disabled one grey.
    QColor fontColor() const { return look(State::Normal).fontColor; }
    void setFontColor(const QColor &c) { setFontColorOf(State::Normal, c); }
    QColor fontDownColor() const { return look(State::Down).fontColor; }
    void setFontDownColor(const QColor &c) { setFontColorOf(State::Down, c); }
    QColor fontFocusedColor() const { return look(State::Focused).fontColor; }
    void setFontFocusedColor(const QColor &c) { setFontColorOf(State::Focused, c); }
    QColor fontDisabledColor() const { return look(State::Disabled).fontColor; }
    void setFontDisabledColor(const QColor &c) { setFontColorOf(State::Disabled, c); }

    QPixmap picture() const { return look(State::Normal).picture; }
    void setPicture(const QPixmap &p) { setPictureOf(State::Normal, p); }
    QPixmap pictureDown() const { return look(State::Down).picture; }
    void setPictureDown(const QPixmap &p) { setPictureOf(State::Down, p); }
    QPixmap pictureFocused() const { return look(State::Focused).picture; }
    void setPictureFocused(const QPixmap &p) { setPictureOf(State::Focused, p); }
    QPixmap pictureDisabled() const { return look(State::Disabled).picture; }
    void setPictureDisabled(const QPixmap &p) { setPictureOf(State::Disabled, p); }

    // The hint comes from the normal look only, and is at least 75 by 25.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The mouse pointer entered the button.
    void mouseEntered();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    // Clicks in the corners outside the rounded shape do not press the button.
    bool hitButton(const QPoint &pos) const override;

private:
    // Being constexpr and static, this costs nothing at each lookup.
    static constexpr std::size_t index(State s) { return static_cast<std::size_t>(s); }
    void setBrushOf(State s, const QBrush &b);
    void setPenOf(State s, const QPen &p);
    void setFontOf(State s, const QFont &f);
    void setFontColorOf(State s, const QColor &c);
    void setPictureOf(State s, const QPixmap &p);
    QPixmap pictureFor(State s) const;

    // The constructor fills all four records, so no state is drawn from an empty look.
    std::array<Look, 4> m_looks;
    bool m_showCaption = true;
    // With the default AlignCenter, paintEvent centres the picture and caption block horizontally.
    Qt::Alignment m_alignment = Qt::AlignCenter;
    // The radius sets the corners, adds twice itself to the width hint, and sets the minimum size.
    int m_radius = 6;
    // The margin insets the block only at the left and right, and counts twice in the width hint.
    int m_pictureMargin = 6;
    // The gap is left only when both a picture and a caption are shown.
    int m_spacing = 6;
    bool m_clickOnEnter = true;
    bool m_focusByMouse = false; // the focus came with a click: no focused look once the pointer leaves
};
