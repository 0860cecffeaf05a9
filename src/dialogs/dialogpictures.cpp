/*
 * Paints every dialog picture with QPainter onto a transparent pixmap. blank makes the canvas,
 * prepare turns on antialiasing, and each public function draws fixed shapes in the pixel
 * coordinates of its own picture size. The message box pictures and the button glyphs stand alone.
 * web draws a ring in the colour webRingColor picks and then a symbol in that same colour for each
 * Web kind, so both switches must cover the same Web values.
 */
#include "dialogpictures.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

namespace pictures {
namespace {

// The fill is needed because a new QPixmap's contents are undefined; without it the area outside
// each shape would show leftover pixels instead of transparency.
QPixmap blank(int w, int h)
{
    QPixmap pm(w, h);
    pm.fill(Qt::transparent);
    return pm;
}

// Antialiasing smooths the diagonals and curves of every picture; text antialiasing matters only
// for the glyph that drawSymbol draws.
void prepare(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

// A symbol drawn as a bold glyph, centred in rect.
void drawSymbol(QPainter &p, const QRectF &rect, const QString &symbol, const QColor &color, qreal pixelSize)
{
    // Qt substitutes a similar font when DejaVu Sans is missing, so the glyph's exact width can
    // vary. The size is rounded because pixel sizes are whole numbers.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(qRound(pixelSize));
    f.setBold(true);
    p.setFont(f);
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter, symbol);
}

} // namespace

QPixmap question()
{
    QPixmap pm = blank(56, 57);
    QPainter p(&pm);
    prepare(p);
    // Starting at 22.5° and stepping 45° puts flat edges at the top, bottom and sides. For
    // example, vertex 0 lies at (28 + 27·cos 22.5°, 28.5 + 27·sin 22.5°) ≈ (52.9, 38.8), inside
    // the 56 x 57 canvas.
    const QPointF c(28, 28.5);
    const qreal r = 27;
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        const qreal a = qDegreesToRadians(22.5 + 45.0 * i);
        octagon << c + QPointF(r * qCos(a), r * qSin(a));
    }
    p.setPen(QPen(QColor(120, 0, 0), 1.5));
    p.setBrush(QColor(204, 30, 30));
    p.drawPolygon(octagon);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    QPolygonF inner;
    for (const QPointF &pt : octagon)
        inner << c + (pt - c) * 0.86;
    p.drawPolygon(inner);
    // The whole canvas is the text rectangle, so AlignCenter centres the mark on the octagon.
    drawSymbol(p, QRectF(0, 0, 56, 57), QStringLiteral("?"), Qt::white, 36);
    return pm;
}

QPixmap warning()
{
    QPixmap pm = blank(56, 56);
    QPainter p(&pm);
    prepare(p);
    QPainterPath tri;
    // The apex sits at the horizontal centre (28), and the base runs 52 px wide at y 51. Round
    // joins keep the 2 px outline's corners soft.
    tri.moveTo(28, 3);
    tri.lineTo(54, 51);
    tri.lineTo(2, 51);
    tri.closeSubpath();
    p.setPen(QPen(QColor(150, 80, 0), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 160, 20));
    p.drawPath(tri);
    // The exclamation mark: a tapered bar and a dot.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    QPolygonF bar;
    // The bar is 7 px wide at the top (24.5 to 31.5) and 3 px at the bottom (26.5 to 29.5). The
    // dot below it spans y 40.5 to 47.5, leaving a 2.5 px gap under the bar's end at 38.
    bar << QPointF(24.5, 17) << QPointF(31.5, 17) << QPointF(29.5, 38) << QPointF(26.5, 38);
    p.drawPolygon(bar);
    p.drawEllipse(QPointF(28, 44), 3.5, 3.5);
    return pm;
}

QPixmap information()
{
    QPixmap pm = blank(56, 57);
    QPainter p(&pm);
    prepare(p);
    // The gradient's centre lies up and left of the disc's centre (28, 28.5), so the light colour
    // falls there as a highlight.
    QRadialGradient g(QPointF(22, 20), 34);
    g.setColorAt(0, QColor(90, 160, 240));
    g.setColorAt(1, QColor(20, 80, 190));
    p.setPen(QPen(QColor(10, 50, 130), 1.5));
    p.setBrush(g);
    p.drawEllipse(QPointF(28, 28.5), 26.5, 26.5);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(28, 16), 4, 4);
    // The stem is 7 px wide and centred on x 28 (24.5 + 3.5). It runs from y 23 to 45 below the
    // dot, which reaches down to y 20.
    p.drawRoundedRect(QRectF(24.5, 23, 7, 22), 2, 2);
    return pm;
}

