#pragma once

#include <QDateTime>
#include <QString>

// How the pages show how long a load took: the seconds within the minute as two digits, a
// point, then the milliseconds as three digits ("02.045" for 2.045 s, "00.008" for 8 ms), so
// the text reads as the decimal number of seconds it looks like. Whole minutes are dropped, so
// 75.25 s reads "15.250". A negative span (the wall clock set back during the load) reads as
// zero.
QString elapsedText(qint64 milliseconds);
QString elapsedText(const QDateTime &start, const QDateTime &end);
