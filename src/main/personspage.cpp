#include "personspage.h"

#include "Principal.h"
#include "csvexport.h"
#include "dbgrid.h"
#include "elapsedtext.h"
#include "memtable.h"
#include "memtablemodel.h"
#include "pagedload.h"
#include "personsfilter.h"
#include "restwrites.h"
#include "shortcutpriority.h"
#include "fieldbinder.h"
#include "unMsg.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QStandardPaths>

#include <utility>

namespace {

const QString kTable = QStringLiteral("pessoa");
const QString kColumns = QStringLiteral("id,pes_nome,pes_cpf,pes_data_cadastro");
// What a new person sends: the database fills the organisation and the date itself.
const QStringList kInsertColumns = {QStringLiteral("pes_nome"), QStringLiteral("pes_cpf")};

const QLocale &brazil()
{
    static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
}

PersonsPage::FileChooser &fileChooser()
{
    static PersonsPage::FileChooser chooser;
    return chooser;
}

QString chooseFile(QWidget *parent, const QString &suggested)
{
    if (const PersonsPage::FileChooser &chooser = fileChooser())
        return chooser(parent, suggested);
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Exportar pessoas"), suggested,
                                        QStringLiteral("Arquivos CSV (*.csv);;Todos os arquivos (*)"));
}

bool editing(const MemTable &table)
{
    return table.state() == MemTable::State::Edit || table.state() == MemTable::State::Insert;
}

} // namespace

PersonsPage::PersonsPage(TfrmPrincipal *window) : QObject(window), w_(window)
{
    filter_ = new PersonsFilter(this);
    filter_->setSourceModel(w_->DataSource1);
    loader_ = new backend::PagedLoad(kTable, kColumns, this);
    buildControls();
}

PersonsPage::~PersonsPage() = default;

void PersonsPage::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

