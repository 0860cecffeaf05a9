#pragma once

#include "pra.commom.interfaces.h"

#include <QPointer>

#include <memory>

class QWidget;
class TFPraViewMessageDlgWeb;
class TPraButtonStyle;

// Builds and runs the web-style message dialog over a translucent black backdrop on the main
// form. One object serves one message: create it with New, call one operation, drop it; the
// backdrop goes with the object.
class TPraMessageDlgWeb final : public iPraMessageDlgWeb {
public:
    // The only reference to a new dialog object.
    static iPraMessageDlgWebRef New();

    // The form the backdrop covers and the dialog centres on: the application's first window (the
    // login window while it is open, then the main window). Without one, the focused window is
    // taken; without that, there is no backdrop and the dialog centres on the screen.
    static void setMainForm(QWidget *form);
    static QWidget *mainForm();

    ~TPraMessageDlgWeb() override;

    bool ShowSuccess(const QString &text) override;
    bool ShowInformation(const QString &text) override;
    bool ShowWarning(const QString &text) override;
    bool ShowError(const QString &text) override;
    bool ShowQuestion(const QString &text) override;

private:
    TPraMessageDlgWeb();

    enum class Buttons { Ok, YesNo };
    bool operation(const QString &routine, const QString &title, int picture, Buttons buttons, const QString &text);
    void createForms();
    TPraButtonStyle *NewButton();
    void AddOkButton();
    void AddYesButton();
    void AddNoButton();
    bool ShowDialog(const QString &text);

    // The backdrop becomes a child of the main form while shown; the guard notices if the main form
    // was destroyed first and took it along.
    QPointer<QWidget> FFormBack;
    std::unique_ptr<TFPraViewMessageDlgWeb> FFormMessage;
};
