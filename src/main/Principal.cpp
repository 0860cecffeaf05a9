#include "Principal.h"

#include "application.h"
#include "elapsedtext.h"
#include "fieldbinder.h"
#include "gridlink.h"
#include "mainpictures.h"
#include "pra.messagedlgweb.h"
#include "memtable.h"
#include "memtablemodel.h"
#include "memtablereportsource.h"
#include "personsfilter.h"
#include "pagedload.h"
#include "personspage.h"
#include "shortcutpriority.h"
#include "restwrites.h"
#include "personchecks.h"
#include "placement.h"
#include "reportpreview.h"
#include "reports.h"
#include "sessionrenewal.h"
#include "uRotinasH.h"
#include "unDmRodidad.h"
#include "unMsg.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QHeaderView>
#include <QScreen>
#include <QShowEvent>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

TfrmPrincipal *frmPrincipal = nullptr;

namespace {

// Colours of the forms, as the designer gave them.
constexpr QRgb kBlue = 0x39A3F4;         // header, menu texts, hover
constexpr QRgb kDarkBlue = 0x0D86DF;     // header buttons pressed and hovered
constexpr QRgb kMenuPressed = 0x0B73BF;  // menu buttons pressed
constexpr QRgb kDisabled = 0xEBEBEB;     // disabled brush
constexpr QRgb kGrey = 0x727272;         // inactive texts
constexpr QRgb kLightGrey = 0xE5E5E5;    // the bars at the top of the menus
constexpr QRgb kPaleBlue = 0xDBEEFD;     // "Abrir Pessoas"
constexpr QRgb kGreen = 0x29AA45;        // "Gravar Alteração"
constexpr QRgb kGreenPressed = 0x228A38;
constexpr QRgb kGreenOutline = 0x94D4A2;
constexpr QRgb kGreenHover = 0xBFF0CA;
constexpr QRgb kGreenDisabled = 0x71DD89;
constexpr QRgb kPaleText = 0xE2F0FF;
constexpr QRgb kTealPressed = 0x208497;   // "Abrir 1000 cidades", "Imprimindo Fast"
constexpr QRgb kTealOutline = 0x93D0DB;
constexpr QRgb kPaleBlueHover = 0xCDE8FC;
constexpr QRgb kTealDisabled = 0x7AD0E2;

// Font heights are pixel heights.
QFont pixelFont(const QString &family, int pixels, bool bold = false)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

void setBackground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

const QString kPersonsColumns = QStringLiteral("id,pes_nome,pes_cpf,pes_data_cadastro");

// The label of a load: its time and record count, or why it failed (a failed load shows neither
// a count that is not the back end's nor a time that includes an error message's).
QString loadLabel(int status, const QDateTime &start, const QDateTime &end, int records)
{
    if (status == 0)
        return QStringLiteral("Falha na abertura: sem conexão com o servidor");
    if (status < 200 || status > 299)
        return QStringLiteral("Falha na abertura: o servidor respondeu %1").arg(status);
    return QStringLiteral("Tempo de abertura: ") + elapsedText(start, end) + QStringLiteral(" segundos    ")
        + QString::number(records) + QStringLiteral(" Registros");
}

bool editing(const MemTable &table)
{
    const MemTable::State state = table.state();
    return state == MemTable::State::Edit || state == MemTable::State::Insert || state == MemTable::State::SetKey;
}

} // namespace

