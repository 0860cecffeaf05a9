/*
 * Checks that TPraButtonStyle paints the brush and picture of its state, clicks on the right keys,
 * lets its tab stop decide Tab focus, and signals the pointer entering. Each test builds a
 * Fixture: a white window holding the button under test and a second button to take focus, with a
 * distinct brush colour per state and a yellow picture, cyan when disabled, so one sampled pixel
 * tells which look was painted. Tests that change focus or send keys wait for the window to be
 * active first; the enter test only needs it exposed.
 */
#include "prabuttonstyle.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

// Solid 10x10 colour, so any pixel inside the picture has exactly that colour.
QPixmap square(QColor color)
{
    QPixmap pm(10, 10);
    pm.fill(color);
    return pm;
}

// A button on a white window with a distinct brush and picture per state.
struct Fixture {
    QWidget window;
    // Both buttons are children of window and are deleted with it.
    TPraButtonStyle *button = new TPraButtonStyle(&window);
    TPraButtonStyle *other = new TPraButtonStyle(&window);

    Fixture()
    {
        QPalette p = window.palette();
        p.setColor(QPalette::Window, Qt::white);
        window.setPalette(p);
        window.setAutoFillBackground(true);
        window.resize(300, 100);
        button->setGeometry(10, 10, 120, 40);
        other->setGeometry(150, 10, 120, 40);
        button->setRadius(10);
        button->setBrush(QColor(200, 0, 0));
        button->setBrushFocused(QColor(0, 200, 0));
        button->setBrushDown(QColor(0, 0, 200));
        button->setBrushDisabled(QColor(100, 100, 100));
        button->setShowCaption(false);
        button->setPicture(square(Qt::yellow));
        button->setPictureDisabled(square(Qt::cyan));
        button->setTabStop(true);
        other->setTabStop(true);
    }
    // grab renders the button alone, so the point is in button coordinates, not window ones.
    QColor at(QPoint p) const { return QColor(button->grab().toImage().pixel(p)); }
};

} // namespace

class TestPraButtonStyle : public QObject {
    Q_OBJECT
private slots:
    void paintsTheLookOfItsState_data();
    void paintsTheLookOfItsState();
    void keysPressIt_data();
    void keysPressIt();
    void tabStopDecidesTabFocus();
    void signalsPointerEnter();
};

// how names the action applied before sampling; the hover row expects the Focused look, and the
// click row expects Normal once the pointer leaves even though the click gave the button focus.
void TestPraButtonStyle::paintsTheLookOfItsState_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<TPraButtonStyle::State>("state");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("picture");

    QTest::newRow("normal") << QStringLiteral("none") << TPraButtonStyle::State::Normal << QColor(200, 0, 0)
                            << QColor(Qt::yellow);
    QTest::newRow("focused") << QStringLiteral("focus") << TPraButtonStyle::State::Focused << QColor(0, 200, 0)
                             << QColor(Qt::yellow);
    QTest::newRow("hovered shows as focused")
        << QStringLiteral("hover") << TPraButtonStyle::State::Focused << QColor(0, 200, 0) << QColor(Qt::yellow);
    QTest::newRow("clicked, pointer gone: normal again")
        << QStringLiteral("click") << TPraButtonStyle::State::Normal << QColor(200, 0, 0) << QColor(Qt::yellow);
    QTest::newRow("pressed") << QStringLiteral("down") << TPraButtonStyle::State::Down << QColor(0, 0, 200)
                             << QColor(Qt::yellow);
    QTest::newRow("disabled, with its own picture")
        << QStringLiteral("disable") << TPraButtonStyle::State::Disabled << QColor(100, 100, 100)
        << QColor(Qt::cyan);
}

