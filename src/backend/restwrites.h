#pragma once

#include <QString>
#include <QStringList>

class HttpResponse;
class MemTable;

// Adding and removing rows of a back-end table, with the same care as the save of a changed
// record (UpdateRestRecord): the user is told exactly what happened, and never that a write
// happened when the back end did not make it.

// Sends the record being inserted in DataSet: a POST of the fields named in Columns (only those:
// the database fills the rest, the organisation and the date among them) with
// Prefer: return=representation, asking back the columns of Select. On 201 the record takes the
// row as the back end stored it (its id, its date...), is posted and accepted as loaded, and the
// result is true. Otherwise the reason is shown in Portuguese and the record stays in inserting.
bool InsertRestRecord(MemTable &DataSet, const QString &Table, const QStringList &Columns, const QString &Select);

enum class Removal {
    Removed,         // the row is gone; the caller drops the record
    NotRemoved,      // nothing was removed; the user has been told why
    NotRemovedReload // as NotRemoved, and the user asked to load the table again
};

// Removes the row of DataSet's current record: a DELETE filtered by its id and by the value every
// field had when the record was loaded (col=eq.value, col=is.null), with
// Prefer: return=minimal, count=exact; the count after the slash of Content-Range says whether a
// row went. When none did, the row is read again to say whether another user changed or removed
// it, and the user is offered a new load.
Removal DeleteRestRecord(MemTable &DataSet, const QString &Table);

// How many rows a write changed, from its Content-Range ("*/1", "0-0/1", "*/0"); -1 when the
// answer does not say.
long long writtenRows(const HttpResponse &response);
