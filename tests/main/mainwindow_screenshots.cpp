// Renders the main window in its states to PNG files, for the README and for looking at the
// window without a display: mainwindow_screenshots <folder>. The persons come from an
// in-process server on loopback, the session is filled by hand.
#include "Principal.h"
#include "dialogtesthook.h"
#include "fonts.h"
#include "settings.h"
#include "testserver.h"
#include "unDmRodidad.h"

#include <QApplication>
#include <QDir>
#include <QTest>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    registerFontSubstitutes();
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    DialogTestHook::enable();

    TestServer server;
    server.setDefault({200, QByteArrayLiteral(
        R"([{"id":4,"pes_nome":"Roberto Carlos Nunes","pes_cpf":"481.226.930-04","pes_data_cadastro":"2024-02-11"},)"
        R"({"id":1,"pes_nome":"Ana Beatriz Lima","pes_cpf":"123.456.789-09","pes_data_cadastro":"2024-01-05"},)"
        R"({"id":3,"pes_nome":"Mariana Costa","pes_cpf":"935.411.347-80","pes_data_cadastro":"2024-01-30"},)"
        R"({"id":2,"pes_nome":"João Pedro Alves","pes_cpf":"714.602.380-01","pes_data_cadastro":"2024-01-17"}])")});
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
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    shot("mainwindow-persons-log.png");
    window.PraButtonStyle10->click();
    shot("mainwindow-speedtest.png");

    delete DmRodidad;
    DmRodidad = nullptr;
    return 0;
}
