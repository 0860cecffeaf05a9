#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QTimer;
namespace Ui {
class TdfmMsg;
}

// Dialog results, the standard codes.
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// The modal message box. Everything that depends on the message kind is set by the routines
// ShowMsg and ShowMsgCaption; the form itself only handles its keys, its focus on showing and the
// closing countdown.
class TdfmMsg : public QDialog {
    Q_OBJECT
public:
    explicit TdfmMsg(QWidget *parent = nullptr);
    ~TdfmMsg() override;

    Ui::TdfmMsg &ui() { return *m_ui; }

    // The message text as passed: lblTexto shows it with line breaks made displayable, and
    // Ctrl+C copies it unchanged.
    void setMessageText(const QString &text);
    QString messageText() const { return m_text; }

    // Starts the closing countdown (Timer1 with its tag), or stops it for seconds <= 0.
    void setCountdown(int seconds);
    QTimer *Timer1() const { return m_timer; }
    int Timer1Tag() const { return m_timerTag; }

    // Closing the box without a button gives Cancel.
    void reject() override;

    // Whether S and N answer Sim and Não (on by default). The questions that guard unsaved work
    // switch them off: a letter typed into another window just as the box opens must not answer.
    void setLetterKeys(bool on) { m_letterKeys = on; }
    bool letterKeys() const { return m_letterKeys; }

public slots:
    void Timer1Timer();

protected:
    void FormShow();
    // The box's own key rule; true when it used the key.
    bool FormKeyDown(const QKeyEvent *event);

    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<Ui::TdfmMsg> m_ui;
    QTimer *m_timer;
    int m_timerTag = 0;
    QString m_text;
    bool m_letterKeys = true;
};

// The open message box while ShowMsg or ShowMsgCaption runs, nullptr otherwise.
extern TdfmMsg *dfmMsg;

// Show a message box modally and return the button's result (mrOk, mrCancel, mrYes, mrNo).
// kind: 0 information, 1 confirmation, 2 warning, 3 warning question (an 8-bit value; others
// keep the form as designed). countdown: seconds until the box closes by itself with mrCancel;
// 0 or less for none.
int ShowMsg(const QString &text, int kind = 0, int countdown = 0);
// As ShowMsg without countdown, with an own caption (empty: the kind's caption) and, for the
// questions, No as the default button when noDefault is set.
int ShowMsgCaption(const QString &text, const QString &caption, int kind, bool noDefault);

// A question with three answers: Sim (mrYes), Não (mrNo) and Cancelar (mrCancel, also Esc and
// closing the box), the default button, so that Enter neither writes nor discards anything.
// yesText and noText, when given, replace the captions Sim and Não. No single-letter answers.
int ShowMsgYesNoCancel(const QString &text, const QString &caption, const QString &yesText = {},
                       const QString &noText = {});

// A question with two answers, Sim (mrYes) and Não (mrNo, also Esc), in the warning-question look;
// closing the box gives mrCancel. Enter presses the default button, Não with noDefault, else Sim.
// yesText and noText, when given, replace the captions. No single-letter answers.
int ShowQuestion(const QString &text, const QString &caption, bool noDefault, const QString &yesText = {},
                 const QString &noText = {});

// The boxes as the routines configure them, before they are shown: for the routines themselves,
// for tests and for screenshots.
namespace msgbox {
std::unique_ptr<TdfmMsg> prepareShowMsg(const QString &text, int kind, int countdown);
std::unique_ptr<TdfmMsg> prepareShowMsgCaption(const QString &text, const QString &caption, int kind,
                                               bool noDefault);
std::unique_ptr<TdfmMsg> prepareShowMsgYesNoCancel(const QString &text, const QString &caption,
                                                   const QString &yesText, const QString &noText);
std::unique_ptr<TdfmMsg> prepareShowQuestion(const QString &text, const QString &caption, bool noDefault,
                                             const QString &yesText, const QString &noText);
// The number of lines the text takes in lblTexto's font wrapped at width, as the height rule counts.
int wrappedLineCount(const QString &text, const QFont &font, int width);
} // namespace msgbox
