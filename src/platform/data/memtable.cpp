#include "memtable.h"

MemTable::MemTable() = default;
MemTable::~MemTable() = default;

std::unique_ptr<MemTable> MemTable::newScratchTable()
{
    return std::make_unique<MemTable>();
}