void TestPraButtonStyle::paintsTheLookOfItsState()
{
    QFETCH(QString, how);
    QFETCH(TPraButtonStyle::State, state);
    QFETCH(QColor, fill);
    QFETCH(QColor, picture);

    Fixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    // other takes focus first so every row starts with the button unfocused.
    f.other->setFocus();
    if (how == QLatin1String("focus"))
        f.button->setFocus();
    else if (how == QLatin1String("hover"))
        f.button->setAttribute(Qt::WA_UnderMouse); // what Qt sets when the pointer enters
    else if (how == QLatin1String("down"))
        QTest::mousePress(f.button, Qt::LeftButton);
    else if (how == QLatin1String("click")) {
        QTest::mouseClick(f.button, Qt::LeftButton);
        QVERIFY(f.button->hasFocus());
        f.button->setAttribute(Qt::WA_UnderMouse, false); // the pointer moved away
    }
    else if (how == QLatin1String("disable"))
        f.button->setEnabled(false);

    // The reported state is checked before the pixels, so a wrong state fails on the state rather
    // than on a colour.
    QCOMPARE(f.button->state(), state);
    QCOMPARE(f.at(QPoint(12, 20)), fill);   // left of the centred picture
    QCOMPARE(f.at(QPoint(60, 20)), picture); // the picture in the middle
    QCOMPARE(f.at(QPoint(0, 0)), QColor(Qt::white)); // the rounded corner is cut off
    // Pairs the press of the down row so the mouse button is not left held.
    if (how == QLatin1String("down"))
        QTest::mouseRelease(f.button, Qt::LeftButton);
}

void TestPraButtonStyle::keysPressIt_data()
{
    QTest::addColumn<bool>("clickOnEnter");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("clicks");

    // Enter and keypad Enter (Key_Enter with KeypadModifier) each give one click, while Ctrl+Enter
    // and Enter with clickOnEnter off give none.
    QTest::newRow("Enter") << true << Qt::Key_Return << Qt::KeyboardModifiers() << 1;
    QTest::newRow("keypad Enter") << true << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << 1;
    QTest::newRow("Ctrl+Enter is not Enter") << true << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ControlModifier)
                                             << 0;
    QTest::newRow("Enter, ClickOnEnter off") << false << Qt::Key_Return << Qt::KeyboardModifiers() << 0;
    QTest::newRow("Space") << true << Qt::Key_Space << Qt::KeyboardModifiers() << 1;
}

void TestPraButtonStyle::keysPressIt()
{
    QFETCH(bool, clickOnEnter);
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, clicks);

    Fixture f;
    QVERIFY(f.button->clickOnEnter()); // on unless a form turns it off
    f.button->setClickOnEnter(clickOnEnter);
    f.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.button->setFocus();
    QSignalSpy clicked(f.button, &TPraButtonStyle::clicked);
    // keyClick sends press and release to the focused button; the spy counts clicked over both.
    QTest::keyClick(f.button, key, modifiers);
    QCOMPARE(clicked.count(), clicks);
}

void TestPraButtonStyle::tabStopDecidesTabFocus()
{
    Fixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.other->setFocus();
    QTest::keyClick(f.other, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.button);

    // With its tab stop off the button is skipped, and as the window's only other tab stop, other
    // keeps focus after Tab.
    f.button->setTabStop(false);
    QVERIFY(!f.button->tabStop());
    f.other->setFocus();
    QTest::keyClick(f.other, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.other);
    // Still focused by a click.
    QTest::mouseClick(f.button, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), f.button);
}

void TestPraButtonStyle::signalsPointerEnter()
{
    Fixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QSignalSpy entered(f.button, &TPraButtonStyle::mouseEntered);
    // Local (5, 5) within the button at (10, 10) is (15, 15) in the window; the event goes
    // straight to the button without moving the real pointer, and exactly one mouseEntered is
    // expected.
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QApplication::sendEvent(f.button, &enter);
    QCOMPARE(entered.count(), 1);
}

QTEST_MAIN(TestPraButtonStyle)
#include "tst_prabuttonstyle.moc"
