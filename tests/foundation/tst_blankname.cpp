#include "blanknamecases.h"
#include "text.h"

#include <QTest>

// The client's blank-name rule; tst_devbackend_schema holds the database's to the same table.
class TestBlankName : public QObject {
    Q_OBJECT

private slots:
    void blankNames_data() { addBlankNameCases(); }
    void blankNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, blank);
        QCOMPARE(text::isBlankName(name), blank);
    }
};

QTEST_GUILESS_MAIN(TestBlankName)
#include "tst_blankname.moc"
