/*
 * Tests the web-style message dialog made by TPraMessageDlgWeb::New and run through one of five
 * operations, each a blocking call that returns a bool. initTestCase shows one main window and
 * sets it as the main form for the whole run, so every test shares it and must leave its size as
 * it found it. Each test arms whenModal before the call so it can record the dialog and close it
 * from inside the modal loop, then checks what was recorded. The checks cover the answer each
 * click or key gives, labels and tab order, fixed geometry and button styles, the backdrop left on
 * the main form, text wrapping and the test hook.
 */
#include "dialogtesthook.h"
#include "fonts.h"
#include "modal.h"
#include "pra.messagedlgweb.h"
#include "prabuttonstyle.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {

using Operation = bool (iPraMessageDlgWeb::*)(const QString &);

// One row per operation: the name used in row labels, the member pointer to call, the expected
// title, and whether the dialog asks Sim/Não instead of showing OK.
struct OperationRow {
    const char *name;
    Operation operation;
    const char16_t *title;
    bool question;
};

// Tests refer to rows by index: 0 is ShowSuccess and 4 is ShowQuestion.
const OperationRow operations[] = {
    {"ShowSuccess", &iPraMessageDlgWeb::ShowSuccess, u"Sucesso", false},
    {"ShowInformation", &iPraMessageDlgWeb::ShowInformation, u"Informação", false},
    {"ShowWarning", &iPraMessageDlgWeb::ShowWarning, u"Atenção", false},
    {"ShowError", &iPraMessageDlgWeb::ShowError, u"Erro", false},
    {"ShowQuestion", &iPraMessageDlgWeb::ShowQuestion, u"Pergunta", true},
};

template <typename T>
T *child(QWidget *form, const char *name)
{
    // A missing control ends the whole run through qFatal instead of leaving a null pointer.
    T *w = form->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// The buttons of the row in tab order, by name.
QStringList tabOrder(QWidget *dialog)
{
    QStringList names;
    QWidget *w = dialog;
    // The focus chain is circular, so the walk ends on returning to the dialog; only styled
    // buttons are kept, in the order Tab reaches them.
    while ((w = w->nextInFocusChain()) != dialog) {
        if (qobject_cast<TPraButtonStyle *>(w))
            names << w->objectName();
    }
    return names;
}

// The first and last pixel columns of the label that hold text.
std::pair<int, int> inkedColumns(QLabel *label)
{
    // Scans column by column; the first pixel in a column with a grey level under 200 marks the
    // whole column as inked. Gives -1 for both ends when no column is inked.
    const QImage image = label->grab().toImage();
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 200) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

} // namespace

class TestWebDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        registerFontSubstitutes();
        m_main.resize(640, 420);
        m_main.setCentralWidget(new QLabel(QStringLiteral("principal")));
        m_main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_main));
        // Registered once; backdropStaysUntilReleased and hookAnswersWithoutWindows look for the
        // backdrop on this same window.
        TPraMessageDlgWeb::setMainForm(&m_main);
    }
    void cleanup() { DialogTestHook::disable(); }

    void answers_data();
    void answers();
    void formAndButtonGeometry_data();
    void formAndButtonGeometry();
    void backdropStaysUntilReleased();
    void longTextWrapsInsideTheCard();
    void hookAnswersWithoutWindows();

private:
    // Lives as long as the test object, so it is the one main form for every test.
    QMainWindow m_main;
};

void TestWebDialog::answers_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("result");

    // Every operation gets a click on its confirming button (true), Esc (false) and Enter;
    // questions add a click on Não, Tab then Enter, and Space on the focused Não.
    for (int i = 0; i < int(std::size(operations)); ++i) {
        const OperationRow &row = operations[i];
        const char *confirm = row.question ? "Sim" : "OK";
        QTest::addRow("%s: click %s", row.name, confirm) << i << QStringLiteral("confirm") << true;
        QTest::addRow("%s: Esc", row.name) << i << QStringLiteral("esc") << false;
        // Enter presses the focused button: OK, or Não, first in the question's tab order.
        QTest::addRow("%s: Enter", row.name) << i << QStringLiteral("enter") << !row.question;
        if (row.question) {
            QTest::addRow("%s: click Não", row.name) << i << QStringLiteral("no") << false;
            QTest::addRow("%s: Tab, Enter presses Sim", row.name) << i << QStringLiteral("tab-enter") << true;
            QTest::addRow("%s: Space on Não", row.name) << i << QStringLiteral("space") << false;
        }
    }
}

