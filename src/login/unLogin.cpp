#include "unLogin.h"
#include "ui_unLogin.h"

#include "application.h"
#include "loginpictures.h"
#include "memtable.h"
#include "placement.h"
#include "pra.messagedlgweb.h"
#include "prabuttonstyle.h"
#include "requests.h"
#include "sessionrenewal.h"
#include "settings.h"
#include "text.h"
#include "uRotinasH.h"
#include "unDmRodidad.h"
#include "unMsg.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QScopeGuard>
#include <QProxyStyle>
#include <QShortcut>

TdfmLogin *dfmLogin = nullptr;

namespace {

const QColor kPanel(0xE4, 0xE2, 0xFE);
const QColor kCaption(0x74, 0x76, 0xFC);  // the floating captions
const QColor kFocusBar(0x76, 0x74, 0xFC); // the underline of the focused field
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kHint(0x72, 0x71, 0x7F); // the text hint of both fields

// The password box masks each character with "*" whatever the platform's own choice.
class AsteriskStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

const QString kInvalidJson = QStringLiteral("Não foi possível verificar o retorno do servidor (JSON inválido)");
const QString kRefusalCaption = QStringLiteral("Login não autorizado");
const QString kAskTheAdministrator = QStringLiteral("Consulte o administrador do sistema.");
const QString kInvalidCredentials = QStringLiteral("Invalid login credentials");
const QString kAlreadyRegistered = QStringLiteral("Usuário já existente!!");
const QString kAlreadyRegisteredHelp =
    QStringLiteral("Este e-mail já está cadastrado. Entre com ele e a sua senha, ou cadastre outro e-mail.");
const QString kSignedUp = QStringLiteral("Usuário cadastrado com sucesso!");

QFont pixelFont(const QString &family, int pixels, bool bold)
{
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

void paint(QWidget *w, const QColor &background, const QColor &foreground = QColor())
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::Base, background);
    if (foreground.isValid()) {
        pal.setColor(QPalette::WindowText, foreground);
        pal.setColor(QPalette::Text, foreground);
    }
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

void warn(const QString &text)
{
    TPraMessageDlgWeb::New()->ShowWarning(text);
}

void refuse(const QString &firstPart)
{
    ShowMsgCaption(firstPart + QStringLiteral("\r\r") + kAskTheAdministrator, kRefusalCaption, 0, false);
}

// The whole number of a text, as the tenant id must be; anything else is an error for the
// application's general handler.
int toWholeNumber(const QString &value)
{
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    if (!ok)
        throw std::runtime_error(QStringLiteral("'%1' não é um número inteiro válido").arg(value).toStdString());
    return n;
}

// The reason code of an Auth refusal: error_code in the current format, code when an API version
// was asked for (a text there; the current format puts the status number in code).
QString errorCode(const JsonValue &answer)
{
    const JsonValue current = answer.member("error_code");
    if (current.isString())
        return current.text();
    const JsonValue dated = answer.member("code");
    return dated.isString() ? dated.text() : QString();
}

// The service's own words for a refusal, whichever format it used.
QString refusalText(const JsonValue &answer)
{
    for (const char *name : {"msg", "message", "error_description", "error"}) {
        const JsonValue value = answer.member(name);
        if (value.isString() && !value.text().isEmpty())
            return value.text();
    }
    return {};
}

// The account's row in usuario, with every column the checks look at, in one request (its rows
// go into the scratch table, as each look-up's did).
ResponsePtr readAccountRow(MemTable &scratch, const QString &byUser)
{
    HttpRequest request =
        backend::newRequest(backend::restUrl(QStringLiteral("usuario"), byUser, QStringLiteral("id,usr_ativo,id_tenant")));
    request.Adapters(&scratch);
    return backend::execute(request, HttpMethod::Get);
}

// Whether the account has its row in usuario: false only on a clear "no such row" (200, empty
// list); any other answer leaves it to the look-ups that follow, which report what went wrong.
bool lacksAccountRow(const HttpResponse &response)
{
    if (response.StatusCode() != 200)
        return false;
    JsonDocument document;
    document.parse(QByteArrayView(response.utf8Body()));
    return document.root().isArray() && document.root().size() == 0;
}

// The same, asked for the row's id alone.
bool lacksAccountRow(const QString &byUser)
{
    HttpRequest request = backend::newRequest(backend::restUrl(QStringLiteral("usuario"), byUser, QStringLiteral("id")));
    return lacksAccountRow(*backend::execute(request, HttpMethod::Get));
}

} // namespace