TfrmPrincipal::TfrmPrincipal(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFont(pixelFont(QStringLiteral("Tahoma"), 11));
    // The window keeps its size whatever its contents ask for: opening the menus takes room from
    // the pages, and a long text is cut off by its own control instead of widening the window.
    layForm->setSizeConstraint(QLayout::SetNoConstraint);
    for (QLabel *label : {Label6, Label1, Label5})
        label->setMinimumWidth(1);
    resize(828, 569);

    barStatus->addPanel(125, QStringLiteral("www.tarvin.example"), QStringLiteral("Endereço do fabricante"));
    barStatus->addPanel(100, QStringLiteral("Versão:"), QStringLiteral("Versão do programa"));
    barStatus->addPanel(150, QStringLiteral("Usuário:"), QStringLiteral("Usuário conectado"));
    barStatus->addPanel(200, QStringLiteral("Licenciado:"), QStringLiteral("Organização licenciada"));
    barStatus->addPanel(80, QStringLiteral("RJson:"), QStringLiteral("Código de retorno da última resposta do servidor"));
    // Wide enough for "Expira em:3600" now that another panel follows it.
    barStatus->addPanel(85, QStringLiteral("Token"), QStringLiteral("Tempo até o acesso expirar, em segundos"));
    // Beside the countdown, while renewals fail: when the next try comes. It takes the rest of the
    // bar; the whole text is also the bar's tooltip, for a window too narrow to show it.
    barStatus->addPanel(0, QString(), QStringLiteral("Situação da renovação da sessão"));
    // The one tab shown is the page's title: the menus switch the pages, so Tab passes it by.
    if (auto *tabs = PageControl1->findChild<QTabBar *>())
        tabs->setFocusPolicy(Qt::NoFocus);

    svMenu->setCompactWidth(45);
    svMenu->setOpenedWidth(200);
    svSubMenu->setCompactWidth(0);
    svSubMenu->setOpenedWidth(200);

    applyLooks();

    TimerAcesso = new QTimer(this);
    TimerAcesso->setInterval(1000);

    connect(PraButtonStyle7, &QAbstractButton::clicked, this, &TfrmPrincipal::PraButtonStyle7Click);
    connect(svMenu, &SplitView::pointerEntered, this, &TfrmPrincipal::svMenuMouseEnter);
    for (TPraButtonStyle *button : {PraButtonStyle1, PraButtonStyle3, PraButtonStyle4, PraButtonStyle8,
                                    PraButtonStyle9, PraButtonStyle10})
        connect(button, &TPraButtonStyle::mouseEntered, this, &TfrmPrincipal::svMenuMouseEnter);
    connect(svMenu, &SplitView::opened, this, &TfrmPrincipal::svMenuOpened);
    connect(svMenu, &SplitView::closed, this, &TfrmPrincipal::svMenuClosed);
    connect(PraButtonStyle9, &QAbstractButton::clicked, this, &TfrmPrincipal::PraButtonStyle9Click);
    connect(svSubMenu, &SplitView::opened, this, &TfrmPrincipal::svSubMenuOpened);
    connect(PraButtonStyle10, &QAbstractButton::clicked, this, &TfrmPrincipal::PraButtonStyle10Click);
    connect(PraButtonStyle12, &QAbstractButton::clicked, this, &TfrmPrincipal::PraButtonStyle12Click);
    connect(PraButtonStyle6, &QAbstractButton::clicked, this, &TfrmPrincipal::PraButtonStyle6Click);
    connect(PraButtonStyle8, &QAbstractButton::clicked, this, &TfrmPrincipal::PraButtonStyle8Click);
    connect(TimerAcesso, &QTimer::timeout, this, &TfrmPrincipal::TimerAcessoTimer);
    connect(btnBuscar, &QAbstractButton::clicked, this, &TfrmPrincipal::PraButtonStyle11Click);
    connect(btGravar, &QAbstractButton::clicked, this, &TfrmPrincipal::PraButtonStyle14Click);
    connect(Invisivel1, &QAction::triggered, this, &TfrmPrincipal::Invisivel1Click);
    connect(BitBtn1, &QAbstractButton::clicked, this, &TfrmPrincipal::BitBtn1Click);
    connect(Button3, &QAbstractButton::clicked, this, &TfrmPrincipal::Button3Click);

    bindPersons();
    bindCities();
    // No key of this window acts while a modal dialog is up over it.
    new ModalShortcutGuard(this);
    FormCreate();
    // "Retorno" follows every answer, wherever the request was made.
    if (DmRodidad) {
        connect(DmRodidad, &TDmRodidad::lastResponseChanged, this, &TfrmPrincipal::showLastStatus);
        // The countdown starts again from a renewed token at once, not at the next tick.
        connect(DmRodidad, &TDmRodidad::tokensChanged, this, [this] {
            TimerAcesso->start();
            TimerAcessoTimer();
        });
        connect(DmRodidad, &TDmRodidad::sessionReplaced, this, &TfrmPrincipal::startAfresh);
    }
    // While the window is open the session is renewed before its token expires.
    backend::keepSessionAlive(true);
    backend::setEndCheck([this] { return confirmDiscardOnEnd(); });

    if (!frmPrincipal)
        frmPrincipal = this;
    // From now on the web-style dialogs darken this window.
    TPraMessageDlgWeb::setMainForm(this);
}

TfrmPrincipal::~TfrmPrincipal()
{
    backend::keepSessionAlive(false);
    backend::setEndCheck({});
    if (frmPrincipal == this)
        frmPrincipal = nullptr;
}

