/*
 * Keeps a table's records in memory column by column and moves a cursor over them with browse,
 * edit, insert, delete and key-search operations. Float and Integer columns pair their values with
 * null bytes, Boolean columns use kNullFlag for null, and text columns hold offset and length
 * references into one UTF-8 pool per column, so a posted text is appended and its old bytes stay
 * until the records are cleared. When an index field is set, order_ lists storage rows in index
 * order: rebuildOrder sorts them with collation keys for text, and placeInOrder re-places a record
 * on post. loaded_ keeps a record's as-loaded values once it has changed. JSON answers are filled
 * in through Loading, either straight into the table or into a stage table (StreamLoad while the
 * body arrives, Staging part by part) whose columns adopt() moves over, and bound views are
 * notified by signals held back while disabled_ is above zero.
 */
#include "memtable.h"

#include "collationkey.h"
#include "jsonrows.h"
#include "text.h"

#include <QCollator>
#include <QLocale>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <thread>

namespace {

// One indicator shared by every table in the process: load() calls it with true before and false
// after a load that is not silent, and only when one has been set.
std::function<void(bool)> &busyIndicator()
{
    static std::function<void(bool)> indicator;
    return indicator;
}

// Starting display width in characters: a String's size is kept within 1 to 40 (size 0 gives 1,
// size 100 gives 40); the other types have fixed widths.
int defaultDisplayWidth(FieldType type, int size)
{
    switch (type) {
    case FieldType::String: return std::clamp(size, 1, 40);
    case FieldType::Memo: return 40;
    case FieldType::Boolean: return 5;
    case FieldType::Float:
    case FieldType::Integer: return 10;
    }
    return 10;
}

// In converted(), a variant of one of these types is converted by value; any other type, such as a
// QString holding "12", is parsed as text and can throw.
bool isNumeric(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// The type word used in the error converted() throws for a value it cannot take; String and Memo
// both read "text".
QString typeName(FieldType type)
{
    switch (type) {
    case FieldType::Float: return QStringLiteral("floating point");
    case FieldType::Integer: return QStringLiteral("integer");
    case FieldType::Boolean: return QStringLiteral("boolean");
    default: return QStringLiteral("text");
    }
}

} // namespace

namespace memtable {
// Whole values below 10^15 in magnitude are written as integer digits (42.0 gives "42", -7.0 gives
// "-7"); every whole double in that range is exact and fits in qint64. Fractions, larger values,
// infinities and NaN go to text::plainDecimal.
QString numberText(double value)
{
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::fromStdString(text::plainDecimal(value));
}
} // namespace memtable

// --- Field ----------------------------------------------------------------------------------

Field::Field(MemTable *table, int index, const QString &name, FieldType type, int size, bool declared)
    : table_(table), index_(index), name_(name), type_(type), size_(type == FieldType::String ? size : 0),
      displayWidth_(defaultDisplayWidth(type, size)), declared_(declared)
{
    // Members are matched as they stand in the JSON text, escapes included.
    const QString quoted = text::jsonQuoted(name);
    // The name as written inside a JSON string, escapes included and quotes stripped, so member
    // names can be compared against the raw text without unescaping.
    nameUtf8_ = quoted.mid(1, quoted.size() - 2).toStdString();
    // True when quoting added only the two quote marks, i.e. no character of the name needed an
    // escape.
    plainName_ = quoted.size() == name.size() + 2;
}

// Where the value comes from depends on the state: nothing when closed, key_ for the index field
// alone during SetKey, the edit buffer during Edit or Insert, and the stored record under the
// cursor in Browse (null with no current row).
QVariant Field::Value() const
{
    const MemTable &t = *table_;
    switch (t.state_) {
    case MemTable::State::Inactive:
        return {};
    case MemTable::State::SetKey:
        return index_ == t.indexField_ ? t.key_ : QVariant();
    case MemTable::State::Edit:
    case MemTable::State::Insert:
        return t.buffer_[size_t(index_)];
    case MemTable::State::Browse:
        break;
    }
    if (t.current_ < 0)
        return {};
    return t.storedValue(t.storageRow(t.current_), index_);
}

// The value as loaded: once a post changes a record, loaded_ keeps its earlier values, so this can
// differ from Value(). A record being inserted has none, and one posted by Insert reads all nulls.
QVariant Field::OldValue() const
{
    const MemTable &t = *table_;
    if (!t.Active() || t.state_ == MemTable::State::Insert || t.current_ < 0)
        return {};
    return t.loadedValue(t.storageRow(t.current_), index_);
}

bool Field::IsNull() const
{
    return !Value().isValid();
}

QString Field::AsString() const
{
    return TextOf(Value());
}

// Formats by the field's type rather than by the variant's: a Float holding 3.0 reads "3", a
// Boolean reads "true" or "false", and null gives an empty string, the same as an empty text.
QString Field::TextOf(const QVariant &v) const
{
    if (!v.isValid())
        return {};
    switch (type_) {
    case FieldType::Float: return memtable::numberText(v.toDouble());
    case FieldType::Integer: return QString::number(v.toInt());
    case FieldType::Boolean: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return v.toString();
    }
}

double Field::AsFloat() const
{
    return Value().toDouble();
}

int Field::AsInteger() const
{
    return Value().toInt();
}

bool Field::AsBoolean() const
{
    return Value().toBool();
}

// Unlike setValue, keeps "" in a text field as empty text rather than null (converted with
// keepEmptyText), and has no SetKey path.
void Field::setValueAsStored(const QVariant &value)
{
    MemTable &t = *table_;
    if (t.state_ != MemTable::State::Edit && t.state_ != MemTable::State::Insert)
        throw DataSetError(QStringLiteral("Dataset not in edit or insert mode"));
    t.buffer_[size_t(index_)] = t.converted(*this, value, true);
    t.notifyRecord(t.current_);
}

// Conversion errors throw before anything is written. In SetKey only the index field takes a
// value, and it becomes the key GotoKey searches for.
void Field::setValue(const QVariant &value)
{
    MemTable &t = *table_;
    switch (t.state_) {
    case MemTable::State::Edit:
    case MemTable::State::Insert:
        t.buffer_[size_t(index_)] = t.converted(*this, value);
        t.notifyRecord(t.current_);
        return;
    case MemTable::State::SetKey:
        if (index_ != t.indexField_)
            throw DataSetError(QStringLiteral("Field '%1' is not the index field").arg(name_));
        t.key_ = t.converted(*this, value);
        return;
    default:
        throw DataSetError(QStringLiteral("Dataset not in edit or insert mode"));
    }
}

// --- MemTable -------------------------------------------------------------------------------

MemTable::Options MemTable::formTable()
{
    Options o;
    o.fetchAll = true;
    // silent stops load() from calling the busy indicator; checkRequired off lets posts and loads
    // skip the required-field checks.
    o.silent = true;
    o.checkRequired = false;
    o.autoCommit = true;
    return o;
}

MemTable::MemTable(QObject *parent) : QObject(parent) {}

MemTable::~MemTable() = default;

std::unique_ptr<MemTable> MemTable::newScratchTable()
{
    auto table = std::make_unique<MemTable>();
    table->setObjectName(QStringLiteral("FDMemTable1"));
    table->setOptions(formTable());
    return table;
}

void MemTable::setBusyIndicator(std::function<void(bool)> indicator)
{
    busyIndicator() = std::move(indicator);
}

Field &MemTable::AddField(const QString &name, FieldType type, int size)
{
    // Fields added here are marked declared, which makes load() open the table even when an answer
    // brings no rows; a String with no size gets 20.
    if (Active())
        throw DataSetError(QStringLiteral("Cannot add a field to an open table"));
    if (FindField(name))
        throw DataSetError(QStringLiteral("Duplicate field name '%1'").arg(name));
    if (type == FieldType::String && size <= 0)
        size = 20;
    return addField(name, type, size, true);
}

Field &MemTable::addField(const QString &name, FieldType type, int size, bool declared)
{
    // Each field's column sits at the field's index in columns_; declared separates fields the
    // program added from fields a load made from JSON members.
    fields_.push_back(std::unique_ptr<Field>(new Field(this, int(fields_.size()), name, type, size, declared)));
    columns_.emplace_back();
    if (indexField_ < 0 && name == indexName_)
        indexField_ = fields_.back()->index_; // the order named before its field existed
    return *fields_.back();
}

Field *MemTable::FindField(const QString &name)
{
    for (auto &f : fields_)
        if (f->name_ == name)
            return f.get();
    return nullptr;
}

Field &MemTable::FieldByName(const QString &name)
{
    if (Field *f = FindField(name))
        return *f;
    throw DataSetError(QStringLiteral("Field '%1' not found").arg(name));
}

bool MemTable::hasDeclaredFields() const
{
    // load() opens the table after a load with no rows only when this holds.
    return std::any_of(fields_.begin(), fields_.end(), [](const auto &f) { return f->declared_; });
}

void MemTable::ClearFields()
{
    if (Active())
        throw DataSetError(QStringLiteral("Cannot remove the fields of an open table"));
    // The order and the collation keys go with the fields, since both belong to an index field
    // that no longer exists.
    fields_.clear();
    columns_.clear();
    indexField_ = -1;
    order_.clear();
    keys_.clear();
    keyPool_.clear();
}

void MemTable::checkActive() const
{
    if (!Active())
        throw DataSetError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void MemTable::setState(State state)
{
    // Listeners hear only of real changes of state.
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged(state);
}

void MemTable::Open()
{
    if (Active())
        return;
    if (fields_.empty())
        throw DataSetError(QStringLiteral("Cannot open a table without fields"));
    // With rows already loaded the cursor starts on the first; an empty table opens with current_
    // at -1 and both bof_ and eof_ set.
    buffer_.assign(fields_.size(), QVariant());
    current_ = rows_ > 0 ? 0 : -1;
    bof_ = true;
    eof_ = rows_ == 0;
    setState(State::Browse);
    notifyDataSet();
}

void MemTable::Close()
{
    const bool wasActive = Active();
    const bool hadRows = rows_ > 0;
    // Fields stay, so the next load fills the same columns; the views are told only when the table
    // was open or held rows.
    clearRecords();
    buffer_.clear();
    key_ = QVariant();
    current_ = -1;
    bof_ = eof_ = true;
    setState(State::Inactive);
    if (wasActive || hadRows)
        notifyDataSet();
}

void MemTable::clearRecords()
{
    // Swapping with empty vectors gives the memory back at once.
    for (Column &c : columns_)
        c = Column();
    std::vector<uint32_t>().swap(order_);
    std::vector<collation::KeyRef>().swap(keys_);
    std::string().swap(keyPool_);
    loaded_.clear();
    rows_ = 0;
}

int MemTable::RecordCount() const
{
    return Active() ? rows_ : 0;
}

void MemTable::moveTo(int row)
{
    checkActive();
    // The leave check runs only when an edit is pending, a check is set, and the clamped target
    // differs from the current row.
    if (rows_ > 0 && (state_ == State::Edit || state_ == State::Insert) && leaveCheck_
        && std::clamp(row, 0, rows_ - 1) != current_) {
        // The check may save, and a save may reorder: the target is followed by its storage row.
        const int target = storageRow(std::clamp(row, 0, rows_ - 1));
        // On refusal nothing moves and the edit stays pending.
        if (!leaveCheck_()) {
            notifyCursor(); // views that moved ahead come back
            return;
        }
        // The target's visible position is looked up again by its storage row, since a post inside
        // the check may have moved it.
        if (!order_.empty())
            row = int(std::find(order_.begin(), order_.end(), uint32_t(target)) - order_.begin());
        // If rows were removed so that the position no longer exists, the cursor stays on its row.
        if (rows_ == 0 || row >= rows_)
            row = current_;
    }
    // Without a check, or after a check that passed without posting, the pending edit is posted
    // here before the move.
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    else if (state_ == State::SetKey)
        setState(State::Browse);
    const int before = current_;
    if (rows_ == 0) {
        current_ = -1;
        bof_ = eof_ = true;
    } else {
        current_ = std::clamp(row, 0, rows_ - 1);
        bof_ = eof_ = false;
    }
    // Views hear only of moves that changed the current row.
    if (current_ != before)
        notifyCursor();
}

void MemTable::Next()
{
    checkActive();
    // At the last row Next does not move: it posts a pending edit (after the leave check) and sets
    // eof_, so a loop that steps until eof_ stops after the last row.
    if (current_ >= rows_ - 1) {
        if (leaveCheck_ && (state_ == State::Edit || state_ == State::Insert) && !leaveCheck_())
            return;
        if (state_ == State::Edit || state_ == State::Insert)
            Post();
        eof_ = true;
        return;
    }
    moveTo(current_ + 1);
}

void MemTable::Prior()
{
    checkActive();
    // The mirror of Next at the first row: a pending edit is posted and bof_ is set, and the
    // cursor stays.
    if (current_ <= 0) {
        if (leaveCheck_ && (state_ == State::Edit || state_ == State::Insert) && !leaveCheck_())
            return;
        if (state_ == State::Edit || state_ == State::Insert)
            Post();
        bof_ = true;
        return;
    }
    moveTo(current_ - 1);
}

// --- values ---------------------------------------------------------------------------------

QVariant MemTable::storedValue(int storage, int field) const
{
    // Decodes one slot: Float and Integer are null by their nulls byte, Boolean by kNullFlag,
    // texts by a length of kNullLength; a length of 0 is an empty text, kept apart from null.
    const Column &c = columns_[size_t(field)];
    const size_t s = size_t(storage);
    switch (fields_[size_t(field)]->type_) {
    case FieldType::Float:
        return c.nulls[s] ? QVariant() : QVariant(c.floats[s]);
    case FieldType::Integer:
        return c.nulls[s] ? QVariant() : QVariant(int(c.ints[s]));
    case FieldType::Boolean:
        return c.flags[s] == kNullFlag ? QVariant() : QVariant(c.flags[s] != 0);
    case FieldType::String:
    case FieldType::Memo: {
        const StrRef r = c.strings[s];
        if (r.length == kNullLength)
            return {};
        if (r.length == 0)
            return QVariant(QStringLiteral("")); // empty, not null
        return QVariant(QString::fromUtf8(c.pool.data() + r.offset, qsizetype(r.length)));
    }
    }
    return {};
}

QVariant MemTable::loadedValue(int storage, int field) const
{
    // A record with no loaded_ entry is unchanged since it was loaded, so its stored values are
    // its as-loaded ones.
    if (const auto it = loaded_.find(uint32_t(storage)); it != loaded_.end())
        return it->second[size_t(field)];
    return storedValue(storage, field);
}

std::vector<QVariant> MemTable::storedRecord(int storage) const
{
    std::vector<QVariant> values(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f)
        values[f] = storedValue(storage, int(f));
    return values;
}

bool MemTable::RecordModified() const
{
    if (!Active() || current_ < 0)
        return false;
    // A new record counts as modified once any field has a value; otherwise each field's current
    // value (the buffer during Edit) is compared with its as-loaded value, so an edit typed back
    // to the loaded values counts as unmodified.
    if (state_ == State::Insert)
        return std::any_of(buffer_.begin(), buffer_.end(), [](const QVariant &v) { return v.isValid(); });
    const int storage = storageRow(current_);
    for (int f = 0; f < FieldCount(); ++f) {
        const QVariant now = state_ == State::Edit ? buffer_[size_t(f)] : storedValue(storage, f);
        if (now != loadedValue(storage, f))
            return true;
    }
    return false;
}

void MemTable::AcceptRecord()
{
    // Makes the current values the record's as-loaded baseline. During Edit with a changed buffer,
    // the buffer becomes the baseline; the post that follows finds loaded_ equal to the buffer and
    // removes the entry, leaving stored and loaded alike. Otherwise the entry goes and the stored
    // values are the baseline.
    if (!Active() || current_ < 0 || state_ == State::Insert || state_ == State::SetKey)
        return;
    const uint32_t storage = uint32_t(storageRow(current_));
    if (state_ == State::Edit && buffer_ != storedRecord(int(storage)))
        loaded_[storage] = buffer_;
    else
        loaded_.erase(storage);
}

QVariant MemTable::valueAt(int row, int field) const
{
    // Used by views: row is a visible position, mapped to storage. The current row shows the
    // buffer during Edit; a record in Insert is not a row yet and is not shown.
    if (!Active() || row < 0 || row >= rows_ || field < 0 || field >= FieldCount())
        return {};
    if (row == current_ && state_ == State::Edit)
        return buffer_[size_t(field)];
    return storedValue(storageRow(row), field);
}

QVariant MemTable::converted(const Field &field, const QVariant &value, bool keepEmptyText) const
{
    const bool text = field.type_ == FieldType::String || field.type_ == FieldType::Memo;
    // Only setValueAsStored asks for this; without it an empty text falls through to become null
    // below.
    if (keepEmptyText && text && value.typeId() == QMetaType::QString && value.toString().isEmpty())
        return QStringLiteral("");
    if (!value.isValid() || value.isNull())
        return {};
    const auto invalid = [&](const QString &text) {
        return DataSetError(QStringLiteral("'%1' is not a valid %2 value").arg(text, typeName(field.type_)));
    };
    switch (field.type_) {
    case FieldType::String:
    case FieldType::Memo: {
        QString s;
        if (value.typeId() == QMetaType::Bool)
            s = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
            s = memtable::numberText(value.toDouble());
        else
            s = value.toString();
        // An empty text means null, so setValue("") clears a text field.
        if (s.isEmpty())
            return {};
        // Truncated to size_ UTF-16 units: with size 5, "abcdefg" is stored as "abcde".
        if (field.type_ == FieldType::String && s.size() > field.size_)
            s.truncate(field.size_);
        return s;
    }
    case FieldType::Float: {
        if (value.typeId() == QMetaType::Bool)
            return value.toBool() ? 1.0 : 0.0;
        if (isNumeric(value))
            return value.toDouble();
        const QString s = value.toString().trimmed();
        if (s.isEmpty())
            return {};
        bool ok = false;
        // The C locale is used whatever the system's: "1.5" parses, "1,5" throws.
        const double d = QLocale::c().toDouble(s, &ok);
        if (!ok)
            throw invalid(s);
        return d;
    }
    case FieldType::Integer: {
        if (value.typeId() == QMetaType::Bool)
            return value.toBool() ? 1 : 0;
        if (isNumeric(value)) {
            const double d = value.toDouble();
            // Non-finite values and values beyond int range throw; the rest round half away from
            // zero, so 2.5 gives 3 and -2.5 gives -3.
            if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
                throw invalid(value.toString());
            return int(std::llround(d));
        }
        const QString s = value.toString().trimmed();
        if (s.isEmpty())
            return {};
        bool ok = false;
        // Text must be a whole number: "2.5" is refused, where the number 2.5 is rounded.
        const int i = s.toInt(&ok);
        if (!ok)
            throw invalid(s);
        return i;
    }
    case FieldType::Boolean: {
        // A number is true when it is not zero.
        if (value.typeId() == QMetaType::Bool || isNumeric(value))
            return value.toBool();
        const QString s = value.toString().trimmed();
        if (s.isEmpty())
            return {};
        // Case is ignored: "TRUE" and "False" are accepted; any other word, such as "yes", throws.
        if (s.compare(u"true", Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(u"false", Qt::CaseInsensitive) == 0)
            return false;
        throw invalid(s);
    }
    }
    return {};
}

void MemTable::writeStored(int storage, const std::vector<QVariant> &values)
{
    // Rewrites every field of one storage row from a full record, in field order.
    const size_t s = size_t(storage);
    for (size_t f = 0; f < fields_.size(); ++f) {
        Column &c = columns_[f];
        const QVariant &v = values[f];
        switch (fields_[f]->type_) {
        case FieldType::Float:
            c.nulls[s] = !v.isValid();
            c.floats[s] = v.isValid() ? v.toDouble() : 0.0;
            break;
        case FieldType::Integer:
            c.nulls[s] = !v.isValid();
            c.ints[s] = v.isValid() ? v.toInt() : 0;
            break;
        case FieldType::Boolean:
            c.flags[s] = v.isValid() ? uint8_t(v.toBool()) : kNullFlag;
            break;
        case FieldType::String:
        case FieldType::Memo: {
            if (!v.isValid()) {
                c.strings[s] = StrRef();
                break;
            }
            // An edited text goes to the end of the pool; the old bytes stay until the table closes.
            const QByteArray utf8 = v.toString().toUtf8();
            // The pool must stay below kNullLength bytes, since offsets and lengths are 32-bit and
            // that length marks null.
            if (c.pool.size() + size_t(utf8.size()) >= kNullLength)
                throw DataSetError(QStringLiteral("The table's text storage is full"));
            c.strings[s] = StrRef{uint32_t(c.pool.size()), uint32_t(utf8.size())};
            c.pool.append(utf8.constData(), size_t(utf8.size()));
            break;
        }
        }
    }
    // Keeps the collation key of this row current when the keys reach this far.
    updateKey(storage);
}

void MemTable::appendStored(const std::vector<QVariant> &values)
{
    // Each column first gets a null slot for the new row, so writeStored can write it as it writes
    // any other row.
    for (size_t f = 0; f < fields_.size(); ++f) {
        Column &c = columns_[f];
        switch (fields_[f]->type_) {
        case FieldType::Float:
            c.floats.push_back(0.0);
            c.nulls.push_back(1);
            break;
        case FieldType::Integer:
            c.ints.push_back(0);
            c.nulls.push_back(1);
            break;
        case FieldType::Boolean:
            c.flags.push_back(kNullFlag);
            break;
        case FieldType::String:
        case FieldType::Memo:
            c.strings.push_back(StrRef());
            break;
        }
    }
    ++rows_;
    writeStored(rows_ - 1, values);
}

void MemTable::checkRequiredFields(const std::vector<QVariant> &values) const
{
    // Checked only when the options ask for it; a missing value throws before anything is stored.
    if (!options_.checkRequired)
        return;
    for (size_t f = 0; f < fields_.size(); ++f)
        if (fields_[f]->required_ && !values[f].isValid())
            throw DataSetError(QStringLiteral("Field '%1' must have a value").arg(fields_[f]->name_));
}

// --- editing --------------------------------------------------------------------------------

void MemTable::Edit()
{
    checkActive();
    if (state_ == State::Edit || state_ == State::Insert)
        return;
    // Edit on an empty table starts an insert instead.
    if (rows_ == 0) {
        Append();
        return;
    }
    if (state_ == State::SetKey)
        setState(State::Browse);
    const int storage = storageRow(current_);
    // The buffer starts from the stored record, so fields left untouched post back unchanged.
    for (int f = 0; f < FieldCount(); ++f)
        buffer_[size_t(f)] = storedValue(storage, f);
    setState(State::Edit);
    emit afterEdit();
}

void MemTable::Append()
{
    checkActive();
    // A pending edit is posted first; the cursor stays where it is until the post places the new
    // record.
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    buffer_.assign(fields_.size(), QVariant());
    setState(State::Insert);
}

void MemTable::Post()
{
    checkActive();
    if (state_ == State::Edit) {
        checkRequiredFields(buffer_);
        const int storage = storageRow(current_);
        // A changed index value means the record must move in order_ once it is written.
        const bool reorder = indexField_ >= 0 && storedValue(storage, indexField_) != buffer_[size_t(indexField_)];
        std::vector<QVariant> before = storedRecord(storage);
        // loaded_ bookkeeping: a record loaded with "A" and edited to "B" gets an entry ["A"];
        // edited back to "A", the entry equals the buffer and is removed, so the record counts as
        // unchanged again.
        if (const auto it = loaded_.find(uint32_t(storage)); it != loaded_.end()) {
            if (it->second == buffer_)
                loaded_.erase(it); // back to the values as loaded
        } else if (before != buffer_) {
            loaded_.emplace(uint32_t(storage), std::move(before));
        }
        writeStored(storage, buffer_);
        setState(State::Browse);
        // The record is taken out at its old position and placed again, and the cursor follows it;
        // all views refresh since rows between may have shifted.
        if (reorder) {
            order_.erase(order_.begin() + current_);
            current_ = placeInOrder(uint32_t(storage));
            notifyDataSet();
        } else {
            notifyRecord(current_);
        }
        emit afterPost();
    } else if (state_ == State::Insert) {
        checkRequiredFields(buffer_);
        appendStored(buffer_);
        const int storage = rows_ - 1;
        // An all-null as-loaded record marks it as new, so RecordModified sees it as changed and
        // OldValue reads null.
        loaded_[uint32_t(storage)] = std::vector<QVariant>(fields_.size()); // nothing was loaded
        setState(State::Browse);
        // With an index the new record takes its place in order; without one the visible row
        // equals the storage row.
        if (indexField_ >= 0) {
            current_ = placeInOrder(uint32_t(storage));
        } else {
            current_ = storage;
        }
        bof_ = eof_ = false;
        notifyDataSet();
        emit afterPost();
    }
}

void MemTable::Cancel()
{
    // Nothing is written back; the cursor stays, also after cancelling an insert, and only a
    // cancelled edit refreshes its row.
    if (state_ != State::Edit && state_ != State::Insert && state_ != State::SetKey)
        return;
    const bool wasEditing = state_ != State::SetKey;
    std::fill(buffer_.begin(), buffer_.end(), QVariant());
    key_ = QVariant();
    setState(State::Browse);
    if (wasEditing)
        notifyRecord(current_);
}

void MemTable::Delete()
{
    checkActive();
    // Deleting a record that was never posted only drops the insert.
    if (state_ == State::Insert) {
        Cancel();
        return;
    }
    if (rows_ == 0)
        throw DataSetError(QStringLiteral("Cannot delete from an empty dataset"));
    setState(State::Browse);
    const size_t s = size_t(storageRow(current_));
    for (size_t f = 0; f < fields_.size(); ++f) {
        Column &c = columns_[f];
        switch (fields_[f]->type_) {
        case FieldType::Float:
            c.floats.erase(c.floats.begin() + qsizetype(s));
            c.nulls.erase(c.nulls.begin() + qsizetype(s));
            break;
        case FieldType::Integer:
            c.ints.erase(c.ints.begin() + qsizetype(s));
            c.nulls.erase(c.nulls.begin() + qsizetype(s));
            break;
        case FieldType::Boolean:
            c.flags.erase(c.flags.begin() + qsizetype(s));
            break;
        case FieldType::String:
        case FieldType::Memo:
            c.strings.erase(c.strings.begin() + qsizetype(s));
            break;
        }
    }
    // Keys exist for rows only while they are being made incrementally, so the erase happens only
    // when they reach this row.
    if (s < keys_.size())
        keys_.erase(keys_.begin() + qsizetype(s));
    if (!order_.empty()) {
        // The others keep their order: their storage rows above the removed one move down.
        order_.erase(order_.begin() + current_);
        // order [2,0,1], deleting visible row 1 (storage 0): the erase leaves [2,1], and rows
        // above 0 move down to [1,0].
        for (uint32_t &row : order_)
            row -= row > s ? 1 : 0;
    }
    --rows_;
    // As-loaded values follow their records to their new storage rows.
    std::unordered_map<uint32_t, std::vector<QVariant>> loaded;
    for (auto &[row, values] : loaded_) {
        if (row != s)
            loaded.emplace(row > s ? row - 1 : row, std::move(values));
    }
    loaded_ = std::move(loaded);
    // The cursor stays at its position or the new last row; min with rows_ - 1 gives -1 once the
    // table is empty.
    current_ = std::min(current_, rows_ - 1);
    eof_ = bof_ = rows_ == 0;
    notifyDataSet();
}

// --- order ----------------------------------------------------------------------------------

void MemTable::setIndexFieldName(const QString &name)
{
    // A table whose fields come from its first load can be given its order before that load:
    // the order applies as soon as a field of that name exists.
    indexName_ = name;
    const Field *field = name.isEmpty() ? nullptr : FindField(name);
    // Keys belong to the index field's texts, so they are dropped when the index moves to another
    // field or to none.
    if ((field ? field->index_ : -1) != indexField_) {
        keys_.clear();
        keyPool_.clear();
    }
    indexField_ = field ? field->index_ : -1;
    // A pending edit is posted before the order is rebuilt, so the rebuild sees its values.
    if (Active() && (state_ == State::Edit || state_ == State::Insert))
        Post();
    // The cursor follows its record: its storage row is found again in the new order.
    const int storage = Active() && current_ >= 0 ? storageRow(current_) : -1;
    rebuildOrder();
    if (storage >= 0)
        current_ = order_.empty() ? storage
                                  : int(std::find(order_.begin(), order_.end(), uint32_t(storage)) - order_.begin());
    if (Active())
        notifyDataSet();
}

namespace {
// Texts sort as a Brazilian user expects ("Fábio" before "Fernanda"), whatever the system's
// locale is (under C.UTF-8 a locale-aware comparison puts every accented letter last).
const QCollator &textOrder()
{
    static const QCollator collator(QLocale(QLocale::Portuguese, QLocale::Brazil));
    return collator;
}

int compareValues(const QVariant &a, const QVariant &b)
{
    // Nulls come first; texts compare by the collator, booleans false before true, and anything
    // else as doubles. The type of a decides the rule, so b is converted to it.
    if (!a.isValid() || !b.isValid())
        return int(a.isValid()) - int(b.isValid()); // nulls first
    if (a.typeId() == QMetaType::QString)
        return textOrder().compare(a.toString(), b.toString());
    if (a.typeId() == QMetaType::Bool)
        return int(a.toBool()) - int(b.toBool());
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}
} // namespace

bool MemTable::textIndex() const
{
    // Text index fields sort by collation keys; other types compare stored values directly.
    if (indexField_ < 0)
        return false;
    const FieldType type = fields_[size_t(indexField_)]->type_;
    return type == FieldType::String || type == FieldType::Memo;
}

void MemTable::makeKeys()
{
    // Keys are made from keys_.size() on, so repeated calls while rows arrive only make keys for
    // the new rows.
    if (!textIndex() || keys_.size() >= size_t(rows_))
        return;
    const Column &c = columns_[size_t(indexField_)];
    const size_t from = keys_.size();
    if (!primaryMaker_)
        primaryMaker_ = std::make_unique<collation::KeyMaker>(collation::Level::Primary);
    // Primary-level keys, which treat texts alike but for accents or case as equal; a null text
    // gives no key.
    const bool made = collation::makeKeys(
        size_t(rows_) - from,
        [&c, from](size_t i) -> std::optional<std::string_view> {
            const StrRef r = c.strings[from + i];
            if (r.length == kNullLength)
                return std::nullopt;
            return std::string_view(c.pool.data() + r.offset, r.length);
        },
        keys_, from, keyPool_, *primaryMaker_);
    // On failure the keys made by this call go again, leaving keys_ as it was before.
    if (!made) {
        keys_.resize(from);
        throw DataSetError(QStringLiteral("The table's text storage is full"));
    }
}

void MemTable::updateKey(int storage)
{
    if (!textIndex() || keys_.size() < size_t(storage))
        return; // the keys of the records before it are not made yet: they come all together
    const StrRef r = columns_[size_t(indexField_)].strings[size_t(storage)];
    collation::KeyRef key;
    if (r.length != kNullLength) {
        if (!primaryMaker_)
            primaryMaker_ = std::make_unique<collation::KeyMaker>(collation::Level::Primary);
        const size_t at = keyPool_.size();
        const std::string_view text(columns_[size_t(indexField_)].pool.data() + r.offset, r.length);
        const size_t length = primaryMaker_->append(text, keyPool_);
        if (keyPool_.size() >= kNullLength)
            throw DataSetError(QStringLiteral("The table's text storage is full"));
        key = collation::KeyRef{uint32_t(at), uint32_t(length)};
    }
    // A storage row one past the last key appends; one already covered is overwritten with the new
    // text's key.
    if (keys_.size() == size_t(storage))
        keys_.push_back(key);
    else
        keys_[size_t(storage)] = key;
}

bool MemTable::before(uint32_t a, uint32_t b) const
{
    const Column &c = columns_[size_t(indexField_)];
    int order = 0;
    switch (fields_[size_t(indexField_)]->type_) {
    case FieldType::String:
    case FieldType::Memo: {
        const std::optional<std::string> x = storedKey(a), y = storedKey(b);
        // Text compares full keys made on each call, nulls first; the other types compare their
        // slots the same way.
        order = !x || !y ? int(bool(x)) - int(bool(y)) : collation::compareKeys(*x, *y);
        break;
    }
    case FieldType::Float:
        if (c.nulls[a] || c.nulls[b])
            order = int(!c.nulls[a]) - int(!c.nulls[b]);
        else
            order = c.floats[a] < c.floats[b] ? -1 : (c.floats[a] > c.floats[b] ? 1 : 0);
        break;
    case FieldType::Integer:
        if (c.nulls[a] || c.nulls[b])
            order = int(!c.nulls[a]) - int(!c.nulls[b]);
        else
            order = c.ints[a] < c.ints[b] ? -1 : (c.ints[a] > c.ints[b] ? 1 : 0);
        break;
    case FieldType::Boolean: {
        // Null (kNullFlag) first, then false, then true.
        const auto rank = [](uint8_t f) { return f == kNullFlag ? -1 : int(f); };
        order = rank(c.flags[a]) - rank(c.flags[b]);
        break;
    }
    }
    // Ties fall back to storage row, so the order is strict and total: equal values keep their
    // load order and every record has a single spot.
    return order != 0 ? order < 0 : a < b;
}

std::optional<std::string> MemTable::storedKey(uint32_t storage) const
{
    const StrRef r = columns_[size_t(indexField_)].strings[storage];
    if (r.length == kNullLength)
        return std::nullopt;
    // Made on first use; the method is const, so the maker is a lazily built member that stays for
    // later calls.
    if (!keyMaker_)
        keyMaker_ = std::make_unique<collation::KeyMaker>();
    std::string key;
    // A full key, built afresh on every call rather than kept.
    keyMaker_->append(std::string_view(columns_[size_t(indexField_)].pool.data() + r.offset, r.length), key);
    return key;
}

int MemTable::placeInOrder(uint32_t storage)
{
    std::vector<uint32_t>::iterator it;
    if (textIndex()) {
        // The keys went after the sort: a search of the place makes the few it compares.
        const std::optional<std::string> key = storedKey(storage);
        // A record goes after the records with equal values but a smaller storage row: ints at
        // storage [3,0,2] holding 1, 5, 9, with new storage 4 holding 5, gives position 2 and
        // order [3,0,4,2].
        it = std::lower_bound(order_.begin(), order_.end(), storage, [this, &key](uint32_t row, uint32_t s) {
            const std::optional<std::string> other = storedKey(row);
            const int order = !other || !key ? int(bool(other)) - int(bool(key)) : collation::compareKeys(*other, *key);
            return order != 0 ? order < 0 : row < s;
        });
    } else {
        it = std::lower_bound(order_.begin(), order_.end(), storage,
                              [this](uint32_t row, uint32_t s) { return before(row, s); });
    }
    const int position = int(it - order_.begin());
    order_.insert(it, storage);
    return position;
}

int MemTable::compareToKey(int storage, const QVariant &key) const
{
    if (textIndex()) {
        // storedKey runs first and creates keyMaker_ whenever the stored text is not null; a null
        // stored text returns before keyMaker_ is used below.
        const std::optional<std::string> stored = storedKey(uint32_t(storage));
        if (!stored || !key.isValid())
            return int(bool(stored)) - int(key.isValid());
        // The search key gets a full key, matching the full keys stored records are compared by.
        return collation::compareKeys(*stored, keyMaker_->key(key.toString()));
    }
    return compareValues(storedValue(storage, indexField_), key);
}

void MemTable::rebuildOrder()
{
    if (indexField_ < 0 || rows_ == 0) {
        std::vector<uint32_t>().swap(order_);
        return;
    }
    // Starts as the identity, storage row i at position i.
    order_.resize(size_t(rows_));
    std::iota(order_.begin(), order_.end(), 0u);
    if (!textIndex()) {
        std::sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) { return before(a, b); });
        return;
    }
    // Primary keys for every row are needed for the sort by key below.
    makeKeys();
    const Column &c = columns_[size_t(indexField_)];
    // Nulls first, in storage order; then the texts by key.
    const auto texts = std::stable_partition(order_.begin(), order_.end(),
                                             [this](uint32_t s) { return keys_[s].length == kNullLength; });
    std::vector<uint32_t> keyed(texts, order_.end());
    // keyOf reads a row's primary key from keys_ and keyPool_.
    collation::sortByKey(keyed, [this](uint32_t s) { return keyOf(int(s)); });
    // Texts alike but for accents or case ("Fábio", "fabio"): in order by their full keys.
    std::vector<std::pair<size_t, size_t>> alike;
    // Collects ranges of equal primary keys as [i, j): primary keys A, B, B, C give the one range
    // [1, 3).
    for (size_t i = 0; i < keyed.size();) {
        size_t j = i + 1;
        while (j < keyed.size() && keyOf(int(keyed[j])) == keyOf(int(keyed[i])))
            ++j;
        if (j - i > 1)
            alike.emplace_back(i, j);
        i = j;
    }
    std::atomic<size_t> taken{0};
    // With more than 64 ranges the work is spread over the workers parallel::forRanges runs;
    // otherwise one worker sorts them all.
    const size_t parts = alike.size() > 64 ? parallel::parts(keyed.size()) : 1;
    parallel::forRanges(parts, parts, [&](size_t, size_t, size_t) {
        collation::KeyMaker maker;
        std::vector<std::pair<std::string, uint32_t>> run;
        // Each worker pulls the next range from the shared counter, so ranges of uneven size
        // balance out; each keeps its own KeyMaker and run buffer.
        for (size_t r; (r = taken.fetch_add(1)) < alike.size();) {
            const auto [begin, end] = alike[r];
            run.clear();
            for (size_t i = begin; i < end; ++i) {
                const StrRef t = c.strings[keyed[i]];
                std::string full;
                maker.append(std::string_view(c.pool.data() + t.offset, t.length), full);
                run.emplace_back(std::move(full), keyed[i]);
            }
            // Within a range, full keys decide, and storage row settles ties as before() does.
            std::sort(run.begin(), run.end(), [](const auto &a, const auto &b) {
                const int order = collation::compareKeys(a.first, b.first);
                return order != 0 ? order < 0 : a.second < b.second;
            });
            for (size_t i = begin; i < end; ++i)
                keyed[i] = run[i - begin].second;
        }
    });
    // The sorted texts go back after the nulls that stable_partition placed first.
    std::copy(keyed.begin(), keyed.end(), texts);
    // Kept, the keys would take about as much memory as the texts: a later change to the order
    // (a post, a key search) makes the few keys it compares.
    std::vector<collation::KeyRef>().swap(keys_);
    std::string().swap(keyPool_);
}

std::optional<std::string_view> MemTable::storedText(int row, int field) const
{
    // A view of the stored UTF-8 bytes of a text field, with no conversion; nothing for other
    // types, out-of-range arguments or null.
    if (!Active() || row < 0 || row >= rows_ || field < 0 || field >= FieldCount())
        return std::nullopt;
    const FieldType type = fields_[size_t(field)]->type_;
    if (type != FieldType::String && type != FieldType::Memo)
        return std::nullopt;
    const Column &c = columns_[size_t(field)];
    const StrRef r = c.strings[size_t(storageRow(row))];
    if (r.length == kNullLength)
        return std::nullopt;
    return std::string_view(c.pool.data() + r.offset, r.length);
}

void MemTable::SetKey()
{
    checkActive();
    // A pending edit is posted and the search key starts out null.
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    key_ = QVariant();
    setState(State::SetKey);
}

bool MemTable::GotoKey()
{
    if (state_ != State::SetKey)
        throw DataSetError(QStringLiteral("Dataset not in key-setting mode"));
    // The table leaves SetKey before the checks, so a throw below leaves it in Browse.
    setState(State::Browse);
    if (indexField_ < 0)
        throw DataSetError(QStringLiteral("The table has no index field"));
    const QVariant key = key_;
    key_ = QVariant();
    // Finds the first record in order whose index value is not below the key; anything but an
    // exact match returns false and leaves the cursor where it was.
    const auto it = std::lower_bound(order_.begin(), order_.end(), key,
                                     [this](uint32_t s, const QVariant &k) { return compareToKey(int(s), k) < 0; });
    if (it == order_.end() || compareToKey(int(*it), key) != 0)
        return false;
    moveTo(int(it - order_.begin()));
    return true;
}

// --- bound views ----------------------------------------------------------------------------

void MemTable::EnableControls()
{
    // Suspensions nest: the last one to end emits one dataSetChanged, and a call with none in
    // force does nothing.
    if (disabled_ == 0)
        return;
    if (--disabled_ == 0)
        emit dataSetChanged();
}

void MemTable::notifyDataSet()
{
    if (disabled_ == 0)
        emit dataSetChanged();
}

void MemTable::notifyRecord(int row)
{
    if (disabled_ == 0 && row >= 0)
        emit recordChanged(row);
}

void MemTable::notifyCursor()
{
    if (disabled_ == 0)
        emit cursorMoved(current_);
}

qint64 MemTable::memoryUsage() const
{
    qint64 bytes = 0;
    for (const Column &c : columns_) {
        // Capacity, not size, of the column vectors and pools, plus order_ and the keys; buffer_
        // and loaded_ are not counted.
        bytes += qint64(c.floats.capacity() * sizeof(double) + c.ints.capacity() * sizeof(int32_t)
                        + c.nulls.capacity() + c.flags.capacity() + c.strings.capacity() * sizeof(StrRef)
                        + c.pool.capacity());
    }
    return bytes + qint64(order_.capacity() * sizeof(uint32_t) + keys_.capacity() * sizeof(collation::KeyRef) + keyPool_.capacity());
}

// --- loading ------------------------------------------------------------------------------

void MemTable::LoadResponse(const HttpResponse &response)
{
    // The room passed is the byte array's capacity, not its size.
    const QByteArray body = response.utf8Body(); // shares the body's bytes when it is UTF-8
    // The spare room QByteArray keeps after its bytes lets the parser read ahead without a copy.
    loadText(body.constData(), size_t(body.size()), size_t(body.capacity()));
}

void MemTable::LoadFromJson(QByteArrayView utf8)
{
    // Room equals size here, so the reader works from a padded copy of the text.
    loadText(utf8.data(), size_t(utf8.size()), size_t(utf8.size()));
}

void MemTable::load(const std::function<void()> &fill)
{
    struct Busy {
        bool on;
        // Shown only when the table is not silent and an indicator is set; the destructor turns it
        // off also when fill throws.
        explicit Busy(bool show) : on(show && busyIndicator()) { if (on) busyIndicator()(true); }
        ~Busy() { if (on) busyIndicator()(false); }
    } busy(!options_.silent);

    // Bound views see one refresh for the whole load (or none until an outer suspension ends).
    DisableControls();
    const auto resume = qScopeGuard([this] { EnableControls(); });

    // Records go, fields stay, so a load with matching members fills the same columns.
    Close();
    fill();
    // A table with declared fields is open after any load, with or without rows; one that has only
    // fields from a load stays closed when nothing came.
    if (!Active() && hasDeclaredFields())
        Open();
}

void MemTable::loadText(const char *data, size_t size, size_t capacity)
{
    load([&] {
        const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
        size_t begin = 0, end = size;
        while (begin < end && blank(data[begin]))
            ++begin;
        while (end > begin && blank(data[end - 1]))
            --end;
        // Text that does not start as an array or an object loads nothing and is no error.
        if (begin == end || (data[begin] != '[' && data[begin] != '{'))
            return;
        // Fields made by this load are dropped again if the text is not valid JSON; fields that
        // existed before stay.
        const bool hadFields = !fields_.empty();
        Loading loading(*this);
        bool valid = false;
        try {
            // The room counts from the first byte read, hence capacity - begin.
            valid = jsonrows::read(loading, data + begin, end - begin, capacity - begin);
        } catch (...) {
            // Rows read before the refused one become the table's records, then the error passes
            // on.
            loading.finish(); // the rows posted before a refused one stay, as after a failed post
            throw;
        }
        // Invalid text leaves no rows even when some were read before the error.
        if (valid)
            loading.finish();
        else
            loading.discard(!hadFields); // text that is no valid JSON loads nothing
    });
}

void MemTable::adopt(MemTable &stage)
{
    load([&] {
        // The stage began with this table's fields in the same order, so only the fields it added
        // from the answer are new here.
        for (size_t f = fields_.size(); f < stage.fields_.size(); ++f) {
            const Field &made = *stage.fields_[f];
            addField(made.name_, made.type_, made.size_, false);
        }
        // Columns line up by index and are moved, not copied.
        for (size_t f = 0; f < columns_.size(); ++f)
            columns_[f] = std::move(stage.columns_[f]);
        rows_ = stage.rows_;
        // The keys the staging made as the rows arrived come along (same fields, same order).
        if (stage.indexField_ == indexField_ && stage.keys_.size() <= size_t(rows_)) {
            keys_ = std::move(stage.keys_);
            keyPool_ = std::move(stage.keyPool_);
        }
        // Trims the columns, builds the order (reusing the keys taken, as makeKeys only adds
        // missing ones) and opens the table on its first row.
        Loading(*this).finish();
    });
}

// Reads a JSON answer while it arrives into a table of its own with this table's fields (the
// parts of a large answer on a second thread, while the caller's receives the rest).
// Anything out of the ordinary (text that is not valid JSON or not UTF-8, a record that the table
// refuses) leaves the answer to LoadResponse once it is complete, which loads it as always.
class MemTable::StreamLoad final : public BodyReader {
public:
    StreamLoad(MemTable &table, qint64 expectedSize)
        : table_(table), expected_(expectedSize > 0 ? size_t(expectedSize) : 0)
    {
        // The stage copies the options, index name and fields with their required flags, so it
        // reads the answer as this table would.
        stage_.options_ = table.options_;
        stage_.indexName_ = table.indexName_;
        for (const auto &f : table.fields_)
            stage_.addField(f->name_, f->type_, f->size_, f->declared_).required_ = f->required_;
        loading_.emplace(stage_);
        // Background reading: the stage's load is touched only by the second thread until
        // complete() returns.
        rows_.emplace(*loading_, jsonrows::Rows::kPartBytes, true); // parts read on a second thread
    }