TdfmLogin::TdfmLogin(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::TdfmLogin>())
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("dfmLogin"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(348, 582);

    auto &ui = *m_ui;
    paint(this, Qt::white);
    for (QWidget *w : {static_cast<QWidget *>(ui.Panel3), static_cast<QWidget *>(ui.pnl_avatar),
                       static_cast<QWidget *>(ui.Panel2), static_cast<QWidget *>(ui.pnl_user),
                       static_cast<QWidget *>(ui.Panel7), static_cast<QWidget *>(ui.pnl_password),
                       static_cast<QWidget *>(ui.Label1)})
        paint(w, kPanel);
    paint(ui.lbDescicao, kPanel, QColor(0x49, 0x49, 0x49));

    ui.imgPadrao->setPixmap(loginpictures::defaultBrand());
    ui.img_avatar->setPixmap(loginpictures::demoBrand().scaled(ui.img_avatar->size(), Qt::KeepAspectRatio,
                                                                Qt::SmoothTransformation));
    ui.img_avatar->hide();
    ui.Label1->setFont(pixelFont(QStringLiteral("Segoe UI"), 37, true));
    ui.lbDescicao->setFont(pixelFont(QStringLiteral("Segoe UI"), 16, true));

    ui.imgUsrGray->setPixmap(loginpictures::userIcon(false));
    ui.ImgUsrAzul->setPixmap(loginpictures::userIcon(true));
    ui.ImgSenhaGray->setPixmap(loginpictures::passwordIcon(false));
    ui.ImgSenhaAzul->setPixmap(loginpictures::passwordIcon(true));
    for (QLabel *holder : {ui.imgUsrGray, ui.ImgUsrAzul, ui.ImgSenhaGray, ui.ImgSenhaAzul})
        holder->hide();

    for (QLabel *caption : {ui.lbl_user, ui.lbl_password}) {
        caption->setFont(pixelFont(QStringLiteral("Segoe UI"), 19, true));
        paint(caption, kPanel, kCaption);
        caption->hide();
    }
    for (QLineEdit *edit : {ui.edt_user, ui.edt_password}) {
        edit->setFont(pixelFont(QStringLiteral("Segoe UI"), 19, true));
        paint(edit, kPanel, kGrey);
        QPalette pal = edit->palette();
        pal.setColor(QPalette::PlaceholderText, kHint);
        edit->setPalette(pal);
        edit->installEventFilter(this);
    }
    auto *asterisk = new AsteriskStyle();
    asterisk->setParent(ui.edt_password);
    ui.edt_password->setStyle(asterisk);
    paint(ui.pnl_bar_user, kGrey);
    paint(ui.pnl_bar_password, kGrey);

    ui.lblVersao->setFont(pixelFont(QStringLiteral("Verdana"), 11, true));
    ui.lblVersao->setStyleSheet(QStringLiteral("color: black; background: transparent;"));

    ui.mmLogin->hide();
    paint(ui.mmLogin, QColor(0xC0, 0xC0, 0xC0));

    styleLoginButtons();

    // The menu item is hidden, yet its shortcut works. Qt ignores the shortcuts of hidden actions,
    // so the window carries the key itself and triggers the item.
    addAction(ui.Invisivel1);
    auto *shortcut = new QShortcut(ui.Invisivel1->shortcut(), this);
    connect(shortcut, &QShortcut::activated, ui.Invisivel1, &QAction::trigger);
    connect(ui.Invisivel1, &QAction::triggered, this, &TdfmLogin::Invisivel1Click);
    connect(ui.btnLogar, &QAbstractButton::clicked, this, &TdfmLogin::btnLogarClick);
    connect(ui.PraButtonStyle2, &QAbstractButton::clicked, this, &TdfmLogin::PraButtonStyle2Click);
    ui.Label1->installEventFilter(this);

    FormCreate();
}

TdfmLogin::~TdfmLogin() = default;

