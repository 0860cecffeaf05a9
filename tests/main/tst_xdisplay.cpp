// The windows on a real X server with a window manager (run through with-xserver.sh): where they
// open, the titles the system shows, and that the main window keeps its size and place through
// navigation, loads and a long organisation name.
#include "Principal.h"
#include "clientfixture.h"
#include "dialogtesthook.h"
#include "fakepessoa.h"
#include "memtable.h"
#include "pra.messagedlgweb.h"
#include "pra.view.messagedlgweb.h"
#include "ui_unLogin.h"
#include "unDmRodidad.h"
#include "unLogin.h"
#include "unMsg.h"

#include <QCursor>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The title of a window as the window manager and the task bar read it.
QString systemTitle(QWidget *window)
{
    QProcess xprop;
    xprop.start(u"xprop"_s, {u"-id"_s, QString::number(window->winId()), u"_NET_WM_NAME"_s});
    if (!xprop.waitForFinished(5000))
        return u"(xprop did not answer)"_s;
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
    const auto match = QRegularExpression(u"= \"(.*)\"\\s*$"_s).match(out);
    return match.hasMatch() ? match.captured(1) : out;
}

// Where a window sits, and where the middle of the screen is.
QString placement(QWidget *window)
{
    const QRect frame = window->geometry(), screen = window->screen()->availableGeometry();
    return u"window %1,%2 %3x%4 on screen %5,%6 %7x%8"_s.arg(frame.x()).arg(frame.y()).arg(frame.width())
        .arg(frame.height()).arg(screen.x()).arg(screen.y()).arg(screen.width()).arg(screen.height());
}

bool centredOnScreen(QWidget *window)
{
    const QPoint screen = window->screen()->availableGeometry().center();
    // The windows have no frame; Qt's idea of the frame under some window managers is not to
    // be trusted once the window is mapped.
    const QPoint centre = window->geometry().center();
    return qAbs(centre.x() - screen.x()) <= 1 && qAbs(centre.y() - screen.y()) <= 1;
}

// Where the X server has the window's top-left corner (not what Qt believes).
QPoint serverPosition(QWidget *window)
{
    QProcess xwininfo;
    xwininfo.start(u"xwininfo"_s, {u"-id"_s, QString::number(window->winId())});
    if (!xwininfo.waitForFinished(5000))
        return {-1, -1};
    const QString out = QString::fromUtf8(xwininfo.readAllStandardOutput());
    const auto x = QRegularExpression(u"Absolute upper-left X:\\s+(-?\\d+)"_s).match(out);
    const auto y = QRegularExpression(u"Absolute upper-left Y:\\s+(-?\\d+)"_s).match(out);
    return x.hasMatch() && y.hasMatch() ? QPoint(x.captured(1).toInt(), y.captured(1).toInt()) : QPoint(-1, -1);
}

// The window's rectangle as the X server has it.
QRect serverGeometry(QWidget *window)
{
    return QRect(serverPosition(window), window->size());
}

// The window with the frame the window manager gave it, as the X server has them.
QRect serverFrame(QWidget *window)
{
    QProcess xprop;
    xprop.start(u"xprop"_s, {u"-id"_s, QString::number(window->winId()), u"_NET_FRAME_EXTENTS"_s});
    xprop.waitForFinished(5000);
    const auto m = QRegularExpression(u"= (\\d+), (\\d+), (\\d+), (\\d+)"_s).match(QString::fromUtf8(xprop.readAllStandardOutput()));
    const QMargins extents = m.hasMatch() ? QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(),
                                                     m.captured(4).toInt())
                                          : QMargins();
    return serverGeometry(window).marginsAdded(extents);
}

} // namespace

class TestXDisplay : public QObject {
    Q_OBJECT