    void arrived(const char *body, size_t size) override
    {
        // After a failure the rest of the body is ignored; complete() then loads it again from the
        // full response.
        if (failed_)
            return;
        try {
            rows_->arrived(body, size, expected_);
        } catch (...) {
            failed_ = true;
        }
    }

    void complete(const HttpResponse &response) override
    {
        const QByteArray &body = response.body();
        bool valid = false;
        if (!failed_) {
            try {
                // The body's capacity is the room readable after its bytes.
                valid = rows_->complete(body.constData(), size_t(body.size()), size_t(body.capacity()));
            } catch (...) {
                valid = false;
            }
        }
        // Invalid JSON or a failure while streaming reloads the whole answer through LoadResponse,
        // which reports the error or loads as a non-streamed answer would.
        if (!valid) {
            table_.LoadResponse(response);
            return;
        }
        table_.adopt(stage_);
    }

private:
    MemTable &table_;
    MemTable stage_;
    std::optional<Loading> loading_;
    // Declared after loading_ and stage_, rows_ is destroyed first, so the second thread is done
    // with the load before the Loading and stage table it writes go away.
    std::optional<jsonrows::Rows> rows_;
    size_t expected_;
    bool failed_ = false;
};

std::unique_ptr<BodyReader> MemTable::bodyReader(int, const QByteArray &contentType, qint64 expectedSize)
{
    // Only a body declared as UTF-8 is read while it arrives; for any other, no reader is
    // returned.
    if (!HttpResponse::declaresUtf8(contentType))
        return nullptr;
    return std::make_unique<StreamLoad>(*this, expectedSize);
}

// --- Staging --------------------------------------------------------------------------------

MemTable::Staging::Staging(MemTable &target) : target_(target), stage_(std::make_unique<MemTable>())
{
    // Like StreamLoad's stage: options, index name and fields with their required flags come from
    // the target.
    stage_->options_ = target.options_;
    stage_->indexName_ = target.indexName_;
    for (const auto &f : target.fields_)
        stage_->addField(f->name_, f->type_, f->size_, f->declared_).required_ = f->required_;
    loading_ = std::make_unique<Loading>(*stage_);
}

MemTable::Staging::~Staging() = default;

bool MemTable::Staging::read(const QByteArray &utf8)
{
    const char *data = utf8.constData();
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    size_t begin = 0, end = size_t(utf8.size());
    while (begin < end && blank(data[begin]))
        ++begin;
    while (end > begin && blank(data[end - 1]))
        --end;
    // Blank text, or text that is neither an array nor an object, adds no rows, as LoadResponse
    // treats it.
    if (begin == end || (data[begin] != '[' && data[begin] != '{'))
        return true; // no rows, as LoadResponse reads such a text
    // The row count and whether the stage had fields are kept so an invalid part can be undone
    // alone.
    const int mark = loading_->rowCount();
    const bool noFields = loading_->fieldCount() == 0;
    // Room counts from the first byte read; capacity is never taken below the size.
    const size_t room = size_t(std::max(utf8.capacity(), utf8.size())) - begin;
    if (!jsonrows::read(*loading_, data + begin, end - begin, room)) {
        // The rows of this part go; fields it made go only when the stage had none before it.
        loading_->rollback(mark, noFields);
        return false;
    }
    // Keys are made part by part, so handOver finds most of them done.
    makeKeys();
    return true;
}

void MemTable::Staging::makeKeys()
{
    // The rows staged so far have their slots filled; the keys need the texts only.
    MemTable &t = *stage_;
    const int rows = t.rows_;
    // Only rows without keys get them; t.makeKeys starts at the first missing one.
    if (!t.textIndex() || t.keys_.size() >= size_t(rows))
        return;
    t.makeKeys();
}

void MemTable::Staging::reserve(int rows)
{
    loading_->reserve(rows);
    MemTable &t = *stage_;
    if (!t.textIndex() || t.keys_.empty())
        return;
    // Key pool space follows the bytes per key so far, plus 2% and 64 bytes, held below
    // kNullLength: 1000 keys in 20,000 bytes and reserve(5000) give 20 × 5000 × 1.02 + 64 =
    // 102,064 bytes.
    const size_t n = size_t(std::max(rows, t.rows_));
    t.keys_.reserve(n);
    const double perRow = double(t.keyPool_.size()) / double(t.keys_.size());
    t.keyPool_.reserve(size_t(std::min(perRow * double(n) * 1.02 + 64.0, double(kNullLength - 1))));
}

int MemTable::Staging::rowCount() const
{
    return loading_->rowCount();
}

void MemTable::Staging::handOver()
{
    target_.adopt(*stage_);
}

// --- Loading --------------------------------------------------------------------------------

MemTable::Loading::Loading(MemTable &table) : t_(table)
{
    // Worked out once, so endRow scans the fields only when a required one can fail.
    anyRequired_ = table.options_.checkRequired
        && std::any_of(table.fields_.begin(), table.fields_.end(), [](const auto &f) { return f->required_; });
}

int MemTable::Loading::find(const QString &name) const
{
    for (size_t f = 0; f < t_.fields_.size(); ++f)
        if (t_.fields_[f]->name_ == name)
            return int(f);
    return -1;
}

int MemTable::Loading::addField(const QString &name, FieldType type, int size)
{
    // Marked as not declared: the field came from the answer's first row.
    const int index = t_.addField(name, type, size, false).index_;
    // The new column gets slots for every row so far and the row being read (rows_ + 1), or the
    // slots made ahead when more; earlier rows read null for it.
    resizeColumn(size_t(index), std::max(slots_, size_t(t_.rows_) + 1));
    return index;
}

void MemTable::Loading::resizeColumn(size_t field, size_t rows)
{
    // Slots added here start null in each type's own way.
    Column &c = t_.columns_[field];
    switch (t_.fields_[field]->type_) {
    case FieldType::Float:
        c.floats.resize(rows, 0.0);
        c.nulls.resize(rows, 1);
        break;
    case FieldType::Integer:
        c.ints.resize(rows, 0);
        c.nulls.resize(rows, 1);
        break;
    case FieldType::Boolean:
        c.flags.resize(rows, kNullFlag);
        break;
    case FieldType::String:
    case FieldType::Memo:
        c.strings.resize(rows, StrRef());
        break;
    }
}

void MemTable::Loading::grow()
{
    // Slots are made 4096 rows ahead, so columns grow in steps rather than per row.
    slots_ = size_t(t_.rows_) + 4096;
    for (size_t f = 0; f < t_.fields_.size(); ++f)
        resizeColumn(f, slots_);
}

namespace {
// Bytes of the longest prefix of UTF-8 text that holds at most `units` UTF-16 units.
size_t utf8Prefix(std::string_view s, size_t units)
{
    // Counts UTF-16 units: a four-byte sequence costs 2, others 1. For "aé" then a four-byte
    // character, with units 2: "a" brings n to 1 (i=1), "é" to 2 (i=3), and the last would pass 2,
    // so 3 bytes. A sequence cut off at the end also stops the count.
    size_t n = 0;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        const size_t cost = width == 4 ? 2 : 1;
        if (n + cost > units || i + width > s.size())
            break;
        n += cost;
        i += width;
    }
    return i;
}
} // namespace

