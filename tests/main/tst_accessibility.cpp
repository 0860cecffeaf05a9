// Every window as a screen reader and a keyboard user meet it: each control that takes the focus
// or shows something has a Portuguese name and description, Tab visits every control that takes
// the focus in reading order (top to bottom, side by side from the left) and comes round again,
// and a tool that has a key shows the key in its tooltip. The walks know no control by name, so
// they hold for controls added later as well.

#include "../dialogs/modal.h"

#include "Principal.h"
#include "clientfixture.h"
#include "dialogtesthook.h"
#include "memtable.h"
#include "pra.messagedlgweb.h"
#include "prabuttonstyle.h"
#include "reportpreview.h"
#include "settings.h"
#include "ui_unLogin.h"
#include "unDmRodidad.h"
#include "unLogin.h"
#include "unMsg.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QRegularExpression>
#include <QShortcut>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Roles that only hold other controls; a screen reader passes through them to what they hold.
bool holdsControls(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Client:
    case QAccessible::Pane:
    case QAccessible::Grouping:
    case QAccessible::Separator:
    case QAccessible::ToolBar:
    case QAccessible::ScrollBar:
    case QAccessible::Splitter:
    case QAccessible::Whitespace:
    case QAccessible::LayeredPane:
    case QAccessible::Border:
    case QAccessible::PropertyPage:
    case QAccessible::Grip:
    case QAccessible::PageTabList: // its tabs are read one by one
        return true;
    default:
        return false;
    }
}

// Roles whose children are items named by their data (cells, entries of a list).
bool holdsItems(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::List:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
        return true;
    default:
        return false;
    }
}

// Words that betray a text left in English (or Qt's own English default).
const QRegularExpression kEnglish(
    QStringLiteral("\\b(close|open|save|print|search|find|copy|delete|remove|cancel|yes|exit|quit|button|"
                   "edit|next|previous|page|left|right|scroll|new|export|settings|maximi[sz]e|minimi[sz]e|"
                   "restore|user|password|name|date|label|frame|widget|field|grid|table)\\b"),
    QRegularExpression::CaseInsensitiveOption);

QString where(QAccessibleInterface *iface)
{
    QStringList path;
    for (QObject *o = iface->object(); o; o = o->parent())
        if (!o->objectName().isEmpty())
            path.prepend(o->objectName());
    if (path.isEmpty() && iface->parent() && iface->parent()->object())
        path << iface->parent()->object()->objectName() + u"[" + QString::number(iface->parent()->indexOfChild(iface)) + u"]";
    return path.join(u'/') + u" (" + QString::number(int(iface->role()), 16) + u')';
}

// What is wrong with the texts of one control, if anything.
QStringList textFaults(QAccessibleInterface *iface)
{
    QStringList faults;
    // On Linux Qt gives a combo box's value as its name and leaves naming it to a label; the name
    // set on it is what the other platforms read.
    const bool valueAsName = iface->role() == QAccessible::ComboBox && iface->object();
    const QString name = (valueAsName ? static_cast<QWidget *>(iface->object())->accessibleName()
                                      : iface->text(QAccessible::Name))
                             .trimmed();
    const QString description = iface->text(QAccessible::Description).trimmed();
    const QString objectName = iface->object() ? iface->object()->objectName() : QString();
    // A text's name is what it shows, numbers included; every other control is named in words.
    const bool shownText = iface->role() == QAccessible::StaticText;
    if (name.isEmpty())
        faults << u"no name"_s;
    else if (!objectName.isEmpty() && name == objectName)
        faults << u"named by its object name \""_s + name + u'"';
    else if (!shownText && (!name.contains(QRegularExpression(u"\\p{L}"_s)) || kEnglish.match(name).hasMatch()))
        faults << u"name not in Portuguese: \""_s + name + u'"';
    if (description.isEmpty())
        faults << u"no description"_s;
    else if (kEnglish.match(description).hasMatch() || description == objectName)
        faults << u"description not in Portuguese: \""_s + description + u'"';
    return faults;
}

