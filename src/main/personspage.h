#pragma once

#include "restwrites.h"

#include <QObject>
#include <QString>

#include <functional>

class PersonsFilter;
class QLabel;
class QLineEdit;
class TfrmPrincipal;
class TPraButtonStyle;
namespace backend {
class PagedLoad;
}

// What the persons page adds to the main window's persons registry: the load of every person,
// page by page, with its progress and a way to give it up; the search box over the grid and the
// order of a clicked column; a new person, the removal of a person, and the export of the persons
// shown to a CSV file; and the keys of these actions. The window keeps the editors, the save and
// the questions before leaving an edit; this page calls on them.
class PersonsPage : public QObject {
    Q_OBJECT
public:
    explicit PersonsPage(TfrmPrincipal *window);
    ~PersonsPage() override;

    // The grid's model: the search and the chosen order over the persons table.
    PersonsFilter *view() const { return filter_; }

    // The controls it adds above the grid.
    QLineEdit *edtPesquisa = nullptr;
    QLabel *lblPesquisa = nullptr; // "12 de 5.570 pessoas" while a search is active
    TPraButtonStyle *btnNovo = nullptr;
    TPraButtonStyle *btnExcluir = nullptr;
    TPraButtonStyle *btnExportar = nullptr;

    // Loads every person (the caller has asked about an unsaved edit). Returns when it is over.
    void load();
    bool loading() const;
    // Whether a load has gone through since the page began (or since clear()).
    bool loadedOnce() const { return !loadTime_.isEmpty(); }
    // Drops every record, the search, the edit and the load's label: a session of another
    // organisation begins. A load under way is given up.
    void clear();
    backend::PagedLoad *loader() const { return loader_; }

    void newPerson();
    void removePerson();
    void exportPersons();
    // After a new person was stored: the grid shows and selects it.
    void showCurrent();
    // The writes of the page whose answer was lost (a new record gets a new insert key).
    LostAnswers &lostAnswers() { return lost_; }

    // How the export asks for its file; tests replace it. Empty text: the user gave up.
    using FileChooser = std::function<QString(QWidget *parent, const QString &suggested)>;
    static void setFileChooser(FileChooser chooser);

    // The progress text of a load ("Carregando pessoas: 1.000 de 5.570").
    static QString progressText(qint64 loaded, qint64 total);

private:
    void buildControls();
    void searchChanged(const QString &text);
    void updateCount();
    bool ensureFields();
    // Marks the table's current record in the grid, when the grid shows it.
    void selectCurrent();
    // The record the editors show, Gravar saves and Excluir removes is one the grid shows, or none:
    // when the search hides the current record the first row shown becomes current; when it shows
    // no one, the editors go blank and no row is marked.
    void keepCurrentShown();
    bool currentShown() const;
    // "N Registros" follows adds and removals after the load that it describes.
    void showRecordCount();

    TfrmPrincipal *w_;
    PersonsFilter *filter_ = nullptr;
    backend::PagedLoad *loader_ = nullptr;
    QString loadTime_; // the elapsed text of the last load that went through; empty before
    bool inserting_ = false; // the table holds a new record
    bool storedNew_ = false; // a new record was posted; the grid has not seen its row yet
    LostAnswers lost_;
};
