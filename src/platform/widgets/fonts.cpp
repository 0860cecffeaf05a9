#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

void registerFontSubstitutes()
{
#ifndef Q_OS_WIN // Windows has the fonts themselves; where one is missing, its own mapping decides.
    struct Substitute {
        QString family;
        QStringList candidates;
    };
    // Verdana and DejaVu Sans share the wide, open letterforms of the same design school; Tahoma
    // and Segoe UI are narrower and come closer to Liberation Sans.
    const Substitute table[] = {
        {QStringLiteral("Verdana"), {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")}},
        {QStringLiteral("Tahoma"), {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}},
        {QStringLiteral("Segoe UI"), {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}},
    };
    const QStringList installed = QFontDatabase::families();
    for (const Substitute &s : table) {
        if (installed.contains(s.family, Qt::CaseInsensitive))
            continue;
        QFont::removeSubstitutions(s.family);
        QFont::insertSubstitutions(s.family, s.candidates);
    }
#endif
}
