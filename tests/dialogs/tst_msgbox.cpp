/*
 * Checks the message boxes from the msgbox prepare functions and the blocking Show routines:
 * caption, visible buttons, picture and first focus for each kind; the result each key sequence
 * gives; the height taken from the text; the countdown; Ctrl+C copying; the cutting of huge texts;
 * and the dialog test hook. Prepared boxes come back as a unique_ptr and are shown without a modal
 * loop, so keys and the finished signal can be checked directly. The blocking routines are driven
 * through whenModal, which acts on the box from inside its modal loop. cleanup turns the hook off
 * and requires dfmMsg to be null after every test.
 */
#include "applicationtitle.h"
#include "dialogtesthook.h"
#include "fonts.h"
#include "modal.h"
#include "plaindialog.h"
#include "unMsg.h"

#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// One step of a keys row; the modifiers default to none, so {Qt::Key_S} is a plain S.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
using Keys = QList<Key>;

// Keys go to the focused control, so Enter and Space act on whichever button holds focus, as a
// real key press would.
void press(QWidget *window, const Key &k)
{
    QTest::keyClick(keyTarget(window), k.key, k.modifiers);
}

// Picks the prepare routine by a data row's name, always with the text "Mensagem" and no caption
// of its own; ShowMsgYesNoCancel ignores kind and noDefault, ShowQuestion ignores kind, and
// ShowMsg ignores noDefault.
std::unique_ptr<TdfmMsg> prepare(const QString &routine, int kind, bool noDefault)
{
    if (routine == QLatin1String("ShowMsgYesNoCancel"))
        return msgbox::prepareShowMsgYesNoCancel(QStringLiteral("Mensagem"), {}, QStringLiteral("Sobrescrever"), {});
    if (routine == QLatin1String("ShowQuestion"))
        return msgbox::prepareShowQuestion(QStringLiteral("Mensagem"), {}, noDefault, {}, {});
    // Any other name goes to ShowMsg if it is exactly "ShowMsg", and to ShowMsgCaption otherwise.
    return routine == QLatin1String("ShowMsg") ? msgbox::prepareShowMsg(QStringLiteral("Mensagem"), kind, 0)
                                               : msgbox::prepareShowMsgCaption(QStringLiteral("Mensagem"), {}, kind,
                                                                               noDefault);
}

// A missing control ends the whole run through qFatal, so a renamed control fails loudly instead
// of being used through a null pointer.
template <typename T>
T *child(QWidget *form, const char *name)
{
    T *w = form->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// Uses isHidden, not isVisible, so the answer is right before the box is shown; the order is
// fixed, e.g. a confirmation gives "btnSim,btnNao".
QString visibleButtons(QWidget *box)
{
    QStringList names;
    for (const char *name : {"btnSim", "btnNao", "btnOK"}) {
        if (!child<QPushButton>(box, name)->isHidden())
            names << QLatin1String(name);
    }
    return names.join(QLatin1Char(','));
}

// Gives an empty string when all three pictures are hidden, as for a kind above 3.
QString visiblePicture(QWidget *box)
{
    QStringList names;
    for (const char *name : {"imgQuestion", "imgError", "imgInformation"}) {
        if (!child<QLabel>(box, name)->isHidden())
            names << QLatin1String(name);
    }
    return names.join(QLatin1Char(','));
}

QLabel *fechamento(QWidget *box)
{
    return child<QLabel>(box, "lbFechamento");
}

// n words of 32 'o' each, joined by spaces; heightFollowsLabel first checks that one such word is
// between half and all of 393 px wide in 15 px bold Tahoma.
QString wideWords(int n)
{
    return QStringList(n, QString(32, QLatin1Char('o'))).join(QLatin1Char(' '));
}

// n lines "linha 1" to "linha n", separated by a bare CR, the line break the box counts.
QString lines(int n)
{
    QStringList l;
    for (int i = 1; i <= n; ++i)
        l << QStringLiteral("linha %1").arg(i);
    return l.join(QLatin1Char('\r'));
}

} // namespace

// Lets a list of keys be a QTest data column.
Q_DECLARE_METATYPE(Keys)

class TestMsgBox : public QObject {
    Q_OBJECT
private slots:
    // The font substitutes are registered once, before any box measures its text.
    void initTestCase() { registerFontSubstitutes(); }
    void cleanup()
    {
        DialogTestHook::disable();
        QCOMPARE(dfmMsg, nullptr);
    }