void MemTable::Loading::setText(int field, std::string_view utf8)
{
    const Field &f = *t_.fields_[size_t(field)];
    Column &c = t_.columns_[size_t(field)];
    // Each UTF-16 unit takes at least one byte, so a text of no more bytes than size_ is within
    // size_ units and needs no count.
    if (f.type_ == FieldType::String && utf8.size() > size_t(f.size_)) // more bytes than allowed characters
        utf8 = utf8.substr(0, utf8Prefix(utf8, size_t(f.size_)));
    if (c.pool.size() + utf8.size() >= kNullLength)
        throw DataSetError(QStringLiteral("The table's text storage is full"));
    // Writes the slot of the row being read, which is at index rows_ until endRow counts it.
    c.strings[size_t(t_.rows_)] = StrRef{uint32_t(c.pool.size()), uint32_t(utf8.size())};
    c.pool.append(utf8);
}

void MemTable::Loading::endRow()
{
    if (anyRequired_) {
        // The row is not counted yet, so its slot is read at index rows_; a missing required value
        // throws before the row is counted.
        for (size_t f = 0; f < t_.fields_.size(); ++f)
            if (t_.fields_[f]->required_ && !t_.storedValue(t_.rows_, int(f)).isValid())
                throw DataSetError(QStringLiteral("Field '%1' must have a value").arg(t_.fields_[f]->name_));
    }
    ++t_.rows_;
}

