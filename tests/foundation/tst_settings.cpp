#include "settings.h"

#include <QTemporaryDir>
#include <QTest>

class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString write(const QByteArray &content)
    {
        const QString path = dir.filePath(QStringLiteral("tarvin.ini"));
        QFile f(path);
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
        QTest::newRow("hosted project")
            << QByteArray("BackendBaseUrl=https://abc.supabase.co\nBackendApiKey=a.b.c\n") << "https://abc.supabase.co" << true;
        QTest::newRow("final slash dropped")
            << QByteArray("BackendBaseUrl=https://abc.supabase.co/\nBackendApiKey=k\n") << "https://abc.supabase.co" << true;
        QTest::newRow("http on loopback")
            << QByteArray("BackendBaseUrl=http://127.0.0.1:54321\nBackendApiKey=k\nSignInMode=false\n") << "http://127.0.0.1:54321" << false;
        QTest::newRow("http on localhost")
            << QByteArray("BackendBaseUrl=http://localhost:54321\nBackendApiKey=k\nSignInMode=TRUE\n") << "http://localhost:54321" << true;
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
        QTest::newRow("key with a line break")
            << QByteArray("BackendBaseUrl=https://abc.supabase.co\nBackendApiKey=\"a\\nb\"\n") << "BackendApiKey";
        QTest::newRow("mode not a flag")
            << QByteArray("BackendBaseUrl=https://abc.supabase.co\nBackendApiKey=k\nSignInMode=sometimes\n") << "SignInMode";
    }
    void invalid()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, setting);
        const QString path = write(ini);
        try {
            Settings::loadFrom(path);
            QFAIL("accepted");
        } catch (const SettingsError &e) {
            QVERIFY2(e.message().contains(setting), qPrintable(e.message()));
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        }
    }

    void missingFileIsNamed()
    {
        const QString path = dir.filePath(QStringLiteral("nowhere.ini"));
        qputenv("TARVIN_SETTINGS", path.toUtf8());
        try {
            Settings::load();
            QFAIL("accepted");
        } catch (const SettingsError &e) {
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        }
        qunsetenv("TARVIN_SETTINGS");
    }

    void environmentVariableWins()
    {
        const QString path = write("BackendBaseUrl=https://env.example.com\nBackendApiKey=k\n");
        qputenv("TARVIN_SETTINGS", path.toUtf8());
        QCOMPARE(Settings::load().BackendBaseUrl, QStringLiteral("https://env.example.com"));
        qunsetenv("TARVIN_SETTINGS");
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