    void kindSetsCaptionButtonsPictureAndFocus_data();
    void kindSetsCaptionButtonsPictureAndFocus();
    void keysGiveResult_data();
    void keysGiveResult();
    void heightFollowsLabel_data();
    void heightFollowsLabel();
    void countdownClosesWithCancel();
    void noCountdownForZeroOrLess_data();
    void noCountdownForZeroOrLess();
    void ctrlCCopiesAndKeepsBoxOpen();
    void hugeTextIsCutForShowing_data();
    void hugeTextIsCutForShowing();
    void modalLoopWithMouseKeysAndCountdown();
    void hookRecordsAndAnswers();
};

// Each row gives, for a routine, kind and noDefault, the expected caption, visible buttons,
// picture and name of the first focused control.
void TestMsgBox::kindSetsCaptionButtonsPictureAndFocus_data()
{
    QTest::addColumn<QString>("routine");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("noDefault");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("focus");

    const QString ok = QStringLiteral("btnOK"), question = QStringLiteral("btnSim,btnNao");
    const QString info = QStringLiteral("imgInformation"), q = QStringLiteral("imgQuestion"),
                  warn = QStringLiteral("imgError");
    const QString msg = QStringLiteral("ShowMsg"), cap = QStringLiteral("ShowMsgCaption");
    QTest::newRow("ShowMsg information") << msg << 0 << false << u"Informação..."_qs << ok << info << ok;
    QTest::newRow("ShowMsg confirmation") << msg << 1 << false << u"Confirmação?"_qs << question << q
                                          << QStringLiteral("btnSim");
    QTest::newRow("ShowMsg warning") << msg << 2 << false << u"Atenção!"_qs << ok << warn << ok;
    QTest::newRow("ShowMsg warning question") << msg << 3 << false << u"Atenção!"_qs << question << warn
                                              << QStringLiteral("btnSim");
    // A kind above 3 changes nothing: all three buttons stay, there is no caption and no picture,
    // and btnNao has focus.
    QTest::newRow("ShowMsg kind above 3 keeps the form's design")
        << msg << 4 << false << QString() << QStringLiteral("btnSim,btnNao,btnOK") << QString()
        << QStringLiteral("btnNao");
    // Only the low 8 bits of kind count: 258 is 256 + 2, so it acts as a warning.
    QTest::newRow("ShowMsg kind is 8-bit: 258 is 2") << msg << 258 << false << u"Atenção!"_qs << ok << warn << ok;
    QTest::newRow("ShowMsgCaption information") << cap << 0 << false << u"Informação"_qs << ok << info << ok;
    QTest::newRow("ShowMsgCaption confirmation") << cap << 1 << false << u"Confirmação"_qs << question << q
                                                 << QStringLiteral("btnSim");
    QTest::newRow("ShowMsgCaption confirmation, No default")
        << cap << 1 << true << u"Confirmação"_qs << question << q << QStringLiteral("btnNao");
    QTest::newRow("ShowMsgCaption warning question, No default")
        << cap << 3 << true << u"Atenção!"_qs << question << warn << QStringLiteral("btnNao");
    // noDefault only moves focus where there is a Não button; a kind with only OK keeps focus on
    // btnOK.
    QTest::newRow("ShowMsgCaption No default ignored for OK kinds")
        << cap << 2 << true << u"Atenção!"_qs << ok << warn << ok;
}

void TestMsgBox::kindSetsCaptionButtonsPictureAndFocus()
{
    QFETCH(QString, routine);
    QFETCH(int, kind);
    QFETCH(bool, noDefault);
    QFETCH(QString, caption);
    QFETCH(QString, buttons);
    QFETCH(QString, picture);
    QFETCH(QString, focus);

    auto box = prepare(routine, kind, noDefault);
    QCOMPARE(box->windowTitle(), caption);
    QCOMPARE(visibleButtons(box.get()), buttons);
    QCOMPARE(visiblePicture(box.get()), picture);
    // With no countdown the closing notice stays hidden and the timer stays idle.
    QVERIFY(fechamento(box.get())->isHidden());
    QVERIFY(!box->Timer1()->isActive());
    // The box stays on top and has no close button or system menu, so it is answered only through
    // its own buttons and keys.
    QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!(box->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint)));

    // Focus is checked only after the box is exposed.
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QVERIFY(box->focusWidget());
    QCOMPARE(box->focusWidget()->objectName(), focus);
}

