#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Splits a fuzz input into a few small choices and byte pieces, so that one input can describe
// several answers of a server. Pieces are separated by the marker "\n;;\n".
class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data_(reinterpret_cast<const char *>(data), qsizetype(size)) {}

    // One choice byte (0 when the input is used up).
    uint8_t choice()
    {
        if (pos_ >= data_.size())
            return 0;
        return uint8_t(data_[pos_++]);
    }
    bool atEnd() const { return pos_ >= data_.size(); }

    // The bytes up to the next marker (or the end).
    QByteArray piece()
    {
        static const QByteArray marker("\n;;\n");
        const qsizetype at = data_.indexOf(marker, pos_);
        const qsizetype end = at < 0 ? data_.size() : at;
        QByteArray out = data_.mid(pos_, end - pos_);
        pos_ = at < 0 ? data_.size() : at + marker.size();
        return out;
    }

private:
    QByteArray data_;
    qsizetype pos_ = 0;
};

// Status codes the client treats differently, and any other.
inline int statusFor(uint8_t c)
{
    static const int codes[] = {200, 400, 401, 404, 422, 500, 204, 201, 206, 301, 0, -1};
    constexpr int n = int(sizeof codes / sizeof codes[0]);
    return c < n * 16 ? codes[c % n] : int(c) * 3 - 100;
}

// Content types that name, misname or omit the character set.
inline QByteArray contentTypeFor(uint8_t c)
{
    static const char *const types[] = {
        "application/json; charset=utf-8", "application/json", "text/html; charset=iso-8859-1",
        "application/json; charset=utf-16", "application/json; charset=\"x-unknown\"", "",
        "text/plain; charset=UTF8", "application/json; charset=", "application/json;charset=\"windows-1252\"",
    };
    return types[c % (sizeof types / sizeof types[0])];
}
