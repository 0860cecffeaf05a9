#pragma once

#include <QString>

// Small text routines shared by the toolkit and the program.
namespace text {

// Removes leading and trailing characters at or below the space character
// (spaces and control characters), as the program trims user input and tokens.
QString trimControl(const QString &s);

// True when nothing is left after trimControl.
bool isBlank(const QString &s);

// The text as a JSON string literal, quotes included: quotation mark, backslash and
// control characters escaped, every other character unchanged.
QString jsonQuoted(const QString &s);

// The text percent-encoded as a URL query value (RFC 3986 unreserved characters kept).
QString percentEncoded(const QString &s);

} // namespace text
