#pragma once

#include "ui_Principal.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class FieldBinder;
class MemTable;
class MemTableModel;
class PersonsPage;
class QTimer;

// The main window: a coloured header, a collapsible side menu with one sub-menu, the pages
// (persons registry, speed test) of which exactly one is shown at a time, and a status bar with
// who is signed in and how long the access token still lives. Its controls are public members
// named as in the form.
class TfrmPrincipal : public QWidget, public Ui::TfrmPrincipal {
    Q_OBJECT
public:
    explicit TfrmPrincipal(QWidget *parent = nullptr);
    ~TfrmPrincipal() override;

    // The persons table of the window and the grid's view of it.
    MemTable *FDMemTable1 = nullptr;
    MemTableModel *DataSource1 = nullptr;
    // The cities table of the speed-test page, open from the start with its fields declared.
    MemTable *FDMemTable2 = nullptr;
    MemTableModel *DataSource2 = nullptr;
    QTimer *TimerAcesso = nullptr;
    // The persons page's load, search, order, new person, removal and export.
    PersonsPage *persons() const { return persons_; }
    // The editors' binding to the persons table.
    FieldBinder *binder() const { return binder_; }

    // The text of the countdown panel for a token lifetime (whole seconds as text) and the
    // time since the token arrived; nothing when the lifetime is no whole number.
    static std::optional<QString> expiryText(const QString &expiresIn, qint64 elapsedMs);

public slots:
    void FormShow();
    void PraButtonStyle7Click();
    void svMenuMouseEnter();
    void svMenuOpened();
    void svMenuClosed();
    void PraButtonStyle9Click();
    void svSubMenuOpened();
    void PraButtonStyle10Click();
    void PraButtonStyle12Click();
    void PraButtonStyle6Click();
    void PraButtonStyle8Click();
    void TimerAcessoTimer();
    // Persons page.
    void PraButtonStyle11Click();
    void FDMemTable1AfterEdit();
    void PraButtonStyle14Click();
    void Invisivel1Click();
    // Speed-test page.
    void BitBtn1Click();
    void Button3Click();

public:
    // Saves the person being edited: the name and the CPF are checked first, then the changed
    // fields go to the back end. True when the record holds no unsaved edit afterwards.
    bool savePerson();
    // Before the persons page leaves a record with unsaved edits (another row, a reload, another
    // page, closing the window): asks whether to save it. True when the page may go on.
    bool confirmLeavePerson();
    // Before the program ends without a session (the user gave up a refused renewal): an unsaved
    // edit, which could not be saved now, is discarded only when the user confirms it. True when
    // the program may end.
    bool confirmDiscardOnEnd();
    // Another user or organisation now holds the session: says so, drops what the window shows of
    // the previous one (records, edits, counts) and loads the pages again for the new one.
    void startAfresh(const QString &previousEmail, const QString &previousTenant);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void applyLooks();
    void bindPersons();
    void bindCities();
    void resetCityColumns();
    void HideAllTabs();
    void ShowMenuCaptions(bool Value);
    void MoveCursorToSubMenu();
    void showPage(QWidget *page);
    void showLastStatus();

    FieldBinder *binder_ = nullptr;
    PersonsPage *persons_ = nullptr;
    bool memoFills_ = false; // the log memo has been switched to fill the edit panel
    QList<QPointer<QWidget>> underMemo_; // the edit panel's controls hidden while the memo covers them
    bool centred_ = false;
};

// The main window of the program: the first one created, until it is destroyed.
extern TfrmPrincipal *frmPrincipal;