QPixmap returnArrow()
{
    QPixmap pm = blank(21, 20);
    QPainter p(&pm);
    prepare(p);
    const QColor green(30, 150, 40);
    // Down from the top right, then left, ending in an arrow head.
    QPainterPath path;
    // The line ends at x 7, inside the head's base at 8.5, so no gap shows where the square cap
    // meets the arrow head.
    path.moveTo(17, 2);
    path.lineTo(17, 11);
    path.lineTo(7, 11);
    p.setPen(QPen(green, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    QPolygonF head;
    // The tip is at x 1, and the 13 px base (4.5 to 17.5) is centred on the line's y of 11.
    head << QPointF(1, 11) << QPointF(8.5, 4.5) << QPointF(8.5, 17.5);
    p.drawPolygon(head);
    return pm;
}

QPixmap cross()
{
    QPixmap pm = blank(24, 24);
    QPainter p(&pm);
    prepare(p);
    p.setPen(QPen(QColor(210, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(19, 19));
    p.drawLine(QPointF(19, 5), QPointF(5, 19));
    return pm;
}

QPixmap tick()
{
    QPixmap pm = blank(24, 24);
    QPainter p(&pm);
    prepare(p);
    p.setPen(QPen(QColor(30, 150, 40), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF line;
    line << QPointF(4, 13) << QPointF(10, 19) << QPointF(20, 5);
    p.drawPolyline(line);
    return pm;
}

// Question and Information fall through to the grey-blue default, so those two kinds share one
// ring colour.
QColor webRingColor(Web which)
{
    switch (which) {
    case Web::Success:
        return QColor(156, 204, 100);
    case Web::Warning:
        return QColor(246, 189, 135);
    case Web::Error:
        return QColor(240, 116, 116);
    case Web::Question:
    case Web::Information:
        break;
    }
    return QColor(137, 172, 189);
}

QPixmap web(Web which)
{
    constexpr int size = 124;
    QPixmap pm = blank(size, size);
    QPainter p(&pm);
    prepare(p);
    const QColor ring = webRingColor(which);
    const QPointF c(size / 2.0, size / 2.0);
    const qreal ringWidth = 5;
    // With size 124 the radius is 62 − 2.5 − 8 = 51.5, so the 5 px pen's outer edge lies at 54
    // from the centre, leaving 8 px clear to the picture's edge.
    const qreal radius = size / 2.0 - ringWidth / 2.0 - 8; // room to breathe inside the picture
    p.setPen(QPen(ring, ringWidth));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, radius, radius);

    // All symbol strokes are 7 px wide with round caps and joins, in the ring's colour, and
    // centred on 62, the picture's centre.
    const QPen stroke(ring, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (which) {
    case Web::Success: {
        p.setPen(stroke);
        QPolygonF line;
        line << QPointF(38, 64) << QPointF(55, 80) << QPointF(88, 45);
        p.drawPolyline(line);
        break;
    }
    case Web::Error:
        p.setPen(stroke);
        p.drawLine(QPointF(44, 44), QPointF(80, 80));
        p.drawLine(QPointF(80, 44), QPointF(44, 80));
        break;
    case Web::Warning:
        p.setPen(stroke);
        p.drawLine(QPointF(62, 32), QPointF(62, 72));
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        p.drawEllipse(QPointF(62, 88), 5, 5);
        break;
    case Web::Information:
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        p.drawEllipse(QPointF(62, 36), 5.5, 5.5);
        p.setPen(stroke);
        p.drawLine(QPointF(62, 54), QPointF(62, 92));
        break;
    case Web::Question: {
        p.setPen(stroke);
        QPainterPath path;
        // Two cubic curves make the question mark: an arch from (47, 48) over to (78, 47), then
        // down into the centre line at (62, 74). The dot sits below it at y 90.
        path.moveTo(47, 48);
        path.cubicTo(47, 28, 78, 28, 78, 47);
        path.cubicTo(78, 60, 62, 60, 62, 74);
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        p.drawEllipse(QPointF(62, 90), 5, 5);
        break;
    }
    }
    return pm;
}

} // namespace pictures
