#pragma once

#include <memory>

// The in-memory table: ordered fields, ordered records with nullable values, a cursor and states.
// (Being built: fields, records, the JSON load and view binding arrive with the table work.)
class MemTable {
public:
    MemTable();
    virtual ~MemTable();

    // A table set up as the session's scratch table.
    static std::unique_ptr<MemTable> newScratchTable();
};