void walk(QAccessibleInterface *iface, QStringList &faults, int &checked)
{
    if (!iface || !iface->isValid() || iface->state().invisible)
        return;
    auto *widget = qobject_cast<QWidget *>(iface->object());
    const bool tabStop = widget && (widget->focusPolicy() & Qt::TabFocus);
    // A text that shows nothing (an empty label or panel) has nothing to read.
    const bool showsNothing =
        iface->role() == QAccessible::StaticText && iface->text(QAccessible::Name).trimmed().isEmpty();
    if (!showsNothing && (tabStop || !holdsControls(iface->role()))) {
        ++checked;
        for (const QString &fault : textFaults(iface))
            faults << where(iface) + u": "_s + fault;
    }
    if (holdsItems(iface->role()))
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), faults, checked);
}

// Checks the window itself and everything a screen reader finds in it.
QStringList readerFaults(QWidget *window)
{
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
    QStringList faults;
    for (const QString &fault : textFaults(root))
        faults << u"the window: "_s + fault;
    int checked = 0;
    for (int i = 0; i < root->childCount(); ++i)
        walk(root->child(i), faults, checked);
    if (checked == 0)
        faults << u"nothing to read"_s;
    return faults;
}

bool tabReaches(QWidget *w, QWidget *window)
{
    return w != window && w->window() == window && w->isVisible() && w->isEnabled()
        && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

// Whether a reads before b: of the two children of their closest common parent that hold them,
// the one wholly above the other comes first; side by side, the one on the left.
bool readsBefore(QWidget *a, QWidget *b)
{
    QList<QWidget *> upA, upB;
    for (QWidget *w = a; w; w = w->isWindow() ? nullptr : w->parentWidget())
        upA.prepend(w);
    for (QWidget *w = b; w; w = w->isWindow() ? nullptr : w->parentWidget())
        upB.prepend(w);
    qsizetype i = 0;
    while (i < upA.size() && i < upB.size() && upA[i] == upB[i])
        ++i;
    if (i == upA.size() || i == upB.size())
        return false;
    const QRect ra = upA[i]->geometry(), rb = upB[i]->geometry();
    if (ra.bottom() < rb.top())
        return true;
    if (rb.bottom() < ra.top())
        return false;
    return ra.left() < rb.left();
}

QString label(QWidget *w)
{
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w))
        if (const QString name = iface->text(QAccessible::Name); !name.isEmpty())
            return name;
    return w->objectName();
}

// Follows Tab from the first control of the window round to it again; faults when a control that
// takes the focus is left out, the focus gets stuck, or the order is not the reading order.
QStringList tabFaults(QWidget *window, QStringList *visited = nullptr)
{
    QList<QWidget *> expected;
    for (QWidget *w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
        if (tabReaches(w, window))
            expected << w;
    if (expected.isEmpty())
        return {u"no control takes the focus"_s};
    QWidget *first = expected.first();
    first->setFocus(Qt::TabFocusReason);
    if (QApplication::focusWidget() != first)
        return {u"the window cannot take the focus"_s};

    QStringList faults;
    QList<QWidget *> order{first};
    for (;;) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (now == first)
            break;
        if (!now || order.contains(now)) {
            faults << u"Tab does not come round to the first control: stuck at "_s
                    + (now ? label(now) : u"nothing"_s);
            break;
        }
        order << now;
    }
    for (QWidget *w : expected)
        if (!order.contains(w))
            faults << u"Tab never reaches "_s + label(w) + u" (" + w->objectName() + u')';
    for (qsizetype i = 0; i < order.size(); ++i)
        for (qsizetype j = i + 1; j < order.size(); ++j)
            if (readsBefore(order[j], order[i]))
                faults << u"Tab reaches "_s + label(order[i]) + u" before " + label(order[j])
                        + u", which is laid out before it";
    if (visited)
        for (QWidget *w : order)
            *visited << label(w);
    return faults;
}

