#pragma once

#include <QDateTime>
#include <QString>

// How the pages show how long a load took: the seconds within the minute as two digits, a
// point, then the milliseconds without leading zeros ("02.45" for 2.045 s, "00.500" for
// 0.5 s). Whole minutes are dropped, so 75.25 s reads "15.250". A negative span (the wall
// clock set back during the load) reads as zero.
QString elapsedText(qint64 milliseconds);
QString elapsedText(const QDateTime &start, const QDateTime &end);
