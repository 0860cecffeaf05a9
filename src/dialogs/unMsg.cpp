#include "unMsg.h"
#include "placement.h"

#include "dialogpictures.h"
#include "dialogtesthook.h"
#include "ui_unMsg.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

TdfmMsg *dfmMsg = nullptr;

namespace {

constexpr int clientWidth = 597;
// The window's outer height counts its frame; the form was laid out with a 28 px frame around
// the client area, so the client keeps that difference whatever frame the platform draws.
constexpr int designFrame = 28;
constexpr int outerHeight = 170;
constexpr int labelDesignWidth = 393;
constexpr int labelLineHeight = 18;
constexpr int tallLabel = 82;
constexpr int tallLabelExtra = 90;

// Line breaks as callers write them (paragraphs separated by two carriage returns) in the form
// the label lays out.
// The most a box shows. A failure message carries a server's answer as received, and a server
// can send megabytes: laid out whole, that takes seconds and makes a box taller than any screen.
// Beyond these, the text is cut and ends with "…"; Ctrl+C still copies all of it. 6,000 characters
// on one line make a box about 2,000 pixels high in Windows' bold Tahoma 15 (10,000 made 3,428).
constexpr qsizetype kShownCharacters = 6000;
constexpr qsizetype kShownLines = 100;

QString displayable(const QString &text)
{
    QString t = text.left(kShownCharacters);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    qsizetype cut = t.size() < text.size() ? t.size() : -1;
    qsizetype at = -1;
    for (qsizetype line = 0; line < kShownLines; ++line) {
        at = t.indexOf(QLatin1Char('\n'), at + 1);
        if (at < 0)
            break;
    }
    if (at >= 0)
        cut = at;
    if (cut >= 0)
        t = t.left(cut) + QChar(0x2026);
    return t;
}

bool isDialogKey(const QKeyEvent *event)
{
    const int key = event->key();
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

enum class Picture { Question, Error, Information };

struct KindRow {
    const char16_t *showMsgCaption;
    const char16_t *showMsgCaptionCaption;
    bool question; // Sim and Não instead of OK
    Picture picture;
};

constexpr KindRow kinds[] = {
    {u"Informação...", u"Informação", false, Picture::Information},
    {u"Confirmação?", u"Confirmação", true, Picture::Question},
    {u"Atenção!", u"Atenção!", false, Picture::Error},
    {u"Atenção!", u"Atenção!", true, Picture::Error},
};

// The kind as the routines take it: an unsigned 8-bit value. nullptr above 3.
const KindRow *kindRow(int kind)
{
    const auto k = static_cast<quint8>(kind);
    return k < std::size(kinds) ? &kinds[k] : nullptr;
}

enum class Routine { ShowMsg, ShowMsgCaption };

QString kindCaption(Routine routine, int kind)
{
    const KindRow *row = kindRow(kind);
    if (!row)
        return {};
    return QString::fromUtf16(routine == Routine::ShowMsg ? row->showMsgCaption : row->showMsgCaptionCaption);
}

std::unique_ptr<TdfmMsg> prepareCommon(const QString &text)
{
    auto box = std::make_unique<TdfmMsg>();
    box->setMessageText(text);
    const int labelHeight =
        msgbox::wrappedLineCount(text, box->ui().lblTexto->font(), labelDesignWidth) * labelLineHeight;
    const int outer = labelHeight > tallLabel ? labelHeight + tallLabelExtra : outerHeight;
    box->setFixedSize(clientWidth, outer - designFrame);
    return box;
}

// Sets caption, buttons, default button and picture for kinds 0 to 3.
void applyKind(TdfmMsg &box, const KindRow &row, const QString &caption, bool noDefault)
{
    Ui::TdfmMsg &ui = box.ui();
    box.setWindowTitle(caption);
    ui.btnOK->setVisible(!row.question);
    ui.btnSim->setVisible(row.question);
    ui.btnNao->setVisible(row.question);
    QPushButton *byDefault = !row.question ? ui.btnOK : (noDefault ? ui.btnNao : ui.btnSim);
    for (QPushButton *b : {ui.btnOK, ui.btnSim, ui.btnNao}) {
        if (b != byDefault)
            b->setDefault(false);
    }
    byDefault->setDefault(true);
    ui.imgQuestion->setVisible(row.picture == Picture::Question);
    ui.imgError->setVisible(row.picture == Picture::Error);
    ui.imgInformation->setVisible(row.picture == Picture::Information);
}

int run(std::unique_ptr<TdfmMsg> box)
{
    // Restores the reference even if the modal loop unwinds by an exception.
    struct Registration {
        TdfmMsg *previous;
        ~Registration() { dfmMsg = previous; }
    } registration{dfmMsg};
    dfmMsg = box.get();
    box->exec();
    return box->result();
}

} // namespace

TdfmMsg::TdfmMsg(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::TdfmMsg>()), m_timer(new QTimer(this))
{
    m_ui->setupUi(this);
    // A fixed border, no system menu and no minimise, maximise or close box; above every window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint
                   | Qt::WindowStaysOnTopHint);

