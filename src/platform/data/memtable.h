#pragma once

#include "http.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The in-memory table the screens bind to: ordered fields, ordered records with nullable values,
// a cursor, states, an optional order by one field, and a suspension counter for bound views.
// It also is the table load that a request runs once it has completed (LoadResponse).

enum class FieldType {
    Float,   // floating-point number
    Boolean, // flag
    Integer, // whole number (32-bit)
    String,  // text of up to Size characters
    Memo,    // long text of any length
};

// Errors of the table itself ("Field 'x' not found", wrong state...). The application's
// top-level handler shows the message.
class DataSetError : public std::runtime_error {
public:
    explicit DataSetError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

class MemTable;
#include "collationkey.h"

// One field of a table. Reads and writes go to the table's current record: the stored values
// while browsing, the edit buffer while editing or inserting, the key buffer while setting a key.
class Field {
public:
    const QString &FieldName() const { return name_; }
    FieldType DataType() const { return type_; }
    int Size() const { return size_; } // maximal characters of a String field, 0 otherwise
    int Index() const { return index_; }
    // Width in characters that a grid gives the column.
    int DisplayWidth() const { return displayWidth_; }
    void setDisplayWidth(int characters) { displayWidth_ = characters; }
    // A required field must hold a value when its record is posted (if the table checks it).
    bool Required() const { return required_; }
    void setRequired(bool required) { required_ = required; }
    bool declared() const { return declared_; }

    bool IsNull() const;
    // The value: double, bool, int or QString; an invalid QVariant when null. A text loaded as
    // "" is an empty QString, not null: screens show both alike, writes tell them apart.
    QVariant Value() const;
    // The current record's value as it was loaded (or last accepted, see MemTable::AcceptRecord),
    // whatever has been edited or posted locally since; null for a record being inserted.
    QVariant OldValue() const;
    // The value as text: empty when null, numbers in plain decimal, flags as true/false.
    QString AsString() const;
    // Any value of this field's type (an old value, say) as AsString writes it.
    QString TextOf(const QVariant &value) const;
    double AsFloat() const;
    int AsInteger() const;
    bool AsBoolean() const;

    // Writes the value converted to the field's type; an invalid QVariant or an empty text
    // makes it null. Only while editing, inserting or setting a key.
    void setValue(const QVariant &value);
    // The same for a value as the back end stored it (a row read back): an empty text stays an
    // empty text, which is not null there and must not become null here.
    void setValueAsStored(const QVariant &value);
    void setAsString(const QString &text) { setValue(text); }
    void Clear() { setValue(QVariant()); }

private:
    friend class MemTable;
    Field(MemTable *table, int index, const QString &name, FieldType type, int size, bool declared);

    MemTable *table_;
    int index_;
    QString name_;
    std::string nameUtf8_; // for matching JSON member names without conversion
    bool plainName_;       // no character that JSON would escape
    FieldType type_;
    int size_;
    int displayWidth_;
    bool required_ = false;
    bool declared_;
};

class MemTable : public QObject, public ResponseLoader {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert, SetKey };
    Q_ENUM(State)

    // How a table behaves; the defaults are the platform's, the program's tables use formTable().
    struct Options {
        bool fetchAll = true;      // every row of a response arrives at once (there is no paging)
        bool silent = false;       // no busy cursor while loading
        bool checkRequired = true; // posting checks required fields
        bool autoCommit = true;    // posted changes are final (there is no pending-changes log)
    };
    // The settings of the tables that the program's forms declare and of the scratch table.
    static Options formTable();

    explicit MemTable(QObject *parent = nullptr);
    ~MemTable() override;

    // A table set up as the session's scratch table: closed, without fields, form settings.
    static std::unique_ptr<MemTable> newScratchTable();

    Options options() const { return options_; }
    void setOptions(const Options &options) { options_ = options; }

