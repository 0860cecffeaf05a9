#include "memory.h"

#include <QTest>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// Bringing in the pages of large buffers on a thread of its own must never change what they hold,
// whether it was written before the thread started or while it runs.
class TestMemory : public QObject {
    Q_OBJECT
private slots:
    void pageFaulterKeepsContents_data()
    {
        QTest::addColumn<bool>("hugePages");
        QTest::newRow("small pages") << false;
        QTest::newRow("huge pages advised") << true;
    }

    void pageFaulterKeepsContents()
    {
        QFETCH(bool, hugePages);
        constexpr size_t size = size_t(24) << 20;
        constexpr size_t written = size_t(5) << 20; // before the thread starts
        const auto pattern = [](size_t i) { return char(i * 31 + (i >> 12)); };
        std::unique_ptr<char[]> a(new char[size]);
        std::unique_ptr<char[]> b(new char[size / 2]);
        if (hugePages) {
            memory::adviseLargeBuffer(a.get(), size);
            memory::adviseLargeBuffer(b.get(), size / 2);
        }
        for (size_t i = 0; i < written; ++i)
            a[i] = pattern(i);
        {
            memory::PageFaulter faulter({{a.get(), size}, {b.get(), size / 2}, {nullptr, 0}});
            for (size_t i = written; i < size; ++i)
                a[i] = pattern(i);
            std::memset(b.get(), 'x', size / 2);
        }
        for (size_t i = 0; i < size; ++i) {
            if (a[i] != pattern(i))
                QFAIL(qPrintable(QStringLiteral("byte %1 changed").arg(i)));
        }
        QCOMPARE(std::count(b.get(), b.get() + size / 2, 'x'), qsizetype(size / 2));

        // Stopped at once, the buffers may go while it had work left.
        std::vector<char> c(size);
        memory::PageFaulter early({{c.data(), c.size()}});
        early.stop();
        c = std::vector<char>();
    }
};

QTEST_APPLESS_MAIN(TestMemory)
#include "tst_memory.moc"
