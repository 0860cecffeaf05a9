// Renders every kind of message box and web-style dialog, and the styled button's states, to PNG
// files in the folder given as the only argument. Not a test: run it by hand and look at the files.
#include "applicationtitle.h"
#include "fonts.h"
#include "modal.h"
#include "pra.messagedlgweb.h"
#include "prabuttonstyle.h"
#include "unMsg.h"

#include <QApplication>
#include <QBitmap>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QStatusBar>
#include <QTest>

#include <cstdio>

namespace {

// The output folder, set once in main from the only argument before the first save; save joins
// each image name to it.
QDir out;

// Writes pm to out as name.png and prints the full path on success, or a message on stderr on
// failure; a failed write does not stop the run, so the later images are still made.
void save(const QPixmap &pm, const QString &name)
{
    const QString path = out.filePath(name + QStringLiteral(".png"));
    if (!pm.save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// The offscreen platform draws no window frame: a plain caption bar shows the box's caption. With
// the 1 px border it adds the 28 px the box's outer height counts for the frame.
QPixmap framed(const QPixmap &client, const QString &caption)
{
    // The bar plus a border above and below adds 26 + 2 = 28 px to the height, and the borders add
    // 2 px to the width; e.g. a client 142 px tall gives a 170 px image.
    constexpr int bar = 26, border = 1;
    QPixmap pm(client.width() + 2 * border, client.height() + bar + 2 * border);
    // The grey fill is what remains as the 1 px border once the bar and the client are drawn
    // inside it.
    pm.fill(QColor(120, 120, 120));
    QPainter p(&pm);
    p.fillRect(QRect(border, border, client.width(), bar), QColor(0, 84, 166));
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(Qt::white);
    // The caption starts 8 px in and its box is 16 px narrower than the client, so a long caption
    // is cut inside the bar.
    p.drawText(QRect(border + 8, border, client.width() - 16, bar), Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.drawPixmap(border, border + bar, client);
    return pm;
}

// Shows the box, waits until it is active, then calls the countdown handler ticks times by hand
// instead of waiting on the timer, and lets pending paints run before grabbing; the unique_ptr
// deletes the box when this returns.
void box(std::unique_ptr<TdfmMsg> b, const QString &name, int ticks = 0)
{
    b->show();
    (void)QTest::qWaitForWindowActive(b.get());
    // With a countdown of 5 and one tick, the capture shows the closing notice one second into the
    // count.
    for (int i = 0; i < ticks; ++i)
        b->Timer1Timer();
    QApplication::processEvents();
    save(framed(b->grab(), b->windowTitle()), name);
}

// The main form with the backdrop, and the dialog drawn over it where it stands, corners cut.
QPixmap composite(QWidget *main, QWidget *dialog)
{
    // The dialog is its own window, so the main form's grab holds only the form and its backdrop;
    // the dialog is painted on top afterwards.
    QPixmap canvas = main->grab();
    QPainter p(&canvas);
    // The dialog's offset from the main form, taken in global coordinates so it lands where it
    // stands on screen; e.g. a dialog at (520, 300) over a form at (400, 200) is drawn at (120,
    // 100).
    const QPoint at = dialog->mapToGlobal(QPoint()) - main->mapToGlobal(QPoint());
    // Clipping to the dialog's mask, moved by the same offset, leaves the main form showing where
    // the rounded corners are cut.
    p.setClipRegion(dialog->mask().translated(at));
    p.drawPixmap(at, dialog->grab());
    return canvas;
}

// The operation blocks in its own modal loop, so whenModal is armed before the call; the callback
// runs inside that loop, saves the composite and presses Escape so the call returns.
void web(QWidget *main, const QString &name, bool (iPraMessageDlgWeb::*operation)(const QString &),
         const QString &text)
{
    whenModal([main, name](QWidget *dialog) {
        QApplication::processEvents();
        save(composite(main, dialog), name);
        QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
    });
    // The reference lives until this function returns, and the answer the operation gives is not
    // used.
    iPraMessageDlgWebRef dlg = TPraMessageDlgWeb::New();
    ((*dlg).*operation)(text);
}

// Builds a white strip of five styled buttons, one per state, each with a 14 px font and a 16 px
// blue dot as its picture, and saves one image of the strip.
void buttons()
{
    QWidget strip;
    strip.setAutoFillBackground(true);
    QPalette pal = strip.palette();
    pal.setColor(QPalette::Window, Qt::white);
    strip.setPalette(pal);
    auto *layout = new QHBoxLayout(&strip);
    const QStringList labels = {QStringLiteral("normal"), QStringLiteral("focado"), QStringLiteral("pressionado"),
                                QStringLiteral("desabilitado"), QStringLiteral("sem legenda")};
    QList<TPraButtonStyle *> all;
    for (const QString &label : labels) {
        auto *b = new TPraButtonStyle(&strip);
        b->setText(label);
        b->setFixedSize(130, 40);
        QFont f(QStringLiteral("Segoe UI"));
        f.setPixelSize(14);
        // Each state has its own look with its own font, so the font is set on all four looks, not
        // just the normal one.
        for (auto s : {TPraButtonStyle::State::Normal, TPraButtonStyle::State::Down, TPraButtonStyle::State::Focused,
                       TPraButtonStyle::State::Disabled}) {
            TPraButtonStyle::Look look = b->look(s);
            look.font = f;
            b->setLook(s, look);
        }
        QPixmap glyph(16, 16);
        glyph.fill(Qt::transparent);
        QPainter p(&glyph);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(60, 127, 213));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        // end() finishes painting on the glyph before it is handed to the button.
        p.end();
        b->setPicture(glyph);
        layout->addWidget(b);
        all << b;
    }
    // The indices follow labels: 0 stays normal, 1 gets focus, 2 is pressed, 3 is disabled and 4
    // hides its caption.
    all[2]->setDown(true);
    all[3]->setEnabled(false);
    all[4]->setShowCaption(false);
    strip.show();
    (void)QTest::qWaitForWindowActive(&strip);
    // Focus is set only once the strip is the active window, just before the grab.
    all[1]->setFocus();
    QApplication::processEvents();
    save(strip.grab(), QStringLiteral("button-states"));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    setApplicationTitle(QStringLiteral("Tarvin")); // the caption of plain messages
    // The argument count is checked only after the QApplication is built; a wrong count exits with
    // 2 before anything is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // argv holds text in the system's local encoding, hence fromLocal8Bit.
    out = QDir(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the folder and any missing parents, and succeeds if it already exists.
    out.mkpath(QStringLiteral("."));
    registerFontSubstitutes();

    const QString info = QStringLiteral("Registro gravado com sucesso.");
    // The arguments are text, kind and countdown; kinds 0 to 3 get a file each, and kind 4 shows
    // the form as it was designed.
    box(msgbox::prepareShowMsg(info, 0, 0), QStringLiteral("msg-0-information"));
    box(msgbox::prepareShowMsg(QStringLiteral("Deseja excluir o registro selecionado?"), 1, 0),
        QStringLiteral("msg-1-confirmation"));
    box(msgbox::prepareShowMsg(QStringLiteral("Erro ao enviar dados: Uma conexão com o servidor não pôde ser "
                                              "estabelecida."),
                               2, 0),
        QStringLiteral("msg-2-warning"));
    box(msgbox::prepareShowMsg(QStringLiteral("Existem alterações não gravadas. Deseja sair assim mesmo?"), 3, 0),
        QStringLiteral("msg-3-warning-question"));
    box(msgbox::prepareShowMsg(QStringLiteral("Tipo de mensagem desconhecido: o formulário como foi desenhado."),
                               4, 0),
        QStringLiteral("msg-4-above-3"));
    // A countdown of 5 with one tick, so the closing notice is visible in the capture.
    box(msgbox::prepareShowMsg(info, 0, 5), QStringLiteral("msg-countdown"), 1);
    // The refusal of an inactive account, as the sign-in shows it.
    box(msgbox::prepareShowMsgCaption(QStringLiteral("Você está cadastrado no sistema mas não possui autorização para "
                                                     "usá-lo neste momento.\r\rConsulte o administrador do sistema."),
                                      QStringLiteral("Login não autorizado"), 0, false),
        QStringLiteral("msgcaption-login"));
    // An empty caption with kind 1 and noDefault true, which moves the first focus to btnNao.
    box(msgbox::prepareShowMsgCaption(QStringLiteral("Confirma a gravação?"), {}, 1, true),
        QStringLiteral("msgcaption-1-no-default"));
    // Each \r\r is a paragraph break, counted as two line breaks when the box sizes itself, so
    // three long paragraphs give a tall box.
    box(msgbox::prepareShowMsg(QStringLiteral("Primeiro parágrafo da mensagem, longo o bastante para ocupar mais de "
                                              "uma linha no rótulo da caixa de mensagem.\r\rSegundo parágrafo, "
                                              "também com texto suficiente para quebrar em duas linhas.\r\r"
                                              "Terceiro parágrafo."),
                               2, 0),
        QStringLiteral("msg-tall"));

    // The main window is shown and set as main form before any web dialog, since each web dialog
    // is centred over it and dims it with a backdrop.
    QMainWindow main;
    main.resize(760, 460);
    auto *central = new QLabel(QStringLiteral("Janela principal"));
    central->setAlignment(Qt::AlignCenter);
    QFont big(QStringLiteral("Segoe UI"));
    big.setPixelSize(28);
    central->setFont(big);
    main.setCentralWidget(central);
    main.statusBar()->showMessage(QStringLiteral("Usuário: demo@tarvin.dev"));
    main.show();
    (void)QTest::qWaitForWindowActive(&main);
    TPraMessageDlgWeb::setMainForm(&main);

    web(&main, QStringLiteral("web-success"), &iPraMessageDlgWeb::ShowSuccess, QStringLiteral("Registro gravado."));
    web(&main, QStringLiteral("web-information"), &iPraMessageDlgWeb::ShowInformation,
        QStringLiteral("A senha precisa ter no mínimo 6 caracteres!"));
    web(&main, QStringLiteral("web-warning"), &iPraMessageDlgWeb::ShowWarning,
        QStringLiteral("Usuário ou Senha inválido"));
    web(&main, QStringLiteral("web-error"), &iPraMessageDlgWeb::ShowError,
        QStringLiteral("Não foi possível gravar o registro."));
    web(&main, QStringLiteral("web-question"), &iPraMessageDlgWeb::ShowQuestion,
        QStringLiteral("Deseja realmente sair?"));
    web(&main, QStringLiteral("web-long-text"), &iPraMessageDlgWeb::ShowWarning,
        QStringLiteral("Erro ao enviar dados: Uma conexão com o servidor não pôde ser estabelecida."));

    // The button strip comes last and needs neither the main form nor a modal loop.
    buttons();
    return 0;
}
