#pragma once

#include <QString>

class MemTable;

// The routines through which the program reads and writes back-end tables over the REST table
// API: every request is formed by backend::newRequest and its answer kept in the session's
// LResponse. Messages go to the message box (ShowMsg, information, no countdown), except the
// connection failure of OpenRestTable, which uses the plain message dialog.

// Loads the rows of Table into DataSet: GET BackendBaseUrl/rest/v1/<Table>?[<Filter>&]select=<Columns>
// with the table load attached. The bound views of DataSet are suspended meanwhile and always
// resumed. Whatever the status, the content replaces the records (an error object is one record);
// on a connection failure the table keeps its records and the failure is shown.
void OpenRestTable(MemTable &DataSet, const QString &Table, const QString &Filter, const QString &Columns);

// The text of Column (a dotted path reaches into nested objects) in the first row that Filter
// matches, read into the session's JSON document and views; DataSet receives the rows. Shows the
// reason and returns empty text when there is no such value.
QString GetRestFieldValue(MemTable &DataSet, const QString &Table, const QString &Column, const QString &Filter);

// Writes back the fields of DataSet's current record (posted or not) that differ from the row
// whose id is Id as the back end stores it now, with one PATCH. True only when the back end
// answers 204. Nothing is sent, and the result is false, when no field differs. DataSet is left
// as it was. A field that the stored row lacks fails with the table's field-not-found error.
bool UpdateRestRecord(MemTable &DataSet, const QString &Table, int Id);

// WhenTrue when Flag holds, else WhenFalse.
QString IfThenText(bool Flag, const QString &WhenTrue, const QString &WhenFalse);

// A value percent-encoded for a row filter ("id=eq." + FilterValue(id)).
QString FilterValue(const QString &value);