void TestWebDialog::answers()
{
    QFETCH(int, op);
    QFETCH(QString, action);
    QFETCH(bool, result);
    const OperationRow &row = operations[op];

    QString title, text;
    QStringList buttons;
    // Captured by reference: the callback fills title, text and buttons from inside the modal
    // loop, before the operation returns.
    whenModal([&](QWidget *dialog) {
        title = child<QLabel>(dialog, "lbMessage")->text();
        text = child<QLabel>(dialog, "lbText")->text();
        buttons = tabOrder(dialog);
        QWidget *focus = dialog->focusWidget();
        QVERIFY(focus);
        // The first focus must be the first button in tab order; value(0) gives an empty name when
        // there are no buttons, so this fails instead of reading out of range.
        QCOMPARE(focus->objectName(), buttons.value(0));
        if (action == QLatin1String("confirm"))
            QTest::mouseClick(child<QWidget>(dialog, row.question ? "btnSim" : "btnOK"), Qt::LeftButton);
        else if (action == QLatin1String("no"))
            QTest::mouseClick(child<QWidget>(dialog, "btnNao"), Qt::LeftButton);
        else if (action == QLatin1String("esc"))
            QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
        else if (action == QLatin1String("enter"))
            QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
        else if (action == QLatin1String("space"))
            QTest::keyClick(keyTarget(dialog), Qt::Key_Space);
        else if (action == QLatin1String("tab-enter")) {
            QTest::keyClick(keyTarget(dialog), Qt::Key_Tab);
            QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
        }
    });
    // The dialog and the operation are held first: GCC 12 with UBSan miscompiles a member-pointer
    // call through a temporary and an array element (the wrong operation runs).
    iPraMessageDlgWebRef dialog = TPraMessageDlgWeb::New();
    const Operation operation = row.operation;
    const bool answer = ((*dialog).*operation)(QStringLiteral("Mensagem de teste"));
    // Releasing the reference removes the backdrop from the main form, which
    // backdropStaysUntilReleased shows stays as long as the reference lives.
    dialog.reset();
    QCOMPARE(answer, result);
    QCOMPARE(title, QString::fromUtf16(row.title));
    QCOMPARE(text, QStringLiteral("Mensagem de teste"));
    // Não comes before Sim in tab order, which is why Enter alone answers a question with false.
    const QStringList expected = row.question ? QStringList{QStringLiteral("btnNao"), QStringLiteral("btnSim")}
                                              : QStringList{QStringLiteral("btnOK")};
    QCOMPARE(buttons, expected);
}

void TestWebDialog::formAndButtonGeometry_data()
{
    QTest::addColumn<int>("op");
    QTest::addRow("one button") << 0;
    QTest::addRow("question") << 4;
}

