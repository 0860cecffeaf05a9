/*
 * Paints the button from one of four Look records, picked by state() on every paint: the
 * constructor fills them with push-button defaults, the per-state setters replace one field of one
 * record and ask for a repaint (and for a new layout where the field can change the size), and
 * paintEvent and hitButton read them back, while sizeHint reads only the normal record.
 * focusInEvent records whether the focus came from a click, and state() reads that flag to drop
 * the focused look once the pointer has left. A state without its own picture borrows the normal
 * one through pictureFor.
 */
#include "prabuttonstyle.h"

#include "widgetaccessibility.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

TPraButtonStyle::TPraButtonStyle(QWidget *parent) : QAbstractButton(parent)
{
    // The look of a plain push button until a form sets its own.
    const QFont f = font();
    m_looks[index(State::Normal)] = {QColor(225, 225, 225), QPen(QColor(173, 173, 173)), f, Qt::black, {}};
    m_looks[index(State::Down)] = {QColor(204, 228, 247), QPen(QColor(0, 84, 153)), f, Qt::black, {}};
    m_looks[index(State::Focused)] = {QColor(229, 241, 251), QPen(QColor(0, 120, 215)), f, Qt::black, {}};
    m_looks[index(State::Disabled)] = {QColor(204, 204, 204), QPen(QColor(191, 191, 191)), f,
                                       QColor(131, 131, 131), {}};
    // Enter and leave repaint the button; state() turns on underMouse(), so without this the
    // hovered look would not come and go with the pointer.
    setAttribute(Qt::WA_Hover);
    // Click focus only: Tab passes the button by until a form sets TabStop.
    setTabStop(false);
    widgetaccessibility::install();
}

TPraButtonStyle::State TPraButtonStyle::state() const
{
    // The order sets the priority: a disabled button looks disabled even while focused, and a
    // pressed one looks pressed even while hovered.
    if (!isEnabled())
        return State::Disabled;
    if (isDown())
        return State::Down;
    // Hovered, or focused from the keyboard. A click also gives the focus, but once the pointer
    // has left, the button looks as before the click.
    if (underMouse() || (hasFocus() && !m_focusByMouse))
        return State::Focused;
    return State::Normal;
}

// The whole record is replaced, font and picture included, so the size hint may change as well as
// the paint.
void TPraButtonStyle::setLook(State s, const Look &look)
{
    m_looks[index(s)] = look;
    updateGeometry();
    update();
}

void TPraButtonStyle::setShowCaption(bool on)
{
    m_showCaption = on;
    updateGeometry();
    update();
}

void TPraButtonStyle::setAlignment(Qt::Alignment a)
{
    m_alignment = a;
    update();
}

void TPraButtonStyle::setRadius(int r)
{
    // Negative radii become 0, a square corner.
    m_radius = std::max(0, r);
    update();
}

void TPraButtonStyle::setPictureMargin(int m)
{
    m_pictureMargin = m;
    updateGeometry();
    update();
}

void TPraButtonStyle::setSpacing(int s)
{
    m_spacing = s;
    updateGeometry();
    update();
}

bool TPraButtonStyle::tabStop() const
{
    return focusPolicy() == Qt::StrongFocus;
}

void TPraButtonStyle::setTabStop(bool on)
{
    // Without a tab stop the button still takes the focus when clicked.
    setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus);
}

void TPraButtonStyle::setBrushOf(State s, const QBrush &b)
{
    m_looks[index(s)].brush = b;
    update();
}

void TPraButtonStyle::setPenOf(State s, const QPen &p)
{
    m_looks[index(s)].pen = p;
    update();
}

void TPraButtonStyle::setFontOf(State s, const QFont &f)
{
    m_looks[index(s)].font = f;
    updateGeometry();
    update();
}

void TPraButtonStyle::setFontColorOf(State s, const QColor &c)
{
    m_looks[index(s)].fontColor = c;
    update();
}

void TPraButtonStyle::setPictureOf(State s, const QPixmap &p)
{
    m_looks[index(s)].picture = p;
    updateGeometry();
    update();
}

QPixmap TPraButtonStyle::pictureFor(State s) const
{
    // For State::Normal itself this returns its own picture, which may be null: then no picture is
    // drawn.
    const QPixmap &own = look(s).picture;
    return own.isNull() ? look(State::Normal).picture : own;
}

