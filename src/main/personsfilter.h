#pragma once

#include <QCollatorSortKey>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <optional>
#include <vector>

class MemTableModel;

// The persons grid's view of the table: the rows a search finds, in the order of the column the
// user chose (Brazilian Portuguese order for texts, numbers as numbers, dates as dates). Without
// a chosen column the rows keep the table's own order (by name).
//
// A search of words finds the persons whose name contains every word, letter case and accents
// aside ("joao silva" finds "João da Silva"); a search of digits (with or without the CPF's mask)
// finds the persons whose CPF holds those digits. The folded names, the CPF digits and the sort
// keys are worked out once per load and kept per row, so a keystroke over a hundred thousand
// persons only compares prepared texts.
class PersonsFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit PersonsFilter(QObject *parent = nullptr);

    // The source is the table's model (MemTableModel).
    void setSourceModel(QAbstractItemModel *source) override;

    void setSearch(const QString &text);
    QString search() const { return search_; }
    // True when a search narrows the rows.
    bool searching() const { return !words_.isEmpty() || !digits_.isEmpty(); }

    // Lower case without accents: what a search compares.
    static QString folded(const QString &text);

    // Row numbers count the rows shown.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    struct SortKey {
        enum class Kind { Null, Number, Text } kind = Kind::Null;
        double number = 0;
        std::optional<QCollatorSortKey> text;
    };

    MemTableModel *table() const;
    void invalidateRows();
    void updateRows(int first, int last);
    void prepare() const;
    SortKey keyOf(int row, int column) const;

    QString search_;
    QStringList words_; // folded words of a search by name
    QString digits_;    // digits of a search by CPF
    // Per source row, prepared on first use after a change.
    mutable bool prepared_ = false;
    mutable std::vector<QString> names_;
    mutable std::vector<QString> cpfDigits_;
    mutable int keyColumn_ = -1;
    mutable std::vector<SortKey> keys_;
};
