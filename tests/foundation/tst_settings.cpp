/*
 * Tests how Settings reads its ini file: which address, key and mode values are accepted, how
 * rejected ones are reported, and where the file is looked for. loadFrom takes an explicit path,
 * while load honours TARVIN_SETTINGS and otherwise walks the folders searchPaths lists. Each
 * failure tested is a SettingsError whose message names the setting at fault or the file, in
 * native separators. Tests that set environment variables unset or restore them afterwards, so
 * later rows and tests do not inherit them.
 */
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString write(const QByteArray &content)
    {
        const QString path = dir.filePath(QStringLiteral("tarvin.ini"));
        QFile f(path);
        // Truncate matters because the same tarvin.ini is rewritten for every data row; a shorter
        // content would otherwise keep the tail of a longer one.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write settings");
        f.write(content);
        return path;
    }

private slots:
    void valid_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<bool>("signIn");
        // Each row gives the base URL expected after loading and the expected SignInMode; rows
        // without SignInMode expect true.
        QTest::newRow("hosted project")
            << QByteArray("BackendBaseUrl=https://abc.supabase.co\nBackendApiKey=a.b.c\n") << "https://abc.supabase.co" << true;
        QTest::newRow("final slash dropped")
            << QByteArray("BackendBaseUrl=https://abc.supabase.co/\nBackendApiKey=k\n") << "https://abc.supabase.co" << true;
        QTest::newRow("http on loopback")
            << QByteArray("BackendBaseUrl=http://127.0.0.1:54321\nBackendApiKey=k\nSignInMode=false\n") << "http://127.0.0.1:54321" << false;
        // SignInMode is read without regard to case: TRUE gives true.
        QTest::newRow("http on localhost")
            << QByteArray("BackendBaseUrl=http://localhost:54321\nBackendApiKey=k\nSignInMode=TRUE\n") << "http://localhost:54321" << true;
        // Keys under an explicit [General] section load the same as keys with no section.
        QTest::newRow("[General] section")
            << QByteArray("[General]\nBackendBaseUrl=https://abc.supabase.co\nBackendApiKey=k\n") << "https://abc.supabase.co" << true;
    }
    void valid()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, baseUrl);
        QFETCH(bool, signIn);
        const Settings s = Settings::loadFrom(write(ini));
        QCOMPARE(s.BackendBaseUrl, baseUrl);
        QCOMPARE(s.SignInMode, signIn);
        QVERIFY(!s.BackendApiKey.isEmpty());
    }

    void demoAccount()
    {
        const Settings s = Settings::loadFrom(
            write("BackendBaseUrl=https://abc.supabase.co\nBackendApiKey=k\nDemoUserEmail=demo@tarvin.dev\nDemoUserPassword=\"p@ss word\"\n"));
        QCOMPARE(s.DemoUserEmail, QStringLiteral("demo@tarvin.dev"));
        QCOMPARE(s.DemoUserPassword, QStringLiteral("p@ss word"));
    }

    void invalid_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("setting");
        QTest::newRow("plain http to another host")
            << QByteArray("BackendBaseUrl=http://abc.supabase.co\nBackendApiKey=k\n") << "BackendBaseUrl";
        QTest::newRow("http to a private address")
            << QByteArray("BackendBaseUrl=http://192.168.0.10\nBackendApiKey=k\n") << "BackendBaseUrl";
        QTest::newRow("a path after the host")
            << QByteArray("BackendBaseUrl=https://abc.supabase.co/rest\nBackendApiKey=k\n") << "BackendBaseUrl";
        QTest::newRow("not an address") << QByteArray("BackendBaseUrl=abc\nBackendApiKey=k\n") << "BackendBaseUrl";
        QTest::newRow("another scheme") << QByteArray("BackendBaseUrl=ftp://abc.com\nBackendApiKey=k\n") << "BackendBaseUrl";
        QTest::newRow("missing key") << QByteArray("BackendBaseUrl=https://abc.supabase.co\n") << "BackendApiKey";
        QTest::newRow("missing address") << QByteArray("BackendApiKey=k\n") << "BackendBaseUrl";
        QTest::newRow("empty address") << QByteArray("BackendBaseUrl=\nBackendApiKey=k\n") << "BackendBaseUrl";
        // The file holds a backslash and n inside quotes; the row expects the key rejected for a
        // line break.
        QTest::newRow("key with a line break")
            << QByteArray("BackendBaseUrl=https://abc.supabase.co\nBackendApiKey=\"a\\nb\"\n") << "BackendApiKey";
        QTest::newRow("mode not a flag")
            << QByteArray("BackendBaseUrl=https://abc.supabase.co\nBackendApiKey=k\nSignInMode=sometimes\n") << "SignInMode";
    }
    void invalid()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, setting);
        // The path is kept so the message can be checked for it.
        const QString path = write(ini);
        try {
            Settings::loadFrom(path);
            // Reached only when loadFrom returns instead of throwing.
            QFAIL("accepted");
        } catch (const SettingsError &e) {
            // The message itself is the failure text, so a failed row shows what was actually
            // said.
            QVERIFY2(e.message().contains(setting), qPrintable(e.message()));
            // Native separators: on Windows the message shows backslashes, so the raw
            // forward-slash path would not match.
            QVERIFY2(e.message().contains(QDir::toNativeSeparators(path)), qPrintable(e.message()));
        }
    }

    void missingFileIsNamed()
    {
        const QString path = dir.filePath(QStringLiteral("nowhere.ini"));
        // A TARVIN_SETTINGS naming a file that does not exist must fail with a message naming that
        // path.
        qputenv("TARVIN_SETTINGS", path.toUtf8());
        try {
            Settings::load();
            QFAIL("accepted");
        } catch (const SettingsError &e) {
            QVERIFY2(e.message().contains(QDir::toNativeSeparators(path)), qPrintable(e.message()));
        }
        // Unset so the search-path tests below do not see it.
        qunsetenv("TARVIN_SETTINGS");
    }

    // The order the Windows installer relies on: beside the program, then the user's own file,
    // then the administrator's in ProgramData.
    void windowsFolders()
    {
#ifndef Q_OS_WIN
        QSKIP("the Windows folders");
#else
        const auto file = [](const char *variable) {
            return QDir(QDir::fromNativeSeparators(qEnvironmentVariable(variable))).filePath(QStringLiteral("tarvin/tarvin.ini"));
        };
        // The exact list in order: tarvin.ini beside the program, then tarvin/tarvin.ini under
        // LOCALAPPDATA, then under ProgramData.
        QCOMPARE(Settings::searchPaths(),
                 (QStringList{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tarvin.ini")),
                              file("LOCALAPPDATA"), file("ProgramData")}));
#endif
    }

    // Without $TARVIN_SETTINGS: the user's folder before the administrator's folders, those in
    // the order $XDG_CONFIG_DIRS gives; with none of them, the message lists every path looked in.
    void configurationFolders_data()
    {
        // Space-separated folder names, each given a tarvin.ini before loading; chosen is the
        // folder whose file must load, empty when none may.
        QTest::addColumn<QString>("present"); // the folders that hold a tarvin.ini
        QTest::addColumn<QString>("chosen");
        QTest::newRow("the user's own") << "home" << "home";
        QTest::newRow("the user's before the administrator's") << "home etc1 etc2" << "home";
        QTest::newRow("the administrator's when the user has none") << "etc2" << "etc2";
        QTest::newRow("the administrator's folders in order") << "etc1 etc2" << "etc1";
        QTest::newRow("none") << "" << "";
    }
    void configurationFolders()
    {
#ifdef Q_OS_WIN
        QSKIP("XDG_CONFIG_HOME and XDG_CONFIG_DIRS name the configuration folders on Linux only");
#endif
        QFETCH(QString, present);
        QFETCH(QString, chosen);
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString etc1 = root.filePath(QStringLiteral("etc1"));
        const QString etc2 = root.filePath(QStringLiteral("etc2"));
        // Builds the path searchPaths is expected to give for a folder under root.
        const auto file = [&root](const QString &folder) { return root.filePath(folder + QStringLiteral("/tarvin/tarvin.ini")); };
        for (const QString &folder : present.split(u' ', Qt::SkipEmptyParts)) {
            QVERIFY(QDir(root.path()).mkpath(folder + QStringLiteral("/tarvin")));
            QFile f(file(folder));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Each file names its own folder in the host, so the loaded BackendBaseUrl shows which
            // file won.
            f.write("BackendBaseUrl=https://" + folder.toUtf8() + ".example.com\nBackendApiKey=k\n");
        }
        const auto setFor = [](const char *name, const QString &value) {
            const bool was = qEnvironmentVariableIsSet(name);
            const QByteArray old = qgetenv(name);
            qputenv(name, value.toUtf8());
            // The guard puts back the earlier value, or unsets the variable if it had none, when
            // it leaves scope, also on an early return from a failed QCOMPARE.
            return qScopeGuard([=] { was ? qputenv(name, old) : qunsetenv(name); });
        };
        const auto restoreHome = setFor("XDG_CONFIG_HOME", home);
        // XDG_CONFIG_DIRS is colon-separated; etc1 before etc2 sets the administrators' order.
        const auto restoreDirs = setFor("XDG_CONFIG_DIRS", etc1 + u':' + etc2);

        const QStringList paths = Settings::searchPaths();
        // Only the last three paths are checked; whatever searchPaths lists before them is not.
        QCOMPARE(paths.mid(paths.size() - 3), (QStringList{file(QStringLiteral("home")), file(QStringLiteral("etc1")), file(QStringLiteral("etc2"))}));
        if (!chosen.isEmpty()) {
            const Settings s = Settings::load();
            QCOMPARE(s.file, file(chosen));
            QCOMPARE(s.BackendBaseUrl, QStringLiteral("https://%1.example.com").arg(chosen));
            // Returning here skips the failure branch; the guards still restore both variables.
            return;
        }
        try {
            Settings::load();
            QFAIL("accepted");
        } catch (const SettingsError &e) {
            const QString text = e.message();
            QVERIFY2(text.contains(QStringLiteral("TARVIN_SETTINGS")), qPrintable(text));
            // at moves past each path found, so the paths must appear in searchPaths order, not
            // merely somewhere in the text.
            qsizetype at = 0;
            for (const QString &path : paths) { // each path, in the order they are looked in
                at = text.indexOf(QDir::toNativeSeparators(path), at);
                QVERIFY2(at >= 0, qPrintable(path + u'\n' + text));
            }
        }
    }

    void environmentVariableWins()
    {
        const QString path = write("BackendBaseUrl=https://env.example.com\nBackendApiKey=k\n");
        qputenv("TARVIN_SETTINGS", path.toUtf8());
        // With TARVIN_SETTINGS set, its file is the one loaded.
        QCOMPARE(Settings::load().BackendBaseUrl, QStringLiteral("https://env.example.com"));
        qunsetenv("TARVIN_SETTINGS");
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
