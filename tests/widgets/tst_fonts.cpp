#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

// The forms name Windows fonts. On Windows they are used as they are; elsewhere each one is shown
// in the installed family closest to it in width.
class TestFonts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { registerFontSubstitutes(); }

    void formFontResolves_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("standIn");
        QTest::newRow("Tahoma") << "Tahoma" << "Liberation Sans";
        QTest::newRow("Segoe UI") << "Segoe UI" << "Liberation Sans";
        QTest::newRow("Verdana") << "Verdana" << "DejaVu Sans";
    }
    void formFontResolves()
    {
        QFETCH(QString, family);
        QFETCH(QString, standIn);
        QFont font(family);
        font.setPixelSize(13);
        const bool installed = QFontDatabase::families().contains(family, Qt::CaseInsensitive);
#ifdef Q_OS_WIN
        Q_UNUSED(standIn);
        QVERIFY2(QFont::substitutes(family).isEmpty(), "Windows gets the real font, no stand-in");
        // Every Windows has Tahoma, and so has Wine with fonts-wine (scripts/build-windows
        // installs it): without it the other tests would measure a stand-in.
        if (!installed && family != QStringLiteral("Tahoma"))
            QSKIP("the font is not installed here (Wine ships Tahoma only)");
        QCOMPARE(QFontInfo(font).family(), family);
#else
        if (installed)
            QSKIP("the real font is installed here");
        QCOMPARE(QFontInfo(font).family(), standIn);
#endif
    }
};

QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
