#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>

#include <memory>

namespace Ui {
class TFPraViewMessageDlgWeb;
}
class QLabel;
class QWidget;

// The web-style message card: a borderless white window with rounded corners, a large picture,
// a bold title, the message text and a row of flat buttons that TPraMessageDlgWeb adds.
class TFPraViewMessageDlgWeb : public QDialog {
    Q_OBJECT
public:
    explicit TFPraViewMessageDlgWeb(QWidget *parent = nullptr);
    ~TFPraViewMessageDlgWeb() override;

    QLabel *imgMessage() const;
    QLabel *lbMessage() const;
    QLabel *lbText() const;
    QWidget *pnBotao() const;
    // Five 124 x 124 pictures: 0 success, 1 warning, 2 error, 3 question, 4 information.
    const QList<QPixmap> &imList() const { return m_imList; }

    // Puts the message into lbText. A text that fits is one centred line on the card of the
    // design size; a longer one is wrapped (at blanks, inside a word only when the word alone is
    // too wide) and the card grows by the extra lines, so the whole message can be read.
    void setMessageText(const QString &text);

    void reject() override;

public slots:
    void OKSimOnClick();
    void NaoOnClick();

protected:
    void FormCreate();
    void FormKeyDown(QKeyEvent *event);

    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyShape();

    std::unique_ptr<Ui::TFPraViewMessageDlgWeb> m_ui;
    QList<QPixmap> m_imList;
};
