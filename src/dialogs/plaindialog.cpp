#include "plaindialog.h"

#include "dialogtesthook.h"

#include <QGuiApplication>
#include <QMessageBox>

void ShowMessage(const QString &text)
{
    const QString caption = QGuiApplication::applicationDisplayName();
    if (DialogTestHook::isEnabled()) {
        DialogTestHook::record({QStringLiteral("ShowMessage"), text, caption, 0});
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
}