// Each row lists keys pressed in order and the one result expected; rows that end in Esc after
// keys with no effect show, by the Esc result, that the earlier keys left the box open.
void TestMsgBox::keysGiveResult_data()
{
    QTest::addColumn<QString>("routine");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("noDefault");
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<int>("result");

    const QString msg = QStringLiteral("ShowMsg"), cap = QStringLiteral("ShowMsgCaption");
    const Key esc{Qt::Key_Escape}, enter{Qt::Key_Return}, s{Qt::Key_S}, n{Qt::Key_N}, tab{Qt::Key_Tab};
    QTest::newRow("information: Esc cancels") << msg << 0 << false << Keys{esc} << mrCancel;
    QTest::newRow("information: Enter is OK") << msg << 0 << false << Keys{enter} << mrOk;
    QTest::newRow("information: keypad Enter is OK")
        << msg << 0 << false << Keys{{Qt::Key_Enter, Qt::KeypadModifier}} << mrOk;
    // S and N still answer an information box that shows no Sim or Não button.
    QTest::newRow("information: S is Yes without a Sim button") << msg << 0 << false << Keys{s} << mrYes;
    QTest::newRow("information: N is No without a Não button") << msg << 0 << false << Keys{n} << mrNo;
    QTest::newRow("information: Shift+Esc cancels") << msg << 0 << false
                                                    << Keys{{Qt::Key_Escape, Qt::ShiftModifier}} << mrCancel;
    QTest::newRow("confirmation: Esc presses Não") << msg << 1 << false << Keys{esc} << mrNo;
    QTest::newRow("confirmation: Enter presses Sim") << msg << 1 << false << Keys{enter} << mrYes;
    // Tab moves focus from Sim to Não, so Enter then answers Não.
    QTest::newRow("confirmation: Tab then Enter presses Não") << msg << 1 << false << Keys{tab, enter} << mrNo;
    QTest::newRow("confirmation: Shift+Esc cancels") << msg << 1 << false
                                                     << Keys{{Qt::Key_Escape, Qt::ShiftModifier}} << mrCancel;
    // Neither modified Enter answers, so the closing Esc gives the confirmation's No.
    QTest::newRow("confirmation: Shift+Enter and Ctrl+Enter do not answer")
        << msg << 1 << false
        << Keys{{Qt::Key_Return, Qt::ShiftModifier}, {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier}, esc}
        << mrNo;
    // Unlike the confirmation row above, Ctrl+Enter does answer an information box, with OK.
    QTest::newRow("information: Ctrl+Enter is the box's own OK")
        << msg << 0 << false << Keys{{Qt::Key_Return, Qt::ControlModifier}} << mrOk;
    QTest::newRow("confirmation: S is Yes") << msg << 1 << false << Keys{s} << mrYes;
    QTest::newRow("confirmation: N is No even with Sim focused") << msg << 1 << false << Keys{n} << mrNo;
    QTest::newRow("warning: Enter is OK") << msg << 2 << false << Keys{enter} << mrOk;
    QTest::newRow("warning: Esc cancels") << msg << 2 << false << Keys{esc} << mrCancel;
    QTest::newRow("warning question: Esc presses Não") << msg << 3 << false << Keys{esc} << mrNo;
    QTest::newRow("warning question: Enter presses Sim") << msg << 3 << false << Keys{enter} << mrYes;
    // Kind 7 is above 3 like kind 4, so btnNao is focused and Enter presses it.
    QTest::newRow("kind above 3: Enter presses the focused Não") << msg << 7 << false << Keys{enter} << mrNo;
    QTest::newRow("kind above 3: Esc presses Não") << msg << 7 << false << Keys{esc} << mrNo;
    QTest::newRow("caption, No default: Enter presses Não") << cap << 1 << true << Keys{enter} << mrNo;
    QTest::newRow("caption, Sim default: Enter presses Sim") << cap << 1 << false << Keys{enter} << mrYes;
    QTest::newRow("caption information: Esc cancels") << cap << 0 << false << Keys{esc} << mrCancel;
    // Three answers: neither Enter nor Esc writes or discards anything.
    const QString three = QStringLiteral("ShowMsgYesNoCancel");
    QTest::newRow("three answers: Enter presses Cancelar") << three << 3 << false << Keys{enter} << mrCancel;
    QTest::newRow("three answers: Esc presses Cancelar") << three << 3 << false << Keys{esc} << mrCancel;
    // The questions that guard unsaved work take no letters, with or without modifiers: only Enter,
    // Esc and the buttons answer them.
    const Keys letters{s, n, {Qt::Key_N, Qt::ShiftModifier}, {Qt::Key_S, Qt::ShiftModifier}};
    // The letters change nothing, and the closing Esc gives Cancel.
    QTest::newRow("three answers: letters do not answer") << three << 3 << false << (letters + Keys{esc}) << mrCancel;
    const QString question = QStringLiteral("ShowQuestion");
    QTest::newRow("question: letters do not answer, Enter presses Sim")
        << question << 3 << false << (letters + Keys{enter}) << mrYes;
    QTest::newRow("question, No default: Enter presses Não") << question << 3 << true << (letters + Keys{enter}) << mrNo;
    QTest::newRow("question: Esc presses Não") << question << 3 << false << Keys{esc} << mrNo;
    // One step back in tab order from where focus starts lands on Não, so Enter answers No.
    QTest::newRow("three answers: Shift+Tab then Enter presses Não")
        << three << 3 << false << Keys{{Qt::Key_Backtab, Qt::ShiftModifier}, enter} << mrNo;
}

