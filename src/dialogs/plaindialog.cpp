/*
 * Shows the text under the application title in a platform message box, or only records the call
 * while the test hook is enabled.
 */
#include "plaindialog.h"

#include "applicationtitle.h"
#include "dialogtesthook.h"

#include <QMessageBox>

void ShowMessage(const QString &text)
{
    const QString caption = applicationTitle();
    if (DialogTestHook::isEnabled()) {
        DialogTestHook::record({QStringLiteral("ShowMessage"), text, caption, 0});
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
}