    // --- fields ---
    // Declares a field in advance (only while closed). Size: characters of a String field.
    Field &AddField(const QString &name, FieldType type, int size = 0);
    int FieldCount() const { return int(fields_.size()); }
    Field &Fields(int index) { return *fields_.at(size_t(index)); }
    const Field &Fields(int index) const { return *fields_.at(size_t(index)); }
    // DataSetError "Field 'name' not found" when the table has no such field.
    Field &FieldByName(const QString &name);
    Field *FindField(const QString &name);
    bool hasDeclaredFields() const;
    // Drops every field (only while closed).
    void ClearFields();

    // --- open, close ---
    void Open();
    void Close(); // drops all records; fields stay
    bool Active() const { return state_ != State::Inactive; }
    State state() const { return state_; }

    // --- records and cursor ---
    int RecordCount() const; // 0 when closed
    bool IsEmpty() const { return RecordCount() == 0; }
    // Position of the current record, 1-based; 0 when there is none.
    int RecNo() const { return Active() && current_ >= 0 ? current_ + 1 : 0; }
    // Moves to the record at a 0-based position (clamped). Posts a pending edit first.
    void moveTo(int row);
    void First() { moveTo(0); }
    void Last() { moveTo(RecordCount() - 1); }
    void Next();
    void Prior();
    bool Eof() const { return eof_ || RecordCount() == 0; }
    bool Bof() const { return bof_ || RecordCount() == 0; }

    // --- editing ---
    void Edit(); // on an empty table it appends instead, as grids expect
    void Append();
    void Post();
    void Cancel();
    void Delete();

    // --- as-loaded values ---
    // Every record remembers its values as loaded, so that a save can send only what the user
    // changed and check that nobody else changed it meanwhile (Field::OldValue).
    // True when the current record (its edit buffer while editing) differs from its as-loaded values.
    bool RecordModified() const;
    // The current record's values (the edit buffer while editing) become its as-loaded values:
    // what a successful save or a reload of the record calls.
    void AcceptRecord();

    // Asked before the cursor leaves a record that is being edited or inserted (moveTo, Next,
    // Prior): false keeps the cursor where it is. It may post or cancel the edit itself.
    void setLeaveCheck(std::function<bool()> check) { leaveCheck_ = std::move(check); }

    // --- order ---
    // Keeps the records in ascending order of this field (nulls first, equal values in the order
    // they were stored); empty text: load order. Texts are in Brazilian Portuguese order: each
    // record's text gets its sort key as each page of a load is staged, and the sort compares
    // keys as bytes; a posted or removed record moves to its place (a search that makes the few
    // keys it compares) instead of sorting the table again.
    void setIndexFieldName(const QString &name);
    QString IndexFieldName() const { return indexName_; }
    // Key search on the index field: SetKey, write the index field, GotoKey.
    void SetKey();
    bool GotoKey();

    // --- bound views ---
    void DisableControls() { ++disabled_; }
    // When the counter returns to zero the bound views refresh once.
    void EnableControls();
    bool ControlsDisabled() const { return disabled_ > 0; }

    // --- loading ---
    // The table load of a completed request, whatever its status.
    void LoadResponse(const HttpResponse &response) override;
    // The same load, read while the answer arrives: the rows read go into a table of their own
    // and replace the records only once the request has completed (a failed request leaves the
    // table as it was). A body that is not UTF-8 is left to LoadResponse.
    std::unique_ptr<BodyReader> bodyReader(int status, const QByteArray &contentType, qint64 expectedSize) override;
    // Loads JSON text (UTF-8): an array of row objects, one object, or anything else (nothing).
    void LoadFromJson(QByteArrayView utf8);

    // --- what bound views read ---
    // Value at a 0-based record position; the edit buffer for the record being edited.
    QVariant valueAt(int row, int field) const;
    // Current 0-based position, -1 when none.
    int currentRow() const { return Active() ? current_ : -1; }
    // The stored UTF-8 text of a String or Memo field at a 0-based position (never the edit
    // buffer), without a copy; nullopt when null or not a text field. For readers that prepare
    // every record at once; valid until the table changes.
    std::optional<std::string_view> storedText(int row, int field) const;

    // Bytes the stored records take (for the benchmark).
    qint64 memoryUsage() const;