void MemTable::Loading::reserve(int rows)
{
    // Never less than the rows already read.
    const size_t n = size_t(std::max(rows, t_.rows_));
    for (size_t f = 0; f < t_.fields_.size(); ++f) {
        Column &c = t_.columns_[f];
        switch (t_.fields_[f]->type_) {
        case FieldType::Float:
            c.floats.reserve(n);
            c.nulls.reserve(n);
            break;
        case FieldType::Integer:
            c.ints.reserve(n);
            c.nulls.reserve(n);
            break;
        case FieldType::Boolean:
            c.flags.reserve(n);
            break;
        case FieldType::String:
        case FieldType::Memo:
            c.strings.reserve(n);
            break;
        }
    }
    // Text pools grow by what the rows so far hold per row.
    if (t_.rows_ == 0)
        return;
    for (Column &c : t_.columns_) {
        if (c.pool.empty())
            continue;
        // Pool space follows the bytes per row so far plus 64, held below kNullLength: 3,000 bytes
        // over 100 rows and n 1000 give 30 × 1000 + 64 = 30,064 bytes.
        const double perRow = double(c.pool.size()) / t_.rows_;
        c.pool.reserve(size_t(std::min(perRow * double(n) + 64.0, double(kNullLength - 1))));
    }
}

void MemTable::Loading::rollback(int rows, bool dropFields)
{
    // A part that made the fields takes them with it, with every record.
    if (dropFields) {
        t_.clearRecords();
        t_.ClearFields();
        slots_ = 0;
        return;
    }
    // Otherwise the count drops back to the mark and the columns are trimmed to it.
    t_.rows_ = rows;
    finishColumns();
}