void TestMsgBox::keysGiveResult()
{
    QFETCH(QString, routine);
    QFETCH(int, kind);
    QFETCH(bool, noDefault);
    QFETCH(Keys, keys);
    QFETCH(int, result);

    auto box = prepare(routine, kind, noDefault);
    // The spy is attached before show so no finished emission is missed.
    QSignalSpy finished(box.get(), &QDialog::finished);
    box->show();
    QVERIFY(QTest::qWaitForWindowActive(box.get()));
    for (const Key &k : keys)
        press(box.get(), k);
    // Exactly one finished: both no answer and a second answer fail here.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    QVERIFY(box->isHidden());
}

// Rows give the outer height, frame included; the test compares the box's own height with that
// less 28 px.
void TestMsgBox::heightFollowsLabel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("outerHeight");

    // The client area is the outer height less the 28 px frame the form was designed with.
    QTest::newRow("one line") << QStringLiteral("Registro gravado.") << 170;
    // The outer height is 18 px per line plus 90 px, with a floor of 170: four lines give 72 + 90
    // = 162, raised to 170, while five give 90 + 90 = 180.
    QTest::newRow("four lines: 72 px label") << lines(4) << 170;
    QTest::newRow("five lines: 90 px label") << lines(5) << 180;
    // um, dois, a blank line, tres, quatro: five lines, so 180.
    QTest::newRow("a paragraph break is two line breaks")
        << QStringLiteral("um\rdois\r\rtres\rquatro") << 180;
    // CR LF counts once, so four lines and the 170 floor.
    QTest::newRow("CR LF is one break") << QStringLiteral("um\r\ndois\r\ntres\r\nquatro") << 170;
    // 60 lines give 60 × 18 + 90 = 1170 px, with no cap.
    QTest::newRow("no upper limit") << lines(60) << 60 * 18 + 90;
    // Words between half and all of 393 px wide take a line each at the label's design width, where
    // the text is measured, though two would share a line at the width it is later shown with.
    QTest::newRow("measured at 393 px") << wideWords(5) << 5 * 18 + 90;
}

void TestMsgBox::heightFollowsLabel()
{
    QFETCH(QString, text);
    QFETCH(int, outerHeight);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(15);
    font.setBold(true);
    // One wide word is measured first, so a font other than the one expected fails here, not in
    // the height checks below.
    const int wide = QFontMetrics(font).horizontalAdvance(wideWords(1));
    QVERIFY2(wide > 393 / 2 && wide < 393, "the wide words must suit the installed fonts");

    // ShowMsg kind 0 and ShowMsgCaption kind 1 must both size from the text in the same way, at a
    // fixed width of 597.
    for (auto &box : {msgbox::prepareShowMsg(text, 0, 0), msgbox::prepareShowMsgCaption(text, {}, 1, false)}) {
        QCOMPARE(box->height(), outerHeight - 28);
        QCOMPARE(box->width(), 597);
        // Whatever the font, the wrapped text fits the label as shown.
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        auto *label = child<QLabel>(box.get(), "lblTexto");
        // The height the wrapped text needs at the label's shown width must not exceed the label's
        // height.
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(text));
    }
}