    // A busy indicator shown while a non-silent table loads (installed by the widget layer).
    static void setBusyIndicator(std::function<void(bool busy)> indicator);

signals:
    // Records or fields changed as a whole: views read everything again.
    void dataSetChanged();
    // The values of one record (0-based position) changed, or its edit buffer did.
    void recordChanged(int row);
    // The cursor moved to another record.
    void cursorMoved(int row);
    void stateChanged(MemTable::State state);
    // Editing of the current record has begun.
    void afterEdit();
    void afterPost();

public:
    // Appends records column by column, without a QVariant per value: what a load uses.
    class Loading;
    // Reads several answers' rows in turn into a table of its own, and hands them over at the end.
    class Staging;

private:
    friend class Field;

    struct StrRef {
        uint32_t offset = 0;
        uint32_t length = kNullLength;
    };
    static constexpr uint32_t kNullLength = 0xFFFFFFFFu;
    static constexpr uint8_t kNullFlag = 2;

    // Values of one field for every stored record, in storage order. One vector is used,
    // according to the type; numbers carry a separate null flag.
    struct Column {
        std::vector<double> floats;
        std::vector<int32_t> ints;
        std::vector<uint8_t> nulls; // Float, Integer: 1 = null
        std::vector<uint8_t> flags; // Boolean: 0, 1, or kNullFlag
        std::vector<StrRef> strings;
        std::string pool; // UTF-8 text of the String and Memo values
    };

    class StreamLoad;

    Field &addField(const QString &name, FieldType type, int size, bool declared);
    void loadText(const char *data, size_t size, size_t capacity);
    // Closes the table, fills it, and opens it when it has fields declared in advance; bound
    // views see one refresh.
    void load(const std::function<void()> &fill);
    // Takes the fields and records that a load read into `stage` (made with this table's fields).
    void adopt(MemTable &stage);
    void checkActive() const;
    void setState(State state);
    int storageRow(int row) const { return order_.empty() ? row : int(order_[size_t(row)]); }
    QVariant storedValue(int storage, int field) const;
    QVariant loadedValue(int storage, int field) const;
    std::vector<QVariant> storedRecord(int storage) const;
    void appendStored(const std::vector<QVariant> &values);
    void writeStored(int storage, const std::vector<QVariant> &values);
    QVariant converted(const Field &field, const QVariant &value, bool keepEmptyText = false) const;
    void checkRequiredFields(const std::vector<QVariant> &values) const;
    int compareToKey(int storage, const QVariant &key) const;
    void rebuildOrder();
    // --- the index field's sort keys (text index fields only) ---
    bool textIndex() const;
    void makeKeys();             // keys for the stored records that have none yet
    void updateKey(int storage); // the key of a record whose stored value changed
    std::string_view keyOf(int storage) const
    {
        const collation::KeyRef r = keys_[size_t(storage)];
        return std::string_view(keyPool_.data() + r.offset, r.length);
    }
    // Index order of two stored records: value, then storage row.
    bool before(uint32_t a, uint32_t b) const;
    // The sort key of a stored record's index text, made now; nullopt for a null.
    std::optional<std::string> storedKey(uint32_t storage) const;
    // Puts a stored record into the order at its place; returns its position.
    int placeInOrder(uint32_t storage);
    void clearRecords();
    // A change that bound views must see: emitted now, or once when they are resumed.
    void notifyDataSet();
    void notifyRecord(int row);
    void notifyCursor();

    std::vector<std::unique_ptr<Field>> fields_;
    std::vector<Column> columns_;
    std::vector<uint32_t> order_; // position -> storage row, when an index is set
    // First-level sort keys of the text index field per storage row (null: kNullLength), for the
    // first keys_.size() records: made as the rows are staged, dropped once they are sorted.
    std::vector<collation::KeyRef> keys_;
    std::string keyPool_;
    mutable std::unique_ptr<collation::KeyMaker> keyMaker_; // full keys
    std::unique_ptr<collation::KeyMaker> primaryMaker_;
    int rows_ = 0;
    int current_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    State state_ = State::Inactive;
    std::vector<QVariant> buffer_; // the record being edited or inserted
    // As-loaded values of the records whose stored values have changed since (storage row ->
    // values); a record without an entry holds its as-loaded values.
    std::unordered_map<uint32_t, std::vector<QVariant>> loaded_;
    std::function<bool()> leaveCheck_;
    QVariant key_;                 // the key being set
    QString indexName_;
    int indexField_ = -1; // the field of indexName_, -1 while it has none
    int disabled_ = 0;
    Options options_;
};

