// Renders the main window in its states to PNG files, for the README and for looking at the
// window without a display: mainwindow_screenshots <folder>. The persons come from an
// in-process server on loopback, the session is filled by hand.
#include "Principal.h"
#include "dialogtesthook.h"
#include "fonts.h"
#include "reportpreview.h"
#include "sessionrenewal.h"
#include "settings.h"
#include "testserver.h"
#include "unDmRodidad.h"
#include "unMsg.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QPushButton>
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

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    registerFontSubstitutes();
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    DialogTestHook::enable();

    TestServer server;
    const QByteArray persons = QByteArrayLiteral(
        R"([{"id":4,"pes_nome":"Roberto Carlos Nunes","pes_cpf":"481.226.930-04","pes_data_cadastro":"2024-02-11"},)"
        R"({"id":1,"pes_nome":"Ana Beatriz Lima","pes_cpf":"123.456.789-09","pes_data_cadastro":"2024-01-05"},)"
        R"({"id":3,"pes_nome":"Mariana Costa","pes_cpf":"935.411.347-80","pes_data_cadastro":"2024-01-30"},)"
        R"({"id":2,"pes_nome":"João Pedro Alves","pes_cpf":"714.602.380-01","pes_data_cadastro":"2024-01-17"}])");
    const QByteArray cities = citiesJson();
    server.setHandler([persons, cities](const RecordedRequest &request) {
        // Someone else changed João's name after the load: a save changes no row, and the row
        // read again holds the other user's name.
        if (request.method == "PATCH")
            return CannedResponse{204, {}, "application/json; charset=utf-8", {{"Content-Range", "*/0"}}};
        if (request.target.contains("id=eq.2"))
            return CannedResponse{200, R"([{"id":2,"pes_nome":"João Pedro Alves Filho","pes_cpf":"714.602.380-01",)"
                                       R"("pes_data_cadastro":"2024-01-17"}])"};
        return CannedResponse{200, request.target.startsWith("/rest/v1/cidade") ? cities : persons};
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
            QPixmap canvas = window.grab();
            QPainter painter(&canvas);
            const QPixmap client = dialog->grab();
            // The offscreen platform draws no frame: a plain caption bar stands for it.
            const QRect frame(QPoint(), client.size() + QSize(2, 28));
            const QPoint at((canvas.width() - frame.width()) / 2, (canvas.height() - frame.height()) / 2);
            painter.fillRect(frame.translated(at), QColor(120, 120, 120));
            painter.fillRect(QRect(at + QPoint(1, 1), QSize(client.width(), 26)), QColor(0, 84, 166));
            QFont font(QStringLiteral("Segoe UI"));
            font.setPixelSize(13);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(QRect(at + QPoint(9, 1), QSize(client.width() - 16, 26)), Qt::AlignLeft | Qt::AlignVCenter,
                             dialog->windowTitle());
            painter.drawPixmap(at + QPoint(1, 27), client);
            painter.end();
            canvas.save(folder.filePath(QString::fromLatin1(name)));
            dialog->findChild<QPushButton *>(QString::fromLatin1(button))->click();
        });
        poll->start(10);
    };
    answerNext("mainwindow-unsaved-question.png", "btnCancelar");
    window.PraButtonStyle10->click(); // another page: asked, and Cancelar stays
    answerNext("mainwindow-conflict.png", "btnNao");
    window.btGravar->click(); // the conflict, answered by taking the stored values
    QApplication::processEvents();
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
