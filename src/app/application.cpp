#include "application.h"

#include "applicationtitle.h"

#include <QMessageBox>

#include <exception>

namespace {
Application::ErrorReporter &reporter()
{
    static Application::ErrorReporter r;
    return r;
}
} // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Erro desconhecido."));
    }
    return false;
}

QString Application::Title()
{
    return applicationTitle();
}

void Application::SetTitle(const QString &title)
{
    setApplicationTitle(title);
}

namespace {
bool terminated = false;
}

void Application::Terminate()
{
    terminated = true;
    QCoreApplication::quit();
}

bool Application::Terminated()
{
    return terminated;
}

void Application::setErrorReporter(ErrorReporter r)
{
    reporter() = std::move(r);
}

void Application::ShowException(const QString &message)
{
    if (reporter()) {
        reporter()(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, Title(), message, QMessageBox::Ok);
    box.exec();
}