// A tool with a key shows the key in its tooltip: actions shown as buttons, and buttons that
// carry a key of their own.
QStringList keyTipFaults(QWidget *window)
{
    QStringList faults;
    const auto shows = [](const QString &tip, const QKeySequence &key) {
        return tip.contains(key.toString(QKeySequence::NativeText), Qt::CaseInsensitive);
    };
    for (QAction *action : window->findChildren<QAction *>()) {
        if (action->shortcut().isEmpty() || !action->isVisible())
            continue;
        for (QObject *o : action->associatedObjects()) {
            auto *button = qobject_cast<QAbstractButton *>(o);
            if (button && button->isVisible() && !shows(button->toolTip(), action->shortcut()))
                faults << action->objectName() + u": the tooltip \""_s + button->toolTip() + u"\" does not show "
                        + action->shortcut().toString(QKeySequence::NativeText);
        }
    }
    for (QShortcut *shortcut : window->findChildren<QShortcut *>()) {
        auto *button = qobject_cast<QAbstractButton *>(shortcut->parent());
        if (button && shortcut->isEnabled() && !shows(button->toolTip(), shortcut->key()))
            faults << label(button) + u": the tooltip \""_s + button->toolTip() + u"\" does not show "
                    + shortcut->key().toString(QKeySequence::NativeText);
    }
    return faults;
}

QStringList allFaults(QWidget *window, QStringList *visited = nullptr)
{
    return readerFaults(window) + tabFaults(window, visited) + keyTipFaults(window);
}

bool activate(QWidget *window)
{
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    // A window opened over another may be reported active before the focus has moved to it.
    QApplication::setActiveWindow(window);
    return QTest::qWaitFor([window] { return window->isActiveWindow(); });
}

#define VERIFY_NO_FAULTS(faults)                                                                              \
    do {                                                                                                      \
        const QStringList found_ = (faults);                                                                  \
        QVERIFY2(found_.isEmpty(), qPrintable(u"\n"_s + found_.join(u'\n')));                                 \
    } while (false)

const QByteArray kCities =
    R"([{"id":1,"cid_nome":"Curitiba","cid_codigo_ibge":"4106902","id_uf":41,"id_tenant":1},)"
    R"({"id":2,"cid_nome":"Londrina","cid_codigo_ibge":"4113700","id_uf":41,"id_tenant":1}])";
const QByteArray kPersons =
    R"([{"id":1,"pes_nome":"Ana Lima","pes_cpf":"529.982.247-25","pes_data_cadastro":"2024-03-01"}])";

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    std::unique_ptr<ClientFixture> fixture;

    std::unique_ptr<TfrmPrincipal> signedInWindow()
    {
        fixture = std::make_unique<ClientFixture>();
        fixture->server.setHandler([](const RecordedRequest &request) {
            if (request.target.contains("cidade"))
                return CannedResponse{200, kCities};
            // The persons come by key: one page, then an empty one.
            return CannedResponse{200, request.target.contains("id=gt.") ? QByteArray("[]") : kPersons};
        });
        DmRodidad->access_token = u"token"_s;
        DmRodidad->user_email = u"ana@example.com"_s;
        DmRodidad->tenant_nome = u"Organização"_s;
        DmRodidad->expires_in = u"3600"_s;
        auto window = std::make_unique<TfrmPrincipal>();
        window->TimerAcesso->stop();
        return window;
    }

