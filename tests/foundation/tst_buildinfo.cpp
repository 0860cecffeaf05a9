/*
 * Tests how TDmRodidad::GetBuildInfo reads a four-part version from the running program, from
 * other files, and from paths that are not regular files. On Windows the version comes from real
 * binaries. Elsewhere it comes from temporary files filled with a hand-built record. Each case
 * checks two results: the full dotted text, and, when the second argument is true, only the last
 * number. A file without a readable version gives empty text.
 */
#include "buildinfo.h"
#include "unDmRodidad.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {
// A file holding a version record as this project's executables carry it.
QByteArray record(quint16 major, quint16 minor, quint16 release, quint16 build)
{
    // Spelled backwards so that this test's own executable holds no stray record.
    QByteArray r("REVFVRAT");
    std::reverse(r.begin(), r.end());
    // Packs the four numbers into two 32-bit words, with major and release in the high halves; for
    // 1,0,0,2 this gives 0x00010000 and 0x00000002.
    const quint32 words[2] = {quint32(major) << 16 | minor, quint32(release) << 16 | build};
    // Each word is appended least significant byte first, so a record is the 8 marker bytes
    // followed by 8 number bytes, 16 bytes in all.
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
        // An empty path reads the running program's own version; true keeps only the build number.
        QCOMPARE(dm.GetBuildInfo(), QStringLiteral("1.0.0.2"));
        QCOMPARE(dm.GetBuildInfo(QString(), true), QStringLiteral("2"));
    }

#ifdef Q_OS_WIN
    // On Windows the version is read from a file's version resource.
    void versionOfAnotherFile_data()
    {
        // Qt's own library carries Qt's version in its resource.
        wchar_t qtPath[MAX_PATH] = {};
        GetModuleFileNameW(GetModuleHandleW(L"Qt6Core.dll"), qtPath, MAX_PATH);
        // Qt's three-part version gets a trailing .0 to match the four-part text; the build-only
        // column for that row therefore expects 0.
        const QString qtVersion = QStringLiteral(QT_VERSION_STR) + QStringLiteral(".0");

        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("buildOnly");
        QTest::newRow("this program") << QCoreApplication::applicationFilePath() << "1.0.0.2" << "2";
        QTest::newRow("a library") << QString::fromWCharArray(qtPath) << qtVersion << "0";
        // The test body replaces this empty path with a temporary file of plain bytes that has no
        // version resource.
        QTest::newRow("no version resource") << QString() << "" << "";
    }
    void versionOfAnotherFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, full);
        QFETCH(QString, buildOnly);
        QTemporaryFile plain; // a file that is no executable at all
        if (path.isEmpty()) {
            QVERIFY(plain.open());
            plain.write(QByteArray(4096, 'x'));
            plain.close();
            path = plain.fileName();
        }
        TDmRodidad dm;
        QCOMPARE(dm.GetBuildInfo(path, false), full);
        QCOMPARE(dm.GetBuildInfo(path, true), buildOnly);
    }
#else
    // Elsewhere the version is a record that every executable of the project carries.
    void versionOfAnotherFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("buildOnly");
        QTest::newRow("this build") << record(1, 0, 0, 2) << "1.0.0.2" << "2";
        // 65535 is the largest quint16, so this checks that each part is printed in full as a
        // decimal.
        QTest::newRow("numbers written in full") << record(65535, 10, 0, 65535) << "65535.10.0.65535" << "65535";
        QTest::newRow("zero is written as 0") << record(0, 0, 0, 0) << "0.0.0.0" << "0";
        // A record that straddles the reader's 1 MiB blocks is still found.
        QTest::newRow("record across a block edge")
            << QByteArray((1 << 20) - 5, 'x') + record(3, 4, 5, 6) << "3.4.5.6" << "6";
        QTest::newRow("no version information") << QByteArray(4096, '\0') << "" << "";
        // Keeps the 8 marker bytes and a single number byte, so the marker is present but the
        // numbers are incomplete, and the result must be empty.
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
#endif

    void ownExecutableCarriesTheRecord()
    {
        TDmRodidad dm;
        // Same result as runningProgram, but reached through an explicit path, on every platform.
        QCOMPARE(dm.GetBuildInfo(QCoreApplication::applicationFilePath()), QStringLiteral("1.0.0.2"));
    }

    void noRegularFileGivesEmptyTextAtOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << QStringLiteral("does-not-exist.exe");
        QTest::newRow("a folder") << QDir::tempPath();
#ifdef Q_OS_WIN
        QTest::newRow("a device") << QStringLiteral("NUL");
#else
        QTest::newRow("a device without end") << QStringLiteral("/dev/zero");
        // The test body turns "fifo" into a named pipe inside a temporary folder.
        QTest::newRow("a named pipe nobody writes to") << QStringLiteral("fifo");
#endif
    }
    void noRegularFileGivesEmptyTextAtOnce()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
#ifndef Q_OS_WIN
        if (path == u"fifo") {
            path = dir.filePath(QStringLiteral("pipe"));
            // 0600 gives only the owner read and write access. The pipe has no writer, so a plain
            // open for reading would wait; the test passes only if GetBuildInfo returns empty text
            // without waiting.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
#endif
        TDmRodidad dm;
        QCOMPARE(dm.GetBuildInfo(path), QString()); // would block or read for ever otherwise
    }
};

QTEST_GUILESS_MAIN(TestBuildInfo)
#include "tst_buildinfo.moc"
