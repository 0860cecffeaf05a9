/*
 * Draws the login window's pictures in code with QPainter; each function returns a new pixmap and
 * shares only the grey and blue colours. Icons start from a transparent canvas, and the user and
 * password icons share one rounded frame, so the blue and grey versions line up when one replaces
 * the other.
 */
#include "loginpictures.h"

#include <QPainter>
#include <QPainterPath>

namespace {
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kBlue(0x74, 0x76, 0xFC);

// A new QPixmap's pixels are undefined, so the transparent fill keeps stray pixels out of the
// corners that the drawing leaves untouched.
QPixmap canvas(int size)
{
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    return p;
}

// A 2 px pen is centred on the outline, so the rectangle inset by 2 keeps the stroke between 1 and
// 31, inside the 32 px canvas.
void roundedSquare(QPainter &p, const QColor &colour)
{
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 7, 7);
}
} // namespace

namespace loginpictures {

QPixmap defaultBrand()
{
    QPixmap pix = canvas(64);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(2, 2, 60, 60));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(22, 12, 20, 20));
    QPainterPath body;
    body.moveTo(14, 52);
    body.cubicTo(16, 36, 48, 36, 50, 52);
    body.closeSubpath();
    p.drawPath(body);
    return pix;
}

QPixmap demoBrand()
{
    // Opaque, unlike the other pictures: its background is filled edge to edge.
    QPixmap pix(640, 640);
    pix.fill(QColor(0xE4, 0xE2, 0xFE));
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // A bold "Q" ring with a tail, in the brand's two blues.
    p.setPen(QPen(QColor(0x24, 0x5F, 0xD8), 70, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(150, 130, 340, 340));
    p.setPen(QPen(kBlue, 70, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(400, 400), QPointF(520, 530));
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(270, 250, 100, 100));
    return pix;
}

QPixmap userIcon(bool blue)
{
    const QColor c = blue ? kBlue : kGrey;
    QPixmap pix = canvas(32);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    roundedSquare(p, c);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(11.5, 7, 9, 9));
    QPainterPath body;
    body.moveTo(8, 25);
    body.cubicTo(9, 16.5, 23, 16.5, 24, 25);
    body.closeSubpath();
    p.drawPath(body);
    return pix;
}

QPixmap passwordIcon(bool blue)
{
    const QColor c = blue ? kBlue : kGrey;
    QPixmap pix = canvas(32);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    roundedSquare(p, c);
    p.setPen(QPen(c, 2.2));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, so 0 to 180*16 draws the upper half, the shackle; the
    // two short lines carry its ends down into the body.
    p.drawArc(QRectF(11, 7, 10, 12), 0, 180 * 16);
    p.drawLine(QPointF(11, 13), QPointF(11, 15));
    p.drawLine(QPointF(21, 13), QPointF(21, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(8.5, 14.5, 15, 11), 2, 2);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(14.5, 17.5, 3, 3));
    p.drawRect(QRectF(15.4, 19.5, 1.2, 3.5));
    return pix;
}

} // namespace loginpictures