void TdfmLogin::styleLoginButtons()
{
    struct Colours {
        QColor normal, pressed, disabled, pressedPen;
    };
    auto style = [](TPraButtonStyle *b, const Colours &c) {
        b->setRadius(15);
        b->setBrush(c.normal);
        b->setBrushDown(c.pressed);
        b->setBrushFocused(c.pressed);
        b->setBrushDisabled(c.disabled);
        b->setPen(Qt::NoPen);
        b->setPenDown(QPen(c.pressedPen, 3));
        b->setPenFocused(Qt::NoPen);
        b->setPenDisabled(Qt::NoPen);
        const QFont font = pixelFont(QStringLiteral("Tahoma"), 13, true);
        b->setCaptionFont(font);
        b->setCaptionFontDown(font);
        b->setCaptionFontFocused(font);
        b->setCaptionFontDisabled(font);
        b->setFontColor(Qt::white);
        b->setFontDownColor(Qt::white);
        b->setFontFocusedColor(Qt::white);
        b->setFontDisabledColor(QColor(0xE2, 0xF0, 0xFF));
    };
    style(m_ui->btnLogar, {QColor(0x74, 0x76, 0xFC), QColor(0x24, 0x5F, 0xD8), QColor(0x5A, 0xA9, 0xFF), QColor(0x95, 0xB7, 0xFF)});
    style(m_ui->PraButtonStyle2, {QColor(0xDA, 0x37, 0x47), QColor(0xC6, 0x26, 0x36), QColor(0xEE, 0xA2, 0xA9), QColor(0xEC, 0x9B, 0xA3)});
}

void TdfmLogin::FormCreate()
{
    Application::SetTitle(QStringLiteral("WHITE LABEL"));
}

void TdfmLogin::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    if (!centred_) {
        centred_ = true;
        centreOnScreen(this);
    }
    FormShow();
}

void TdfmLogin::FormShow()
{
    m_ui->lblVersao->setText(QStringLiteral("Versão: ") + DmRodidad->GetBuildInfo(QString(), false));
    // Blue when the e-mail is already there (a window that continues a session).
    m_ui->img_user->setPixmap(m_ui->edt_user->text().isEmpty() ? m_ui->imgUsrGray->pixmap() : m_ui->ImgUsrAzul->pixmap());
    m_ui->img_password->setPixmap(m_ui->ImgSenhaGray->pixmap());
    // A window that continues a session knows the e-mail: the password is what the user types.
    if (!continuedUserId_.isEmpty())
        m_ui->edt_password->setFocus(Qt::OtherFocusReason);
    else // no field has the focus at first, so both show their hints; Tab starts at the e-mail
        setFocus(Qt::OtherFocusReason);
}

void TdfmLogin::done(int result)
{
    // The close handling runs on every closing, the successful one included.
    setResult(result);
    FormClose();
    QDialog::done(this->result());
}

void TdfmLogin::FormClose()
{
    // Leaving the first window without a completed sign-in always ends the program, also when a
    // refused sign-in left a token in the session: no hidden window may stay behind. A window that
    // continues a session goes back to the question that opened it, which decides.
    if (result() != QDialog::Accepted) {
        setResult(QDialog::Rejected);
        if (continuedUserId_.isEmpty())
            Application::Terminate();
    }
}

void TdfmLogin::PraButtonStyle2Click()
{
    done(QDialog::Rejected);
}

void TdfmLogin::keyPressEvent(QKeyEvent *event)
{
    // The window binds no key of its own: Esc and Enter do nothing here.
    event->ignore();
}