void MemTable::Loading::finishColumns()
{
    // Slots made ahead are cut to the record count, and keys beyond it go.
    const size_t n = size_t(t_.rows_);
    slots_ = n;
    for (Column &c : t_.columns_) {
        c.floats.resize(std::min(c.floats.size(), n));
        c.ints.resize(std::min(c.ints.size(), n));
        c.nulls.resize(std::min(c.nulls.size(), n));
        c.flags.resize(std::min(c.flags.size(), n));
        c.strings.resize(std::min(c.strings.size(), n));
    }
    if (t_.keys_.size() > n)
        t_.keys_.resize(n);
}

void MemTable::Loading::finish()
{
    // A row cut short leaves its placeholders behind: keep every column at the record count.
    finishColumns();
    // Slots made ahead and never used go back, unless the guess was close.
    for (Column &c : t_.columns_) {
        const auto fit = [](auto &v) {
            // Shrinks only when capacity exceeds the size by more than a sixteenth plus 64: 10,000
            // used slots keep a capacity up to 10,689.
            if (v.capacity() > v.size() + v.size() / 16 + 64)
                v.shrink_to_fit();
        };
        fit(c.floats);
        fit(c.ints);
        fit(c.nulls);
        fit(c.flags);
        fit(c.strings);
    }
    // Without rows or fields the table stays closed; load() may open it afterwards for declared
    // fields.
    if (t_.rows_ == 0 || t_.fields_.empty())
        return;
    // The order is built, then the table opens on its first row with an empty buffer.
    t_.rebuildOrder();
    t_.buffer_.assign(t_.fields_.size(), QVariant());
    t_.current_ = 0;
    t_.bof_ = true;
    t_.eof_ = false;
    t_.setState(State::Browse);
}

void MemTable::Loading::discard(bool dropFields)
{
    // Rows go; fields go too only when the caller says this load made them.
    t_.clearRecords();
    if (dropFields)
        t_.ClearFields();
}
