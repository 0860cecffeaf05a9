#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class Field;
class HttpResponse;
class MemTable;

// Adding and removing rows of a back-end table, with the same care as the save of a changed
// record (UpdateRestRecord): the user is told exactly what happened, and never that a write
// happened, or did not, when the back end's answer was lost and nobody knows. Such a write is
// asked about first (a read of the row), and the next try goes on from what the read found.

// What a page keeps of its writes whose answer was lost, so that the next try asks first.
struct LostAnswers {
    // The idempotency key of the record being inserted: a UUID made for that record once and
    // sent with every try of it, so that the database stores it once however often it arrives.
    QString insertKey;
    // A try of that insert may have been stored: the next one asks the server before sending.
    bool insertUnsure = false;
    // Ids of rows whose removal may have been made: found gone later, this user removed them.
    QSet<QString> removals;

    // A new record to insert: a key of its own.
    void newRecord()
    {
        insertKey.clear();
        insertUnsure = false;
    }
};

enum class Insertion {
    Stored,    // the record holds the row as stored (its id...) and is posted; see below
    NotStored, // nothing was stored; the user has been told why; the record stays in inserting
    Unknown    // the answer was lost and the server could not be asked; the user has been told,
               // the record stays in inserting and the next try asks first
};

// Sends the record being inserted in DataSet: a POST of the fields named in Columns (only those:
// the database fills the rest, the organisation and the date among them) and of the record's
// idempotency key in KeyColumn, with Prefer: return=representation, asking back the columns of
// Select. The record then takes the row as the back end stored it, is posted and accepted as
// loaded, and `lost` forgets the key.
// An answer lost on the way (the connection dropped after sending, a time-out, a gateway's
// 502/504) is not a refusal: the row with the key is read back (GET KeyColumn=eq.key); found,
// it is the stored row; not found, the insert goes again with the same key. A repeat that meets
// the unique key (409, 23505) was stored before: the row is read back the same way. When the
// user changed the record after a try whose answer was lost and that try turns out stored, the
// record takes the stored row and is left in editing with the user's values over it, to be saved
// as a change (the user is told).
Insertion InsertRestRecord(MemTable &DataSet, const QString &Table, const QStringList &Columns, const QString &Select,
                           const QString &KeyColumn, LostAnswers &lost);

enum class Removal {
    Removed,         // the row is gone; the caller drops the record
    NotRemoved,      // nothing was removed; the user has been told why
    Unknown,         // the answer was lost and the server could not be asked; the user has been told
    NotRemovedReload // as NotRemoved, and the user asked to load the table again
};

// Removes the row of DataSet's current record: a DELETE filtered by its id and by the value every
// field had when the record was loaded (col=eq.value — an empty text as eq. with nothing after
// it —, col=is.null), with Prefer: return=minimal, count=exact; the count after the slash of
// Content-Range says whether a row went. When none did, the row is read again to say whether
// another user changed or removed it, and the user is offered a new load. When the answer is
// lost, the row is read: gone, it was removed; still there, it was not (yet) — and a later try
// that finds it gone says it was removed, not that another user removed it.
Removal DeleteRestRecord(MemTable &DataSet, const QString &Table, LostAnswers &lost);

// How many rows a write changed, from its Content-Range ("*/1", "0-0/1", "*/0"); -1 when the
// answer does not say.
long long writtenRows(const HttpResponse &response);

// The id of a record as a whole number, when the field holds one exactly: ids arrive as JSON
// numbers into a floating-point field, which holds every whole number up to 2^53 exactly and
// rounds above it. Nothing when the field is null, not whole or beyond that.
std::optional<qint64> recordId(const Field &id, bool asLoaded = false);
// Why a record whose id recordId() refuses cannot be written (follows "não foi gravada: ").
QString unusableIdText(const Field &id, bool asLoaded = false);

// A gateway's answer that does not tell whether the back end made the write (502, 504 and the
// 52x of some proxies): as if the answer had been lost.
bool answerLost(int status);

// Reads the rows of Table that Filter matches (GET, select=Columns) into Rows, showing nothing.
// False when there is no answer, it is not 200 or it is not a list of rows (a proxy's page, a
// body cut short); `why` then says why, in the user's words.
bool ReadRestRows(MemTable &Rows, const QString &Table, const QString &Filter, const QString &Columns, QString &why);