bool TdfmLogin::eventFilter(QObject *watched, QEvent *event)
{
    auto &ui = *m_ui;
    if (watched == ui.edt_user || watched == ui.edt_password) {
        const bool user = watched == ui.edt_user;
        if (event->type() == QEvent::FocusIn)
            user ? edt_userEnter() : edt_passwordEnter();
        else if (event->type() == QEvent::FocusOut)
            user ? edt_userExit() : edt_passwordExit();
    } else if (watched == ui.Label1 && event->type() == QEvent::MouseButtonDblClick) {
        Label1DblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TdfmLogin::fieldEntered(QLineEdit *edit, QFrame *bar, QLabel *caption, QLabel *icon, const QPixmap &blue)
{
    // The hint shows only while the box is empty and unfocused.
    edit->setProperty("hint", edit->placeholderText());
    edit->setPlaceholderText(QString());
    paint(bar, kFocusBar);
    caption->show();
    icon->setPixmap(blue);
}

void TdfmLogin::fieldLeft(QLineEdit *edit, QFrame *bar, QLabel *caption, QLabel *icon, const QPixmap &grey,
                          const QPixmap &blue)
{
    paint(bar, kGrey);
    edit->setPlaceholderText(edit->property("hint").toString());
    const bool filled = !edit->text().isEmpty();
    caption->setVisible(filled);
    icon->setPixmap(filled ? blue : grey);
}

void TdfmLogin::edt_userEnter()
{
    fieldEntered(m_ui->edt_user, m_ui->pnl_bar_user, m_ui->lbl_user, m_ui->img_user, m_ui->ImgUsrAzul->pixmap());
}

void TdfmLogin::edt_userExit()
{
    fieldLeft(m_ui->edt_user, m_ui->pnl_bar_user, m_ui->lbl_user, m_ui->img_user, m_ui->imgUsrGray->pixmap(),
              m_ui->ImgUsrAzul->pixmap());
}

void TdfmLogin::edt_passwordEnter()
{
    fieldEntered(m_ui->edt_password, m_ui->pnl_bar_password, m_ui->lbl_password, m_ui->img_password, m_ui->ImgSenhaAzul->pixmap());
}

void TdfmLogin::edt_passwordExit()
{
    fieldLeft(m_ui->edt_password, m_ui->pnl_bar_password, m_ui->lbl_password, m_ui->img_password,
              m_ui->ImgSenhaGray->pixmap(), m_ui->ImgSenhaAzul->pixmap());
}

void TdfmLogin::Label1DblClick()
{
    auto &ui = *m_ui;
    ui.imgPadrao->hide();
    ui.img_avatar->show();
    ui.Label1->setText(QStringLiteral("QUELMARO"));
    ui.lbDescicao->setText(QStringLiteral("Sistemas Comerciais"));
    ui.edt_user->setText(Settings::current().DemoUserEmail);
    ui.edt_password->setText(Settings::current().DemoUserPassword);
    ui.lbl_user->show();
    ui.lbl_password->show();
    ui.img_user->setPixmap(ui.ImgUsrAzul->pixmap());
    ui.img_password->setPixmap(ui.ImgSenhaAzul->pixmap());
}

void TdfmLogin::Invisivel1Click()
{
    auto *memo = m_ui->mmLogin;
    memo->setVisible(!memo->isVisible());
    memo->setGeometry(rect());
    memo->raise();
}

void TdfmLogin::logReplace(const QString &text)
{
    m_ui->mmLogin->setPlainText(text);
}

void TdfmLogin::logAppend(const QString &line)
{
    m_ui->mmLogin->appendPlainText(line);
}

void TdfmLogin::btnLogarClick()
{
    const bool signIn = Settings::current().SignInMode;
    const QString email = text::trimControl(m_ui->edt_user->text());
    const QString password = text::trimControl(m_ui->edt_password->text());

    m_ui->mmLogin->clear();
    logReplace(QStringLiteral("Verificando..."));
    QCoreApplication::processEvents();

    try {
        const QString body = QStringLiteral("{\"email\":") + text::jsonQuoted(email) + QStringLiteral(",\"password\":")
            + text::jsonQuoted(password) + u'}';
        ResponsePtr response;
        if (signIn) {
            HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/auth/v1/token?grant_type=password")), false);
            request.AddBody(body).Adapters(DmRodidad->FDMemTable1.get());
            response = backend::execute(request, HttpMethod::Post);
        } else {
            if (password.size() < 6) {
                TPraMessageDlgWeb::New()->ShowInformation(QStringLiteral("A senha precisa ter no mínimo 6 caracteres!"));
                return;
            }
            HttpRequest request = backend::newRequest(backend::url(QStringLiteral("/auth/v1/signup")), false);
            request.AddBody(body);
            response = backend::execute(request, HttpMethod::Post);
        }
        readAuthAnswer(*response, signIn);
    } catch (const ConnectionFailure &) {
        logReplace(ConnectionFailure::userText());
        TPraMessageDlgWeb::New()->ShowWarning(ConnectionFailure::userText());
    } catch (const NetworkError &e) {
        TPraMessageDlgWeb::New()->ShowWarning(e.message());
    }
}

void TdfmLogin::readAuthAnswer(const HttpResponse &response, bool signIn)
{
    TDmRodidad &dm = *DmRodidad;
    const int status = response.StatusCode();

    // The answer must be a JSON object. A gateway's HTML page or an empty body is no answer of the
    // Auth service: say so, with the status that came with it.
    const JsonValue root = dm.ReadJson(response);
    if (root.isEmpty()) {
        dm.erro = kInvalidJson;
        warn(kInvalidJson + QStringLiteral(" (status %1).").arg(status));
        return;
    }
    if (!root.isObject()) {
        dm.erro = QStringLiteral("O retorno do servidor não é um objeto JSON (%1).").arg(root.kindName());
        logReplace(dm.erro);
        warn(dm.erro);
        return;
    }
    dm.JSONObject = root;
    const JsonValue &answer = dm.JSONObject;

    const JsonValue error = answer.member("error");
    if (error.isObject()) {
        dm.JsonRet = error;
        dm.erro = error.member("message").text();
        logReplace(dm.erro);
        warn(QStringLiteral("O servidor recusou o pedido (status %1): %2").arg(QString::number(status), dm.erro));
        return;
    }

    logAppend(QString::number(status));
    logAppend(answer.toJsonMasked({QStringLiteral("access_token"), QStringLiteral("refresh_token")}));
    logAppend(QString());
    logAppend(QString());
    logAppend(QString());

    auto memberText = [&](const char *name) -> std::optional<QString> {
        dm.JSONValue = answer.find(QString::fromLatin1(name));
        if (dm.JSONValue.isEmpty())
            return std::nullopt;
        return dm.JSONValue.text();
    };
    // A line for the log and a message on screen.
    auto tell = [this](const QString &line, const QString &dialogText) {
        logAppend(line);
        warn(dialogText);
    };

    if (status != 200) {
        const QString code = errorCode(answer);
        const bool alreadyRegistered =
            memberText("msg") == QStringLiteral("User already registered") || code == u"user_already_exists";
        if (alreadyRegistered)
            tell(kAlreadyRegistered, kAlreadyRegisteredHelp);
        // Wrong credentials, checked whatever the line above said: older services say so in
        // error_description, current ones in msg (or message, when an API version is asked for).
        if (memberText("error_description") == kInvalidCredentials || memberText("msg") == kInvalidCredentials
            || memberText("message") == kInvalidCredentials) {
            logAppend(QStringLiteral("Usuário e/ou Senha inválidos"));
            warn(QStringLiteral("Usuário ou Senha inválido"));
            return;
        }
        if (alreadyRegistered)
            return;
        if (code == u"weak_password" || answer.member("weak_password").isObject()) {
            tell(QStringLiteral("Senha fraca"), QStringLiteral("O servidor recusou a senha por ser fraca. Escolha uma senha "
                                                               "mais longa, com letras, números e símbolos."));
            return;
        }
        if (code == u"email_not_confirmed" || refusalText(answer) == u"Email not confirmed") {
            tell(QStringLiteral("E-mail não confirmado"),
                 QStringLiteral("O e-mail desta conta ainda não foi confirmado. Abra o link do e-mail de confirmação que "
                                "enviamos e entre de novo."));
            return;
        }
        if (status == 429) {
            tell(QStringLiteral("Excesso de tentativas"),
                 QStringLiteral("Muitas tentativas em pouco tempo. Aguarde alguns minutos e tente de novo."));
            return;
        }
        if (status >= 500) {
            tell(QStringLiteral("Falha do servidor"),
                 QStringLiteral("O servidor de autenticação falhou (status %1). Tente de novo em alguns minutos.").arg(status));
            return;
        }
        const QString reason = refusalText(answer);
        tell(QStringLiteral("Recusado"), QStringLiteral("O servidor recusou o pedido (status %1)").arg(status)
                                             + (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason));
        return;
    }

    if (memberText("recovery_sent_at")) {
        tell(kAlreadyRegistered, kAlreadyRegisteredHelp);
        return;
    }
    if (!signIn) {
        // With e-mail confirmation on, the service answers a bare user object: a new one waiting for
        // its confirmation, or, for an e-mail already registered, a made-up one without identities.
        const JsonValue identities = answer.member("identities");
        if (!answer.member("access_token") && identities.isArray() && identities.size() == 0) {
            tell(kAlreadyRegistered, kAlreadyRegisteredHelp);
            return;
        }
        if (!answer.member("access_token")) {
            const QString email = answer.member("email").text();
            logAppend(QStringLiteral("Confirmação de e-mail pendente"));
            TPraMessageDlgWeb::New()->ShowInformation(
                QStringLiteral("Cadastro recebido! Enviamos um e-mail de confirmação para %1. Abra o link desse e-mail "
                               "para ativar a conta e depois entre com o seu e-mail e senha.")
                    .arg(email.isEmpty() ? QStringLiteral("o endereço informado") : email));
            return;
        }
        logAppend(kSignedUp);
        TPraMessageDlgWeb::New()->ShowSuccess(kSignedUp);
        return;
    }

    // A token that could not go into a header (a line break in it) makes the answer invalid.
    const backend::SessionTokens tokens = backend::SessionTokens::of(answer);
    if (!tokens.usable()) {
        dm.erro = QStringLiteral("Não foi possível verificar o retorno do servidor (token inválido)");
        tell(dm.erro, dm.erro);
        return;
    }
    backend::storeTokens(tokens);
    if (auto v = memberText("user.id"))
        dm.user_id = *v;
    if (auto v = memberText("user.email"))
        dm.user_email = *v;

    if (dm.access_token.isEmpty()) {
        refuse(QStringLiteral("Nao retornou token de acesso!"));
        return;
    }

    MemTable &scratch = *dm.FDMemTable1;
    const QString byUser = QStringLiteral("id_auth_users=eq.") + FilterValue(dm.user_id);
    // The row's columns come in one answer. Any other answer than 200 (a column the table lacks,
    // a refused token, a failing server) is met as before: the values are asked for one at a
    // time, so that what is checked, what is said and in which order stay as they were.
    const ResponsePtr account = readAccountRow(scratch, byUser);
    const bool together = account->StatusCode() == 200;
    const auto valueOf = [&](const QString &column) {
        return together ? RestFieldValueOf(*account, column)
                        : GetRestFieldValue(scratch, QStringLiteral("usuario"), column, byUser);
    };
    if (together ? lacksAccountRow(*account) : lacksAccountRow(byUser)) {
        refuse(QStringLiteral("Sua conta existe, mas ainda não foi cadastrada no sistema."));
        return;
    }
    const QString active = valueOf(QStringLiteral("usr_ativo"));
    if (active.isEmpty())
        return; // the look-up has said why
    if (active.toLower() == u"false") {
        refuse(QStringLiteral("Você está cadastrado no sistema mas não possui autorização para usá-lo neste momento."));
        return;
    }

    dm.tenant_id = valueOf(QStringLiteral("id_tenant"));
    if (dm.tenant_id.isEmpty())
        return; // the look-up has said why
    if (dm.tenant_id == u"null" || toWholeNumber(dm.tenant_id) <= 0) {
        refuse(QStringLiteral("Você está cadastrado no sistema mas ainda não faz parte de uma organização."));
        return;
    }

    dm.tenant_nome = GetRestFieldValue(scratch, QStringLiteral("tenant"), QStringLiteral("ten_nome"),
                                       QStringLiteral("id=eq.") + FilterValue(dm.tenant_id));
    done(QDialog::Accepted);
}

void TdfmLogin::continueSession(const QString &userId, const QString &email)
{
    continuedUserId_ = userId;
    m_ui->edt_user->setText(email);
    m_ui->lbl_user->setVisible(!email.isEmpty());
}

bool SignInAgain()
{
    // A login window of its own over the main window; the main window and its edits stay as they are.
    TdfmLogin again(TPraMessageDlgWeb::mainForm());
    again.continueSession(DmRodidad->user_id, DmRodidad->user_email);
    TdfmLogin *const previous = dfmLogin;
    QWidget *const previousMain = TPraMessageDlgWeb::mainForm();
    dfmLogin = &again;
    TPraMessageDlgWeb::setMainForm(&again);
    const auto restore = qScopeGuard([&] {
        dfmLogin = previous;
        TPraMessageDlgWeb::setMainForm(previousMain);
    });
    return again.exec() == QDialog::Accepted;
}