private slots:
    void cleanup() { fixture.reset(); }

    // The owner-drawn button says it is a button and goes by its caption, drawn or not, or else by
    // its hint; a name set on it comes first. It can be pressed through the screen reader.
    void styledButtonSpeaksForItself_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("showCaption");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::newRow("caption") << u"Gravar"_s << true << QString() << QString() << u"Gravar"_s << QString();
        QTest::newRow("caption not drawn") << u"Cadastros"_s << false << u"Cadastros"_s << QString()
                                           << u"Cadastros"_s << QString();
        QTest::newRow("caption and another hint") << u"Abrir Pessoas"_s << true << u"Abrir"_s << QString()
                                                  << u"Abrir Pessoas"_s << u"Abrir"_s;
        QTest::newRow("only a hint") << QString() << false << u"Maximizar"_s << QString() << u"Maximizar"_s
                                     << QString();
        QTest::newRow("own name") << QString() << false << QString() << u"Menu"_s << u"Menu"_s << QString();
    }
    void styledButtonSpeaksForItself()
    {
        QFETCH(QString, caption);
        QFETCH(bool, showCaption);
        QFETCH(QString, hint);
        QFETCH(QString, accessibleName);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QWidget form;
        auto *button = new TPraButtonStyle(&form);
        button->setText(caption);
        button->setShowCaption(showCaption);
        button->setToolTip(hint);
        button->setAccessibleName(accessibleName);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Description), description);

        int clicks = 0;
        connect(button, &QAbstractButton::clicked, this, [&] { ++clicks; });
        QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks, 1);
        button->setEnabled(false);
        QVERIFY(iface->state().disabled);
        QVERIFY(!iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }

    // The status bar reads as a status bar of texts, one per panel, following what it shows.
    void statusBarPanelsAreTexts()
    {
        std::unique_ptr<TfrmPrincipal> window = signedInWindow();
        QVERIFY(activate(window.get()));
        QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(window->barStatus);
        QCOMPARE(bar->role(), QAccessible::StatusBar);
        QCOMPARE(bar->childCount(), window->barStatus->panelCount());
        QAccessibleInterface *user = bar->child(2);
        QCOMPARE(user->role(), QAccessible::StaticText);
        QCOMPARE(user->text(QAccessible::Name), u"Usuário: ana@example.com"_s);
        QCOMPARE(user->text(QAccessible::Description), u"Usuário conectado"_s);
        QCOMPARE(bar->indexOfChild(user), 2);
        QCOMPARE(user->parent(), bar);
        QVERIFY(user->rect().intersects(bar->rect()));
        QCOMPARE(bar->childAt(user->rect().center().x(), user->rect().center().y()), user);
        window->barStatus->setPanelText(2, u"Usuário: outro@example.com"_s);
        QCOMPARE(user->text(QAccessible::Name), u"Usuário: outro@example.com"_s);
    }

    void loginWindow_data()
    {
        QTest::addColumn<bool>("demo");
        QTest::newRow("as it opens") << false;
        QTest::newRow("white-label demo") << true;
    }
    void loginWindow()
    {
        QFETCH(bool, demo);
        fixture = std::make_unique<ClientFixture>();
        TdfmLogin login;
        QVERIFY(activate(&login));
        if (demo)
            QTest::mouseDClick(login.ui().Label1, Qt::LeftButton);
        QStringList order;
        VERIFY_NO_FAULTS(allFaults(&login, &order));
        QCOMPARE(order, QStringList({u"E-mail do usuário"_s, u"Senha"_s, u"Entrar"_s, u"Sair"_s}));
        // The hidden log, once shown, is read and reached too, and Tab leaves it again.
        QTest::keyClick(&login, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(login.ui().mmLogin->isVisible());
        VERIFY_NO_FAULTS(readerFaults(&login) + tabFaults(&login));
    }

    // The main window in each of its states: no page yet, menus open, each page with its rows.
    void mainWindow_data()
    {
        QTest::addColumn<QString>("state");
        for (const char *state : {"no page", "menus open", "persons", "speed test", "persons log shown"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }
    void mainWindow()
    {
        QFETCH(QString, state);
        std::unique_ptr<TfrmPrincipal> window = signedInWindow();
        TfrmPrincipal &w = *window;
        QVERIFY(activate(&w));
        if (state == u"menus open"_s) {
            w.PraButtonStyle7->click();
            w.PraButtonStyle9->click();
            QVERIFY(w.svSubMenu->isOpen());
        } else if (state.startsWith(u"persons"_s)) {
            w.PraButtonStyle12->click();
            w.btnBuscar->click();
            QCOMPARE(w.FDMemTable1->RecordCount(), 1);
            // The load's progress dialog was the active window meanwhile.
            QVERIFY(activate(&w));
            if (state.endsWith(u"log shown"_s)) {
                w.Invisivel1->trigger();
                w.Invisivel1->trigger();
                QVERIFY(w.Memo1->isVisible());
            }
        } else if (state == u"speed test"_s) {
            w.PraButtonStyle10->click();
            w.BitBtn1->click();
            QCOMPARE(w.FDMemTable2->RecordCount(), 2);
        }
        QStringList order;
        VERIFY_NO_FAULTS(allFaults(&w, &order));
        // The header and the side menu come first, in their order on the screen.
        const QStringList frame = {u"Menu"_s,     u"Mensagens"_s, u"Notificações"_s, u"Maximizar"_s,
                                   u"inativo"_s,  u"inativo"_s,   u"inativo"_s,      u"Cadastros"_s,
                                   u"Teste de Velocidade"_s, u"Fechar"_s};
        QCOMPARE(order.mid(0, frame.size()), frame);
        if (state == u"menus open"_s)
            QCOMPARE(order.value(frame.size()), u"Pessoas"_s);
        // A closed sub-menu is neither reached nor read.
        if (!w.svSubMenu->isOpen()) {
            QVERIFY(!w.PraButtonStyle12->isVisible());
            QVERIFY(QAccessible::queryAccessibleInterface(w.svSubMenu)->state().invisible);
        }
    }

    void messageBox_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("countdown");
        QTest::addColumn<bool>("threeAnswers");
        QTest::newRow("information") << 0 << 0 << false;
        QTest::newRow("confirmation") << 1 << 0 << false;
        QTest::newRow("warning, closing by itself") << 2 << 30 << false;
        QTest::newRow("warning question") << 3 << 0 << false;
        QTest::newRow("yes, no or cancel") << 1 << 0 << true;
    }
    void messageBox()
    {
        QFETCH(int, kind);
        QFETCH(int, countdown);
        QFETCH(bool, threeAnswers);
        const QString text = u"As alterações deste registro ainda não foram gravadas."_s;
        std::unique_ptr<TdfmMsg> box = threeAnswers
            ? msgbox::prepareShowMsgYesNoCancel(text, u"Alterações não gravadas"_s, {}, {})
            : msgbox::prepareShowMsg(text, kind, countdown);
        QVERIFY(activate(box.get()));
        if (countdown > 0)
            QTRY_VERIFY(box->findChild<QLabel *>(u"lbFechamento"_s)->isVisible());
        VERIFY_NO_FAULTS(allFaults(box.get()));
        box->Timer1()->stop();
    }

    void webDialog_data()
    {
        QTest::addColumn<int>("operation");
        for (int i = 0; i < 5; ++i)
            QTest::newRow(QByteArray::number(i).constData()) << i;
    }
    void webDialog()
    {
        QFETCH(int, operation);
        const auto show = [operation](iPraMessageDlgWeb &dialog, const QString &text) {
            switch (operation) {
            case 0: return dialog.ShowSuccess(text);
            case 1: return dialog.ShowInformation(text);
            case 2: return dialog.ShowWarning(text);
            case 3: return dialog.ShowError(text);
            default: return dialog.ShowQuestion(text);
            }
        };
        QStringList faults{u"the dialog did not open"_s};
        whenModal([&](QWidget *dialog) {
            faults = activate(dialog) ? allFaults(dialog) : QStringList{u"not active"_s};
            QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
        });
        show(*TPraMessageDlgWeb::New(), u"Registro gravado."_s);
        VERIFY_NO_FAULTS(faults);
    }

    void reportPreview()
    {
        std::unique_ptr<TfrmPrincipal> window = signedInWindow();
        QVERIFY(activate(window.get()));
        window->PraButtonStyle10->click();
        window->BitBtn1->click();
        QStringList faults{u"the preview did not open"_s};
        ReportPreview::setExecHook([&](ReportPreview &preview) {
            faults = activate(&preview) ? allFaults(&preview) : QStringList{u"not active"_s};
            return int(QDialog::Accepted);
        });
        window->Button3->click();
        ReportPreview::setExecHook({});
        VERIFY_NO_FAULTS(faults);
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