void TfrmPrincipal::FormCreate()
{
    HideAllTabs();
    svSubMenu->closePane();
    TimerAcesso->start();
}

void TfrmPrincipal::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (!centred_ && !isMaximized()) {
        centred_ = true;
        centreOnScreen(this);
    }
    FormShow();
}

void TfrmPrincipal::FormShow()
{
    if (!DmRodidad || DmRodidad->access_token.isEmpty())
        return;
    barStatus->setPanelText(1, QStringLiteral("Versão: ") + DmRodidad->GetBuildInfo(QString(), false));
    barStatus->setPanelText(2, QStringLiteral("Usuário: ") + DmRodidad->user_email);
    barStatus->setPanelText(3, QStringLiteral("Licenciado: ") + DmRodidad->tenant_nome);
    showLastStatus();
    barStatus->setPanelText(5, QString());
    Label6->setText(DmRodidad->tenant_nome);
}

void TfrmPrincipal::showLastStatus()
{
    const int status = DmRodidad && DmRodidad->LResponse ? DmRodidad->LResponse->StatusCode() : 0;
    barStatus->setPanelText(4, QStringLiteral("Retorno : ") + QString::number(status));
}

void TfrmPrincipal::PraButtonStyle7Click()
{
    if (svMenu->isOpen()) {
        svMenu->closePane();
        svSubMenu->closePane();
        Label6->setVisible(false);
        ShowMenuCaptions(false);
    } else {
        svMenu->openPane();
        Label6->setVisible(true);
        ShowMenuCaptions(true);
    }
}

void TfrmPrincipal::svMenuMouseEnter()
{
    svMenu->openPane();
}

void TfrmPrincipal::svMenuOpened()
{
    Label6->setVisible(true);
    ShowMenuCaptions(true);
}

void TfrmPrincipal::svMenuClosed()
{
    Label6->setVisible(false);
    ShowMenuCaptions(false);
}

void TfrmPrincipal::PraButtonStyle9Click()
{
    svSubMenu->setOpen(!svSubMenu->isOpen());
}

void TfrmPrincipal::svSubMenuOpened()
{
    MoveCursorToSubMenu();
}

void TfrmPrincipal::PraButtonStyle10Click()
{
    showPage(TabSheet2);
}

void TfrmPrincipal::PraButtonStyle12Click()
{
    showPage(TabSheet1);
}

void TfrmPrincipal::PraButtonStyle6Click()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void TfrmPrincipal::PraButtonStyle8Click()
{
    close();
}