    QPalette form = palette();
    form.setColor(QPalette::Window, QColor(236, 233, 216));
    setPalette(form);
    QPalette white = m_ui->pnlMsg->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_ui->pnlMsg->setPalette(white);

    QFont formFont(QStringLiteral("Verdana"));
    formFont.setPixelSize(13);
    setFont(formFont);
    QFont textFont(QStringLiteral("Tahoma"));
    textFont.setPixelSize(15);
    textFont.setBold(true);
    m_ui->lblTexto->setFont(textFont);

    // The pictures keep 3 px around them and 6 px on the right, inside their fixed width.
    const std::pair<QLabel *, QPixmap> images[] = {
        {m_ui->imgQuestion, pictures::question()},
        {m_ui->imgError, pictures::warning()},
        {m_ui->imgInformation, pictures::information()},
    };
    for (const auto &[label, pixmap] : images) {
        label->setContentsMargins(3, 3, 6, 3);
        label->setPixmap(pixmap);
    }
    m_ui->btnOK->setIcon(QIcon(pictures::returnArrow()));
    m_ui->btnNao->setIcon(QIcon(pictures::cross()));
    m_ui->btnSim->setIcon(QIcon(pictures::tick()));
    m_ui->btnCancelar->setIcon(QIcon(pictures::returnArrow()));

    connect(m_ui->btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(m_ui->btnNao, &QPushButton::clicked, this, [this] { done(mrNo); });
    connect(m_ui->btnSim, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(m_ui->btnCancelar, &QPushButton::clicked, this, [this] { done(mrCancel); });
    for (QPushButton *b : {m_ui->btnOK, m_ui->btnNao, m_ui->btnSim, m_ui->btnCancelar})
        b->installEventFilter(this);

    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TdfmMsg::Timer1Timer);
}

TdfmMsg::~TdfmMsg() = default;

void TdfmMsg::setMessageText(const QString &text)
{
    m_text = text;
    m_ui->lblTexto->setText(displayable(text));
}

void TdfmMsg::setCountdown(int seconds)
{
    if (seconds > 0) {
        m_timerTag = seconds;
        m_timer->start();
    } else {
        m_timer->stop();
    }
}

void TdfmMsg::Timer1Timer()
{
    --m_timerTag;
    m_ui->lbFechamento->show();
    m_ui->lbFechamento->setText(QStringLiteral("Fechando a mensagem em ") + QString::number(m_timerTag)
                                + QStringLiteral(" segundos!"));
    if (m_timerTag <= 0) {
        m_timer->stop();
        done(mrCancel);
    }
}

void TdfmMsg::FormShow()
{
    Ui::TdfmMsg &ui = *m_ui;
    if (!ui.btnCancelar->isHidden()) {
        ui.btnCancelar->setFocus();
        return;
    }
    if (!ui.btnSim->isHidden() && !ui.btnNao->isHidden()) {
        (ui.btnSim->isDefault() ? ui.btnSim : ui.btnNao)->setFocus();
        return;
    }
    for (QPushButton *b : {ui.btnSim, ui.btnNao, ui.btnOK}) {
        if (!b->isHidden()) {
            b->setFocus();
            return;
        }
    }
}

bool TdfmMsg::FormKeyDown(const QKeyEvent *event)
{
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        done(mrCancel);
        return true;
    case Qt::Key_N:
        if (!m_letterKeys)
            return false;
        done(mrNo);
        return true;
    case Qt::Key_S:
        if (!m_letterKeys)
            return false;
        done(mrYes);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_ui->btnOK->isHidden())
            return false;
        done(mrOk);
        return true;
    case Qt::Key_C:
        if (modifiers != Qt::ControlModifier)
            return false;
        QGuiApplication::clipboard()->setText(m_text);
        return true;
    default:
        return false;
    }
}

void TdfmMsg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    centreOnScreen(this);
    FormShow();
}