void TestWebDialog::formAndButtonGeometry()
{
    QFETCH(int, op);
    const bool question = operations[op].question;

    // A snapshot of one button's style, taken while the dialog is open.
    struct Seen {
        QString name;
        QRect geometry;
        QColor brush, brushFocused, brushDown, penFocused, fontColor;
        Qt::PenStyle pen;
        int penFocusedWidth;
        QFont font;
        Qt::CursorShape cursor;
    };
    QList<Seen> seen;
    QRect form, picture, title, text, row;
    QSize pictureSize;
    QRegion mask;
    whenModal([&](QWidget *dialog) {
        form = dialog->geometry();
        mask = dialog->mask();
        auto *img = child<QLabel>(dialog, "imgMessage");
        picture = img->geometry();
        pictureSize = img->pixmap().size();
        title = child<QWidget>(dialog, "lbMessage")->geometry();
        text = child<QWidget>(dialog, "lbText")->geometry();
        row = child<QWidget>(dialog, "pnBotao")->geometry();
        for (auto *b : child<QWidget>(dialog, "pnBotao")->findChildren<TPraButtonStyle *>()) {
            seen.append({b->objectName(), b->geometry(), b->brush().color(), b->brushFocused().color(),
                         b->brushDown().color(), b->penFocused().color(), b->fontColor(), b->pen().style(),
                         b->penFocused().width(), b->captionFont(), b->cursor().shape()});
        }
        QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
    });
    // The dialog and the operation are held first, as in answers().
    iPraMessageDlgWebRef dialog = TPraMessageDlgWeb::New();
    const Operation operation = operations[op].operation;
    ((*dialog).*operation)(QStringLiteral("Geometria"));
    dialog.reset();

    // The design card is 400 × 215: the picture band is 0–95, the title 95–120, the text starts at
    // y 125 and is 394 px wide (3 + 394 + 3 = 400), and the button panel is 68 px tall, from 147
    // to 215.
    QCOMPARE(form.size(), QSize(400, 215));
    // Centred over the main form.
    QVERIFY((form.center() - m_main.geometry().center()).manhattanLength() <= 2);
    QCOMPARE(picture, QRect(0, 0, 400, 95));
    QCOMPARE(pictureSize, QSize(95, 95));
    QCOMPARE(title, QRect(0, 95, 400, 25));
    QCOMPARE(text.topLeft(), QPoint(3, 125));
    QCOMPARE(text.width(), 394);
    QCOMPARE(row, QRect(0, 147, 400, 68));
    // Rounded corners: the very corner is cut, the middle of each edge is not.
    QVERIFY(!mask.contains(QPoint(0, 0)) && !mask.contains(QPoint(399, 214)));
    QVERIFY(mask.contains(QPoint(200, 0)) && mask.contains(QPoint(0, 107)) && mask.contains(QPoint(399, 107)));

    const QColor blue(60, 127, 213), darkBlue(43, 114, 200), grey(170, 170, 170), darkGrey(152, 152, 152);
    QCOMPARE(seen.size(), question ? 2 : 1);
    for (const Seen &b : seen) {
        QCOMPARE(b.font.family(), QStringLiteral("Tahoma"));
        QCOMPARE(b.font.pixelSize(), 19);
        QCOMPARE(b.fontColor, QColor(Qt::white));
        QCOMPARE(b.pen, Qt::NoPen);
        QCOMPARE(b.penFocusedWidth, 3);
        QCOMPARE(b.cursor, Qt::PointingHandCursor);
        if (b.name == QLatin1String("btnOK")) {
            // A single OK is centred in the 400 px row: (400 − 92) / 2 = 154.
            QCOMPARE(b.geometry, QRect(154, 16, 92, 36));
            QCOMPARE(b.brush, blue);
            QCOMPARE(b.brushFocused, darkBlue);
            QCOMPARE(b.brushDown, darkBlue);
            QCOMPARE(b.penFocused, QColor(0, 102, 204));
        } else if (b.name == QLatin1String("btnSim")) {
            QCOMPARE(b.geometry, QRect(203, 16, 92, 36));
            QCOMPARE(b.brush, blue);
            QCOMPARE(b.brushFocused, darkBlue);
            // Sim keeps its normal blue when pressed, while OK turns dark blue.
            QCOMPARE(b.brushDown, blue);
            QCOMPARE(b.penFocused, QColor(0, 102, 204));
        } else {
            QCOMPARE(b.name, QStringLiteral("btnNao"));
            // Não and Sim are 92 px each with 6 px between them, spanning 105 to 295, which leaves
            // 105 px on each side.
            QCOMPARE(b.geometry, QRect(105, 16, 92, 36));
            QCOMPARE(b.brush, grey);
            QCOMPARE(b.brushFocused, darkGrey);
            QCOMPARE(b.brushDown, grey);
            QCOMPARE(b.penFocused, QColor(127, 178, 209));
        }
    }
}

void TestWebDialog::backdropStaysUntilReleased()
{
    QRect covered;
    QColor shade;
    whenModal([&](QWidget *dialog) {
        auto *back = m_main.findChild<QWidget *>(QStringLiteral("FFormBack"));
        // The backdrop is a child of the main form named FFormBack and is visible while the dialog
        // is open.
        QVERIFY(back && back->isVisible());
        covered = back->geometry();
        // What the user sees of the main form: its own colour dimmed to a dark grey.
        shade = QColor(m_main.grab().toImage().pixel(5, 5));
        QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
    });
    iPraMessageDlgWebRef dlg = TPraMessageDlgWeb::New();
    // Enter on the focused OK answers the information with true.
    QVERIFY(dlg->ShowInformation(QStringLiteral("Fundo")));
    QCOMPARE(covered, m_main.rect());
    QVERIFY2(shade.lightness() < 110, qPrintable(shade.name()));

    auto *back = m_main.findChild<QWidget *>(QStringLiteral("FFormBack"));
    QVERIFY(back && back->isVisible());
    // The backdrop outlives the call and follows the main form when it is resized.
    m_main.resize(700, 450);
    QCOMPARE(back->geometry(), m_main.rect());

    // The QPointer becomes null when the backdrop is deleted, which happens when the last
    // reference is released.
    QPointer<QWidget> guard(back);
    dlg.reset();
    QVERIFY(guard.isNull());
    // Puts back the size initTestCase set, since later tests share this window.
    m_main.resize(640, 420);
}