void PersonsPage::buildControls()
{
    auto *bar = new QFrame(w_->TabSheet1);
    bar->setObjectName(QStringLiteral("pnlPesquisa"));
    bar->setFixedHeight(36);
    bar->setAccessibleName(QStringLiteral("Pesquisa e ações"));
    bar->setAccessibleDescription(QStringLiteral("Pesquisa nas pessoas carregadas e os botões Novo, Excluir e Exportar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(3, 2, 3, 2);
    row->setSpacing(6);

    auto *caption = new QLabel(QStringLiteral("Pesquisar:"), bar);
    caption->setAccessibleDescription(QStringLiteral("Título da caixa de pesquisa"));
    edtPesquisa = new QLineEdit(bar);
    edtPesquisa->setObjectName(QStringLiteral("edtPesquisa"));
    edtPesquisa->setPlaceholderText(QStringLiteral("nome ou CPF"));
    edtPesquisa->setClearButtonEnabled(true);
    edtPesquisa->setToolTip(QStringLiteral("Pesquisar pelo nome ou pelo CPF (Ctrl+F; Esc limpa)"));
    edtPesquisa->setAccessibleName(QStringLiteral("Pesquisar pessoas"));
    edtPesquisa->setAccessibleDescription(
        QStringLiteral("Mostra as pessoas cujo nome contém as palavras digitadas ou cujo CPF contém os números "
                       "digitados. Atalho Ctrl+F; Esc limpa a pesquisa."));
    edtPesquisa->setMaximumWidth(260);
    caption->setBuddy(edtPesquisa);
    lblPesquisa = new QLabel(bar);
    lblPesquisa->setObjectName(QStringLiteral("lblPesquisa"));
    lblPesquisa->setAccessibleName(QStringLiteral("Resultado da pesquisa"));
    lblPesquisa->setAccessibleDescription(QStringLiteral("Quantas pessoas a pesquisa mostra, de quantas"));

    const auto button = [this, bar](const char *name, const QString &text, const QString &tip, const QString &description) {
        auto *b = new TPraButtonStyle(bar);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(tip);
        b->setAccessibleName(text);
        b->setAccessibleDescription(description);
        // The look of "Abrir Pessoas", without a picture.
        for (const auto state : {TPraButtonStyle::State::Normal, TPraButtonStyle::State::Down,
                                 TPraButtonStyle::State::Focused, TPraButtonStyle::State::Disabled}) {
            TPraButtonStyle::Look look = w_->btnBuscar->look(state);
            look.picture = QPixmap();
            b->setLook(state, look);
        }
        b->setRadius(13);
        b->setAlignment(Qt::AlignCenter);
        b->setTabStop(true);
        b->setFixedSize(96, 28);
        return b;
    };
    btnNovo = button("btnNovo", QStringLiteral("Novo"), QStringLiteral("Nova pessoa (Ctrl+N)"),
                     QStringLiteral("Abre um registro vazio para incluir uma pessoa. Atalho Ctrl+N."));
    btnExcluir = button("btnExcluir", QStringLiteral("Excluir"),
                        QStringLiteral("Excluir a pessoa selecionada (Del na grade)"),
                        QStringLiteral("Exclui a pessoa selecionada, depois de confirmar. Atalho Del com o foco "
                                       "na grade."));
    btnExportar = button("btnExportar", QStringLiteral("Exportar"),
                         QStringLiteral("Exportar as pessoas mostradas para CSV (Ctrl+E)"),
                         QStringLiteral("Grava as pessoas mostradas, na ordem da grade, num arquivo CSV. Atalho Ctrl+E."));

    row->addWidget(caption);
    row->addWidget(edtPesquisa);
    row->addWidget(lblPesquisa, 1);
    row->addWidget(btnNovo);
    row->addWidget(btnExcluir);
    row->addWidget(btnExportar);
    // Between the load's panel and the grid.
    w_->layTabSheet1->insertWidget(w_->layTabSheet1->indexOf(w_->JvDBGrid1), bar);
    // Tab reaches them where they are laid out: after the load's panel, before the grid.
    QWidget *before = w_->JvDBGrid1->previousInFocusChain();
    while (before != w_ && !(before->focusPolicy() & Qt::TabFocus))
        before = before->previousInFocusChain();
    QWidget *previous = before;
    for (QWidget *control : std::initializer_list<QWidget *>{edtPesquisa, btnNovo, btnExcluir, btnExportar}) {
        QWidget::setTabOrder(previous, control);
        previous = control;
    }

    w_->btnBuscar->setToolTip(QStringLiteral("Abrir (F5)"));

    connect(edtPesquisa, &QLineEdit::textChanged, this, &PersonsPage::searchChanged);
    connect(btnNovo, &QAbstractButton::clicked, this, &PersonsPage::newPerson);
    connect(btnExcluir, &QAbstractButton::clicked, this, &PersonsPage::removePerson);
    connect(btnExportar, &QAbstractButton::clicked, this, &PersonsPage::exportPersons);
    connect(filter_, &QAbstractItemModel::modelReset, this, &PersonsPage::updateCount);
    connect(filter_, &QAbstractItemModel::rowsInserted, this, &PersonsPage::updateCount);
    connect(filter_, &QAbstractItemModel::rowsRemoved, this, &PersonsPage::updateCount);

    // The page's keys work while it is shown (their parent is the page); Delete only in the grid,
    // so that in an editor it edits the text.
    const auto key = [this](const QKeySequence &sequence, QWidget *parent, Qt::ShortcutContext context, auto slot) {
        auto *shortcut = new QShortcut(sequence, parent);
        shortcut->setContext(context);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_F), w_->TabSheet1, Qt::WindowShortcut, [this] {
        edtPesquisa->setFocus(Qt::ShortcutFocusReason);
        edtPesquisa->selectAll();
    });
    key(QKeySequence(Qt::Key_Escape), edtPesquisa, Qt::WidgetShortcut, [this] { edtPesquisa->clear(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_N), w_->TabSheet1, Qt::WindowShortcut, [this] { newPerson(); });
    key(QKeySequence(Qt::Key_F5), w_->TabSheet1, Qt::WindowShortcut, [this] { w_->PraButtonStyle11Click(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_E), w_->TabSheet1, Qt::WindowShortcut, [this] { exportPersons(); });
    key(QKeySequence(Qt::Key_Delete), w_->JvDBGrid1, Qt::WidgetShortcut, [this] { removePerson(); });
    // The text fields of the page (the search box, the editors) claim some of these keys for
    // themselves (on X11 a line edit takes Ctrl+E as "end of line"): on the page they are the page's.
    new ShortcutPriority(w_->TabSheet1,
                         {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::CTRL | Qt::Key_N),
                          QKeySequence(Qt::CTRL | Qt::Key_E), QKeySequence(Qt::Key_F5)},
                         this);

    // A new record has no row in the grid yet: no row stays marked as if the editors showed it.
    // Once it is stored or given up, the grid marks the table's current record again.
    connect(w_->FDMemTable1, &MemTable::stateChanged, this, [this](MemTable::State state) {
        const bool leftInsert = inserting_ && state != MemTable::State::Insert;
        inserting_ = state == MemTable::State::Insert;
        if (state == MemTable::State::Insert) {
            w_->JvDBGrid1->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
            w_->binder()->setBlank(false); // the editors show the new record
            return;
        }
        // A new record posted: the grid learns of its row in the reset that follows, and the
        // person stays current there (keepCurrentShown).
        if (leftInsert && w_->FDMemTable1->RecordCount() != w_->DataSource1->rowCount()) {
            storedNew_ = true;
            return;
        }
        if (state == MemTable::State::Browse && !w_->JvDBGrid1->currentIndex().isValid())
            keepCurrentShown();
    });
    // Whatever replaced or removed rows (a load, a removal, a person stored), the current record
    // stays one the grid shows, and the count of records follows.
    connect(filter_, &QAbstractItemModel::modelReset, this, &PersonsPage::keepCurrentShown);
    connect(w_->FDMemTable1, &MemTable::dataSetChanged, this, &PersonsPage::showRecordCount);

    // A click on a column title sorts by it, a second click the other way; until then the grid
    // keeps the table's order, by name.
    QHeaderView *header = w_->JvDBGrid1->horizontalHeader();
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    w_->JvDBGrid1->setSortingEnabled(true);
}

QString PersonsPage::progressText(qint64 loaded, qint64 total)
{
    QString text = QStringLiteral("Carregando pessoas: ") + brazil().toString(loaded);
    if (total >= 0)
        text += QStringLiteral(" de ") + brazil().toString(std::max(total, loaded));
    return text;
}

bool PersonsPage::loading() const
{
    return loader_->running();
}

void PersonsPage::load()
{
    if (loading())
        return;
    MemTable &table = *w_->FDMemTable1;
    // A reload replaces the records: an edit that the user chose to keep unsaved goes with it.
    table.Cancel();

    // While pages arrive only this dialog answers: no save, no other page, no closing.
    QProgressDialog progress(w_);
    progress.setObjectName(QStringLiteral("dlgCarregando"));
    progress.setWindowTitle(QStringLiteral("Abrir Pessoas"));
    progress.setLabelText(progressText(0, -1));
    // Cancelling takes a click, Space or Esc: an Enter still held from "Abrir Pessoas" must not.
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), &progress);
    cancel->setAutoDefault(false);
    // The dialog's own button goes first, and with it its Esc key: each button brings one, and two
    // Esc keys clash, so that neither cancels.
    progress.setCancelButton(nullptr);
    progress.setCancelButton(cancel);
    progress.setAccessibleName(QStringLiteral("Carregando pessoas"));
    progress.setAccessibleDescription(QStringLiteral("Quantas pessoas já chegaram do servidor, de quantas; Cancelar "
                                                     "desiste e mantém a lista como estava"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setRange(0, 0);
    connect(&progress, &QProgressDialog::canceled, loader_, &backend::PagedLoad::cancel);
    const QMetaObject::Connection shown =
        connect(loader_, &backend::PagedLoad::progress, &progress, [&progress](qint64 loaded, qint64 total) {
            const qint64 most = std::max(total, loaded);
            if (total >= 0 && most <= std::numeric_limits<int>::max()) {
                progress.setMaximum(int(most));
                progress.setValue(int(loaded));
            }
            progress.setLabelText(progressText(loaded, total));
        });
    const bool wasActive = w_->isActiveWindow();
    progress.show();

    const QDateTime start = QDateTime::currentDateTime();
    const backend::PagedLoad::Result result = loader_->run(table);
    const QDateTime end = QDateTime::currentDateTime();
    disconnect(shown);
    progress.hide();
    if (wasActive)
        w_->activateWindow(); // the keys of the page work again at once

    switch (result.outcome) {
    case backend::PagedLoad::Outcome::Loaded:
        loadTime_ = elapsedText(start, end);
        w_->Label1->setText(QStringLiteral("Tempo de abertura: ") + elapsedText(start, end)
                            + QStringLiteral(" segundos    ") + QString::number(table.RecordCount())
                            + QStringLiteral(" Registros"));
        break;
    case backend::PagedLoad::Outcome::Failed:
        w_->Label1->setText(QStringLiteral("Falha na abertura: ") + result.cause);
        break;
    case backend::PagedLoad::Outcome::Cancelled:
        // The table is as it was, and so is the label that describes it.
        w_->Memo1->appendPlainText(QStringLiteral("Abertura cancelada"));
        break;
    }
    updateCount();
}

void PersonsPage::clear()
{
    loader_->cancel();
    MemTable &table = *w_->FDMemTable1;
    table.Cancel();
    table.Close();
    edtPesquisa->clear();
    loadTime_.clear();
    w_->Label1->setText(QStringLiteral("Tempo de abertura:"));
    w_->btGravar->setEnabled(false);
    updateCount();
}

void PersonsPage::searchChanged(const QString &text)
{
    filter_->setSearch(text);
    updateCount();
    keepCurrentShown();
}

bool PersonsPage::currentShown() const
{
    const int row = w_->FDMemTable1->currentRow();
    return row >= 0 && row < w_->DataSource1->rowCount()
        && filter_->mapFromSource(w_->DataSource1->index(row, 1)).isValid();
}

void PersonsPage::keepCurrentShown()
{
    MemTable &table = *w_->FDMemTable1;
    if (table.state() == MemTable::State::Insert)
        return; // the editors show the new record, and no row is marked
    if (std::exchange(storedNew_, false) && !currentShown() && filter_->searching()) {
        edtPesquisa->clear(); // a search that would hide the person just stored goes
        return;               // (its change has kept the current record shown)
    }
    DBGrid *grid = w_->JvDBGrid1;
    if (!currentShown() && filter_->rowCount() > 0) {
        grid->setCurrentIndex(filter_->index(0, 1)); // the grid moves the table's cursor
        grid->scrollToTop();
    }
    if (!currentShown()) {
        grid->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
        w_->binder()->setBlank(table.Active() && table.RecordCount() > 0);
        return;
    }
    w_->binder()->setBlank(false);
    const QModelIndex shown = filter_->mapFromSource(w_->DataSource1->index(table.currentRow(), 1));
    if (grid->currentIndex().row() != shown.row())
        grid->setCurrentIndex(shown);
    grid->scrollTo(shown);
}

void PersonsPage::showRecordCount()
{
    // Only after a load that went through: the label of a failed or cancelled one stays.
    const QString label = w_->Label1->text();
    if (loadTime_.isEmpty() || loading() || !label.startsWith(QStringLiteral("Tempo de abertura: ")))
        return;
    w_->Label1->setText(QStringLiteral("Tempo de abertura: ") + loadTime_ + QStringLiteral(" segundos    ")
                        + QString::number(w_->FDMemTable1->RecordCount()) + QStringLiteral(" Registros"));
}

void PersonsPage::updateCount()
{
    if (!filter_->searching()) {
        lblPesquisa->clear();
        return;
    }
    lblPesquisa->setText(QStringLiteral("%1 de %2 pessoas")
                             .arg(brazil().toString(filter_->rowCount()), brazil().toString(w_->DataSource1->rowCount())));
}

bool PersonsPage::ensureFields()
{
    MemTable &table = *w_->FDMemTable1;
    if (table.FieldCount() == 0) {
        // Nothing loaded yet, or an organisation without persons: the fields a load would make.
        table.AddField(QStringLiteral("id"), FieldType::Float);
        for (const QString &name : {QStringLiteral("pes_nome"), QStringLiteral("pes_cpf"),
                                    QStringLiteral("pes_data_cadastro")})
            table.AddField(name, FieldType::String, 4096);
    }
    if (!table.Active())
        table.Open();
    return true;
}

void PersonsPage::newPerson()
{
    if (loading() || !w_->confirmLeavePerson())
        return;
    MemTable &table = *w_->FDMemTable1;
    if (table.Active())
        table.Cancel();
    ensureFields();
    table.Append();
    w_->btGravar->setEnabled(true);
    w_->Memo1->appendPlainText(QStringLiteral("Nova pessoa"));
    w_->cxDBTextEdit1->setFocus(Qt::OtherFocusReason);
}

void PersonsPage::showCurrent()
{
    const int row = w_->FDMemTable1->currentRow();
    if (row < 0 || row >= w_->DataSource1->rowCount())
        return;
    if (!filter_->mapFromSource(w_->DataSource1->index(row, 1)).isValid() && filter_->searching())
        edtPesquisa->clear(); // the search would hide it: cleared, so the person just added is in view
    selectCurrent();
}

void PersonsPage::selectCurrent()
{
    const int row = w_->FDMemTable1->currentRow();
    if (row < 0 || row >= w_->DataSource1->rowCount())
        return;
    const QModelIndex index = filter_->mapFromSource(w_->DataSource1->index(row, 1));
    if (index.isValid()) {
        w_->JvDBGrid1->setCurrentIndex(index);
        w_->JvDBGrid1->scrollTo(index);
    }
}

void PersonsPage::removePerson()
{
    if (loading())
        return;
    MemTable &table = *w_->FDMemTable1;
    if (!table.Active())
        return;
    if (table.state() == MemTable::State::Insert) {
        // A new person not yet stored: giving it up removes nothing from the back end.
        if (!table.RecordModified()
            || ShowQuestion(QStringLiteral("Descartar a nova pessoa, que ainda não foi gravada?"),
                            QStringLiteral("Excluir"), true)
                == mrYes) {
            table.Cancel();
            w_->Memo1->appendPlainText(QStringLiteral("Nova pessoa descartada"));
        }
        return;
    }
    if (table.RecordCount() == 0 || table.currentRow() < 0 || !currentShown())
        return; // nobody the grid shows is selected
    if (editing(table) && table.RecordModified() && !w_->confirmLeavePerson())
        return;
    table.Cancel();

    const QString name = table.FieldByName(QStringLiteral("pes_nome")).AsString();
    const Field *cpf = table.FindField(QStringLiteral("pes_cpf"));
    QString who = u'"' + name + u'"';
    if (cpf && !cpf->IsNull())
        who += QStringLiteral(" (CPF ") + cpf->AsString() + u')';
    // No single-letter answer: a stray key must not remove a person.
    if (ShowQuestion(QStringLiteral("Deseja excluir a pessoa ") + who
                         + QStringLiteral("?\r\rA exclusão não pode ser desfeita."),
                     QStringLiteral("Excluir pessoa"), true)
        != mrYes)
        return;

    switch (DeleteRestRecord(table, kTable)) {
    case Removal::Removed:
        table.Delete();
        w_->Memo1->appendPlainText(QStringLiteral("Excluiu: ") + name);
        break;
    case Removal::NotRemoved:
        w_->Memo1->appendPlainText(QStringLiteral("não Excluiu: ") + name);
        break;
    case Removal::NotRemovedReload:
        w_->Memo1->appendPlainText(QStringLiteral("não Excluiu: ") + name);
        load();
        break;
    }
}

void PersonsPage::exportPersons()
{
    if (loading())
        return;
    MemTable &table = *w_->FDMemTable1;
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Pessoas.csv"));
    const QString path = chooseFile(w_, suggested);
    if (path.isEmpty())
        return;

    // The rows shown, in the grid's order.
    const Field *id = table.FindField(QStringLiteral("id"));
    const Field *name = table.FindField(QStringLiteral("pes_nome"));
    const Field *cpf = table.FindField(QStringLiteral("pes_cpf"));
    const Field *date = table.FindField(QStringLiteral("pes_data_cadastro"));
    const auto text = [&table](const Field *field, int row) {
        if (!field)
            return QString();
        const QVariant value = table.valueAt(row, field->Index());
        return value.isValid() ? field->TextOf(value) : QString();
    };
    QList<QStringList> rows;
    rows.reserve(filter_->rowCount());
    for (int shown = 0; shown < filter_->rowCount(); ++shown) {
        const int row = filter_->mapToSource(filter_->index(shown, 0)).row();
        rows.append({text(id, row), text(name, row), text(cpf, row), csv::dateText(text(date, row))});
    }
    const QByteArray content =
        csv::document({QStringLiteral("Código"), QStringLiteral("Nome"), QStringLiteral("CPF"),
                       QStringLiteral("Data de cadastro")},
                      rows);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        ShowMsg(QStringLiteral("O arquivo não foi gravado: ") + QDir::toNativeSeparators(path)
                    + QStringLiteral("\r\r") + file.errorString(),
                2, 0);
        w_->Memo1->appendPlainText(QStringLiteral("não Exportou"));
        return;
    }
    w_->Memo1->appendPlainText(QStringLiteral("Exportou %1 pessoas para %2")
                                   .arg(brazil().toString(qsizetype(rows.size())), QFileInfo(path).fileName()));
}