void TestMsgBox::countdownClosesWithCancel()
{
    // A countdown of 3 starts a 1000 ms timer; each call of Timer1Timer below counts one second
    // without waiting on it.
    auto box = msgbox::prepareShowMsg(QStringLiteral("Fechando"), 0, 3);
    QVERIFY(box->Timer1()->isActive());
    QCOMPARE(box->Timer1()->interval(), 1000);
    // The notice is empty before the first tick and stays hidden after show.
    QVERIFY(fechamento(box.get())->text().isEmpty());
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QVERIFY(fechamento(box.get())->isHidden());

    QSignalSpy finished(box.get(), &QDialog::finished);
    // The first two ticks show 2 and then 1 second left, and the box stays open.
    for (int left : {2, 1}) {
        box->Timer1Timer();
        QVERIFY(fechamento(box.get())->isVisible());
        QCOMPARE(fechamento(box.get())->text(), QStringLiteral("Fechando a mensagem em %1 segundos!").arg(left));
        QCOMPARE(finished.count(), 0);
    }
    // The third tick reaches 0, shows 0 seconds, finishes with Cancel and stops the timer.
    box->Timer1Timer();
    QCOMPARE(fechamento(box.get())->text(), QStringLiteral("Fechando a mensagem em 0 segundos!"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(box->result(), mrCancel);
    QVERIFY(!box->Timer1()->isActive());
}

void TestMsgBox::noCountdownForZeroOrLess_data()
{
    QTest::addColumn<int>("countdown");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
}

void TestMsgBox::noCountdownForZeroOrLess()
{
    QFETCH(int, countdown);
    // A countdown of zero or less starts no timer and leaves the notice hidden.
    auto box = msgbox::prepareShowMsg(QStringLiteral("Sem contagem"), 0, countdown);
    QVERIFY(!box->Timer1()->isActive());
    QVERIFY(fechamento(box.get())->isHidden());
}

void TestMsgBox::ctrlCCopiesAndKeepsBoxOpen()
{
    const QString text = QStringLiteral("Primeiro parágrafo.\r\rSegundo parágrafo.");
    auto box = msgbox::prepareShowMsg(text, 1, 0);
    box->show();
    QVERIFY(QTest::qWaitForWindowActive(box.get()));
    QClipboard *clipboard = QGuiApplication::clipboard();

    // The clipboard is seeded so an unchanged text shows that no copy took place.
    clipboard->setText(QStringLiteral("antes"));
    press(box.get(), {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier});
    QCOMPARE(clipboard->text(), QStringLiteral("antes"));
    press(box.get(), {Qt::Key_C});
    QCOMPARE(clipboard->text(), QStringLiteral("antes"));

    press(box.get(), {Qt::Key_C, Qt::ControlModifier});
    // Only plain Ctrl+C copies, and it copies the text as given, CR breaks included; the box stays
    // open.
    QCOMPARE(clipboard->text(), text);
    QVERIFY(box->isVisible());
}

void TestMsgBox::hugeTextIsCutForShowing_data()
{
    QTest::addColumn<QString>("text");
    // A look-up's failure message with a server's whole answer in it.
    QTest::newRow("a megabyte on one line") << QStringLiteral("400 \r") + QStringLiteral("{\"a\":1}, ").repeated(100000);
    QTest::newRow("ten thousand lines") << QStringLiteral("linha\r").repeated(10000);
}

void TestMsgBox::hugeTextIsCutForShowing()
{
    QFETCH(QString, text);
    // The label shows at most 10000 characters and then an ellipsis (U+2026), and the box stays
    // under 3000 px tall.
    auto box = msgbox::prepareShowMsg(text, 0, 0);
    auto *label = child<QLabel>(box.get(), "lblTexto");
    QVERIFY(label->text().endsWith(QChar(0x2026)));
    QVERIFY(label->text().size() <= 10001);
    QVERIFY2(box->height() < 3000, qPrintable(QString::number(box->height())));
    box->show();
    QVERIFY(QTest::qWaitForWindowActive(box.get()));
    press(box.get(), {Qt::Key_C, Qt::ControlModifier});
    QCOMPARE(QGuiApplication::clipboard()->text(), text); // the whole text, uncut
}

// Drives the blocking routines; each whenModal is armed just before the call it answers, and after
// each call dfmMsg is back to null.
void TestMsgBox::modalLoopWithMouseKeysAndCountdown()
{
    // A mouse click on Não in a confirmation.
    whenModal([](QWidget *modal) {
        // The modal window of ShowMsg is the box that dfmMsg points to.
        QCOMPARE(modal, static_cast<QWidget *>(dfmMsg));
        QTest::mouseClick(child<QPushButton>(dfmMsg, "btnNao"), Qt::LeftButton);
    });
    QCOMPARE(ShowMsg(QStringLiteral("Excluir o registro?"), 1), mrNo);
    QCOMPARE(dfmMsg, nullptr);

    // Enter on a captioned information box.
    QString caption;
    whenModal([&caption](QWidget *modal) {
        caption = modal->windowTitle();
        QTest::keyClick(keyTarget(modal), Qt::Key_Return);
    });
    QCOMPARE(ShowMsgCaption(QStringLiteral("Usuário inativo"), QStringLiteral("Login não autorizado"), 0, false),
             mrOk);
    QCOMPARE(caption, QStringLiteral("Login não autorizado"));

    // The countdown, its timer handler driven through the global reference.
    whenModal([](QWidget *) {
        // Two ticks on a countdown of 2 close the box with Cancel, as in
        // countdownClosesWithCancel.
        for (int i = 0; i < 2; ++i)
            dfmMsg->Timer1Timer();
    });
    QCOMPARE(ShowMsg(QStringLiteral("Fechando"), 0, 2), mrCancel);
    QCOMPARE(dfmMsg, nullptr);

    // Three answers with own captions: the widened Sim button shows its caption whole.
    whenModal([](QWidget *modal) {
        // Only the three-answer box shows btnCancelar, and its Sim button is at least as wide as
        // its own caption.
        auto *yes = child<QPushButton>(modal, "btnSim");
        QCOMPARE(yes->text(), QStringLiteral("Usar do servidor e descartar"));
        QVERIFY(yes->width() >= yes->fontMetrics().horizontalAdvance(yes->text()));
        QVERIFY(child<QPushButton>(modal, "btnCancelar")->isVisible());
        QTest::mouseClick(yes, Qt::LeftButton);
    });
    QCOMPARE(ShowMsgYesNoCancel(QStringLiteral("Conflito"), QStringLiteral("Conflito de gravação"),
                                QStringLiteral("Usar do servidor e descartar")),
             mrYes);
}

void TestMsgBox::hookRecordsAndAnswers()
{
    setApplicationTitle(QStringLiteral("Tarvin")); // the caption of plain messages
    // With the hook on, no window opens: each routine records routine, text, caption and kind, and
    // returns the next queued answer, or OK when nothing is queued.
    DialogTestHook::enable();
    DialogTestHook::setNextAnswer(mrNo);
    QCOMPARE(ShowMsg(QStringLiteral("Excluir?"), 1), mrNo);
    QCOMPARE(ShowMsgCaption(QStringLiteral("Negado"), {}, 0, false), mrOk); // nothing queued: OK
    DialogTestHook::setNextAnswer(mrCancel);
    ShowMessage(QStringLiteral("Simples"));                                     // consumes the Cancel
    QCOMPARE(ShowMsgCaption(QStringLiteral("Negado"), QStringLiteral("Login não autorizado"), 0, false), mrOk);
    // Zero top-level widgets: the hook created no window at all.
    QCOMPARE(QApplication::topLevelWidgets().count(), 0);

    const QList<DialogTestHook::Shown> shown = DialogTestHook::shown();
    // Four records in call order; with an empty caption ShowMsgCaption records its kind's caption,
    // and ShowMessage records the application title.
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown[0].routine, QStringLiteral("ShowMsg"));
    QCOMPARE(shown[0].text, QStringLiteral("Excluir?"));
    QCOMPARE(shown[0].caption, u"Confirmação?"_qs);
    QCOMPARE(shown[0].kind, 1);
    QCOMPARE(shown[1].caption, u"Informação"_qs);
    QCOMPARE(shown[2].routine, QStringLiteral("ShowMessage"));
    QCOMPARE(shown[2].caption, QStringLiteral("Tarvin"));
    QCOMPARE(shown[3].caption, u"Login não autorizado"_qs);

    // clear empties the record while the hook stays on; disable then turns it off.
    DialogTestHook::clear();
    QVERIFY(DialogTestHook::shown().isEmpty());
    DialogTestHook::disable();
    QVERIFY(!DialogTestHook::isEnabled());
}

QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
