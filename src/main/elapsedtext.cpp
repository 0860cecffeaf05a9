/*
 * Formats a span of milliseconds as seconds within the minute and milliseconds; the date-time
 * overload measures the span between two moments and formats it.
 */
#include "elapsedtext.h"

QString elapsedText(qint64 milliseconds)
{
    const qint64 ms = qMax<qint64>(0, milliseconds);
    const qint64 seconds = (ms / 1000) % 60;
    return QStringLiteral("%1.%2").arg(seconds, 2, 10, QLatin1Char('0')).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString elapsedText(const QDateTime &start, const QDateTime &end)
{
    return elapsedText(start.msecsTo(end));
}
