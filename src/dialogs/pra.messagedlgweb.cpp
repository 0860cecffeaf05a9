#include "pra.messagedlgweb.h"

#include "dialogtesthook.h"
#include "pra.view.messagedlgweb.h"
#include "prabuttonstyle.h"
#include "unMsg.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>

namespace {

QPointer<QWidget> &explicitMainForm()
{
    static QPointer<QWidget> form;
    return form;
}

// Black at 160 of 255 over the main form's client area, following it when it resizes. A child
// widget cannot be alpha-blended as a window, so it paints translucently instead.
class Backdrop : public QWidget {
public:
    Backdrop()
    {
        setObjectName(QStringLiteral("FFormBack"));
        setAttribute(Qt::WA_NoSystemBackground);
    }

    void cover(QWidget *form)
    {
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        setParent(form);
        form->installEventFilter(this);
        fit();
        show();
        raise();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 160));
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            fit();
        return QWidget::eventFilter(watched, event);
    }

private:
    void fit()
    {
        QRect area = parentWidget()->rect();
        // A main window's menu bar sits outside the client area on the platforms the forms come from.
        if (auto *window = qobject_cast<QMainWindow *>(parentWidget())) {
            if (QWidget *menu = window->menuWidget(); menu && menu->isVisible())
                area.setTop(menu->geometry().bottom() + 1);
        }
        setGeometry(area);
    }
};

bool confirmed(int answer)
{
    return answer == mrOk || answer == mrYes;
}

} // namespace

iPraMessageDlgWebRef TPraMessageDlgWeb::New()
{
    return iPraMessageDlgWebRef(new TPraMessageDlgWeb);
}

void TPraMessageDlgWeb::setMainForm(QWidget *form)
{
    explicitMainForm() = form;
}

QWidget *TPraMessageDlgWeb::mainForm()
{
    if (QWidget *form = explicitMainForm())
        return form;
    return QApplication::activeWindow();
}

TPraMessageDlgWeb::TPraMessageDlgWeb()
{
    // With the test hook on no window is shown, and none need exist.
    if (!DialogTestHook::isEnabled())
        createForms();
}

TPraMessageDlgWeb::~TPraMessageDlgWeb()
{
    // The backdrop first, then the message form with its buttons.
    delete FFormBack.data();
    FFormMessage.reset();
}

void TPraMessageDlgWeb::createForms()
{
    if (FFormMessage)
        return;
    FFormMessage = std::make_unique<TFPraViewMessageDlgWeb>();
    auto *back = new Backdrop;
    back->hide();
    FFormBack = back;
}

bool TPraMessageDlgWeb::ShowSuccess(const QString &text)
{
    return operation(QStringLiteral("ShowSuccess"), QStringLiteral("Sucesso"), 0, Buttons::Ok, text);
}

bool TPraMessageDlgWeb::ShowInformation(const QString &text)
{
    return operation(QStringLiteral("ShowInformation"), QStringLiteral("Informação"), 4, Buttons::Ok, text);
}

bool TPraMessageDlgWeb::ShowWarning(const QString &text)
{
    return operation(QStringLiteral("ShowWarning"), QStringLiteral("Atenção"), 1, Buttons::Ok, text);
}

bool TPraMessageDlgWeb::ShowError(const QString &text)
{
    return operation(QStringLiteral("ShowError"), QStringLiteral("Erro"), 2, Buttons::Ok, text);
}

bool TPraMessageDlgWeb::ShowQuestion(const QString &text)
{
    return operation(QStringLiteral("ShowQuestion"), QStringLiteral("Pergunta"), 3, Buttons::YesNo, text);
}

