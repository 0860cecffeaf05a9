/*
 * Every event passes through notify, which turns an escaping exception into an error message
 * instead of ending the program. The message goes to a replaceable reporter, or else to a modal
 * box captioned with Title(). The file also installs Qt's Portuguese translations and keeps a
 * process-wide flag that Terminate sets and Terminated reads.
 */
#include "application.h"

#include "applicationtitle.h"

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <exception>
#include <memory>

namespace {
// A function-local static, built on first use. It holds an empty function until setErrorReporter
// stores one.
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
    } catch (const OperationAbandoned &) {
        // The user has been told already.
    } catch (const std::exception &e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Erro desconhecido."));
    }
    // Reached only after a caught exception; it tells Qt the event went unhandled.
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

bool Application::LoadTranslations()
{
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    const QStringList folders = {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString &folder : folders) {
        // The translator is parented to qApp. On a failed load the unique_ptr deletes it. On
        // success ownership is released to the installed translator list, and the first folder
        // that loads wins.
        auto translator = std::make_unique<QTranslator>(qApp);
        if (translator->load(brazil, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator.release());
            return true;
        }
    }
    return false;
}

namespace {
bool terminated = false;
}

void Application::Terminate()
{
    // The flag is set before quit, so Terminated() reads true even when quit is called before the
    // message loop has started.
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
    // An empty std::function tests false, so setErrorReporter({}) brings the modal box back.
    if (reporter()) {
        reporter()(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, Title(), message, QMessageBox::Ok);
    box.exec();
}
