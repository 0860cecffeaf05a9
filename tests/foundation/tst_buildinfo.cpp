#include "buildinfo.h"
#include "unDmRodidad.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

namespace {
// A file holding a version record as this project's executables carry it.
QByteArray record(quint16 major, quint16 minor, quint16 release, quint16 build)
{
    // Spelled backwards so that this test's own executable holds no stray record.
    QByteArray r("REVFVRAT");
    std::reverse(r.begin(), r.end());
    const quint32 words[2] = {quint32(major) << 16 | minor, quint32(release) << 16 | build};
    for (quint32 w : words)
        for (int i = 0; i < 4; ++i)
            r.append(char((w >> (8 * i)) & 0xff));
    return r;
}
} // namespace

class TestBuildInfo : public QObject {
    Q_OBJECT
private slots:
    void runningProgram()
    {
        TDmRodidad dm;
        QCOMPARE(dm.GetBuildInfo(), QStringLiteral("1.0.0.2"));
        QCOMPARE(dm.GetBuildInfo(QString(), true), QStringLiteral("2"));
    }

    void versionOfAnotherFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("buildOnly");
        QTest::newRow("this build") << record(1, 0, 0, 2) << "1.0.0.2" << "2";
        QTest::newRow("numbers written in full") << record(65535, 10, 0, 65535) << "65535.10.0.65535" << "65535";
        QTest::newRow("zero is written as 0") << record(0, 0, 0, 0) << "0.0.0.0" << "0";
        // A record that straddles the reader's 1 MiB blocks is still found.
        QTest::newRow("record across a block edge")
            << QByteArray((1 << 20) - 5, 'x') + record(3, 4, 5, 6) << "3.4.5.6" << "6";
        QTest::newRow("no version information") << QByteArray(4096, '\0') << "" << "";
        QTest::newRow("cut-off record") << record(1, 2, 3, 4).left(9) << "" << "";
    }
    void versionOfAnotherFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, full);
        QFETCH(QString, buildOnly);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(content);
        file.close();
        TDmRodidad dm;
        QCOMPARE(dm.GetBuildInfo(file.fileName(), false), full);
        QCOMPARE(dm.GetBuildInfo(file.fileName(), true), buildOnly);
    }

    void ownExecutableCarriesTheRecord()
    {
        TDmRodidad dm;
        QCOMPARE(dm.GetBuildInfo(QCoreApplication::applicationFilePath()), QStringLiteral("1.0.0.2"));
    }

    void noRegularFileGivesEmptyTextAtOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << QStringLiteral("does-not-exist.exe");
        QTest::newRow("a folder") << QDir::tempPath();
        QTest::newRow("a device without end") << QStringLiteral("/dev/zero");
        QTest::newRow("a named pipe nobody writes to") << QStringLiteral("fifo");
    }
    void noRegularFileGivesEmptyTextAtOnce()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        if (path == u"fifo") {
            path = dir.filePath(QStringLiteral("pipe"));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        TDmRodidad dm;
        QCOMPARE(dm.GetBuildInfo(path), QString()); // would block or read for ever otherwise
    }
};

QTEST_GUILESS_MAIN(TestBuildInfo)
#include "tst_buildinfo.moc"
