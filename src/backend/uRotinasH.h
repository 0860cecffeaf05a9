#pragma once

#include <QString>
#include <QStringList>

class MemTable;

// The routines through which the program reads and writes back-end tables over the REST table
// API: every request is formed by backend::newRequest and its answer kept in the session's
// LResponse. Messages go to the message box (ShowMsg, information, no countdown), except the
// connection failure of OpenRestTable, which uses the plain message dialog.

// Loads the rows of Table into DataSet: GET BackendBaseUrl/rest/v1/<Table>?[<Filter>&]select=<Columns>
// with the table load attached. The bound views of DataSet are suspended meanwhile and always
// resumed. Whatever the status, the content replaces the records (an error object is one record);
// on a connection failure the table keeps its records and the failure is shown. The result is the
// answer's status code, 0 when no connection could be made.
int OpenRestTable(MemTable &DataSet, const QString &Table, const QString &Filter, const QString &Columns);

// The text of Column (a dotted path reaches into nested objects) in the first row that Filter
// matches, read into the session's JSON document and views; DataSet receives the rows. Shows the
// reason and returns empty text when there is no such value.
QString GetRestFieldValue(MemTable &DataSet, const QString &Table, const QString &Column, const QString &Filter);

class HttpResponse;
// The text of Column in the first row of an answer already received, checked and reported as
// GetRestFieldValue does: one read of a row's columns serves the look-ups of each of them.
QString RestFieldValueOf(const HttpResponse &Response, const QString &Column);

// Writes back the fields of DataSet's current record (posted or not) that the user changed since it
// was loaded (Field::OldValue), with one PATCH of the row whose id is Id that is conditional on
// the as-loaded values of exactly those fields (col=eq.value, col=is.null) and asks how many rows
// changed. A cleared field is sent as null. True only when the row changed; its values then become
// the record's as-loaded values (the caller posts the edit). Nothing is sent, and the result is
// false, when no field changed.
// A save that changes no row re-reads the row. When the row holds the user's values already (a save
// whose answer was lost, or another user made the same change), that was a save: the record takes
// the stored row and the result is true. Otherwise it is a conflict: the routine asks whether to
// overwrite it (a PATCH filtered by id only), take the stored values (the record, its edit
// cancelled, takes them as loaded values; the result is false) or go on editing. Refusals and
// failures are shown in Portuguese with the cause (so is an answer that does not say how many rows
// changed); the record then stays in editing.
// A lost answer (the request may have reached the server) is asked about the same way: the row is
// read, and holds the user's values (saved), the values loaded (not saved, said so) or others
// (a conflict, as above); when it cannot be read either, the user is told nobody knows yet.
// Id is the record's whole id, 64 bits (the caller refuses an id it cannot tell exactly).
bool UpdateRestRecord(MemTable &DataSet, const QString &Table, qint64 Id);

enum class WriteKind { Save, Insert, Remove };
// Why the back end refused a write that sent these columns, in the user's words (the text that
// follows "A alteração não foi gravada: " and the like). A check that names a column the write did
// not send names the stored value to correct instead.
QString RefusalCause(const HttpResponse &response, const QStringList &sentColumns, WriteKind kind);

// WhenTrue when Flag holds, else WhenFalse.
QString IfThenText(bool Flag, const QString &WhenTrue, const QString &WhenFalse);

// A value percent-encoded for a row filter ("id=eq." + FilterValue(id)).
QString FilterValue(const QString &value);
