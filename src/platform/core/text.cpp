/*
 * Provides text helpers: trimming and blank checks on code units at or below the space, a
 * blank-name check against code point ranges, JSON string quoting, URL percent-encoding, and
 * conversion of JSON number text to plain decimal. The two plainDecimal overloads share one
 * parser. The double is first written in scientific form by to_chars, and that text is then
 * expanded by the parser. doubleFit uses the same parser as its validity check before from_chars
 * reads the value.
 */
#include "text.h"

#include "blanknames.h"

#include <charconv>
#include <cmath>

#include <QUrl>

namespace text {

QString trimControl(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && s.at(end - 1).unicode() <= u' ')
        --end;
    return s.mid(begin, end - begin);
}

bool isBlank(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() > u' ')
            return false;
    return true;
}

namespace {

bool showsNothing(char32_t c)
{
    // The early return relies on kRanges being sorted ascending: once c is below a range's start,
    // no later range can hold it.
    for (const auto &range : blanknames::kRanges) {
        if (c < range[0])
            return false;
        if (c <= range[1])
            return true;
    }
    return false;
}

} // namespace

bool isBlankName(const QString &s)
{
    // toUcs4 joins surrogate pairs, so a code point above U+FFFF is checked as one; an empty name
    // has no code points and counts as blank.
    for (const char32_t c : s.toUcs4())
        if (!showsNothing(c))
            return false;
    return true;
}

QString jsonQuoted(const QString &s)
{
    QString out;
    out.reserve(s.size() + 2);
    out += u'"';
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'"': out += u"\\\""; break;
        case u'\\': out += u"\\\\"; break;
        case u'\b': out += u"\\b"; break;
        case u'\f': out += u"\\f"; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case u'\t': out += u"\\t"; break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

QString percentEncoded(const QString &s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

std::string plainDecimal(std::string_view number, size_t maxLength)
{
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    size_t i = 0;
    const size_t n = number.size();
    const auto isDigit = [&](size_t at) { return at < n && number[at] >= '0' && number[at] <= '9'; };
    const bool negative = i < n && number[i] == '-';
    if (negative)
        ++i;
    // A bare sign, or a zero followed by another digit as in "01", is no JSON number.
    if (!isDigit(i) || (number[i] == '0' && isDigit(i + 1)))
        return {};
    std::string digits; // every digit of the mantissa
    long long point = 0; // digits before the point
    while (isDigit(i))
        digits += number[i++];
    point = (long long)digits.size();
    if (i < n && number[i] == '.') {
        ++i;
        if (!isDigit(i))
            return {};
        while (isDigit(i))
            digits += number[i++];
    }
    long long exponent = 0;
    if (i < n && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool down = i < n && number[i] == '-';
        if (i < n && (number[i] == '-' || number[i] == '+'))
            ++i;
        if (!isDigit(i))
            return {};
        while (isDigit(i)) {
            // Past 10^12 the exponent stops growing while its digits are still consumed, so the
            // plain length far exceeds the default maxLength and the text comes back as written.
            if (exponent < 1000000000000LL)
                exponent = exponent * 10 + (number[i] - '0');
            ++i;
        }
        if (down)
            exponent = -exponent;
    }
    if (i != n)
        return {};

    // Leading zeros move the point; trailing zeros of the mantissa are dropped (the point stays).
    size_t first = digits.find_first_not_of('0');
    // A mantissa of zeros only, as in "-0.00e5", gives "0" with no sign.
    if (first == std::string::npos)
        return "0";
    digits.erase(0, first);
    point -= (long long)first;
    // For "1.500", digits "1500" with point 1 become "15" with point 1, which is written as "1.5".
    digits.erase(digits.find_last_not_of('0') + 1);
    point += exponent;

    const long long size = (long long)digits.size();
    // The length the plain form will have. For "25e-3": digits "25", point 2-3=-1, length 2+1+2=5,
    // which is "0.025". For "1E+20": point 21, length 21.
    const long long length = point <= 0 ? 2 - point + size : std::max(point, size) + (size > point ? 1 : 0);
    if (length + (negative ? 1 : 0) > (long long)maxLength)
        return std::string(number);

    std::string out;
    if (negative)
        out += '-';
    if (point <= 0) {
        out += "0.";
        out.append(size_t(-point), '0');
        out += digits;
    } else if (point >= size) {
        out += digits;
        out.append(size_t(point - size), '0');
    } else {
        out.append(digits, 0, size_t(point));
        out += '.';
        out.append(digits, size_t(point), std::string::npos);
    }
    return out;
}

DoubleFit doubleFit(std::string_view number, double *value)
{
    if (plainDecimal(number).empty())
        return DoubleFit::Invalid;
    double d = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), d);
    // Both out-of-range cases store 0; "1e-400" gives Below and "1e400" gives Beyond.
    if (r.ec == std::errc::result_out_of_range) {
        // Only a negative exponent takes a valid number below the smallest double.
        const bool below = number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos;
        if (value)
            *value = 0;
        return below ? DoubleFit::Below : DoubleFit::Beyond;
    }
    if (value)
        *value = d;
    // The plainDecimal check above admits only JSON numbers, so from_chars never sees forms like
    // "inf" here; any other error still gives Invalid.
    return r.ec == std::errc() ? DoubleFit::Fits : DoubleFit::Invalid;
}

std::string plainDecimal(double value, int digits)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // With digits > 0 the precision is digits-1 places after the first digit: 1.234 with 3 gives
    // "1.23e+00", then "1.23". With 0, the shortest form that reads back the same value is used.
    const auto r = digits > 0
        ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, digits - 1)
        : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // Scientific output always matches the JSON grammar, so the parser accepts it; -0.0 gives
    // "-0e+00" and so "0".
    return plainDecimal(std::string_view(buffer, size_t(r.ptr - buffer)));
}

} // namespace text
