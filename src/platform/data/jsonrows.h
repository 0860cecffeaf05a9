#pragma once

#include "memtable.h"

#include <cstddef>

// Reading the rows of a JSON response into a table load. The reader is built twice, for CPUs
// with AVX2 and for any other, and the faster one that the running CPU supports is used.
namespace jsonrows {

// Reads an array of row objects (other elements are no rows) or a single object. False when the
// text is not valid JSON. room: bytes readable from text on; without simdjson's padding to spare
// after the text it is read from a padded copy.
bool read(MemTable::Loading &loading, const char *text, size_t size, size_t room);

bool readGeneric(MemTable::Loading &loading, const char *text, size_t size, size_t room);
#ifdef TARVIN_JSONROWS_HASWELL
bool readHaswell(MemTable::Loading &loading, const char *text, size_t size, size_t room);
#endif

} // namespace jsonrows