class MemTable::Loading {
public:
    explicit Loading(MemTable &table);

    int fieldCount() const { return int(t_.fields_.size()); }
    FieldType type(int field) const { return t_.fields_[size_t(field)]->type_; }
    int size(int field) const { return t_.fields_[size_t(field)]->size_; }
    // The field's name as JSON writes it, escapes included: member names compare in place.
    const std::string &jsonName(int field) const { return t_.fields_[size_t(field)]->nameUtf8_; }
    int find(const QString &name) const;
    // A field made by the load; it is null in the row being read.
    int addField(const QString &name, FieldType type, int size);

    // Starts a record with every field null.
    void beginRow()
    {
        if (size_t(t_.rows_) >= slots_)
            grow();
    }
    void setFloat(int field, double value)
    {
        Column &c = t_.columns_[size_t(field)];
        c.floats[size_t(t_.rows_)] = value;
        c.nulls[size_t(t_.rows_)] = 0;
    }
    void setInteger(int field, int32_t value)
    {
        Column &c = t_.columns_[size_t(field)];
        c.ints[size_t(t_.rows_)] = value;
        c.nulls[size_t(t_.rows_)] = 0;
    }
    void setFlag(int field, bool value) { t_.columns_[size_t(field)].flags[size_t(t_.rows_)] = value; }
    // UTF-8 text into a String or Memo field; a String field keeps its first Size characters.
    void setText(int field, std::string_view utf8);
    // Posts the record (required fields are checked when the table checks them).
    void endRow();
    // Room for this many records in all (a guess from the text read so far).
    void reserve(int rows);
    int rowCount() const { return t_.rows_; }
    // Forgets the records read after rowCount() was `rows`, and the fields made since when
    // there were none then (a part of the text that turned out not to be what it seemed).
    void rollback(int rows, bool dropFields);

    // Opens the table on its first record when rows arrived.
    void finish();
    // Forgets the rows read (and the fields made) when the text turned out to be no valid JSON.
    void discard(bool dropFields);

private:
    // Columns hold null slots ahead of the rows read (the record being read writes into its slot).
    void grow();
    void resizeColumn(size_t field, size_t rows);
    void finishColumns();

    MemTable &t_;
    bool anyRequired_ = false;
    size_t slots_ = 0;
};

// The rows of a load that arrives as several answers (pages), read as each answer arrives into a
// table of its own with the target's fields, so that its text can go at once. The target keeps its
// records, fields and cursor until handOver(); a staging given up leaves it as it was. The records
// handed over are those that one answer holding every row in turn would load: the first row of
// the first answer defines the fields of a table without any.
class MemTable::Staging {
public:
    explicit Staging(MemTable &target);
    ~Staging();

    // Reads the rows of one answer's JSON text (UTF-8). False when the text is not valid JSON (it
    // adds nothing then). A record that the table refuses throws; the rows before it stay staged.
    bool read(const QByteArray &utf8);
    // Room for this many records in all (text pools by what the rows so far hold per row).
    void reserve(int rows);
    int rowCount() const;
    // Makes the sort keys of the index field for the rows read so far (read() does it after
    // each answer): work of the thread that reads, not of the hand-over.
    void makeKeys();
    // The staged fields and records replace the target's; bound views see one refresh. Once, at
    // the end: the staging holds nothing afterwards.
    void handOver();

private:
    MemTable &target_;
    std::unique_ptr<MemTable> stage_;
    std::unique_ptr<Loading> loading_;
};

namespace memtable {
// The text of a number as the table writes it: plain decimal, no group separator, a point.
QString numberText(double value);
} // namespace memtable
