#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TdfmLogin;
}

// The login window: brand area, e-mail and password fields with floating captions, icons and
// underlines that follow the focus, ENTRAR and SAIR, the version, a hidden log (Ctrl+Alt+S) and
// the white-label demo (double-click on the brand label). ENTRAR signs in, or registers a new
// account when the installation's SignInMode is off.
class TdfmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TdfmLogin(QWidget *parent = nullptr);
    ~TdfmLogin() override;

    Ui::TdfmLogin &ui() { return *m_ui; }

    void done(int result) override;

    // Makes this window continue a running session: it offers the session's e-mail, and leaving it
    // goes back to the question that opened it instead of ending the program. Whoever signs in
    // here, the caller compares the new session with the one the windows show.
    void continueSession(const QString &userId, const QString &email);

public slots:
    void FormCreate();
    void FormShow();
    void FormClose();
    void btnLogarClick();
    void PraButtonStyle2Click();
    void edt_userEnter();
    void edt_userExit();
    void edt_passwordEnter();
    void edt_passwordExit();
    void Label1DblClick();
    void Invisivel1Click();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void styleLoginButtons();
    void readAuthAnswer(const class HttpResponse &response, bool signIn);
    void logReplace(const QString &text);
    void logAppend(const QString &line);
    void fieldEntered(class QLineEdit *edit, class QFrame *bar, class QLabel *caption, class QLabel *icon, const QPixmap &blue);
    void fieldLeft(class QLineEdit *edit, class QFrame *bar, class QLabel *caption, class QLabel *icon,
                   const QPixmap &grey, const QPixmap &blue);

    std::unique_ptr<Ui::TdfmLogin> m_ui;
    QString continuedUserId_;
    bool centred_ = false;
};

// The one login window while it exists; empty once the start-up has destroyed it (and again the
// window of SignInAgain while that runs).
extern TdfmLogin *dfmLogin;

// Runs a login window for the session's user over the main window after a renewal of the session
// failed: true when someone signed in (the session then holds fresh tokens, perhaps of another
// account or organisation: see backend::setSignInAgain). Leaving that window goes back to the
// question about the session.
bool SignInAgain();