void TfrmPrincipal::closeEvent(QCloseEvent *event)
{
    // Closing during a load gives the load up (the table keeps its rows; a load has no unsaved
    // edit to ask about) and the program ends, as the user asked or was told: Qt drops the end of
    // the program when a window refuses to close. A program that is ending (the user gave up a
    // session that could not be renewed) asks nothing more either: without a session the edit
    // could not be saved, and the user has already been told that leaving ends the program.
    if (persons_->loading())
        persons_->loader()->cancel();
    else if (!Application::Terminated() && !confirmLeavePerson()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

std::optional<QString> TfrmPrincipal::expiryText(const QString &expiresIn, qint64 elapsedMs)
{
    bool ok = false;
    const int lifetime = expiresIn.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    const double elapsed = double(elapsedMs) / 1000.0;
    if (lifetime > elapsed)
        return QStringLiteral("Expira em:") + QString::number(qint64(lifetime - elapsed));
    return QStringLiteral("Expirado");
}

void TfrmPrincipal::TimerAcessoTimer()
{
    // Computed from the stopwatch, not counted, so the countdown catches up after a request
    // that blocked the window and after the machine slept. A lifetime that is no number ends the
    // countdown for good.
    const std::optional<QString> text =
        DmRodidad ? expiryText(DmRodidad->expires_in, DmRodidad->StopWatch.ElapsedAcrossSleep()) : std::nullopt;
    if (!text) {
        TimerAcesso->stop();
        return;
    }
    barStatus->setPanelText(5, *text);
    const QString renewal = backend::renewalStatusText();
    barStatus->setPanelText(6, renewal);
    barStatus->setToolTip(renewal);
}

void TfrmPrincipal::HideAllTabs()
{
    for (int i = 0; i < PageControl1->count(); ++i)
        PageControl1->setTabVisible(i, false);
}

void TfrmPrincipal::ShowMenuCaptions(bool Value)
{
    for (QObject *child : svMenu->children()) {
        // Exactly the styled button: the spacer panel and anything derived are left alone.
        if (child->metaObject() == &TPraButtonStyle::staticMetaObject)
            static_cast<TPraButtonStyle *>(child)->setShowCaption(Value);
    }
}

void TfrmPrincipal::MoveCursorToSubMenu()
{
    // The topmost control of the sub-menu; on a tie the earlier one.
    QWidget *topmost = nullptr;
    for (QObject *child : svSubMenu->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && (!topmost || widget->y() < topmost->y()))
            topmost = widget;
    }
    if (!topmost)
        return;
    const QPoint centre(topmost->width() / 2, topmost->height() / 2);
    QCursor::setPos(screen(), topmost->mapToGlobal(centre) + QPoint(50, 50));
}

void TfrmPrincipal::showPage(QWidget *page)
{
    if (persons_->loading())
        return;
    if (PageControl1->currentWidget() == TabSheet1 && page != TabSheet1
        && PageControl1->isTabVisible(PageControl1->indexOf(TabSheet1)) && !confirmLeavePerson())
        return;
    HideAllTabs();
    PageControl1->setTabVisible(PageControl1->indexOf(page), true);
    PageControl1->setCurrentWidget(page);
    svSubMenu->closePane();
    svMenu->closePane();
}

// --- persons page ---

void TfrmPrincipal::bindPersons()
{
    FDMemTable1 = new MemTable(this);
    FDMemTable1->setIndexFieldName(QStringLiteral("pes_nome")); // the persons in name order
    FDMemTable1->setObjectName(QStringLiteral("FDMemTable1"));
    FDMemTable1->setOptions(MemTable::formTable());
    DataSource1 = new MemTableModel(FDMemTable1, this);
    // The table takes its fields from the first load; until then the grid shows their titles.
    DataSource1->setTitlesBeforeFields(kPersonsColumns.split(QLatin1Char(',')));
    persons_ = new PersonsPage(this);
    JvDBGrid1->setModel(persons_->view());
    JvDBGrid1->setFitToWidth(true);
    showGridFields(JvDBGrid1, DataSource1, {QStringLiteral("id"), QStringLiteral("pes_nome"), QStringLiteral("pes_cpf")},
                   {55, 461, 238});
    linkGridToTable(JvDBGrid1, DataSource1);

    // The binder shows a missing id as the minimum; a blank reads better.
    cxDBSpinEdit1->setSpecialValueText(QStringLiteral(" "));
    binder_ = new FieldBinder(FDMemTable1, this);
    binder_->bind(cxDBSpinEdit1, QStringLiteral("id"));
    binder_->bind(cxDBTextEdit1, QStringLiteral("pes_nome"));
    binder_->bind(cxDBTextEdit2, QStringLiteral("pes_cpf"));

    connect(FDMemTable1, &MemTable::afterEdit, this, &TfrmPrincipal::FDMemTable1AfterEdit);
    // Moving to another row asks first when the record has unsaved edits.
    FDMemTable1->setLeaveCheck([this] { return confirmLeavePerson(); });
}

void TfrmPrincipal::PraButtonStyle11Click()
{
    if (persons_->loading() || !confirmLeavePerson())
        return;
    persons_->load();
}

void TfrmPrincipal::FDMemTable1AfterEdit()
{
    const MemTable::State state = FDMemTable1->state();
    btGravar->setEnabled(state == MemTable::State::Edit || state == MemTable::State::Insert
                         || state == MemTable::State::SetKey);
}

void TfrmPrincipal::PraButtonStyle14Click()
{
    savePerson();
}

bool TfrmPrincipal::savePerson()
{
    MemTable &table = *FDMemTable1;
    if (!editing(table))
        return true;
    const bool inserting = table.state() == MemTable::State::Insert;
    // A new person whose earlier try lost its answer may be stored: nothing is sent now, which
    // says nothing of that try.
    const bool unsure = inserting && persons_->lostAnswers().insertUnsure;
    const auto refuse = [this, inserting, unsure](const QString &why) {
        Memo1->appendPlainText(QStringLiteral("não Gravou: ") + why);
        ShowMsg((unsure      ? QStringLiteral("Nada foi enviado: ")
                 : inserting ? QStringLiteral("A pessoa não foi incluída: ")
                             : QStringLiteral("A alteração não foi gravada: "))
                    + why + u'.',
                2, 0);
        return false;
    };
    Field *id = table.FindField(QStringLiteral("id"));
    if (!inserting && (!id || !recordId(*id)))
        return refuse(id ? unusableIdText(*id) : QStringLiteral("o registro não tem id; abra as pessoas de novo"));

    // Checked here, before anything is sent, with the rules the database holds.
    const auto valueOf = [&table, inserting](const QString &name) -> std::optional<personchecks::Value> {
        const Field *field = table.FindField(name);
        if (!field)
            return std::nullopt;
        const auto shown = [field](const QVariant &v) { return v.isValid() ? std::optional(field->TextOf(v)) : std::nullopt; };
        return personchecks::Value{shown(field->Value()), shown(field->OldValue()), inserting};
    };
    const personchecks::Verdict verdict =
        personchecks::check(valueOf(QStringLiteral("pes_nome")), valueOf(QStringLiteral("pes_cpf")));
    if (!verdict.refusedInput.isEmpty())
        return refuse(verdict.refusedInput);
    if (!verdict.refusedStored.isEmpty() && table.RecordModified()) {
        Memo1->appendPlainText(QStringLiteral("não Gravou: ") + verdict.refusedStored);
        ShowMsg(verdict.refusedStored, 2, 0);
        return false;
    }
    if (verdict.writtenCpf)
        table.FieldByName(QStringLiteral("pes_cpf")).setValue(*verdict.writtenCpf); // with its mask, as every CPF

    if (inserting) {
        // Only the name and the CPF are sent: the database fills the organisation and the date.
        switch (InsertRestRecord(table, QStringLiteral("pessoa"), {QStringLiteral("pes_nome"), QStringLiteral("pes_cpf")},
                                 kPersonsColumns, QStringLiteral("pes_chave_inclusao"), persons_->lostAnswers())) {
        case Insertion::Stored:
            Memo1->appendPlainText(QStringLiteral("Gravou: nova pessoa, id ") + table.FieldByName(QStringLiteral("id")).AsString());
            persons_->showCurrent();
            return !editing(table); // changes typed after a try whose answer was lost wait for Gravar
        case Insertion::Unknown:
            Memo1->appendPlainText(QStringLiteral("não se sabe se Gravou: o servidor é consultado na próxima gravação"));
            return false;
        case Insertion::NotStored:
            Memo1->appendPlainText(QStringLiteral("não Gravou"));
            return false;
        }
        return false;
    }
    const bool saved = UpdateRestRecord(table, QStringLiteral("pessoa"), *recordId(*id));
    if (saved)
        Memo1->appendPlainText(QStringLiteral("Gravou"));
    else if (!editing(table)) // a conflict resolved by taking the stored values
        Memo1->appendPlainText(QStringLiteral("não Gravou: ficaram os valores do servidor"));
    else
        Memo1->appendPlainText(QStringLiteral("não Gravou"));
    // Posted only when nothing unsaved is left: a refused or conflicting save stays in editing,
    // so the grid never shows as saved what the back end does not hold.
    if (saved || !table.RecordModified()) {
        if (editing(table))
            table.Post();
        return true;
    }
    return false;
}

bool TfrmPrincipal::confirmLeavePerson()
{
    MemTable &table = *FDMemTable1;
    if (!table.Active() || !editing(table))
        return true;
    if (!table.RecordModified()) {
        // A new record left as it was opened is given up, never posted as an empty row.
        if (table.state() == MemTable::State::Insert)
            table.Cancel();
        return true;
    }
    // A new person whose try lost its answer may be stored: not said unsaved.
    const bool unsure = table.state() == MemTable::State::Insert && persons_->lostAnswers().insertUnsure;
    const QString question = unsure
        ? QStringLiteral("A nova pessoa pode já estar gravada: a resposta do servidor à gravação se perdeu.\r\r"
                         "Deseja gravá-la agora? O programa pergunta antes ao servidor se ela já está lá. Se "
                         "descartar o registro e ela tiver sido gravada, ela aparece ao abrir as pessoas de novo.")
        : QStringLiteral("As alterações deste registro ainda não foram gravadas.\r\rDeseja gravá-las agora?");
    switch (ShowMsgYesNoCancel(question, unsure ? QStringLiteral("Gravação sem resposta")
                                                : QStringLiteral("Alterações não gravadas"))) {
    case mrYes:
        return savePerson();
    case mrNo:
        table.Cancel();
        Memo1->appendPlainText(QStringLiteral("Alterações descartadas"));
        return true;
    default:
        return false;
    }
}

bool TfrmPrincipal::confirmDiscardOnEnd()
{
    MemTable &table = *FDMemTable1;
    if (!table.Active() || !editing(table) || !table.RecordModified())
        return true;
    const bool unsure = table.state() == MemTable::State::Insert && persons_->lostAnswers().insertUnsure;
    if (ShowQuestion(unsure ? QStringLiteral("A nova pessoa pode já estar gravada: a resposta do servidor à gravação "
                                             "se perdeu, e sem uma sessão não é possível perguntar ao servidor agora. "
                                             "Se ela tiver sido gravada, aparece ao abrir as pessoas de novo.\r\r"
                                             "Deseja descartar o registro e encerrar o programa?")
                            : QStringLiteral("As alterações deste registro ainda não foram gravadas e, sem uma sessão, "
                                             "não podem ser gravadas agora.\r\rDeseja descartá-las e encerrar o "
                                             "programa?"),
                     QStringLiteral("Alterações não gravadas"), true, QStringLiteral("Descartar e sair"),
                     QStringLiteral("Voltar"))
        != mrYes)
        return false;
    table.Cancel();
    Memo1->appendPlainText(QStringLiteral("Alterações descartadas"));
    return true;
}

void TfrmPrincipal::startAfresh(const QString &previousEmail, const QString &previousTenant)
{
    const bool personsLoaded = persons_->loadedOnce();
    const bool citiesLoaded = Button3->isEnabled();
    // Nothing of the previous organisation stays on screen, not even behind the message.
    persons_->clear();
    FDMemTable2->Close();
    FDMemTable2->Open();
    Label5->setText(QStringLiteral("Tempo de abertura:"));
    Button3->setEnabled(false);
    FormShow();
    ShowMsg(QStringLiteral("Você entrou como %1, da organização %2; esta janela mostrava a sessão de %3, da "
                           "organização %4.\r\rA janela recomeça com os dados da nova sessão: o que estava em andamento "
                           "foi interrompido e as alterações ainda não gravadas foram descartadas.")
                .arg(DmRodidad->user_email, DmRodidad->tenant_nome, previousEmail, previousTenant),
            2, 0);
    Memo1->appendPlainText(QStringLiteral("Nova sessão: ") + DmRodidad->user_email + QStringLiteral(" (")
                           + DmRodidad->tenant_nome + u')');
    // Loaded again once the operation that was under way has been given up.
    QTimer::singleShot(0, this, [this, personsLoaded, citiesLoaded] {
        if (personsLoaded)
            persons_->load();
        if (citiesLoaded)
            BitBtn1Click();
    });
}

void TfrmPrincipal::Invisivel1Click()
{
    Memo1->setVisible(!Memo1->isVisible());
    if (!memoFills_) {
        // From now on the memo covers the whole edit panel and follows its size.
        memoFills_ = true;
        auto *fill = new QVBoxLayout(Panel2);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(Memo1);
    }
    Memo1->raise();
    // The controls under the covering memo are out of reach of Tab and of screen readers, as
    // they are out of sight; they come back when it goes.
    if (Memo1->isVisible()) {
        for (QWidget *w : Panel2->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w != Memo1 && w->isVisibleTo(Panel2)) {
                w->hide();
                underMemo_ << w;
            }
    } else {
        for (const QPointer<QWidget> &w : std::as_const(underMemo_))
            if (w)
                w->show();
        underMemo_.clear();
    }
}

// --- speed-test page ---

void TfrmPrincipal::bindCities()
{
    FDMemTable2 = new MemTable(this);
    FDMemTable2->setObjectName(QStringLiteral("FDMemTable2"));
    FDMemTable2->setOptions(MemTable::formTable());
    struct Declared {
        const char16_t *name;
        FieldType type;
        int size;
        int displayWidth;
    };
    static constexpr Declared kFields[] = {
        {u"id", FieldType::Integer, 0, 7},
        {u"cid_nome", FieldType::String, 200, 57},
        {u"cid_codigo_ibge", FieldType::String, 20, 29},
        {u"id_uf", FieldType::Integer, 0, 10},
        {u"id_tenant", FieldType::Integer, 0, 17},
    };
    QList<int> widths;
    const int charWidth = JvDBGrid2->fontMetrics().averageCharWidth();
    for (const Declared &declared : kFields) {
        FDMemTable2->AddField(QString::fromUtf16(declared.name), declared.type, declared.size)
            .setDisplayWidth(declared.displayWidth);
        widths.append(declared.displayWidth * charWidth);
    }
    FDMemTable2->Open();

    DataSource2 = new MemTableModel(FDMemTable2, this);
    JvDBGrid2->setModel(DataSource2);
    // Until the first load the columns share the width as their display widths do.
    JvDBGrid2->setColumnWidths(widths);
    JvDBGrid2->setFitToWidth(true);
    linkGridToTable(JvDBGrid2, DataSource2);
}

void TfrmPrincipal::BitBtn1Click()
{
    const QDateTime start = QDateTime::currentDateTime();
    const int status = OpenRestTable(*FDMemTable2, QStringLiteral("cidade"), QString(), QStringLiteral("*"));
    const QDateTime end = QDateTime::currentDateTime();
    Label5->setText(loadLabel(status, start, end, FDMemTable2->RecordCount()));
    resetCityColumns();
    Button3->setEnabled(true);
}

void TfrmPrincipal::resetCityColumns()
{
    // Equal widths whatever the user dragged: fitting spreads the grid's width in proportion, the
    // last column taking what rounding leaves over.
    JvDBGrid2->setFitToWidth(false);
    JvDBGrid2->setColumnWidths(QList<int>(DataSource2->columnCount(), 20));
    JvDBGrid2->setFitToWidth(true);
}

void TfrmPrincipal::Button3Click()
{
    // Prepared anew from the table as it is now; the preview is modal, so the table cannot change
    // under it.
    const MemTableReportSource source(*FDMemTable2, reports::kCitiesDataset.toString());
    ReportPreview::showModal(reports::cities(), source, this);
}

// --- looks ---

namespace {

using State = TPraButtonStyle::State;

struct StateLook {
    QColor brush;
    QColor text;
    QColor picture; // invalid: no picture of its own (the normal one)
    QPen pen = Qt::NoPen;
};

// Gives a button its brush, text colour and picture per state; the caption font is the same in
// every state.
void styleButton(TPraButtonStyle *button, const QFont &font, MainPicture picture, int pictureSize,
                 const StateLook &normal, const StateLook &down, const StateLook &hover, const StateLook &disabled)
{
    const auto look = [&](const StateLook &state) {
        TPraButtonStyle::Look result;
        result.brush = state.brush;
        result.pen = state.pen;
        result.font = font;
        result.fontColor = state.text;
        if (state.picture.isValid())
            result.picture = mainPicture(picture, state.picture, pictureSize);
        return result;
    };
    button->setLook(State::Normal, look(normal));
    button->setLook(State::Down, look(down));
    button->setLook(State::Focused, look(hover));
    button->setLook(State::Disabled, look(disabled));
}

// The side-menu and sub-menu entries: flat, white, a coloured picture and caption at the left.
void styleMenuEntry(TPraButtonStyle *button, MainPicture picture, QRgb text, int pictureMargin)
{
    const QFont font = pixelFont(QStringLiteral("Roboto"), 15);
    styleButton(button, font, picture, 22, {Qt::white, QColor(text), QColor(text)},
                {QColor(kMenuPressed), Qt::white, Qt::white}, {QColor(kBlue), Qt::white, Qt::white},
                {QColor(kDisabled), QColor(kGrey), QColor(kGrey)});
    button->setRadius(0);
    button->setPictureMargin(pictureMargin);
    button->setSpacing(12);
    button->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void styleHeaderButton(TPraButtonStyle *button, MainPicture picture, QColor hoverBrush, QColor hoverPicture)
{
    styleButton(button, QFont(), picture, 24, {QColor(kBlue), Qt::white, Qt::white},
                {QColor(kDarkBlue), Qt::white, Qt::white}, {hoverBrush, Qt::white, hoverPicture},
                {QColor(kDisabled), QColor(kGrey), QColor(kGrey)});
    button->setShowCaption(false);
    button->setAlignment(Qt::AlignCenter);
}

} // namespace

void TfrmPrincipal::applyLooks()
{
    setBackground(Panel5, QColor(kBlue));
    setBackground(svMenu, Qt::white);
    setBackground(svSubMenu, Qt::white);
    setBackground(Panel7Bar, QColor(kLightGrey));
    setBackground(Panel4Bar, QColor(kLightGrey));

    styleHeaderButton(PraButtonStyle7, MainPicture::MenuBars, QColor(kDarkBlue), Qt::white);
    styleHeaderButton(PraButtonStyle2, MainPicture::Envelope, QColor(kDarkBlue), Qt::white);
    styleHeaderButton(PraButtonStyle5, MainPicture::Bell, QColor(kDarkBlue), Qt::white);
    styleHeaderButton(PraButtonStyle6, MainPicture::Window, Qt::white, QColor(kBlue));

    Image1->setPixmap(logoPicture());
    QPalette title = Panel6->palette();
    title.setColor(QPalette::WindowText, palette().color(QPalette::Base));
    Panel6->setPalette(title);
    Label6->setFont(pixelFont(QStringLiteral("Tahoma"), 19, true));
    // The logo keeps its place at the left while the company label is hidden.
    QSizePolicy labelPolicy = Label6->sizePolicy();
    labelPolicy.setRetainSizeWhenHidden(true);
    Label6->setSizePolicy(labelPolicy);

    styleMenuEntry(PraButtonStyle4, MainPicture::Home, kGrey, 11);
    styleMenuEntry(PraButtonStyle1, MainPicture::Chart, kGrey, 11);
    styleMenuEntry(PraButtonStyle3, MainPicture::Gear, kGrey, 11);
    styleMenuEntry(PraButtonStyle9, MainPicture::Registry, kBlue, 7);
    styleMenuEntry(PraButtonStyle10, MainPicture::Speed, kBlue, 7);
    styleMenuEntry(PraButtonStyle8, MainPicture::Power, kGrey, 11);
    styleMenuEntry(PraButtonStyle12, MainPicture::People, kBlue, 7);

    // Persons page.
    styleButton(btnBuscar, pixelFont(QStringLiteral("Roboto"), 15), MainPicture::Search, 20,
                {QColor(kPaleBlue), QColor(kBlue), QColor(kBlue)}, {QColor(kMenuPressed), Qt::white, Qt::white},
                {QColor(kBlue), Qt::white, Qt::white}, {QColor(kDisabled), QColor(kGrey), QColor(kGrey)});
    btnBuscar->setRadius(15);
    btnBuscar->setPictureMargin(7);
    btnBuscar->setSpacing(12);
    btnBuscar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    styleButton(btGravar, pixelFont(QStringLiteral("Tahoma"), 13, true), MainPicture::Save, 20,
                {QColor(kGreen), Qt::white, Qt::white},
                {QColor(kGreenPressed), Qt::white, Qt::white, QPen(QColor(kGreenOutline), 3)},
                {QColor(kGreenHover), QColor(kGreen), QColor(kGreen)},
                {QColor(kGreenDisabled), QColor(kPaleText), QColor(kPaleText)});
    btGravar->setRadius(15);
    btGravar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    JvDBGrid1->horizontalHeader()->setFont(pixelFont(QStringLiteral("Tahoma"), 11));

    // Speed-test page.
    const QFont tealFont = pixelFont(QStringLiteral("Tahoma"), 13, true);
    const QPen tealOutline(QColor(kTealOutline), 3);
    styleButton(BitBtn1, tealFont, MainPicture::Download, 20, {QColor(kBlue), Qt::white, Qt::white},
                {QColor(kTealPressed), Qt::white, Qt::white, tealOutline},
                {QColor(kPaleBlueHover), QColor(kBlue), QColor(kBlue)},
                {QColor(kTealDisabled), QColor(kPaleText), QColor(kPaleText)});
    // The print button keeps its white picture in every state and does not change on hover.
    styleButton(Button3, tealFont, MainPicture::Printer, 20, {QColor(kBlue), Qt::white, Qt::white},
                {QColor(kTealPressed), Qt::white, QColor(), tealOutline}, {QColor(kBlue), Qt::white, QColor()},
                {QColor(kTealDisabled), QColor(kPaleText), QColor()});
    for (TPraButtonStyle *button : {BitBtn1, Button3}) {
        button->setRadius(15);
        button->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        button->setTabStop(true); // both are reached with Tab and pressed by Enter
    }
    JvDBGrid2->horizontalHeader()->setFont(pixelFont(QStringLiteral("Tahoma"), 11));
    // The selected row stays marked while another control has the focus.
    QPalette gridPalette = JvDBGrid2->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        gridPalette.setColor(QPalette::Inactive, role, gridPalette.color(QPalette::Active, role));
    JvDBGrid2->setPalette(gridPalette);
}
