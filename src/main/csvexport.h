#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// CSV as Brazilian spreadsheets open it without asking anything: UTF-8 with a byte-order mark,
// ';' between fields, CRLF after every record, fields quoted as RFC 4180 says (a field holding
// ';', '"', CR or LF is enclosed in quotes and its quotes doubled).
//
// A cell that a spreadsheet would run as a formula (one starting with '=', '+', '-', '@', a tab
// or a CR) gets an apostrophe in front, which spreadsheets take as "this is text" and do not
// show; the apostrophe keeps a name such as "=SOMA(A1)" or "@rotina" from being run when the file
// is opened. Quoting alone would not: a spreadsheet reads a quoted field's content the same way.
namespace csv {

// One field as written, quoted when it must be.
QString field(const QString &value);
// The text of a whole file: the header and the rows, BOM included.
QByteArray document(const QStringList &header, const QList<QStringList> &rows);
// A date or date and time as the back end writes it (ISO 8601) as dd/mm/aaaa in this computer's
// time zone; a text that is no such date is returned as it is.
QString dateText(const QString &iso);

} // namespace csv
