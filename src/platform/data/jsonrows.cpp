#include "jsonrows.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>

namespace jsonrows {

namespace {

bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

std::unique_ptr<TextReader> newReader(MemTable::Loading &loading)
{
#ifdef TARVIN_JSONROWS_HASWELL
    static const bool haswell = [] {
        const auto *impl = simdjson::get_available_implementations()["haswell"];
        return impl && impl->supported_by_runtime_system();
    }();
    if (haswell)
        return newHaswellReader(loading);
#endif
    return newGenericReader(loading);
}

// The next place at or after `from` where one row object ends and the next begins: "}" ","
// "{" with blanks between. partEnd gets the place after "}", next the place of "{"; both get
// `end` when there is none before `end` (text still to come has no say).
void nextCut(const char *from, const char *end, const char *&partEnd, const char *&next)
{
    const char *p = from;
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '}', size_t(end - p)));
        if (!p)
            break;
        const char *q = p + 1;
        while (q < end && isBlank(*q))
            ++q;
        if (q < end && *q == ',') {
            ++q;
            while (q < end && isBlank(*q))
                ++q;
            if (q < end && *q == '{') {
                partEnd = p + 1;
                next = q;
                return;
            }
        }
        p = p + 1;
    }
    partEnd = next = end;
}

} // namespace

Rows::Rows(MemTable::Loading &loading, size_t partBytes)
    : l_(loading), reader_(newReader(loading)), partBytes_(std::max<size_t>(partBytes, 1))
{
}

Rows::~Rows() = default;

void Rows::arrived(const char *text, size_t size, size_t expectedSize)
{
    expected_ = expectedSize;
    if (!inParts_) {
        // Parts begin once the text is an array and holds two parts' worth, as for a whole text.
        size_t begin = 0;
        while (begin < size && isBlank(text[begin]))
            ++begin;
        if (begin == size || text[begin] != '[' || size - begin < 2 * partBytes_)
            return;
        inParts_ = true;
        pos_ = begin + 1;
    }
    readParts(text, size, false);
}

bool Rows::complete(const char *text, size_t size, size_t room)
{
    size_t begin = 0, end = size;
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    if (begin == end)
        return false;
    if (!inParts_ && end - begin >= 2 * partBytes_ && text[begin] == '[' && text[end - 1] == ']') {
        inParts_ = true;
        pos_ = begin + 1;
    }
    if (inParts_)
        return end - begin >= 2 && text[end - 1] == ']' && readParts(text, end - 1, true);

    simdjson::padded_string copy;
    text += begin;
    size = end - begin;
    room -= begin;
    if (room < size + simdjson::SIMDJSON_PADDING) {
        copy = simdjson::padded_string(text, size);
        text = copy.data();
        room = size + simdjson::SIMDJSON_PADDING;
    }
    return reader_->read(text, size, room);
}

bool Rows::readParts(const char *text, size_t end, bool complete)
{
    while (true) {
        while (pos_ < end && isBlank(text[pos_]))
            ++pos_;
        if (pos_ >= end)
            return true;
        const size_t want = pos_ + std::max(partBytes_, minLength_);
        if (!complete && want >= end)
            return true; // wait for more text
        const char *partEnd = nullptr;
        const char *next = nullptr;
        nextCut(text + std::min(want, end), text + end, partEnd, next);
        if (!complete && partEnd == text + end)
            return true; // no cut yet after the part's length
        const size_t length = size_t(partEnd - (text + pos_));
        if (!readPart(text + pos_, length)) {
            if (partEnd == text + end)
                return false; // the rest as a whole is not valid: neither is the text
            // Twice the length next time: an invalid text is given up after a few tries.
            minLength_ = 2 * length;
            continue;
        }
        minLength_ = 0;
        if (!reserved_ && l_.rowCount() > 0) {
            // Room for the whole answer at the rate of the first part, and a little more.
            const size_t total = complete ? end + 1 : expected_;
            if (total > 0) {
                const double perByte = double(l_.rowCount()) / double(partEnd - text);
                l_.reserve(int(std::min(perByte * double(total) * 1.02 + 16, 2.0e9)));
            }
            reserved_ = true;
        }
        pos_ = size_t(next - text);
    }
}

bool Rows::readPart(const char *from, size_t length)
{
    // Each part is read as an array of its own; a part that is not valid JSON leaves nothing.
    const int mark = l_.rowCount();
    const bool noFields = l_.fieldCount() == 0;
    const bool firstRowRead = reader_->firstRowRead();
    buffer_.resize(length + 2 + simdjson::SIMDJSON_PADDING);
    buffer_[0] = '[';
    std::memcpy(buffer_.data() + 1, from, length);
    buffer_[length + 1] = ']';
    if (reader_->read(buffer_.data(), length + 2, buffer_.size()))
        return true;
    l_.rollback(mark, noFields);
    reader_->setFirstRowRead(firstRowRead);
    return false;
}

bool read(MemTable::Loading &loading, const char *text, size_t size, size_t room)
{
    return Rows(loading).complete(text, size, room);
}

} // namespace jsonrows
