#pragma once

#include "collationkey.h"

#include <QAbstractProxyModel>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MemTable;
class MemTableModel;

// The persons grid's view of the table: the rows a search finds, in the order of the column the
// user chose (Brazilian Portuguese order for texts, numbers as numbers, dates as dates; equal
// values in the table's order, and a descending order is the ascending one reversed). Without a
// chosen column the rows keep the table's own order (by name).
//
// A search of words finds the persons whose name contains every word, letter case and accents
// aside ("joao silva" finds "João da Silva"); a search of digits (with or without the CPF's mask)
// finds the persons whose CPF holds those digits. The record being edited stays in view.
//
// Everything a keystroke compares is prepared once per load: the folded names and the CPF digits
// per row, and the chosen column's order (its texts' sort keys compared as bytes; the name
// column's are the table's own). A search walks that order and keeps it; a keystroke that only
// narrows the previous search (one more letter) looks only at the rows that search showed;
// clearing the search shows the prepared order again.
class PersonsFilter : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit PersonsFilter(QObject *parent = nullptr);
    ~PersonsFilter() override;

    // The source is the table's model (MemTableModel).
    void setSourceModel(QAbstractItemModel *source) override;

    void setSearch(const QString &text);
    QString search() const { return search_; }
    // True when a search narrows the rows.
    bool searching() const { return !words_.empty() || !digits_.empty(); }

    // Lower case without accents: what a search compares.
    static QString folded(const QString &text);
    // A date or a date and time as the back end writes them (ISO 8601), as milliseconds since
    // 1970; nullopt for any other text. A date alone counts from the local midnight.
    static std::optional<double> dateValue(std::string_view utf8);

    // The column the rows are sorted by, -1 for the table's own order.
    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    // Row numbers count the rows shown.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Text {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    // How one row sorts by the chosen column.
    enum class Kind : uint8_t { Null, Number, Text, TableKey };

    MemTable *table() const;
    void sourceAboutToReset();
    void sourceReset();
    void sourceDataChanged(const QModelIndex &from, const QModelIndex &to);
    void prepareTexts();
    void prepareRow(int row);
    void setTexts(int row, const QVariant &name, const QVariant &cpf);
    void buildOrder();
    void makeOwnKeys(const std::vector<uint32_t> &rows); // keys of these rows' stored texts
    void sortRows();
    // One row's entry: from `value` (the edit buffer) or the stored value; dates: that thread's memo.
    void sortEntry(MemTable *t, int row, const QVariant *value, void *dates, bool indexColumn);
    bool before(uint32_t a, uint32_t b) const;
    std::string_view keyOf(uint32_t row) const;
    void filter();
    bool accepts(uint32_t row) const;
    // Views see one layout change; the indexes they hold follow their rows.
    template <typename Change>
    void relayout(const Change &change);

    QString search_;
    std::vector<std::string> words_; // folded words of a search by name, UTF-8
    std::string digits_;             // digits of a search by CPF
    // The search that shown_ answers, and whether a narrower one may start from shown_.
    std::vector<std::string> shownWords_;
    std::string shownDigits_;
    bool narrowable_ = false;

    int rows_ = 0;     // source rows prepared
    int nameField_ = -1;
    int cpfField_ = -1;
    std::string names_; // folded names, UTF-8
    std::vector<Text> nameAt_;
    std::string cpfs_;  // CPF digits
    std::vector<Text> cpfAt_;

    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::vector<Kind> kinds_;
    std::vector<double> numbers_;
    std::vector<collation::KeyRef> keys_;
    std::string keyPool_;
    std::unique_ptr<collation::KeyMaker> keyMaker_;

    std::vector<uint32_t> order_;  // every source row, in the chosen order
    std::vector<uint32_t> shown_;  // proxy row -> source row
    std::vector<int32_t> proxyOf_; // source row -> proxy row, -1 when hidden
};
