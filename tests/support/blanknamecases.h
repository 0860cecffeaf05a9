#pragma once

#include <QString>
#include <QTest>

// Names that show nothing, and names that show something: one table for the client's rule
// (text::isBlankName) and the database's (private.nome_em_branco), which must agree.
inline void addBlankNameCases()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("blank");

    QTest::newRow("empty") << QString() << true;
    QTest::newRow("spaces") << QStringLiteral("   ") << true;
    QTest::newRow("tab") << QStringLiteral("\t") << true;
    QTest::newRow("CR LF") << QStringLiteral("\r\n") << true;
    QTest::newRow("next line U+0085") << QStringLiteral("\u0085") << true;
    QTest::newRow("no-break space U+00A0") << QStringLiteral("\u00a0") << true;
    QTest::newRow("ideographic space U+3000") << QStringLiteral("\u3000") << true;
    QTest::newRow("zero-width space U+200B") << QStringLiteral("\u200b") << true;
    QTest::newRow("byte order mark U+FEFF") << QStringLiteral("\ufeff") << true;
    QTest::newRow("line separator U+2028") << QStringLiteral("\u2028") << true;
    QTest::newRow("right-to-left override U+202E") << QStringLiteral("\u202e") << true;
    QTest::newRow("Hangul filler U+3164") << QStringLiteral("\u3164") << true;
    QTest::newRow("Braille blank U+2800") << QStringLiteral("\u2800") << true;
    QTest::newRow("tag letter U+E0041") << QString::fromUcs4(U"\U000E0041") << true;
    QTest::newRow("all of them mixed") << QStringLiteral(" \t\u00a0\u200b\ufeff\u3000\u2028 ") << true;

    QTest::newRow("letters") << QStringLiteral("Ana") << false;
    QTest::newRow("one letter between blanks") << QStringLiteral(" \u00a0a\u3000") << false;
    QTest::newRow("letter after a zero-width space") << QStringLiteral("\u200bA") << false;
    QTest::newRow("accented letter") << QStringLiteral("é") << false;
    QTest::newRow("full stop") << QStringLiteral(".") << false;
    QTest::newRow("hyphen-minus") << QStringLiteral("-") << false;
    QTest::newRow("digit") << QStringLiteral("0") << false;
    QTest::newRow("emoji beyond the BMP") << QString::fromUcs4(U"\U0001F600") << false;
    QTest::newRow("ideograph") << QStringLiteral("\u4e2d") << false;
}