QSize TPraButtonStyle::sizeHint() const
{
    // Only the normal look counts, so the size does not jump when the state changes to one with a
    // bigger font or picture.
    const Look &l = look(State::Normal);
    const QPixmap pm = pictureFor(State::Normal);
    const QFontMetrics fm(l.font);
    const bool caption = m_showCaption && !text().isEmpty();
    int w = 2 * m_pictureMargin;
    int h = fm.height();
    if (!pm.isNull()) {
        w += pm.deviceIndependentSize().toSize().width();
        h = std::max(h, pm.deviceIndependentSize().toSize().height());
    }
    if (caption)
        w += fm.horizontalAdvance(text()) + (pm.isNull() ? 0 : m_spacing);
    // Example: font height 16, no picture, caption advance 40, margin 6, radius 6: w = 12 + 40 +
    // 12 = 64, raised to 75; h = 16 + 10 = 26, above 25, so 75 by 26.
    return QSize(std::max(w + 2 * m_radius, 75), std::max(h + 10, 25));
}

QSize TPraButtonStyle::minimumSizeHint() const
{
    // Room for the two corner arcs and one pixel between them: radius 6 gives 14 by 14.
    return QSize(2 * m_radius + 2, 2 * m_radius + 2);
}

void TPraButtonStyle::paintEvent(QPaintEvent *)
{
    const State s = state();
    const Look &l = look(s);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    // The outline lies inside the button: inset by half the pen's width.
    const qreal penWidth = l.pen.style() == Qt::NoPen ? 0.0 : std::max<qreal>(1.0, l.pen.widthF());
    const QRectF shape = QRectF(rect()).adjusted(penWidth / 2, penWidth / 2, -penWidth / 2, -penWidth / 2);
    p.setPen(l.pen);
    p.setBrush(l.brush);
    p.drawRoundedRect(shape, m_radius, m_radius);

    // The picture and the caption as one block, placed by the alignment, vertically centred.
    const QPixmap pm = pictureFor(s);
    const QSizeF pmSize = pm.isNull() ? QSizeF() : pm.deviceIndependentSize();
    const bool caption = m_showCaption && !text().isEmpty();
    const QFontMetricsF fm(l.font);
    const qreal textWidth = caption ? fm.horizontalAdvance(text()) : 0.0;
    const qreal gap = (caption && !pm.isNull()) ? m_spacing : 0.0;
    const qreal blockWidth = pmSize.width() + gap + textWidth;
    // The margins apply only left and right; the block is centred vertically on the full height.
    const QRectF area = QRectF(rect()).adjusted(m_pictureMargin, 0, -m_pictureMargin, 0);
    qreal x = area.left();
    // Right wins over HCenter, and neither flag means left. Example: area width 100, block 60,
    // centred: x = area.left() + 20.
    if (m_alignment & Qt::AlignRight)
        x = area.right() - blockWidth;
    else if (m_alignment & Qt::AlignHCenter)
        x = area.left() + (area.width() - blockWidth) / 2;

    if (!pm.isNull()) {
        const QPointF at(x, (height() - pmSize.height()) / 2);
        p.drawPixmap(at, pm);
        x += pmSize.width() + gap;
    }
    if (caption) {
        p.setFont(l.font);
        p.setPen(l.fontColor);
        // When the block is wider than the area, the width clamps at 0 rather than going negative.
        const QRectF textRect(x, 0, std::max(0.0, area.right() - x + 1), height());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
}

void TPraButtonStyle::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which is masked off so that it counts like
    // Return; Enter with Ctrl, Shift or Alt goes on to the base class.
    if (enter && m_clickOnEnter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TPraButtonStyle::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    emit mouseEntered();
}

void TPraButtonStyle::focusInEvent(QFocusEvent *event)
{
    // Every focus gain overwrites the flag, so a Tab into the button after an earlier click shows
    // the focused look again.
    m_focusByMouse = event->reason() == Qt::MouseFocusReason;
    QAbstractButton::focusInEvent(event);
}

bool TPraButtonStyle::hitButton(const QPoint &pos) const
{
    // Only the rounded shape is the button; the corners outside it are not.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    // The point tested is the pixel's centre, so a pixel on the curved edge belongs to the button
    // by where its middle falls.
    return shape.contains(QPointF(pos) + QPointF(0.5, 0.5));
}