bool TdfmMsg::eventFilter(QObject *watched, QEvent *event)
{
    // Key preview: keys other than Esc and Enter reach the box's key rule before the button with
    // the focus sees them.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!isDialogKey(key) && FormKeyDown(key))
            return true;
        // A button presses itself only on a plain Enter: with Shift or Ctrl held, Enter goes
        // straight to the box's own rule (OK where there is one, otherwise nothing).
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            FormKeyDown(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TdfmMsg::keyPressEvent(QKeyEvent *event)
{
    // Esc and Enter arrive here when the focused button did not take them: the usual dialog-button
    // handling first, then the box's own rule.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Escape && !m_ui->btnCancelar->isHidden()) {
        m_ui->btnCancelar->click();
        return;
    }
    if (plain && event->key() == Qt::Key_Escape && !m_ui->btnNao->isHidden()) {
        m_ui->btnNao->click();
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        const std::initializer_list<QPushButton *> buttons = {m_ui->btnSim, m_ui->btnNao, m_ui->btnCancelar,
                                                               m_ui->btnOK};
        auto focused = [](QPushButton *b) { return !b->isHidden() && b->hasFocus(); };
        auto byDefault = [](QPushButton *b) { return !b->isHidden() && b->isDefault(); };
        auto pressed = std::find_if(buttons.begin(), buttons.end(), focused);
        if (pressed == buttons.end())
            pressed = std::find_if(buttons.begin(), buttons.end(), byDefault);
        if (pressed != buttons.end()) {
            (*pressed)->click();
            return;
        }
    }
    if (FormKeyDown(event))
        return;
    event->ignore();
}

void TdfmMsg::reject()
{
    // Closing the box without a button, by the countdown or the window system, gives Cancel.
    done(mrCancel);
}

namespace msgbox {

int wrappedLineCount(const QString &text, const QFont &font, int width)
{
    int lines = 0;
    const QStringList paragraphs = displayable(text).split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        int count = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        lines += std::max(count, 1);
    }
    return lines;
}

std::unique_ptr<TdfmMsg> prepareShowMsg(const QString &text, int kind, int countdown)
{
    auto box = prepareCommon(text);
    if (const KindRow *row = kindRow(kind))
        applyKind(*box, *row, kindCaption(Routine::ShowMsg, kind), false);
    box->ui().lbFechamento->setText({});
    box->setCountdown(countdown);
    return box;
}

std::unique_ptr<TdfmMsg> prepareShowMsgCaption(const QString &text, const QString &caption, int kind,
                                               bool noDefault)
{
    auto box = prepareCommon(text);
    if (const KindRow *row = kindRow(kind))
        applyKind(*box, *row, kindCaption(Routine::ShowMsgCaption, kind), noDefault);
    if (!caption.isEmpty())
        box->setWindowTitle(caption);
    return box;
}

std::unique_ptr<TdfmMsg> prepareShowMsgYesNoCancel(const QString &text, const QString &caption,
                                                   const QString &yesText, const QString &noText)
{
    auto box = prepareShowQuestion(text, caption, false, yesText, noText);
    Ui::TdfmMsg &ui = box->ui();
    ui.btnCancelar->setVisible(true);
    ui.btnSim->setDefault(false);
    ui.btnCancelar->setDefault(true);
    return box;
}

std::unique_ptr<TdfmMsg> prepareShowQuestion(const QString &text, const QString &caption, bool noDefault,
                                             const QString &yesText, const QString &noText)
{
    auto box = prepareCommon(text);
    applyKind(*box, kinds[3], caption.isEmpty() ? kindCaption(Routine::ShowMsgCaption, 3) : caption, noDefault);
    box->setLetterKeys(false);
    Ui::TdfmMsg &ui = box->ui();
    const std::pair<QPushButton *, QString> captions[] = {{ui.btnSim, yesText}, {ui.btnNao, noText}};
    for (const auto &[button, caption] : captions) {
        if (caption.isEmpty())
            continue;
        // A longer caption widens its button.
        button->setText(caption);
        button->setMaximumWidth(QWIDGETSIZE_MAX);
        button->setMinimumWidth(std::max(95, button->sizeHint().width() + 12));
    }
    return box;
}

} // namespace msgbox

int ShowMsgYesNoCancel(const QString &text, const QString &caption, const QString &yesText, const QString &noText)
{
    if (DialogTestHook::isEnabled()) {
        const QString shownCaption = caption.isEmpty() ? kindCaption(Routine::ShowMsgCaption, 3) : caption;
        return DialogTestHook::record({QStringLiteral("ShowMsgYesNoCancel"), text, shownCaption, 3});
    }
    return run(msgbox::prepareShowMsgYesNoCancel(text, caption, yesText, noText));
}

int ShowQuestion(const QString &text, const QString &caption, bool noDefault, const QString &yesText,
                 const QString &noText)
{
    if (DialogTestHook::isEnabled()) {
        const QString shownCaption = caption.isEmpty() ? kindCaption(Routine::ShowMsgCaption, 3) : caption;
        return DialogTestHook::record({QStringLiteral("ShowQuestion"), text, shownCaption, 3});
    }
    return run(msgbox::prepareShowQuestion(text, caption, noDefault, yesText, noText));
}

int ShowMsg(const QString &text, int kind, int countdown)
{
    if (DialogTestHook::isEnabled())
        return DialogTestHook::record({QStringLiteral("ShowMsg"), text, kindCaption(Routine::ShowMsg, kind), kind});
    return run(msgbox::prepareShowMsg(text, kind, countdown));
}

int ShowMsgCaption(const QString &text, const QString &caption, int kind, bool noDefault)
{
    if (DialogTestHook::isEnabled()) {
        const QString shownCaption = caption.isEmpty() ? kindCaption(Routine::ShowMsgCaption, kind) : caption;
        return DialogTestHook::record({QStringLiteral("ShowMsgCaption"), text, shownCaption, kind});
    }
    return run(msgbox::prepareShowMsgCaption(text, caption, kind, noDefault));
}
