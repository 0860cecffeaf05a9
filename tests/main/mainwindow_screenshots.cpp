// Renders the main window in its states to PNG files, for the README and for looking at the
// window without a display: mainwindow_screenshots <folder>. The persons come from an
// in-process server on loopback that pages by key as the hosted service does (FakePessoa), the
// session is filled by hand. The export is shown read back from its file into a table view.
#include "Principal.h"
#include "csvread.h"
#include "dialogtesthook.h"
#include "fakepessoa.h"
#include "fonts.h"
#include "personspage.h"
#include "reportpreview.h"
#include "sessionrenewal.h"
#include "settings.h"
#include "testserver.h"
#include "unDmRodidad.h"
#include "unMsg.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTest>

namespace {

// The first municipalities of the national list, for the speed-test page.
struct City {
    int id;
    const char *nome;
    const char *ibge;
    int uf;
};
constexpr City kCities[] = {
    {1, "Alta Floresta D'Oeste", "1100015", 11},
    {2, "Ariquemes", "1100023", 11},
    {3, "Cabixi", "1100031", 11},
    {4, "Cacoal", "1100049", 11},
    {5, "Cerejeiras", "1100056", 11},
    {6, "Colorado do Oeste", "1100064", 11},
    {7, "Corumbiara", "1100072", 11},
    {8, "Costa Marques", "1100080", 11},
    {9, "Espigão D'Oeste", "1100098", 11},
    {10, "Guajará-Mirim", "1100106", 11},
    {11, "Jaru", "1100114", 11},
    {12, "Ji-Paraná", "1100122", 11},
    {13, "Machadinho D'Oeste", "1100130", 11},
    {14, "Nova Brasilândia D'Oeste", "1100148", 11},
    {15, "Ouro Preto do Oeste", "1100155", 11},
    {16, "Pimenta Bueno", "1100189", 11},
    {17, "Porto Velho", "1100205", 11},
    {18, "Presidente Médici", "1100254", 11},
    {19, "Rio Crespo", "1100262", 11},
    {20, "Rolim de Moura", "1100288", 11},
    {21, "Santa Luzia D'Oeste", "1100296", 11},
    {22, "Vilhena", "1100304", 11},
    {23, "São Miguel do Guaporé", "1100320", 11},
    {24, "Nova Mamoré", "1100338", 11},
    {25, "Alvorada D'Oeste", "1100346", 11},
    {26, "Alto Alegre dos Parecis", "1100379", 11},
    {27, "Alto Paraíso", "1100403", 11},
    {28, "Buritis", "1100452", 11},
    {29, "Novo Horizonte do Oeste", "1100502", 11},
    {30, "Cacaulândia", "1100601", 11},
};

QByteArray citiesJson()
{
    QByteArray json = "[";
    for (const City &c : kCities) {
        if (json.size() > 1)
            json += ',';
        json += QStringLiteral(R"({"id":%1,"cid_nome":"%2","cid_codigo_ibge":"%3","id_uf":%4,"id_tenant":1})")
                    .arg(c.id)
                    .arg(QString::fromUtf8(c.nome), QString::fromUtf8(c.ibge))
                    .arg(c.uf)
                    .toUtf8();
    }
    return json + ']';
}

// A message box drawn over the window where it would stand, under a plain caption bar (the
// offscreen platform draws no window frame).
QPixmap boxOverWindow(QWidget &window, TdfmMsg &box)
{
    box.show();
    (void)QTest::qWaitForWindowExposed(&box);
    QApplication::processEvents();
    const QPixmap client = box.grab();
    constexpr int bar = 26;
    QPixmap canvas = window.grab();
    QPainter p(&canvas);
    const QRect frame(QPoint((canvas.width() - client.width()) / 2 - 1, (canvas.height() - client.height() - bar) / 2 - 1),
                      QSize(client.width() + 2, client.height() + bar + 2));
    p.fillRect(frame, QColor(120, 120, 120));
    p.fillRect(QRect(frame.topLeft() + QPoint(1, 1), QSize(client.width(), bar)), QColor(0, 84, 166));
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(frame.topLeft() + QPoint(9, 1), QSize(client.width() - 16, bar)), Qt::AlignLeft | Qt::AlignVCenter,
               box.windowTitle());
    p.drawPixmap(frame.topLeft() + QPoint(1, 1 + bar), client);
    return canvas;
}

