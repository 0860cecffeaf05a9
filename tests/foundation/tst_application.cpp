/*
 * Checks that an exception escaping a queued event-loop callback goes to the error reporter set on
 * Application, and that the program keeps running and keeps its title. Also checks that
 * LoadTranslations switches Qt's own dialog texts to Portuguese. main builds the Application
 * before the tests run, so the event loop and translations are available to both.
 */
#include "application.h"

#include <QTest>
#include <QTimer>

#include <stdexcept>

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    void escapedExceptionIsShownAndTheProgramGoesOn()
    {
        QStringList shown;
        Application::setErrorReporter([&](const QString &m) { shown << m; });
        Application::SetTitle(QStringLiteral("WHITE LABEL"));

        // Both zero-delay timers throw. The 10 ms timer can only fire if the loop survived both,
        // so QTRY_VERIFY waiting on ranAfter proves the program went on.
        QTimer::singleShot(0, qApp, [] { throw std::runtime_error("Field 'x' not found"); });
        QTimer::singleShot(0, qApp, [] { throw 42; });
        bool ranAfter = false;
        QTimer::singleShot(10, qApp, [&] { ranAfter = true; });
        QTRY_VERIFY(ranAfter);

        // A std::exception reports its own message; any other thrown value gets a fixed generic
        // text.
        QCOMPARE(shown, (QStringList{QStringLiteral("Field 'x' not found"), QStringLiteral("Erro desconhecido.")}));
        QCOMPARE(Application::Title(), QStringLiteral("WHITE LABEL"));
        // Clears the reporter so the lambda, which captures a local list, cannot be called after
        // this function returns.
        Application::setErrorReporter({});
    }

    void platformDialogsSpeakPortuguese()
    {
        // Qt's own texts (the file, print and page-setup dialogs) come from its translations.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QVERIFY(Application::LoadTranslations());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("Salvar como"));
    }
};

int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_application.moc"
