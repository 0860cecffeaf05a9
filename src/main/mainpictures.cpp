/*
 * Paints each icon with a QPainter onto a square, transparent pixmap. mainPicture scales a 24-unit
 * design grid to the requested size and hands the painter to draw, which strokes the chosen shape
 * in the given colour; logoPicture does the same on a 32-unit grid with fixed colours. The pen
 * width is in grid units, so lines thicken with the icon: a 2-unit pen becomes 4 pixels at size
 * 48.
 */
#include "mainpictures.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Every icon is drawn on a 24 × 24 grid and scaled to the size asked for.
void draw(QPainter &p, MainPicture kind, const QColor &color)
{
    // Round caps and joins soften line ends and corners at every scale.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Shapes are outlines by default; only Speed sets a fill, for its hub.
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case MainPicture::MenuBars:
        for (int y : {6, 12, 18})
            p.drawLine(QPointF(4, y), QPointF(20, y));
        break;
    case MainPicture::Envelope:
        p.drawRoundedRect(QRectF(3, 6, 18, 13), 1.5, 1.5);
        p.drawPolyline(QPolygonF({{3.5, 7}, {12, 13.5}, {20.5, 7}}));
        break;
    case MainPicture::Bell: {
        QPainterPath bell;
        bell.moveTo(5, 17);
        bell.cubicTo(7, 15, 6.5, 12, 6.5, 10);
        bell.cubicTo(6.5, 6.5, 9, 4.5, 12, 4.5);
        bell.cubicTo(15, 4.5, 17.5, 6.5, 17.5, 10);
        bell.cubicTo(17.5, 12, 17, 15, 19, 17);
        bell.closeSubpath();
        p.drawPath(bell);
        // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock:
        // starting at 180° and sweeping 180° draws the lower half of a 4 × 3.5 ellipse under the
        // bell's rim.
        p.drawArc(QRectF(10, 17.5, 4, 3.5), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 2.5), QPointF(12, 4.5));
        break;
    }
    case MainPicture::Window:
        p.drawRect(QRectF(4, 5, 16, 14));
        p.drawLine(QPointF(4, 9), QPointF(20, 9));
        break;
    case MainPicture::Home:
        p.drawPolyline(QPolygonF({{3, 11}, {12, 4}, {21, 11}}));
        p.drawPolyline(QPolygonF({{6, 9.5}, {6, 20}, {18, 20}, {18, 9.5}}));
        p.drawPolyline(QPolygonF({{10, 20}, {10, 14}, {14, 14}, {14, 20}}));
        break;
    case MainPicture::Chart:
        p.drawPolyline(QPolygonF({{3, 3}, {3, 21}, {21, 21}}));
        p.drawLine(QPointF(8, 17), QPointF(8, 12));
        p.drawLine(QPointF(13, 17), QPointF(13, 7));
        p.drawLine(QPointF(18, 17), QPointF(18, 10));
        break;
    case MainPicture::Gear: {
        p.drawEllipse(QPointF(12, 12), 3, 3);
        QPainterPath gear;
        for (int i = 0; i < 16; ++i) {
            // Sixteen segments of π/8 alternate radius 9 and radius 7, and each adds points at
            // both ends of its arc at its own radius. The outline therefore steps radially between
            // segments, giving eight teeth; the −π/16 offset centres the first tooth on angle 0.
            const double angle = i * M_PI / 8 - M_PI / 16;
            const double r = (i % 2 == 0) ? 9 : 7;
            const QPointF point(12 + r * std::cos(angle), 12 + r * std::sin(angle));
            const QPointF next(12 + r * std::cos(angle + M_PI / 8), 12 + r * std::sin(angle + M_PI / 8));
            if (i == 0)
                gear.moveTo(point);
            else
                gear.lineTo(point);
            gear.lineTo(next);
        }
        gear.closeSubpath();
        p.drawPath(gear);
        break;
    }
    case MainPicture::Registry:
        p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2, 2);
        p.drawEllipse(QPointF(8.5, 10.5), 2.2, 2.2);
        p.drawArc(QRectF(5, 13.5, 7, 5), 0, 180 * 16);
        p.drawLine(QPointF(14, 10), QPointF(19, 10));
        p.drawLine(QPointF(14, 14), QPointF(18, 14));
        break;
    case MainPicture::Speed:
        // Starts at −20° and sweeps 220° counter-clockwise, ending at 200°, which leaves the dial
        // open at the bottom.
        p.drawArc(QRectF(3, 5, 18, 18), -20 * 16, 220 * 16);
        p.drawLine(QPointF(12, 14), QPointF(16.5, 9));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 14), 1.3, 1.3);
        break;
    case MainPicture::Power:
        // A 290° sweep from 125° ends at 55°, leaving a 70° gap centred on 90° (the top), where
        // the vertical stroke passes.
        p.drawArc(QRectF(4, 5, 16, 16), 125 * 16, 290 * 16);
        p.drawLine(QPointF(12, 3), QPointF(12, 12));
        break;
    case MainPicture::People:
        p.drawEllipse(QPointF(9, 8), 3.2, 3.2);
        p.drawArc(QRectF(3, 13, 12, 10), 0, 180 * 16);
        p.drawArc(QRectF(13.5, 5, 5.5, 5.5), -60 * 16, 270 * 16);
        p.drawArc(QRectF(14, 13, 8, 8), 0, 110 * 16);
        break;
    case MainPicture::Search:
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
        break;
    case MainPicture::Save:
        p.drawPolygon(QPolygonF({{4, 4}, {17, 4}, {20, 7}, {20, 20}, {4, 20}}));
        p.drawRect(QRectF(8, 4, 7, 5));
        p.drawRect(QRectF(7.5, 13, 9, 7));
        break;
    case MainPicture::Download:
        p.drawLine(QPointF(12, 3), QPointF(12, 15));
        p.drawPolyline(QPolygonF({{7, 10}, {12, 15}, {17, 10}}));
        p.drawPolyline(QPolygonF({{4, 15}, {4, 20}, {20, 20}, {20, 15}}));
        break;
    case MainPicture::Printer:
        p.drawPolyline(QPolygonF({{7, 9}, {7, 3.5}, {17, 3.5}, {17, 9}}));
        p.drawPolyline(QPolygonF({{7, 17}, {3.5, 17}, {3.5, 9}, {20.5, 9}, {20.5, 17}, {17, 17}}));
        p.drawRect(QRectF(7, 13.5, 10, 7));
        break;
    }
}

} // namespace

QPixmap mainPicture(MainPicture kind, const QColor &color, int size)
{
    // A new QPixmap's contents are undefined, so it is cleared to transparent before painting.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit grid onto size pixels: at size 48 each grid unit is 2 pixels.
    painter.scale(size / 24.0, size / 24.0);
    draw(painter, kind, color);
    return pixmap;
}

QPixmap logoPicture(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The logo uses a 32-unit grid, so its disc keeps a one-unit margin inside the square.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(1, 1, 30, 30));
    // A "T" whose bar dips like a wave: the initial of the product.
    const QColor blue(0x0D, 0x86, 0xDF);
    p.setPen(QPen(blue, 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath bar;
    bar.moveTo(8.5, 11);
    // The control points lie above and below the line between the ends, giving the bar its dip.
    bar.cubicTo(12, 8.5, 20, 13.5, 23.5, 11);
    p.drawPath(bar);
    p.drawLine(QPointF(16, 11.5), QPointF(16, 24));
    return pixmap;
}
