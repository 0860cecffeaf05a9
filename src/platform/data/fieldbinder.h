#pragma once

#include "memtable.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QWidget;

// Binds editors to fields of a table. An editor shows the current record's value of its field;
// the first change a user makes in it puts the table into editing (the table then announces
// afterEdit) and every change goes to the record's edit buffer; an emptied text makes the value
// null. Posting stays with the caller. An editor whose field the open table lacks is disabled. While the table's views are suspended the editors are
// left alone and catch up when the views are resumed.
class FieldBinder : public QObject {
    Q_OBJECT
public:
    explicit FieldBinder(MemTable *table, QObject *parent = nullptr);

    void bind(QLineEdit *editor, const QString &fieldName);
    void bind(QPlainTextEdit *editor, const QString &fieldName);
    void bind(QSpinBox *editor, const QString &fieldName);
    void bind(QDoubleSpinBox *editor, const QString &fieldName);
    void bind(QCheckBox *editor, const QString &fieldName);

    // Shows the current record in every bound editor.
    void refresh();

    // While set, the editors show no record and take no input: the record the table rests on is
    // not one the user sees (a search hides it, or finds no one). Cleared, they show the current
    // record again, each as enabled as it was.
    void setBlank(bool blank);
    bool blank() const { return blank_; }

private:
    struct Binding {
        QPointer<QWidget> editor;
        QString field;
        std::function<void(const Field *field)> show; // nullptr: no current value
        bool disabled = false;                         // by the binder, for a missing field
        bool blanked = false;                          // disabled by setBlank
    };

    void add(QWidget *editor, const QString &fieldName, std::function<void(const Field *)> show);
    void write(QWidget *editor, const QString &fieldName, const QVariant &value);
    void show(Binding &binding);

    QPointer<MemTable> table_;
    std::vector<Binding> bindings_;
    QWidget *typing_ = nullptr; // the editor whose change is being written
    bool showing_ = false;      // editors are being filled from the table
    bool blank_ = false;
};