// A dialog drawn over the middle of the window, under a plain caption bar (the offscreen platform
// draws no window frame).
QPixmap dialogOverWindow(QWidget &window, QWidget &dialog)
{
    QPixmap canvas = window.grab();
    QPainter painter(&canvas);
    const QPixmap client = dialog.grab();
    const QRect frame(QPoint(), client.size() + QSize(2, 28));
    const QPoint at((canvas.width() - frame.width()) / 2, (canvas.height() - frame.height()) / 2);
    painter.fillRect(frame.translated(at), QColor(120, 120, 120));
    painter.fillRect(QRect(at + QPoint(1, 1), QSize(client.width(), 26)), QColor(0, 84, 166));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(at + QPoint(9, 1), QSize(client.width() - 16, 26)), Qt::AlignLeft | Qt::AlignVCenter,
                     dialog.windowTitle());
    painter.drawPixmap(at + QPoint(1, 27), client);
    painter.end();
    return canvas;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    registerFontSubstitutes();
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    DialogTestHook::enable();

    TestServer server;
    FakePessoa fake;
    fake.setRows({{4, QStringLiteral("Roberto Carlos Nunes"), QStringLiteral("481.226.930-04"), QStringLiteral("2024-02-11")},
                  {1, QStringLiteral("Ana Beatriz Lima"), QStringLiteral("123.456.789-09"), QStringLiteral("2024-01-05")},
                  {3, QStringLiteral("Mariana Costa"), QStringLiteral("935.411.347-80"), QStringLiteral("2024-01-30")},
                  {2, QStringLiteral("João Pedro Alves"), QStringLiteral("714.602.380-01"), QStringLiteral("2024-01-17")}});
    const QByteArray cities = citiesJson();
    server.setHandler([&fake, cities](const RecordedRequest &request) {
        if (request.target.startsWith("/rest/v1/cidade"))
            return CannedResponse{200, cities};
        // Someone else changed João's name after the load: a save changes no row, and the row
        // read again holds the other user's name.
        if (request.method == "PATCH")
            return CannedResponse{204, {}, "application/json; charset=utf-8", {{"Content-Range", "*/0"}}};
        return fake.answer(request);
    });
    Settings settings;
    settings.BackendBaseUrl = server.baseUrl();
    settings.BackendApiKey = QStringLiteral("local-only");
    Settings::setCurrent(settings);

    DmRodidad = new TDmRodidad;
    DmRodidad->access_token = QStringLiteral("token");
    DmRodidad->user_email = QStringLiteral("ana@example.com");
    DmRodidad->tenant_nome = QStringLiteral("Empresa Demonstração");
    DmRodidad->expires_in = QStringLiteral("3600");
    DmRodidad->LResponse = std::make_shared<HttpResponse>(200, QByteArray("[]"), QByteArray("application/json"));
    DmRodidad->StopWatch = Stopwatch::StartNew();

    TfrmPrincipal window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    window.TimerAcessoTimer();
    const auto shot = [&](const char *name) {
        QApplication::processEvents();
        window.grab().save(folder.filePath(QString::fromLatin1(name)));
    };
    shot("mainwindow-start.png");
    window.PraButtonStyle7->click();
    QTest::mouseMove(window.PraButtonStyle10); // the hover look of an entry
    shot("mainwindow-menu-open.png");
    QTest::mouseMove(window.PageControl1);
    window.PraButtonStyle9->click();
    shot("mainwindow-submenu-open.png");
    window.PraButtonStyle12->click();
    shot("mainwindow-persons-empty.png");
    window.btnBuscar->click();
    window.JvDBGrid1->selectRow(1);
    window.cxDBTextEdit1->setFocus();
    window.cxDBTextEdit1->end(false);
    QTest::keyClicks(window.cxDBTextEdit1, QStringLiteral(" Souza"));
    shot("mainwindow-persons.png");
    {
        // The session could not be renewed while an edit was under way.
        const auto box = msgbox::prepareShowQuestion(
            backend::renewalFailureText(QStringLiteral("o servidor não aceita mais esta sessão (encerrada, revogada ou já "
                                                       "renovada em outro lugar)")),
            backend::renewalFailureCaption(), false, {}, {});
        boxOverWindow(window, *box).save(folder.filePath(QStringLiteral("mainwindow-session-renewal.png")));
    }
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    shot("mainwindow-persons-log.png");

    // The questions over the window: leaving the edited record, then a save that meets another
    // user's change. Each is grabbed, then answered with a click.
    DialogTestHook::disable();
    const auto answerNext = [&](const char *name, const char *button) {
        auto *poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll, [&window, &folder, poll, name, button] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll->deleteLater();
            QApplication::processEvents();
            const QPixmap canvas = dialogOverWindow(window, *dialog);
            canvas.save(folder.filePath(QString::fromLatin1(name)));
            dialog->findChild<QPushButton *>(QString::fromLatin1(button))->click();
        });
        poll->start(10);
    };
    answerNext("mainwindow-unsaved-question.png", "btnCancelar");
    window.PraButtonStyle10->click(); // another page: asked, and Cancelar stays
    fake.rename(2, QStringLiteral("João Pedro Alves Filho"));
    answerNext("mainwindow-conflict.png", "btnNao");
    window.btGravar->click(); // the conflict, answered by taking the stored values
    QApplication::processEvents();

    // The registry of an organisation of a few thousand persons: the load's progress, a search,
    // a new person, the question before a removal, the export.
    QList<FakePessoa::Row> many;
    const char *const first[] = {"Ana", "João", "Maria", "José", "Antônio", "Francisca", "Carlos", "Paulo", "Lúcia", "Márcia"};
    const char *const last[] = {"Silva", "Santos", "Oliveira", "Souza", "Rodrigues", "Ferreira", "Alves", "Pereira", "Lima", "Gonçalves"};
    for (int id = 1; id <= 3400; ++id)
        many.append({id,
                     QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(first[id % 10]), QString::fromUtf8(last[id / 10 % 10]),
                                                   QString::fromUtf8(last[id / 100 % 10])),
                     std::nullopt, QStringLiteral("2024-%1-%2").arg(id % 12 + 1, 2, 10, QLatin1Char('0')).arg(id % 28 + 1, 2, 10, QLatin1Char('0'))});
    many[1229].nome = QStringLiteral("Conceição Aparecida Brandão");
    many[1229].cpf = QStringLiteral("529.982.247-25");
    fake.setRows(many);
    // Pages that take a while, so that the progress stands still for its picture.
    fake.beforeAnswer = [](int) { QThread::msleep(150); };
    auto *progressPoll = new QTimer;
    QObject::connect(progressPoll, &QTimer::timeout, progressPoll, [&window, &folder, progressPoll] {
        auto *progress = window.findChild<QProgressDialog *>(QStringLiteral("dlgCarregando"));
        if (!progress || !progress->isVisible() || progress->value() < 1000)
            return;
        progressPoll->deleteLater();
        dialogOverWindow(window, *progress).save(folder.filePath(QStringLiteral("mainwindow-persons-loading.png")));
    });
    progressPoll->start(10);
    window.btnBuscar->click();
    fake.beforeAnswer = nullptr;
    PersonsPage *page = window.persons();
    page->edtPesquisa->setFocus();
    QTest::keyClicks(page->edtPesquisa, QStringLiteral("maria silva"));
    window.JvDBGrid1->selectRow(2);
    shot("mainwindow-persons-search.png");
    page->edtPesquisa->clear();

    window.JvDBGrid1->selectRow(5);
    answerNext("mainwindow-persons-delete.png", "btnNao");
    page->btnExcluir->click();
    QApplication::processEvents();

    page->btnNovo->click();
    QTest::keyClicks(window.cxDBTextEdit1, QStringLiteral("Beatriz Nogueira Prado"));
    QTest::keyClicks(window.cxDBTextEdit2, QStringLiteral("39053344705"));
    shot("mainwindow-persons-new.png");
    window.btGravar->click();

    // The export of a search, read back from its file and shown as a spreadsheet would.
    QTemporaryDir exportDir;
    const QString csvPath = exportDir.filePath(QStringLiteral("Pessoas.csv"));
    PersonsPage::setFileChooser([&csvPath](QWidget *, const QString &) { return csvPath; });
    QTest::keyClicks(page->edtPesquisa, QStringLiteral("lucia"));
    page->btnExportar->click();
    PersonsPage::setFileChooser({});
    QFile csvFile(csvPath);
    if (!csvFile.open(QIODevice::ReadOnly))
        return 1;
    const auto records = csvread::strict(csvFile.readAll());
    if (!records || records->isEmpty())
        return 1;
    QStandardItemModel sheet(int(records->size()) - 1, int(records->first().size()));
    sheet.setHorizontalHeaderLabels(records->first());
    for (int r = 1; r < records->size(); ++r)
        for (int c = 0; c < records->at(r).size(); ++c)
            sheet.setItem(r - 1, c, new QStandardItem(records->at(r).at(c)));
    QTableView table;
    table.setWindowTitle(QStringLiteral("Pessoas.csv"));
    table.setModel(&sheet);
    table.resize(640, 420);
    table.resizeColumnsToContents();
    table.horizontalHeader()->setStretchLastSection(true);
    table.show();
    if (QTest::qWaitForWindowExposed(&table)) {
        QApplication::processEvents();
        table.grab().save(folder.filePath(QStringLiteral("mainwindow-persons-export.png")));
    }
    table.close();
    page->edtPesquisa->clear();
    DialogTestHook::enable();
    window.PraButtonStyle10->click();
    shot("mainwindow-speedtest.png");
    window.BitBtn1->click();
    window.JvDBGrid2->selectRow(2);
    shot("mainwindow-speedtest-loaded.png");

    // The preview as the print button opens it, grabbed instead of run modally.
    ReportPreview::setExecHook([&](ReportPreview &preview) {
        preview.resize(1180, 820);
        preview.show();
        if (QTest::qWaitForWindowExposed(&preview)) {
            QApplication::processEvents();
            preview.grab().save(folder.filePath(QStringLiteral("mainwindow-speedtest-preview.png")));
        }
        return int(QDialog::Accepted);
    });
    window.Button3->click();
    ReportPreview::setExecHook({});

    delete DmRodidad;
    DmRodidad = nullptr;
    return 0;
}
