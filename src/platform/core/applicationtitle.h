#pragma once

#include <QString>

// The application's title: the caption of its general messages and error boxes. Kept apart from
// Qt's application display name on purpose, because the platform appends that name to every
// window title ("frmPrincipal — WHITE LABEL"), while each window shows exactly its own caption.
QString applicationTitle();
void setApplicationTitle(const QString &title);
