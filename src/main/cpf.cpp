/*
 * Checks a CPF typed by a user and rewrites it in its mask. The text must fit the masked or bare
 * pattern, hold only ASCII digits and not repeat one digit eleven times. Both check digits must
 * then match before the number is rebuilt as 000.000.000-00.
 */
#include "cpf.h"

#include <QRegularExpression>

namespace cpf {

namespace {

// Weights digit k by count+1-k, which gives 10 down to 2 for nine digits; a remainder of 10
// becomes 0 through the final %10.
int checkDigit(const QString &digits, int count)
{
    int sum = 0;
    for (int k = 0; k < count; ++k)
        sum += digits.at(k).digitValue() * (count + 1 - k);
    return sum * 10 % 11 % 10;
}

} // namespace

std::optional<QString> normalized(const QString &typed)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{3})\\.?(\\d{3})\\.?(\\d{3})-?(\\d{2})$"));
    const QRegularExpressionMatch match = form.match(typed.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QString digits = match.captured(1) + match.captured(2) + match.captured(3) + match.captured(4);
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') // \d also matches digits of other scripts
            return std::nullopt;
    }
    if (digits.count(digits.at(0)) == digits.size())
        return std::nullopt;
    if (checkDigit(digits, 9) != digits.at(9).digitValue() || checkDigit(digits, 10) != digits.at(10).digitValue())
        return std::nullopt;
    return match.captured(1) + u'.' + match.captured(2) + u'.' + match.captured(3) + u'-' + match.captured(4);
}

} // namespace cpf
