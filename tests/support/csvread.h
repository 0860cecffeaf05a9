#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

namespace csvread {

// A strict reader of the CSV the persons export writes: BOM, ';', CRLF after every record,
// RFC 4180 quoting. Anything else (a bare quote, a lone CR or LF, text after a closing quote)
// gives nothing.
std::optional<QList<QStringList>> strict(const QByteArray &bytes);

} // namespace csvread
