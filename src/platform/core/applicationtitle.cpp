/*
 * Keeps the application title in one function-local static, which reads return and writes replace
 * whole.
 */
#include "applicationtitle.h"

namespace {
QString &title()
{
    static QString t;
    return t;
}
} // namespace

QString applicationTitle()
{
    return title();
}

void setApplicationTitle(const QString &t)
{
    title() = t;
}
