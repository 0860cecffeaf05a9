#include "personsfilter.h"

#include "memtable.h"
#include "memtablemodel.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>

namespace {

const QCollator &brazilianOrder()
{
    static const QCollator collator(QLocale(QLocale::Portuguese, QLocale::Brazil));
    return collator;
}

QString digitsOf(const QString &text)
{
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text)
        if (c.isDigit())
            digits += c;
    return digits;
}

// A date or a date and time as the back end writes them (ISO 8601), as milliseconds.
std::optional<double> dateValue(const QString &text)
{
    if (text.size() < 10 || text.at(4) != u'-' || text.at(7) != u'-')
        return std::nullopt;
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(text, Qt::ISODate);
    if (!when.isValid()) {
        const QDate day = QDate::fromString(text.left(10), Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        when = day.startOfDay(Qt::UTC);
    }
    return double(when.toMSecsSinceEpoch());
}

} // namespace

PersonsFilter::PersonsFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(true);
}

MemTableModel *PersonsFilter::table() const
{
    return qobject_cast<MemTableModel *>(sourceModel());
}

void PersonsFilter::setSourceModel(QAbstractItemModel *source)
{
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    // Connected before the base class's own handlers, so the prepared rows are up to date when
    // it filters and sorts again after a change.
    if (source) {
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, &PersonsFilter::invalidateRows);
        // After a load the texts a search compares are prepared at once (some tens of
        // milliseconds for a hundred thousand persons, beside the load's second), so that the
        // first keystroke costs no more than the others.
        connect(source, &QAbstractItemModel::modelReset, this, &PersonsFilter::prepare);
        connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, &PersonsFilter::invalidateRows);
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, &PersonsFilter::invalidateRows);
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &PersonsFilter::invalidateRows);
        connect(source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to) { updateRows(from.row(), to.row()); });
    }
    QSortFilterProxyModel::setSourceModel(source);
}

namespace {

QString foldedSlowly(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    }
    return out.toCaseFolded();
}

// The letters of Latin alphabets (up to U+024F) folded one by one, worked out once: names are
// almost always made of them, and folding a hundred thousand names character by character this
// way takes a few milliseconds instead of the Unicode normalisation's hundreds.
constexpr char16_t kLatinEnd = 0x250;
struct LatinFolding {
    char16_t to[kLatinEnd];
    bool single[kLatinEnd]; // folds to one character (a lone combining mark folds to none: not single)
    LatinFolding()
    {
        for (char16_t c = 0; c < kLatinEnd; ++c) {
            const QString f = foldedSlowly(QString(QChar(c)));
            single[c] = f.size() == 1;
            to[c] = single[c] ? f.at(0).unicode() : 0;
        }
    }
};

const LatinFolding &latinFolding()
{
    static const LatinFolding table;
    return table;
}

} // namespace

QString PersonsFilter::folded(const QString &text)
{
    const LatinFolding &latin = latinFolding();
    QString fast(text.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(fast.data());
    bool simple = true;
    for (qsizetype i = 0; i < text.size() && simple; ++i) {
        const char16_t c = text.at(i).unicode();
        simple = c < kLatinEnd && latin.single[c];
        if (simple)
            out[i] = latin.to[c];
    }
    if (simple)
        return fast;
    return foldedSlowly(text);
}

void PersonsFilter::setSearch(const QString &text)
{
    search_ = text;
    words_.clear();
    digits_.clear();
    const QString trimmed = text.trimmed();
    const bool hasLetter = std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isLetter(); });
    if (hasLetter)
        words_ = folded(trimmed).split(u' ', Qt::SkipEmptyParts);
    else
        digits_ = digitsOf(trimmed);
    // The rows shown are worked out again as a whole. Filtering again in place would remove or
    // insert every run of rows that changed one by one, and each such run moves the rest of
    // the mapping: with a hundred thousand persons, a keystroke that hides every other row took
    // most of a second.
    invalidate();
}

void PersonsFilter::invalidateRows()
{
    prepared_ = false;
    keyColumn_ = -1;
    names_.clear();
    cpfDigits_.clear();
    keys_.clear();
}

