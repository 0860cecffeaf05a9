#pragma once

#include "memtable.h"

#include <cstddef>
#include <memory>
#include <vector>

// Reading the rows of a JSON response into a table load. The reader is built twice, for CPUs
// with AVX2 and for any other, and the faster one that the running CPU supports is used.
namespace jsonrows {

// Reads one JSON text of rows into a load: an array of row objects (other elements are no rows)
// or a single object. The first row object of the answer defines the fields when the table has
// none, once: the reader remembers that across the parts of one answer.
class TextReader {
public:
    virtual ~TextReader() = default;
    // False when the text is not valid JSON. room: bytes readable from text on; the text must
    // have simdjson's padding to spare after it.
    virtual bool read(const char *text, size_t size, size_t room) = 0;
    // Whether a row object has been read (it defined the fields, or had no say in them).
    virtual bool firstRowRead() const = 0;
    virtual void setFirstRowRead(bool read) = 0;
};

std::unique_ptr<TextReader> newGenericReader(MemTable::Loading &loading);
#ifdef TARVIN_JSONROWS_HASWELL
std::unique_ptr<TextReader> newHaswellReader(MemTable::Loading &loading);
#endif

// Reads an answer's rows, all at once or while the text arrives. A large array is read in parts
// of about partBytes cut between row objects, so the parser's index of the text stays small and
// warm; a cut that fell inside a text or a nested value makes that part invalid, and it is read
// again, twice as long, once enough text is there.
//
// With `background`, the parts found while the text arrives are read on a second thread, so that
// reading overlaps receiving; the load is touched by that thread alone until complete() returns
// (or the Rows is destroyed). complete() itself reads on the calling thread.
class Rows {
public:
    static constexpr size_t kPartBytes = size_t(1) << 19;

    explicit Rows(MemTable::Loading &loading, size_t partBytes = kPartBytes, bool background = false);
    ~Rows();

    // The text received so far (it only grows; its bytes may move between calls). Reads the
    // parts that are complete. expectedSize: the whole text's size when known, else 0.
    void arrived(const char *text, size_t size, size_t expectedSize = 0);
    // The whole text: reads what is left. False when it is not valid JSON (the load then holds
    // rows read before: the caller discards them). An error of the load (a refused record)
    // passes on, also when it happened on the second thread.
    bool complete(const char *text, size_t size, size_t room);

private:
    struct Background;

    // Reads one part, copied into buffer_ within brackets; false when it is not valid JSON.
    bool readPart(const char *from, size_t length);
    // Reads the part that buffer_ holds.
    bool readBuffered(size_t length);
    // Reads (or hands to the second thread) the parts after pos_ that lie within [.., end);
    // complete: end closes the array.
    bool readParts(const char *text, size_t end, bool complete);
    // Waits until the second thread has read every part handed to it; a part that failed there
    // is tried again from here on, longer.
    void settle();
    void reserveFor(size_t total, size_t partEnd);

    MemTable::Loading &l_;
    std::unique_ptr<TextReader> reader_;
    size_t partBytes_;
    size_t pos_ = 0;       // where the next part begins (after the opening bracket and blanks)
    size_t minLength_ = 0; // a part that failed: the next try is at least this long
    size_t expected_ = 0;
    bool inParts_ = false;
    bool reserved_ = false;
    bool background_ = false;
    std::vector<char> buffer_;
    std::unique_ptr<Background> bg_;
};

// Reads a whole answer (blanks around it removed). False when the text is not valid JSON. room:
// bytes readable from text on; without simdjson's padding to spare it is read from a copy.
bool read(MemTable::Loading &loading, const char *text, size_t size, size_t room);

} // namespace jsonrows
