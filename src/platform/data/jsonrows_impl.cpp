// Compiled once per instruction set: JSONROWS_ENTRY names the entry point of this build, and
// the simdjson on-demand reader picks its kernels from the compiler's target flags.
#include "jsonrows.h"
#include "text.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>
#include <limits>

using namespace simdjson;

namespace {

// Text fields that a load makes hold this many characters; a longer first value makes long text.
constexpr int kLoadedTextSize = 4096;

bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

// Length in UTF-16 units (the characters of a QString) of UTF-8 text.
size_t utf16Length(std::string_view s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            n += c >= 0xF0 ? 2 : 1;
    return n;
}

template <typename T>
bool parseWhole(std::string_view s, T &out)
{
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

class RowReader final : public jsonrows::TextReader {
public:
    explicit RowReader(MemTable::Loading &loading) : l_(loading) {}

    bool read(const char *text, size_t size, size_t room) override
    {
        return readWhole(text, size, room) == SUCCESS;
    }
    bool firstRowRead() const override { return firstRowRead_; }
    void setFirstRowRead(bool read) override { firstRowRead_ = read; }

private:
    error_code readWhole(const char *text, size_t size, size_t room)
    {
        ondemand::document doc;
        if (auto e = parser_.iterate(text, size, room).get(doc))
            return e;
        if (text[0] == '[') {
            ondemand::array rows;
            if (auto e = doc.get_array().get(rows))
                return e;
            for (auto element : rows) {
                ondemand::value value;
                if (auto e = std::move(element).get(value))
                    return e;
                ondemand::json_type type;
                if (auto e = value.type().get(type))
                    return e;
                if (type != ondemand::json_type::object)
                    continue; // only objects are rows
                ondemand::object row;
                if (auto e = value.get_object().get(row))
                    return e;
                if (auto e = readRow(row))
                    return e;
            }
        } else {
            ondemand::object row;
            if (auto e = doc.get_object().get(row))
                return e;
            if (auto e = readRow(row))
                return e;
        }
        // Anything after the value makes the text invalid.
        const char *end = nullptr;
        if (doc.current_location().get(end) == SUCCESS) {
            for (; end < text + size; ++end)
                if (!isBlank(*end))
                    return TRAILING_CONTENT;
        }
        return SUCCESS;
    }

    error_code readRow(ondemand::object row)
    {
        // Every field starts null; members fill theirs (a repeated member: the last one holds).
        l_.beginRow();
        // Only the answer's first row object defines fields, and only for a table without any.
        const bool defining = !firstRowRead_ && l_.fieldCount() == 0;
        firstRowRead_ = true;
        if (defining)
            keys_.clear(); // names compared from the next row on
        int position = 0;
        for (auto result : row) {
            ondemand::field member;
            if (auto e = std::move(result).get(member))
                return e;
            if (defining) {
                if (auto e = defineAndStore(member))
                    return e;
                continue;
            }
            int f = match(member.key(), position++);
            if (f < 0)
                f = matchUnescaped(member);
            if (f < 0)
                continue; // no field of that name: the value is skipped
            if (auto e = store(f, member.value()))
                return e;
        }
        l_.endRow();
        return SUCCESS;
    }

    int match(const ondemand::raw_json_string &key, int position)
    {
        // Rows usually repeat the field order, so the member's position is tried first.
        const int n = l_.fieldCount();
        if (int(keys_.size()) != n)
            prepareKeys();
        const char *raw = key.raw();
        if (position < n && keyIs(raw, position))
            return position;
        for (int f = 0; f < n; ++f)
            if (f != position && keyIs(raw, f))
                return f;
        return -1;
    }

    // A field's name as it stands in the text, closing quote included, when it fits in 16 bytes:
    // compared with two masked 8-byte loads instead of a call (the text has simdjson's padding
    // after it, so 16 bytes from any member name are readable).
    struct Key {
        uint64_t word[2] = {0, 0};
        uint64_t mask[2] = {0, 0};
        bool shortName = false;
    };

    void prepareKeys()
    {
        keys_.assign(size_t(l_.fieldCount()), Key());
        for (size_t f = 0; f < keys_.size(); ++f) {
            const std::string &name = l_.jsonName(int(f));
            if (name.size() + 1 > 16)
                continue;
            unsigned char bytes[16] = {}, mask[16] = {};
            std::memcpy(bytes, name.data(), name.size());
            bytes[name.size()] = '"';
            std::memset(mask, 0xFF, name.size() + 1);
            Key &k = keys_[f];
            std::memcpy(k.word, bytes, 16);
            std::memcpy(k.mask, mask, 16);
            k.shortName = true;
        }
    }

    bool keyIs(const char *raw, int field) const
    {
        const Key &k = keys_[size_t(field)];
        if (!k.shortName) {
            const std::string &name = l_.jsonName(field);
            return std::memcmp(raw, name.data(), name.size()) == 0 && raw[name.size()] == '"';
        }
        uint64_t lo, hi;
        std::memcpy(&lo, raw, 8);
        std::memcpy(&hi, raw + 8, 8);
        return ((lo & k.mask[0]) ^ k.word[0]) == 0 && ((hi & k.mask[1]) ^ k.word[1]) == 0;
    }

    // A name written with escapes that the field's own spelling does not use ("\u0069d" for id).
    int matchUnescaped(ondemand::field &member) const
    {
        bool escaped = false;
        for (const char *p = member.key().raw(); *p != '"'; ++p) {
            if (*p == '\\') {
                escaped = true;
                break;
            }
        }
        std::string_view name;
        if (!escaped || member.unescaped_key().get(name) != SUCCESS)
            return -1;
        return l_.find(QString::fromUtf8(name.data(), qsizetype(name.size())));
    }

    // The first row: one field per member, in member order, typed by the member's value.
    error_code defineAndStore(ondemand::field &member)
    {
        std::string_view rawName;
        if (auto e = member.unescaped_key().get(rawName))
            return e;
        const QString name = QString::fromUtf8(rawName.data(), qsizetype(rawName.size()));
        ondemand::value value = member.value();
        const int existing = l_.find(name);
        if (existing >= 0)
            return store(existing, value);

        ondemand::json_type type;
        if (auto e = value.type().get(type))
            return e;
        switch (type) {
        case ondemand::json_type::number:
            return store(l_.addField(name, FieldType::Float, 0), value);
        case ondemand::json_type::boolean:
            return store(l_.addField(name, FieldType::Boolean, 0), value);
        case ondemand::json_type::string: {
            std::string_view s;
            if (auto e = value.get_string().get(s))
                return e;
            const bool longText = s.size() > size_t(kLoadedTextSize) && utf16Length(s) > size_t(kLoadedTextSize);
            const int f = longText ? l_.addField(name, FieldType::Memo, 0)
                                   : l_.addField(name, FieldType::String, kLoadedTextSize);
            l_.setText(f, s); // "" is a value of its own, not null
            return SUCCESS;
        }
        default: // null, an object, an array
            return store(l_.addField(name, FieldType::String, kLoadedTextSize), value);
        }
    }

    error_code store(int field, ondemand::value value)
    {
        ondemand::json_type type;
        if (auto e = value.type().get(type))
            return e;
        switch (type) {
        case ondemand::json_type::null:
            return SUCCESS; // the field stays null
        case ondemand::json_type::string: {
            std::string_view s;
            if (auto e = value.get_string().get(s))
                return e;
            if (!s.empty())
                storeText(field, s);
            else if (l_.type(field) == FieldType::String || l_.type(field) == FieldType::Memo)
                l_.setText(field, s); // "" is a text of its own, not null; a number stays null
            return SUCCESS;
        }
        case ondemand::json_type::number:
            return storeNumber(field, value);
        case ondemand::json_type::boolean: {
            bool flag = false;
            if (auto e = value.get_bool().get(flag))
                return e;
            storeFlag(field, flag);
            return SUCCESS;
        }
        case ondemand::json_type::object:
        case ondemand::json_type::array: {
            const FieldType ft = l_.type(field);
            if (ft != FieldType::String && ft != FieldType::Memo)
                return SUCCESS;
            // A nested value goes into a text field as its JSON text.
            std::string_view raw;
            if (type == ondemand::json_type::object) {
                ondemand::object o;
                if (auto e = value.get_object().get(o))
                    return e;
                if (auto e = o.raw_json().get(raw))
                    return e;
            } else {
                ondemand::array a;
                if (auto e = value.get_array().get(a))
                    return e;
                if (auto e = a.raw_json().get(raw))
                    return e;
            }
            while (!raw.empty() && isBlank(raw.back()))
                raw.remove_suffix(1);
            l_.setText(field, raw);
            return SUCCESS;
        }
        }
        return SUCCESS;
    }

    error_code storeNumber(int field, ondemand::value value)
    {
        switch (l_.type(field)) {
        case FieldType::Float: {
            double d = 0;
            if (value.get_double().get(d) != SUCCESS)
                return storeOutOfRange(field, value.raw_json_token());
            l_.setFloat(field, d);
            return SUCCESS;
        }
        case FieldType::Integer: {
            // A whole number goes in as it is; anything else (a fraction, an exponent, a number
            // beyond the field's range) is 0. A failed read leaves the value to be skipped.
            int64_t i = 0;
            if (value.get_int64().get(i) != SUCCESS || i < std::numeric_limits<int32_t>::min()
                || i > std::numeric_limits<int32_t>::max())
                i = 0;
            l_.setInteger(field, int32_t(i));
            return SUCCESS;
        }
        case FieldType::Boolean: {
            double d = 0;
            if (value.get_double().get(d) != SUCCESS)
                return storeOutOfRange(field, value.raw_json_token());
            l_.setFlag(field, d != 0);
            return SUCCESS;
        }
        case FieldType::String:
        case FieldType::Memo: {
            int64_t i = 0;
            if (value.get_int64().get(i) == SUCCESS) {
                char digits[24];
                const auto r = std::to_chars(digits, digits + sizeof digits, i);
                l_.setText(field, std::string_view(digits, size_t(r.ptr - digits)));
                return SUCCESS;
            }
            return storeNumberText(field, value.raw_json_token());
        }
        }
        return SUCCESS;
    }

    // A valid number that no double holds (beyond its range): 0 in a Float field, true in a
    // Boolean field, as a number beyond an Integer field's range is 0 there. (The token is passed
    // on rather than the value, which keeps the value in registers on the common path.)
    error_code storeOutOfRange(int field, std::string_view token)
    {
        if (text::plainDecimal(trimmed(token)).empty())
            return NUMBER_ERROR;
        if (l_.type(field) == FieldType::Boolean)
            l_.setFlag(field, true);
        else
            l_.setFloat(field, 0);
        return SUCCESS;
    }

    // A number into a text field other than a 64-bit whole number. A whole number beyond 64 bits
    // and a number beyond a double's range keep their digits, in plain decimal; any other number
    // is written from its value, as a Float field writes it.
    error_code storeNumberText(int field, std::string_view token)
    {
        token = trimmed(token);
        const std::string plain = text::plainDecimal(token);
        if (plain.empty())
            return NUMBER_ERROR;
        if (token.find_first_of(".eE") == std::string_view::npos) {
            l_.setText(field, plain);
            return SUCCESS;
        }
        double d = 0;
        if (text::doubleFit(token, &d) == text::DoubleFit::Beyond) {
            l_.setText(field, plain);
            return SUCCESS;
        }
        const QByteArray text = memtable::numberText(d).toUtf8();
        l_.setText(field, std::string_view(text.constData(), size_t(text.size())));
        return SUCCESS;
    }

    static std::string_view trimmed(std::string_view token)
    {
        while (!token.empty() && isBlank(token.back()))
            token.remove_suffix(1);
        return token;
    }

    void storeText(int field, std::string_view text)
    {
        switch (l_.type(field)) {
        case FieldType::String:
        case FieldType::Memo:
            l_.setText(field, text);
            return;
        case FieldType::Float: {
            double d = 0;
            l_.setFloat(field, parseWhole(text, d) ? d : 0.0);
            return;
        }
        case FieldType::Integer: {
            int32_t i = 0;
            l_.setInteger(field, parseWhole(text, i) ? i : 0);
            return;
        }
        case FieldType::Boolean:
            l_.setFlag(field, text == "true");
            return;
        }
    }

    void storeFlag(int field, bool flag)
    {
        switch (l_.type(field)) {
        case FieldType::Boolean:
            l_.setFlag(field, flag);
            return;
        case FieldType::Float:
            l_.setFloat(field, flag ? 1.0 : 0.0);
            return;
        case FieldType::Integer:
            l_.setInteger(field, flag ? 1 : 0);
            return;
        case FieldType::String:
        case FieldType::Memo:
            l_.setText(field, flag ? std::string_view("true") : std::string_view("false"));
            return;
        }
    }

    MemTable::Loading &l_;
    ondemand::parser parser_;
    bool firstRowRead_ = false;
    std::vector<Key> keys_;
};

} // namespace

namespace jsonrows {

std::unique_ptr<TextReader> JSONROWS_ENTRY(MemTable::Loading &loading)
{
    return std::make_unique<RowReader>(loading);
}

} // namespace jsonrows