void PersonsFilter::updateRows(int first, int last)
{
    if (!prepared_)
        return;
    MemTableModel *model = table();
    MemTable *t = model ? model->table() : nullptr;
    if (!t || last >= int(names_.size())) {
        invalidateRows();
        return;
    }
    const Field *name = t->FindField(QStringLiteral("pes_nome"));
    const Field *cpf = t->FindField(QStringLiteral("pes_cpf"));
    for (int row = first; row <= last; ++row) {
        names_[size_t(row)] = name ? folded(t->valueAt(row, name->Index()).toString()) : QString();
        cpfDigits_[size_t(row)] = cpf ? digitsOf(t->valueAt(row, cpf->Index()).toString()) : QString();
        if (keyColumn_ >= 0)
            keys_[size_t(row)] = keyOf(row, keyColumn_);
    }
}

void PersonsFilter::prepare() const
{
    if (prepared_)
        return;
    prepared_ = true;
    MemTableModel *model = table();
    MemTable *t = model ? model->table() : nullptr;
    const int rows = t ? t->RecordCount() : 0;
    names_.assign(size_t(rows), QString());
    cpfDigits_.assign(size_t(rows), QString());
    const Field *name = t ? t->FindField(QStringLiteral("pes_nome")) : nullptr;
    const Field *cpf = t ? t->FindField(QStringLiteral("pes_cpf")) : nullptr;
    for (int row = 0; row < rows; ++row) {
        if (name)
            names_[size_t(row)] = folded(t->valueAt(row, name->Index()).toString());
        if (cpf)
            cpfDigits_[size_t(row)] = digitsOf(t->valueAt(row, cpf->Index()).toString());
    }
}

bool PersonsFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (!searching())
        return true;
    prepare();
    if (sourceRow >= int(names_.size()))
        return true;
    // The record being edited stays in view whatever is typed into it. A new record has no row
    // yet: the row the cursor rests on meanwhile is filtered as any other.
    if (MemTableModel *model = table(); model && model->table() && sourceRow == model->table()->currentRow()
        && model->table()->state() == MemTable::State::Edit)
        return true;
    if (!words_.isEmpty()) {
        const QString &name = names_[size_t(sourceRow)];
        return std::all_of(words_.cbegin(), words_.cend(), [&name](const QString &w) { return name.contains(w); });
    }
    return cpfDigits_[size_t(sourceRow)].contains(digits_);
}

PersonsFilter::SortKey PersonsFilter::keyOf(int row, int column) const
{
    SortKey key;
    MemTable *t = table()->table();
    if (column >= t->FieldCount())
        return key;
    const QVariant value = t->valueAt(row, column);
    if (!value.isValid() || value.isNull())
        return key;
    if (value.typeId() != QMetaType::QString) {
        key.kind = SortKey::Kind::Number;
        key.number = value.toDouble();
        return key;
    }
    if (const std::optional<double> date = dateValue(value.toString())) {
        key.kind = SortKey::Kind::Number;
        key.number = *date;
        return key;
    }
    key.kind = SortKey::Kind::Text;
    key.text = brazilianOrder().sortKey(value.toString());
    return key;
}

bool PersonsFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    MemTableModel *model = table();
    if (!model || !model->table())
        return left.row() < right.row();
    prepare();
    const int column = left.column();
    if (keyColumn_ != column || keys_.size() != names_.size()) {
        keyColumn_ = column;
        keys_.clear();
        keys_.reserve(names_.size());
        for (int row = 0; row < int(names_.size()); ++row)
            keys_.push_back(keyOf(row, column));
    }
    if (left.row() >= int(keys_.size()) || right.row() >= int(keys_.size()))
        return left.row() < right.row();
    const SortKey &a = keys_[size_t(left.row())];
    const SortKey &b = keys_[size_t(right.row())];
    // Nulls first; a number before a text should a column mix them.
    if (a.kind != b.kind)
        return int(a.kind) < int(b.kind);
    switch (a.kind) {
    case SortKey::Kind::Null:
        break;
    case SortKey::Kind::Number:
        if (a.number != b.number)
            return a.number < b.number;
        break;
    case SortKey::Kind::Text:
        if (const int order = a.text->compare(*b.text); order != 0)
            return order < 0;
        break;
    }
    // Equal keys keep the table's order (by name), whichever the direction.
    return left.row() < right.row();
}

QVariant PersonsFilter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return QSortFilterProxyModel::headerData(section, orientation, role);
}
