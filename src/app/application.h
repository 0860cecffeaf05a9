#pragma once

#include <QApplication>

#include <exception>
#include <functional>

// The windowing application. An exception that escapes an event handler is caught here, its
// message shown in an error box captioned with the application's title, and the program goes on.
// Thrown to give up an operation under way once the user has been told why (the session it was
// made for was replaced by another). The top-level handler shows nothing for it.
class OperationAbandoned : public std::exception {
public:
    const char *what() const noexcept override { return "operation abandoned"; }
};

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The application's title (the caption of its error boxes).
    static QString Title();
    static void SetTitle(const QString &title);

    // Installs Qt's own Portuguese (Brazil) translations, so the platform's dialogs (saving a file,
    // printing, page setup) speak the program's language: from a "translations" folder beside
    // the executable first (where an installed package ships them), then from Qt's own
    // translations folder. Returns false when none was found; the dialogs then stay in English.
    static bool LoadTranslations();

    // Asks the application to end: the message loop, running or about to run, ends at once.
    static void Terminate();
    static bool Terminated();

    // Shows an error the way the top-level handler does. Tests replace the reporter so that
    // nothing blocks on a modal box; an empty function restores the error box.
    using ErrorReporter = std::function<void(const QString &message)>;
    static void setErrorReporter(ErrorReporter reporter);
    static void ShowException(const QString &message);
};
