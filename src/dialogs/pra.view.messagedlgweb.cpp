/*
 * Implements the web-style dialog's form: a frameless white 400 x 215 dialog with a picture, a
 * title, the message text and a button row, its corners cut round by a mask. The constructor loads
 * the five web pictures so that list index i holds Web value i. setMessageText wraps long text and
 * grows the form by the text's height beyond one line, and resizeEvent then rebuilds the mask for
 * the new size. OK and Sim end the form with mrOk. Não, Esc and reject end it with mrCancel,
 * because close on a visible QDialog goes through reject.
 */
#include "pra.view.messagedlgweb.h"

#include "dialogpictures.h"
#include "prabuttonstyle.h"
#include "ui_pra.view.messagedlgweb.h"
#include "unMsg.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>

TFPraViewMessageDlgWeb::TFPraViewMessageDlgWeb(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TFPraViewMessageDlgWeb>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(400, 215);

    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPixelSize(11);
    setFont(formFont);
    const QColor grey(89, 89, 89);
    QFont title(QStringLiteral("Verdana"));
    title.setPixelSize(20);
    title.setBold(true);
    m_ui->lbMessage->setFont(title);
    QFont text(QStringLiteral("Verdana"));
    text.setPixelSize(13);
    m_ui->lbText->setFont(text);
    for (QLabel *label : {m_ui->lbMessage, m_ui->lbText}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, grey);
        label->setPalette(p);
    }

    // The cast assumes the Web values run 0 to webPictureCount − 1 with no gaps, which the enum's
    // explicit values provide.
    for (int i = 0; i < pictures::webPictureCount; ++i)
        m_imList.append(pictures::web(static_cast<pictures::Web>(i)));

    // The mask is built only after the fixed 400 x 215 size is set, so it matches the form.
    FormCreate();
}

TFPraViewMessageDlgWeb::~TFPraViewMessageDlgWeb() = default;

QLabel *TFPraViewMessageDlgWeb::imgMessage() const { return m_ui->imgMessage; }
QLabel *TFPraViewMessageDlgWeb::lbMessage() const { return m_ui->lbMessage; }
QLabel *TFPraViewMessageDlgWeb::lbText() const { return m_ui->lbText; }
QWidget *TFPraViewMessageDlgWeb::pnBotao() const { return m_ui->pnBotao; }

namespace {

constexpr int kDesignWidth = 400;
constexpr int kDesignHeight = 215;
// The one-line height of lbText that the 215 px form is laid out for. Each further line adds its
// spacing to the form's height.
constexpr int kDesignTextHeight = 16;

// The text broken into lines no wider than `width`: at blanks where possible, inside a word
// only where the word alone does not fit. Line breaks of the text itself are kept. Stops once
// there are more than `maxLines` lines.
QStringList wrapped(const QString &text, const QFontMetrics &metrics, int width, int maxLines)
{
    QStringList lines;
    const auto fits = [&](const QString &s) { return metrics.horizontalAdvance(s) <= width; };
    for (const QString &paragraph : text.split(QRegularExpression(QStringLiteral("\\r\\n|\\r|\\n")))) {
        // These checks only stop new work once more than maxLines lines exist, which lets the
        // caller see the overflow. A long word split character by character can still add several
        // lines past that count.
        if (lines.size() > maxLines)
            break;
        QString line;
        for (const QString &word : paragraph.split(QLatin1Char(' '))) {
            if (lines.size() > maxLines)
                break;
            // An empty paragraph, such as two line breaks in a row, splits into one empty word
            // that fits. The final append then adds an empty line, so blank lines survive.
            const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            if (fits(joined)) {
                line = joined;
                continue;
            }
            // A word that fits on its own ends up whole in line, because no character breaks it.
            // Only a word wider than width is cut, just before the first character that would
            // overflow.
            if (!line.isEmpty())
                lines << line;
            line.clear();
            for (const QChar c : word) {
                if (!line.isEmpty() && !fits(line + c)) {
                    lines << line;
                    line.clear();
                }
                line += c;
            }
        }
        lines << line;
    }
    return lines;
}

} // namespace