    std::unique_ptr<ClientFixture> fixture;
    FakePessoa persons;

private slots:
    void init()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X server (run through with-xserver.sh)");
        fixture = std::make_unique<ClientFixture>();
        // The persons page by key, as the hosted service serves it (the load refuses a server that
        // answers every page with the same rows).
        persons.setRows({{1234567, u"Fábio"_s, u"1"_s, u"2024-03-01"_s}});
        fixture->server.setHandler([this](const RecordedRequest &request) {
            if (request.target.contains("/cidade"))
                return CannedResponse{200, R"([{"id":1,"cid_nome":"Cabixi","cid_codigo_ibge":"1100015","id_uf":11,"id_tenant":1}])"};
            return persons.answer(request);
        });
        DmRodidad->access_token = u"token"_s;
        DmRodidad->user_email = u"ana@example.com"_s;
        DmRodidad->tenant_nome = u"Padaria Central"_s;
        DmRodidad->expires_in = u"3600"_s;
    }
    void cleanup() { fixture.reset(); }

    void loginOpensCentredWithItsOwnTitle()
    {
        TdfmLogin login;
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        // The window manager places the window once it is mapped: wait for that, not for a time.
        QTRY_VERIFY2_WITH_TIMEOUT(centredOnScreen(&login), qPrintable(placement(&login)), 10000);
        QCOMPARE(login.size(), QSize(348, 582));
        QCOMPARE(systemTitle(&login), u"Tarvin - Login"_s);
    }

    void webDialogShowsItsOwnTitle()
    {
        TdfmLogin login; // sets the application title, which must not reach other windows' titles
        TFPraViewMessageDlgWeb dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(systemTitle(&dialog), u"FPraViewMessageDlgWeb"_s);
    }

    // The web-style dialog opens over the centre of the window it belongs to (the login window
    // here, as on a first wrong password), every time, where the X server has both windows.
    void webDialogOpensOverItsWindowsCentre()
    {
        DialogTestHook::disable(); // the real dialog, on screen
        const auto hook = qScopeGuard([] {
            DialogTestHook::enable();
            TPraMessageDlgWeb::setMainForm(nullptr);
        });
        for (int round = 0; round < 3; ++round) {
            TdfmLogin login;
            TPraMessageDlgWeb::setMainForm(&login);
            login.show();
            QVERIFY(QTest::qWaitForWindowExposed(&login));
            QTRY_VERIFY2_WITH_TIMEOUT(centredOnScreen(&login), qPrintable(placement(&login)), 10000);
            QString where;
            bool centred = false;
            QTimer poll;
            connect(&poll, &QTimer::timeout, this, [&] {
                QWidget *dialog = nullptr;
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (top->objectName() == u"FPraViewMessageDlgWeb"_s && top->isVisible())
                        dialog = top;
                if (!dialog)
                    return;
                const QPoint centre = serverGeometry(dialog).center(), target = serverGeometry(&login).center();
                where = u"dialog %1,%2 over the login at %3,%4"_s.arg(serverPosition(dialog).x()).arg(serverPosition(dialog).y())
                            .arg(serverPosition(&login).x()).arg(serverPosition(&login).y());
                centred = qAbs(centre.x() - target.x()) <= 1 && qAbs(centre.y() - target.y()) <= 1;
                if (centred) {
                    poll.stop();
                    static_cast<QDialog *>(dialog)->reject();
                }
            });
            poll.start(50);
            QTimer guard;
            guard.setSingleShot(true);
            connect(&guard, &QTimer::timeout, this, [] {
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (top->objectName() == u"FPraViewMessageDlgWeb"_s && top->isVisible())
                        static_cast<QDialog *>(top)->reject();
            });
            guard.start(10000);
            TPraMessageDlgWeb::New()->ShowWarning(u"Usuário ou Senha inválido"_s);
            QVERIFY2(centred, qPrintable(u"round %1: %2"_s.arg(round).arg(where)));
        }
    }

    // The message box has a frame, which the window manager adds once it maps the box: the box is
    // centred with it, on the screen.
    void messageBoxIsCentredWithItsFrame()
    {
        DialogTestHook::disable();
        const auto hook = qScopeGuard([] { DialogTestHook::enable(); });
        QString where;
        bool centred = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box || !box->isVisible())
                return;
            const QRect frame = serverFrame(box);
            const QPoint centre = frame.center(), screen = box->screen()->availableGeometry().center();
            where = u"frame %1,%2 %3x%4"_s.arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
            centred = qAbs(centre.x() - screen.x()) <= 1 && qAbs(centre.y() - screen.y()) <= 1;
            if (centred || poll.property("tries").toInt() > 100) {
                poll.stop();
                box->close();
            }
            poll.setProperty("tries", poll.property("tries").toInt() + 1);
        });
        poll.start(50);
        ShowMsg(u"Mensagem de teste"_s, 0, 0);
        QVERIFY2(centred, qPrintable(where));
    }

    // "Cadastros" sends the pointer into the sub-menu, where the X server has the window.
    void pointerLandsInTheSubMenu()
    {
        TdfmLogin login;
        TfrmPrincipal w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY2_WITH_TIMEOUT(centredOnScreen(&w), qPrintable(placement(&w)), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(serverPosition(&w), w.geometry().topLeft(), 10000);
        QTest::mouseClick(w.PraButtonStyle7, Qt::LeftButton);
        QTest::mouseClick(w.PraButtonStyle9, Qt::LeftButton);
        QTRY_VERIFY(w.svSubMenu->isOpen());
        const QRect subMenu(serverPosition(&w) + w.svSubMenu->mapTo(&w, QPoint()), w.svSubMenu->size());
        QTRY_VERIFY2(subMenu.contains(QCursor::pos()),
                     qPrintable(u"pointer %1,%2; sub-menu %3,%4 %5x%6"_s.arg(QCursor::pos().x()).arg(QCursor::pos().y())
                                    .arg(subMenu.x()).arg(subMenu.y()).arg(subMenu.width()).arg(subMenu.height())));
    }

    void mainWindowKeepsItsSizeAndPlace()
    {
        TdfmLogin login; // the application title is set, as at start-up
        TfrmPrincipal w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY2_WITH_TIMEOUT(centredOnScreen(&w), qPrintable(placement(&w)), 10000);
        QCOMPARE(systemTitle(&w), u"frmPrincipal"_s);
        const QRect placed = w.geometry();
        QCOMPARE(placed.size(), QSize(828, 569));

        const auto click = [](QWidget *button) { QTest::mouseClick(button, Qt::LeftButton); };
        const QList<std::pair<QString, std::function<void()>>> steps = {
            {u"menu"_s, [&] { click(w.PraButtonStyle7); }},
            {u"Cadastros"_s, [&] { click(w.PraButtonStyle9); }},
            {u"Pessoas"_s, [&] { click(w.PraButtonStyle12); }},
            {u"Abrir Pessoas"_s, [&] { click(w.btnBuscar); }},
            {u"menu and sub-menu over the persons"_s, [&] { click(w.PraButtonStyle7); click(w.PraButtonStyle9); }},
            {u"Teste de Velocidade"_s, [&] { click(w.PraButtonStyle10); }},
            {u"Abrir 1000 cidades"_s, [&] { click(w.BitBtn1); }},
            {u"menu and sub-menu over the cities"_s, [&] { click(w.PraButtonStyle7); click(w.PraButtonStyle9); }},
            {u"100-character organisation name"_s, [&] {
                 DmRodidad->tenant_nome = QString(100, u'W');
                 w.FormShow();
             }},
            {u"Maximizar twice"_s, [&] {
                 click(w.PraButtonStyle6);
                 QTRY_VERIFY(w.isMaximized());
                 click(w.PraButtonStyle6);
                 QTRY_VERIFY(!w.isMaximized());
             }},
        };
        for (const auto &[name, step] : steps) {
            step();
            QTest::qWait(150);
            QVERIFY2(w.geometry() == placed,
                     qPrintable(u"after %1: %2,%3 %4x%5"_s.arg(name).arg(w.x()).arg(w.y()).arg(w.width()).arg(w.height())));
        }
        QCOMPARE(w.FDMemTable1->RecordCount(), 1);
        QCOMPARE(w.FDMemTable2->RecordCount(), 1);
    }
};

QTEST_MAIN(TestXDisplay)
#include "tst_xdisplay.moc"
