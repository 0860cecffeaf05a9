/*
 * Parses bytes as records of ';'-separated fields in a single pass over the decoded text. It first
 * checks for the UTF-8 BOM and drops it. A field is either quoted, with a doubled quote standing
 * for one quote, or bare up to ';' or CR. Every record must end in CRLF.
 */
#include "csvread.h"

namespace csvread {

std::optional<QList<QStringList>> strict(const QByteArray &bytes)
{
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    const QString text = QString::fromUtf8(bytes.mid(3));
    QList<QStringList> records;
    QStringList record;
    QString field;
    qsizetype i = 0;
    // A text that is only CRLF gives one record holding one empty field, and a BOM with nothing
    // after it gives an empty list.
    while (i < text.size()) {
        if (text.at(i) == u'"') {
            ++i;
            for (;;) {
                if (i >= text.size())
                    return std::nullopt;
                if (text.at(i) == u'"') {
                    if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text.at(i++);
            }
        } else {
            // A bare field stops at CR so that the CRLF check below decides; a quote or LF inside
            // a bare field fails, because only a quoted field may contain them.
            while (i < text.size() && text.at(i) != u';' && text.at(i) != u'\r') {
                if (text.at(i) == u'"' || text.at(i) == u'\n')
                    return std::nullopt;
                field += text.at(i++);
            }
        }
        record << field;
        field.clear();
        if (i < text.size() && text.at(i) == u';') {
            ++i;
            continue;
        }
        // Any character after a closing quote other than ';' lands here and fails. At the end of
        // the text mid gives fewer than two characters, so a last record without CRLF also fails.
        if (text.mid(i, 2) != u"\r\n")
            return std::nullopt;
        i += 2;
        records << record;
        record.clear();
    }
    return records;
}

} // namespace csvread