bool TPraMessageDlgWeb::operation(const QString &routine, const QString &title, int picture, Buttons buttons,
                                  const QString &text)
{
    if (DialogTestHook::isEnabled())
        return confirmed(DialogTestHook::record({routine, text, title, 0}));
    createForms();
    // The 124 px picture shows scaled down to the 95 px high picture box.
    const QPixmap &full = FFormMessage->imList().at(picture);
    const int side = FFormMessage->imgMessage()->maximumHeight();
    FFormMessage->imgMessage()->setPixmap(full.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    FFormMessage->lbMessage()->setText(title);
    // The form's own caption is its class name; a screen reader announces the dialog by its title.
    FFormMessage->setAccessibleName(title);
    if (buttons == Buttons::Ok) {
        AddOkButton();
    } else {
        AddYesButton();
        AddNoButton();
    }
    return ShowDialog(text);
}

TPraButtonStyle *TPraMessageDlgWeb::NewButton()
{
    auto *button = new TPraButtonStyle(FFormMessage->pnBotao());
    button->setGeometry(0, 16, 92, 36); // centred in the 68 px row
    button->setCursor(Qt::PointingHandCursor);
    QPen pen = button->pen();
    pen.setStyle(Qt::NoPen);
    button->setPen(pen);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(19);
    font.setWeight(QFont::Normal);
    button->setCaptionFont(font);
    button->setCaptionFontFocused(font);
    button->setCaptionFontDown(font);
    button->setTabStop(true);
    return button;
}

namespace {

void setColours(TPraButtonStyle *b, QColor brush, QColor focused, QColor down)
{
    b->setBrush(brush);
    b->setBrushFocused(focused);
    b->setBrushDown(down);
    b->setFontColor(Qt::white);
    b->setFontFocusedColor(Qt::white);
    b->setFontDownColor(Qt::white);
}

void setBluePens(TPraButtonStyle *b)
{
    const QColor blue(0, 102, 204);
    QPen pen = b->pen();
    pen.setColor(blue);
    b->setPen(pen);
    QPen focused = b->penFocused();
    focused.setColor(blue);
    focused.setWidth(3);
    b->setPenFocused(focused);
    QPen down = b->penDown();
    down.setColor(blue);
    down.setWidth(3);
    b->setPenDown(down);
}

int panelWidth(const TFPraViewMessageDlgWeb &form)
{
    // The row spans the form; it may not be laid out yet before the form is first shown.
    return form.width();
}

} // namespace

void TPraMessageDlgWeb::AddOkButton()
{
    TPraButtonStyle *b = NewButton();
    b->setObjectName(QStringLiteral("btnOK"));
    b->setAccessibleDescription(QStringLiteral("Fecha a mensagem"));
    b->setText(QStringLiteral("OK"));
    b->move((panelWidth(*FFormMessage) - 92) / 2, b->y());
    setColours(b, QColor(60, 127, 213), QColor(43, 114, 200), QColor(43, 114, 200));
    setBluePens(b);
    QObject::connect(b, &TPraButtonStyle::clicked, FFormMessage.get(), &TFPraViewMessageDlgWeb::OKSimOnClick);
}

void TPraMessageDlgWeb::AddYesButton()
{
    TPraButtonStyle *b = NewButton();
    b->setObjectName(QStringLiteral("btnSim"));
    b->setAccessibleDescription(QStringLiteral("Aceita o que a mensagem pergunta"));
    b->setText(QStringLiteral("Sim"));
    b->move((panelWidth(*FFormMessage) - 190) / 2 + 98, b->y());
    setColours(b, QColor(60, 127, 213), QColor(43, 114, 200), QColor(60, 127, 213));
    setBluePens(b);
    QObject::connect(b, &TPraButtonStyle::clicked, FFormMessage.get(), &TFPraViewMessageDlgWeb::OKSimOnClick);
}

void TPraMessageDlgWeb::AddNoButton()
{
    TPraButtonStyle *b = NewButton();
    b->setObjectName(QStringLiteral("btnNao"));
    b->setAccessibleDescription(QStringLiteral("Recusa o que a mensagem pergunta"));
    b->setText(QStringLiteral("Não"));
    b->move((panelWidth(*FFormMessage) - 190) / 2, b->y());
    setColours(b, QColor(170, 170, 170), QColor(152, 152, 152), QColor(170, 170, 170));
    QPen pen = b->pen();
    pen.setStyle(Qt::NoPen);
    b->setPen(pen);
    const QColor light(127, 178, 209);
    QPen focused = b->penFocused();
    focused.setColor(light);
    focused.setWidth(3);
    b->setPenFocused(focused);
    QPen down = b->penDown();
    down.setColor(light);
    down.setWidth(3);
    b->setPenDown(down);
    // Não is first in tab order, ahead of Sim. With only the two buttons focusable, Qt takes
    // Não -> Sim as already right (it is, round the cycle) and leaves Sim first from the window's
    // start; a focusable stand-in after them for the moment makes the move happen.
    if (auto *yes = FFormMessage->pnBotao()->findChild<TPraButtonStyle *>(QStringLiteral("btnSim"))) {
        QWidget after(FFormMessage->pnBotao());
        after.setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(b, yes);
    }
    QObject::connect(b, &TPraButtonStyle::clicked, FFormMessage.get(), &TFPraViewMessageDlgWeb::NaoOnClick);
}

bool TPraMessageDlgWeb::ShowDialog(const QString &text)
{
    QWidget *main = mainForm();
    if (main && FFormBack)
        static_cast<Backdrop *>(FFormBack.data())->cover(main);
    FFormMessage->setMessageText(text);

    QRect frame(QPoint(), FFormMessage->size());
    if (main)
        frame.moveCenter(main->mapToGlobal(main->rect().center()));
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center());
    FFormMessage->move(frame.topLeft());

    FFormMessage->exec();
    return FFormMessage->result() == mrOk;
}