void TFPraViewMessageDlgWeb::setMessageText(const QString &text)
{
    QLabel *label = m_ui->lbText;
    const QFontMetrics metrics(label->font());
    // 400 − 6 = 394 px is the wrapping width for every line.
    const int width = kDesignWidth - 6; // the label's margins of 3 px at both sides
    // The fast path clears any fixed height left by an earlier call (minimum back to 16, maximum
    // unbounded) and restores the design size.
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))
        && metrics.horizontalAdvance(text) <= width) {
        label->setText(text);
        label->setMinimumHeight(kDesignTextHeight);
        label->setMaximumHeight(QWIDGETSIZE_MAX);
        setFixedSize(kDesignWidth, kDesignHeight);
        return;
    }
    // Never taller than the screen: what does not fit there ends in an ellipsis.
    int screenHeight = 0;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        screenHeight = screen->availableGeometry().height();
    // For example, an available height of 1040 gives room 1040 − 199 = 841, which is 52 lines at a
    // spacing of 16. Without a screen, or on one smaller than the form, the text is capped at 20
    // lines.
    const int room = screenHeight > kDesignHeight ? screenHeight - (kDesignHeight - kDesignTextHeight)
                                                  : 20 * metrics.lineSpacing();
    const int maxLines = std::max(1, room / metrics.lineSpacing());
    QStringList lines = wrapped(text, metrics, width, maxLines);
    if (lines.size() > maxLines) {
        lines = lines.mid(0, maxLines);
        // Adding the ellipsis before eliding makes it show even when the last line was already
        // full: elidedText then cuts the line and ends it with its own ellipsis.
        lines.last() = metrics.elidedText(lines.last() + QChar(0x2026), Qt::ElideRight, width);
    }
    label->setText(lines.join(QLatin1Char('\n')));
    // For example, 3 lines at a spacing of 16 give 48 px, so the form becomes 215 + 48 − 16 = 247
    // px high.
    const int textHeight = std::max(kDesignTextHeight, int(lines.size()) * metrics.lineSpacing());
    label->setFixedHeight(textHeight);
    setFixedSize(kDesignWidth, kDesignHeight + textHeight - kDesignTextHeight);
}

void TFPraViewMessageDlgWeb::FormCreate()
{
    applyShape();
}

void TFPraViewMessageDlgWeb::applyShape()
{
    // A rectangle with elliptic corners, 20 x 20 px ellipses.
    QBitmap mask(size());
    // color0 marks the pixels cut away and color1 those kept. Antialiasing is off because a mask
    // bitmap has only those two values.
    mask.fill(Qt::color0);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(QRectF(0, 0, width(), height()), 10, 10);
    p.end();
    setMask(mask);
}

void TFPraViewMessageDlgWeb::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // setMessageText changes the height, so the mask must be rebuilt; the old mask would hide the
    // form's grown lower part.
    applyShape();
}

void TFPraViewMessageDlgWeb::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The focus starts on the first button in tab order.
    QWidget *w = this;
    // The form has no focus of its own to start from, so this walks the focus chain to the first
    // visible, tab-focusable button; Esc and Enter then act from there.
    while ((w = w->nextInFocusChain()) != this) {
        if (qobject_cast<TPraButtonStyle *>(w) && w->isVisibleTo(this) && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            break;
        }
    }
}

void TFPraViewMessageDlgWeb::OKSimOnClick()
{
    // ShowDialog reads the result as mrOk, which gives true.
    done(mrOk);
}

void TFPraViewMessageDlgWeb::NaoOnClick()
{
    close();
}

void TFPraViewMessageDlgWeb::FormKeyDown(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Other keys are ignored so they propagate. QDialog::keyPressEvent is never reached, so the
    // form applies no default-button handling of its own on Enter.
    event->ignore();
}

void TFPraViewMessageDlgWeb::keyPressEvent(QKeyEvent *event)
{
    // The buttons press themselves on Enter; the form only has Esc.
    FormKeyDown(event);
}

// Esc, Não and a window-manager close all arrive here through close, so each gives mrCancel, which
// ShowDialog reports as false.
void TFPraViewMessageDlgWeb::reject()
{
    // Closing the modal form without OK gives Cancel.
    done(mrCancel);
}
