#include "jsonrows.h"

#include <simdjson.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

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

// The second thread and what it shares with the caller's.
struct Rows::Background {
    struct Part {
        size_t pos = 0;     // where the part begins in the text
        size_t length = 0;  // of the part, without the brackets put around it
        size_t partEnd = 0; // where it ends in the text
        size_t total = 0;   // the whole text's expected size (0: unknown)
        std::vector<char> bytes;
    };
    // Parts waiting at most: enough to keep the thread busy, little memory.
    static constexpr size_t kQueued = 6;

    std::mutex mutex;
    std::condition_variable work; // a part, or the end
    std::condition_variable done; // a part has been read
    std::deque<Part> queue;
    std::vector<std::vector<char>> spare;
    bool busy = false;
    bool stop = false;
    bool failed = false; // a part was not valid JSON: the parts after it are dropped
    size_t failedPos = 0, failedLength = 0;
    std::exception_ptr error;
    std::thread thread;
};

Rows::Rows(MemTable::Loading &loading, size_t partBytes, bool background)
    : l_(loading), reader_(newReader(loading)), partBytes_(std::max<size_t>(partBytes, 1)), background_(background)
{
}

Rows::~Rows()
{
    if (bg_) {
        {
            std::lock_guard lock(bg_->mutex);
            bg_->stop = true;
        }
        bg_->work.notify_all();
        if (bg_->thread.joinable())
            bg_->thread.join();
    }
}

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
        if (background_) {
            bg_ = std::make_unique<Background>();
            try {
                bg_->thread = std::thread([this] {
                    Background &b = *bg_;
                    std::unique_lock lock(b.mutex);
                    while (true) {
                        b.work.wait(lock, [&] { return b.stop || !b.queue.empty(); });
                        if (b.stop)
                            return;
                        Background::Part part = std::move(b.queue.front());
                        b.queue.pop_front();
                        if (!b.failed && !b.error) {
                            b.busy = true;
                            lock.unlock();
                            bool ok = false;
                            std::exception_ptr error;
                            try {
                                std::swap(buffer_, part.bytes);
                                ok = readBuffered(part.length);
                                if (ok && !reserved_ && l_.rowCount() > 0)
                                    reserveFor(part.total, part.partEnd);
                                std::swap(buffer_, part.bytes);
                            } catch (...) {
                                error = std::current_exception();
                            }
                            lock.lock();
                            b.busy = false;
                            if (error) {
                                b.error = error;
                            } else if (!ok) {
                                b.failed = true;
                                b.failedPos = part.pos;
                                b.failedLength = part.length;
                            }
                        }
                        b.spare.push_back(std::move(part.bytes));
                        b.done.notify_all();
                    }
                });
            } catch (const std::system_error &) {
                bg_.reset(); // no thread to be had (the system is out of them): the parts are read here
            }
        }
    }
    if (bg_) {
        std::unique_lock lock(bg_->mutex);
        if (bg_->error)
            return; // complete() passes it on
        if (bg_->failed) {
            lock.unlock();
            settle();
        }
    }
    readParts(text, size, false);
}

void Rows::settle()
{
    if (!bg_)
        return;
    Background &b = *bg_;
    std::unique_lock lock(b.mutex);
    b.done.wait(lock, [&] { return b.queue.empty() && !b.busy; });
    if (b.failed) {
        // Read again from the failed part on, twice as long.
        pos_ = b.failedPos;
        minLength_ = 2 * b.failedLength;
        b.failed = false;
    }
}

bool Rows::complete(const char *text, size_t size, size_t room)
{
    if (bg_) {
        settle();
        std::exception_ptr error;
        {
            std::lock_guard lock(bg_->mutex);
            bg_->stop = true;
            error = bg_->error;
        }
        bg_->work.notify_all();
        if (bg_->thread.joinable())
            bg_->thread.join();
        bg_.reset();
        if (error)
            std::rethrow_exception(error);
    }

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

        if (bg_) {
            // Handed to the second thread; a part that fails there is tried again (settle()).
            Background &b = *bg_;
            std::vector<char> bytes;
            {
                std::unique_lock lock(b.mutex);
                b.done.wait(lock, [&] { return b.queue.size() < Background::kQueued || b.failed || b.error; });
                if (b.failed || b.error)
                    return true;
                if (!b.spare.empty()) {
                    bytes = std::move(b.spare.back());
                    b.spare.pop_back();
                }
            }
            bytes.resize(length + 2 + simdjson::SIMDJSON_PADDING);
            bytes[0] = '[';
            std::memcpy(bytes.data() + 1, text + pos_, length);
            bytes[length + 1] = ']';
            {
                std::lock_guard lock(b.mutex);
                b.queue.push_back({pos_, length, size_t(partEnd - text), expected_, std::move(bytes)});
            }
            b.work.notify_one();
            minLength_ = 0;
            pos_ = size_t(next - text);
            continue;
        }

        if (!readPart(text + pos_, length)) {
            if (partEnd == text + end)
                return false; // the rest as a whole is not valid: neither is the text
            // Twice the length next time: an invalid text is given up after a few tries.
            minLength_ = 2 * length;
            continue;
        }
        minLength_ = 0;
        if (!reserved_ && l_.rowCount() > 0)
            reserveFor(complete ? end + 1 : expected_, size_t(partEnd - text));
        pos_ = size_t(next - text);
    }
}

void Rows::reserveFor(size_t total, size_t partEnd)
{
    // Room for the whole answer at the rate of the first part, and a little more.
    if (total > 0 && partEnd > 0) {
        const double perByte = double(l_.rowCount()) / double(partEnd);
        l_.reserve(int(std::min(perByte * double(total) * 1.02 + 16, 2.0e9)));
    }
    reserved_ = true;
}

bool Rows::readPart(const char *from, size_t length)
{
    buffer_.resize(length + 2 + simdjson::SIMDJSON_PADDING);
    buffer_[0] = '[';
    std::memcpy(buffer_.data() + 1, from, length);
    buffer_[length + 1] = ']';
    return readBuffered(length);
}

bool Rows::readBuffered(size_t length)
{
    // Each part is read as an array of its own; a part that is not valid JSON leaves nothing.
    const int mark = l_.rowCount();
    const bool noFields = l_.fieldCount() == 0;
    const bool firstRowRead = reader_->firstRowRead();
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