void TestWebDialog::longTextWrapsInsideTheCard()
{
    // A short text is one centred line on the card of the design size; a long one (the sign-in's
    // connection failure, a word too wide for the card) is wrapped inside the card, which grows,
    // and every character can be read.
    const QString failure =
        QStringLiteral("Erro ao enviar dados: Uma conexão com o servidor não pôde ser estabelecida.");
    // 120 M's with no space: a word wider than the card, so it can't wrap at a space.
    const QString unbroken = QString(120, QLatin1Char('M'));
    struct Seen {
        QSize card;
        QString text;
        std::pair<int, int> ink;
        int widest = 0;
        QRect buttons;
    };
    // Keyed by message, so each callback fills its own entry.
    QMap<QString, Seen> seen;
    for (const QString &message : {QStringLiteral("Curto"), failure, unbroken}) {
        whenModal([&](QWidget *dialog) {
            auto *label = child<QLabel>(dialog, "lbText");
            Seen &s = seen[message];
            s.card = dialog->size();
            s.text = label->text();
            s.ink = inkedColumns(label);
            for (const QString &line : label->text().split(QLatin1Char('\n')))
                s.widest = std::max(s.widest, label->fontMetrics().horizontalAdvance(line));
            s.buttons = child<QWidget>(dialog, "pnBotao")->geometry();
            QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
        });
        // The reference from New is a temporary destroyed at the end of the statement, so the
        // backdrop goes with it.
        TPraMessageDlgWeb::New()->ShowWarning(message);
    }
    const Seen &shortOne = seen[QStringLiteral("Curto")];
    QCOMPARE(shortOne.card, QSize(400, 215));
    QCOMPARE(shortOne.text, QStringLiteral("Curto"));
    // Centred: the blank columns on the left (first) and on the right (393 − last, 393 being the
    // label's last column) differ by at most 2 px.
    QVERIFY(std::abs(shortOne.ink.first - (393 - shortOne.ink.second)) <= 2); // centred
    for (const QString &message : {failure, unbroken}) {
        const Seen &s = seen[message];
        QVERIFY2(s.text.contains(QLatin1Char('\n')), qPrintable(s.text));
        QString joined = s.text;
        joined.remove(QLatin1Char('\n'));
        // Dropping line breaks and spaces gives back the message, so wrapping only adds breaks and
        // never loses a character.
        QCOMPARE(joined.remove(QLatin1Char(' ')), QString(message).remove(QLatin1Char(' ')));
        QVERIFY(s.widest <= 394);
        QVERIFY(s.ink.first > 0 && s.ink.second < 393); // nothing cut at the edges
        QCOMPARE(s.card.width(), 400);
        QVERIFY(s.card.height() > 215);
        // QRect::bottom() is y + height − 1, so this puts the panel flush with the card's bottom
        // edge.
        QCOMPARE(s.buttons.bottom(), s.card.height() - 1); // the buttons stay at the bottom
    }

    // A text too long for the screen: the card stops at the screen's height, the text ends in
    // an ellipsis.
    QSize card;
    QString shown;
    whenModal([&](QWidget *dialog) {
        card = dialog->size();
        shown = child<QLabel>(dialog, "lbText")->text();
        QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
    });
    // "palavra " repeated 50000 times: 400000 characters.
    TPraMessageDlgWeb::New()->ShowWarning(QStringLiteral("palavra ").repeated(50000));
    QVERIFY(card.height() <= QGuiApplication::primaryScreen()->availableGeometry().height());
    QVERIFY(card.height() > 215);
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown.right(20)));
}

void TestWebDialog::hookAnswersWithoutWindows()
{
    DialogTestHook::enable();
    // Three answers are queued and used in order: the first makes ShowQuestion true, the second
    // makes it false, the third makes ShowWarning false, and with the queue empty ShowInformation
    // returns true.
    DialogTestHook::setNextAnswer(6);
    DialogTestHook::setNextAnswer(7);
    DialogTestHook::setNextAnswer(2);
    const int windows = QApplication::topLevelWidgets().count();
    QVERIFY(TPraMessageDlgWeb::New()->ShowQuestion(QStringLiteral("Sair?")));
    QVERIFY(!TPraMessageDlgWeb::New()->ShowQuestion(QStringLiteral("Sair?")));
    QVERIFY(!TPraMessageDlgWeb::New()->ShowWarning(QStringLiteral("Usuário ou Senha inválido")));
    QVERIFY(TPraMessageDlgWeb::New()->ShowInformation(QStringLiteral("Nada na fila")));
    // No top-level window was added and no backdrop was left on the main form.
    QCOMPARE(QApplication::topLevelWidgets().count(), windows);
    QVERIFY(!m_main.findChild<QWidget *>(QStringLiteral("FFormBack")));

    const auto shown = DialogTestHook::shown();
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown[2].routine, QStringLiteral("ShowWarning"));
    QCOMPARE(shown[2].caption, QStringLiteral("Atenção"));
    QCOMPARE(shown[2].text, u"Usuário ou Senha inválido"_qs);
    // ShowWarning records kind 0.
    QCOMPARE(shown[2].kind, 0);
    QCOMPARE(shown[3].routine, QStringLiteral("ShowInformation"));
}

QTEST_MAIN(TestWebDialog)
#include "tst_webdialog.moc"
