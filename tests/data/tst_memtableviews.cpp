/*
 * Qt tests checking that MemTableModel and FieldBinder follow a MemTable through loading, editing,
 * closing and suspension. Each test builds its own MemTable, attaches a model or a bound
 * QLineEdit, drives the table, and then checks the signals the view side emitted and the values it
 * shows. QAbstractItemModelTester watches most models so that any signal breaking the item-model
 * rules fails the test. DisableControls and EnableControls bracket work the views must not see
 * until it is resumed.
 */
#include "fieldbinder.h"
#include "memtablemodel.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

class TestMemTableViews : public QObject {
    Q_OBJECT
private slots:
    void modelFollowsTheTable();
    void modelStaysStillWhileSuspended();
    void numbersShowInFull();
    void titlesBeforeTheFirstLoad();
    void editorStartsEditingOnFirstChange();
};

void TestMemTableViews::modelFollowsTheTable()
{
    MemTable t;
    MemTableModel model(&t);
    // The tester rechecks the model on each signal it emits and reports any broken rule through
    // QtTest.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    t.LoadFromJson(R"([{"id":1,"nome":"Ana"},{"id":2,"nome":"Bia"},{"id":3,"nome":null}])");
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("nome"));
    QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("Bia"));
    QVERIFY(!model.data(model.index(2, 1)).isValid());

    t.moveTo(1);
    t.Edit();
    t.FieldByName(QStringLiteral("nome")).setValue(QStringLiteral("Beatriz"));
    // The check is at least one rather than exactly one, but the last dataChanged must point at
    // row 1, the current record.
    QVERIFY(changes.count() >= 1);
    QCOMPARE(changes.last().at(0).toModelIndex().row(), 1);
    QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("Beatriz"));
    t.Post();

    // Loading and closing both count as resets, so no rowsInserted signal is seen from start to
    // end.
    t.Close();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(inserts.count(), 0);
}

void TestMemTableViews::numbersShowInFull()
{
    // What the grid draws: whole numbers in full, no exponent and no group separator.
    MemTable t;
    t.LoadFromJson(R"([{"id":1234567,"preco":2.5,"vazio":null},{"id":99999999999,"preco":-0.125,"vazio":null}])");
    MemTableModel model(&t);
    const auto shown = [&](int row, int column) { return model.data(model.index(row, column)); };
    QCOMPARE(shown(0, 0).toString(), QStringLiteral("1234567"));
    // 99999999999 does not fit in a 32-bit int, and it must still show in full with no exponent.
    QCOMPARE(shown(1, 0).toString(), QStringLiteral("99999999999"));
    QCOMPARE(shown(0, 1).toString(), QStringLiteral("2.5"));
    QCOMPARE(shown(1, 1).toString(), QStringLiteral("-0.125"));
    // A null cell may show either as an invalid value or as empty text.
    QVERIFY(!shown(0, 2).isValid() || shown(0, 2).toString().isEmpty());
    // Only the display role is turned into text, so EditRole still gives the number to editors.
    QCOMPARE(model.data(model.index(0, 0), Qt::EditRole).toDouble(), 1234567.0); // editors get the value
}

void TestMemTableViews::titlesBeforeTheFirstLoad()
{
    MemTable t;
    MemTableModel model(&t);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // With no fields loaded yet, these names supply the columns and headers.
    model.setTitlesBeforeFields({QStringLiteral("id"), QStringLiteral("pes_nome")});
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("pes_nome"));
    // The load's own fields replace them.
    t.LoadFromJson(R"([{"pes_nome":"Ana","id":1,"pes_cpf":"1"}])");
    QCOMPARE(model.columnCount(), 3);
    // Columns follow the key order of the loaded object, so pes_nome moves ahead of id.
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("pes_nome"));
}

void TestMemTableViews::modelStaysStillWhileSuspended()
{
    MemTable t;
    t.LoadFromJson(R"([{"a":1}])");
    MemTableModel model(&t);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    // Builds a JSON array of 500 objects, {"a":0} through {"a":499}.
    QByteArray many = "[";
    for (int i = 0; i < 500; ++i)
        many += (i ? "," : "") + QByteArray(R"({"a":)") + QByteArray::number(i) + '}';
    many += ']';

    t.DisableControls();
    t.LoadFromJson(many);
    t.Edit();
    t.FieldByName(QStringLiteral("a")).setValue(42);
    t.Post();
    // While suspended, the model keeps its old shape of one row and emits nothing.
    QCOMPARE(model.rowCount(), 1); // the shape the views last saw
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changes.count(), 0);
    t.EnableControls();
    // Resuming sends a single reset that covers both the load and the edit, so row 0 now reads 42
    // instead of 0.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 500);
    QCOMPARE(model.data(model.index(0, 0)).toDouble(), 42.0);
}

void TestMemTableViews::editorStartsEditingOnFirstChange()
{
    MemTable t;
    t.LoadFromJson(R"([{"id":1,"pes_nome":"Ana"},{"id":2,"pes_nome":"Bia"}])");
    QLineEdit edit;
    FieldBinder binder(&t);
    binder.bind(&edit, QStringLiteral("pes_nome"));
    QCOMPARE(edit.text(), QStringLiteral("Ana"));
    QSignalSpy edits(&t, &MemTable::afterEdit);

    // A value set by the program is no change by the user.
    t.moveTo(1);
    QCOMPARE(edit.text(), QStringLiteral("Bia"));
    // A record move refreshes the editor but leaves the table in Browse.
    QCOMPARE(t.state(), MemTable::State::Browse);

    edit.setFocus();
    // Puts the cursor after "Bia" with nothing selected, so the typed "na" gives "Biana". Of the
    // two keystrokes, only the first calls Edit, which is why afterEdit fires once.
    edit.end(false);
    QTest::keyClicks(&edit, QStringLiteral("na"));
    QCOMPARE(edits.count(), 1);
    QCOMPARE(t.state(), MemTable::State::Edit);
    QCOMPARE(t.FieldByName(QStringLiteral("pes_nome")).AsString(), QStringLiteral("Biana"));

    t.Cancel();
    // Cancel puts the stored value back into the editor.
    QCOMPARE(edit.text(), QStringLiteral("Bia"));

    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Delete);
    // Clearing the editor stores null, not an empty string.
    QVERIFY(t.FieldByName(QStringLiteral("pes_nome")).IsNull());
    t.Post();

    // A suspended table leaves the editor alone until its views are resumed.
    t.DisableControls();
    t.LoadFromJson(R"([{"id":3,"pes_nome":"Caio"}])");
    // The editor still shows the empty text from the delete above, not "Caio".
    QCOMPARE(edit.text(), QString());
    t.EnableControls();
    QCOMPARE(edit.text(), QStringLiteral("Caio"));
}

// QTEST_MAIN creates the application object that the QLineEdit widget needs.
QTEST_MAIN(TestMemTableViews)
#include "tst_memtableviews.moc"
