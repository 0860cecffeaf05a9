/*
 * Builds the shared data table for a Qt data-driven test. A test calls it from its _data slot and
 * gets two columns, "name" and "blank", with one row per case. Each case expects either that the
 * name counts as blank or that it shows something.
 */
#pragma once

#include <QString>
#include <QTest>

// Names that show nothing, and names that show something: one table for the client's rule
// (text::isBlankName) and the database's (private.nome_em_branco), which must agree.
inline void addBlankNameCases()
{
    // The column names and types must match the QFETCH calls of every test that uses this table,
    // since QFETCH looks a column up by name and type.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("blank");

    // A null QString: a string with no characters at all must count as blank.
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
    // Code points past U+FFFF are built with fromUcs4 and become a surrogate pair in the QString,
    // so a rule that judges UTF-16 units one at a time sees two units here, not one code point.
    QTest::newRow("tag letter U+E0041") << QString::fromUcs4(U"\U000E0041") << true;
    // Default-ignorable code points that a hand-written list missed, unassigned ones included.
    QTest::newRow("shorthand format letter overlap U+1BCA0") << QString::fromUcs4(U"\U0001BCA0") << true;
    QTest::newRow("shorthand format up step U+1BCA3") << QString::fromUcs4(U"\U0001BCA3") << true;
    QTest::newRow("musical symbol begin beam U+1D173") << QString::fromUcs4(U"\U0001D173") << true;
    QTest::newRow("musical symbol end phrase U+1D17A") << QString::fromUcs4(U"\U0001D17A") << true;
    QTest::newRow("unassigned U+FFF0") << QStringLiteral("\ufff0") << true;
    QTest::newRow("unassigned U+FFF8") << QStringLiteral("\ufff8") << true;
    QTest::newRow("unassigned U+E0080") << QString::fromUcs4(U"\U000E0080") << true;
    QTest::newRow("unassigned U+E01F0") << QString::fromUcs4(U"\U000E01F0") << true;
    // This row is paired with U+E1000 further down, which must not be blank, so together the two
    // rows pin the exact upper end of the range.
    QTest::newRow("unassigned U+E0FFF, the last of plane 14's") << QString::fromUcs4(U"\U000E0FFF") << true;
    QTest::newRow("Mongolian free variation selector U+180F") << QStringLiteral("\u180f") << true;
    // Blanks of several kinds in one string: every character has to be blank, not just the first
    // or the last.
    QTest::newRow("all of them mixed") << QStringLiteral(" \t\u00a0\u200b\ufeff\u3000\u2028 ") << true;

    QTest::newRow("letters") << QStringLiteral("Ana") << false;
    // A single visible letter makes the name not blank, even when no-break and ideographic spaces
    // surround it.
    QTest::newRow("one letter between blanks") << QStringLiteral(" \u00a0a\u3000") << false;
    // The ignorable character comes first, so a rule that judges only the first character, or
    // stops at the first ignorable one, fails this row.
    QTest::newRow("letter after a zero-width space") << QStringLiteral("\u200bA") << false;
    QTest::newRow("accented letter") << QStringLiteral("é") << false;
    QTest::newRow("full stop") << QStringLiteral(".") << false;
    QTest::newRow("hyphen-minus") << QStringLiteral("-") << false;
    QTest::newRow("digit") << QStringLiteral("0") << false;
    // A visible character outside the BMP, so a rule must not count every surrogate pair as blank.
    QTest::newRow("emoji beyond the BMP") << QString::fromUcs4(U"\U0001F600") << false;
    QTest::newRow("ideograph") << QStringLiteral("\u4e2d") << false;
    // The neighbours of those ranges show something, or are no blank by Unicode's data.
    QTest::newRow("Duployan Chinook full stop U+1BC9F") << QString::fromUcs4(U"\U0001BC9F") << false;
    QTest::newRow("musical combining accent U+1D17B") << QString::fromUcs4(U"\U0001D17B") << false;
    QTest::newRow("interlinear annotation anchor U+FFF9") << QStringLiteral("\ufff9") << false;
    QTest::newRow("replacement character U+FFFD") << QStringLiteral("\ufffd") << false;
    QTest::newRow("unassigned U+E1000, past plane 14's ignorables") << QString::fromUcs4(U"\U000E1000") << false;
    // One fromUcs4 literal holds U+1BCA0 followed by "A"; the letter after the ignorable code
    // point makes the name not blank.
    QTest::newRow("letter after a shorthand overlap") << QString::fromUcs4(U"\U0001BCA0A") << false;
}
