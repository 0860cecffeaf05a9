#pragma once

#include <QString>

#include <string>
#include <string_view>

// Small text routines shared by the toolkit and the program.
namespace text {

// Removes leading and trailing characters at or below the space character
// (spaces and control characters), as the program trims user input and tokens.
QString trimControl(const QString &s);

// True when nothing is left after trimControl.
bool isBlank(const QString &s);

// True when a name shows nothing: it is empty or each of its code points is White_Space or
// Default_Ignorable_Code_Point in Unicode's data, a control character, or U+2800 (blanknames.h,
// written by scripts/generate-blank-names). The database's blank-name check
// (private.nome_em_branco) holds the same ranges.
bool isBlankName(const QString &s);

// The text as a JSON string literal, quotes included: quotation mark, backslash and
// control characters escaped, every other character unchanged.
QString jsonQuoted(const QString &s);

// The text percent-encoded as a URL query value (RFC 3986 unreserved characters kept).
QString percentEncoded(const QString &s);

// A JSON number's text in plain decimal: the exponent applied ("1E+20" gives
// "100000000000000000000", "25e-3" gives "0.025"), the digits kept as written, no leading zeros,
// no trailing zeros after the point, a point as the separator, no sign on zero. Empty text when
// the text is no JSON number. A number whose plain form would be longer than maxLength
// characters (an exponent of thousands) is returned as written.
std::string plainDecimal(std::string_view number, size_t maxLength = 1000);

// How a JSON number fits a double. Beyond: beyond the largest double; Below: nearer to zero
// than the smallest one (its value is 0). Invalid: the text is no JSON number.
enum class DoubleFit { Invalid, Fits, Beyond, Below };
DoubleFit doubleFit(std::string_view number, double *value = nullptr);

// A double's text in plain decimal with at most `digits` significant digits (0: as few as read
// back the same value), a point as the separator. Infinities and NaN as "inf", "-inf", "nan".
std::string plainDecimal(double value, int digits = 0);

} // namespace text
