#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <simdjson.h>

#include <memory>
#include <string>
#include <vector>

// A thin layer over simdjson's DOM: a document that owns parsed JSON, and views into it.
// Member order is kept as written; nothing here throws.

// Numbers that neither a 64-bit integer nor a double holds (a whole number beyond 64 bits, a
// number beyond a double's range) are kept as their text; these are where the parsed document
// holds that text (see JsonDocument::parse).
using WideNumbers = std::vector<const char *>;

// A view of one JSON value inside a JsonDocument; empty when it refers to nothing.
// A view owns nothing: it stays valid while its document holds the same parse.
class JsonValue {
public:
    JsonValue() = default;
    explicit JsonValue(simdjson::dom::element element, const WideNumbers *wide = nullptr)
        : element_(element), wide_(wide), present_(true)
    {
    }

    bool isEmpty() const { return !present_; }
    explicit operator bool() const { return present_; }

    bool isObject() const { return is(simdjson::dom::element_type::OBJECT); }
    bool isArray() const { return is(simdjson::dom::element_type::ARRAY); }
    bool isString() const { return is(simdjson::dom::element_type::STRING) && !isWideNumber(); }
    bool isBool() const { return is(simdjson::dom::element_type::BOOL); }
    bool isNull() const { return is(simdjson::dom::element_type::NULL_VALUE); }
    bool isNumber() const;

    // The member of an object by its exact name; empty when absent or not an object.
    JsonValue member(std::string_view name) const;
    JsonValue member(const char *name) const { return member(std::string_view(name)); }
    JsonValue member(const QString &name) const { return member(std::string_view(name.toUtf8())); }
    // A dotted path through nested objects: "user.id" is member id of member user.
    JsonValue find(const QString &path) const;

    // Element count of an array, member count of an object, 0 otherwise.
    qsizetype size() const;
    // An array's element; empty when out of range or not an array.
    JsonValue at(qsizetype index) const;

    // The value's text: a string's characters; a number in plain decimal, never with an exponent
    // (a whole number without a decimal part, a fraction with the locale's decimal separator; a
    // number that no double holds with the digits it was written with); true, false, null;
    // empty text for an object, an array or an empty view.
    QString text() const;
    // The value written back as compact JSON (empty text for an empty view).
    QString toJson() const;
    // As toJson, with every string value of a member named in maskedMembers (at any depth)
    // replaced by asterisks of the same length: for logs that must never show a secret.
    QString toJsonMasked(const QStringList &maskedMembers) const;
    // A short name of the value's kind, for messages ("object", "array", "string", ...).
    QString kindName() const;

    simdjson::dom::element element() const { return element_; }

private:
    bool is(simdjson::dom::element_type type) const { return present_ && element_.type() == type; }
    bool isWideNumber() const;
    JsonValue view(simdjson::dom::element element) const { return JsonValue(element, wide_); }

    simdjson::dom::element element_;
    const WideNumbers *wide_ = nullptr;
    bool present_ = false;
};

// Owns one parsed JSON document. Parsing a new text releases the previous one, so every
// view taken from it before must be dropped first.
class JsonDocument {
public:
    JsonDocument();
    ~JsonDocument();
    JsonDocument(const JsonDocument &) = delete;
    JsonDocument &operator=(const JsonDocument &) = delete;

    // Parses UTF-8 text; returns false (and holds no value) when it is not valid JSON. A valid
    // number that no 64-bit integer or double holds keeps its text (the table load keeps it too).
    bool parse(QByteArrayView utf8);
    bool parse(const QString &text) { return parse(QByteArrayView(text.toUtf8())); }
    void clear();

    bool isValid() const { return valid_; }
    JsonValue root() const { return valid_ ? JsonValue(root_, &wide_) : JsonValue(); }
    // The parser's message when the last parse failed.
    QString errorText() const { return error_; }

private:
    static bool quoteWideNumbers(QByteArrayView text, std::string &out, std::vector<bool> &valueIsWide);
    static void collectWide(simdjson::dom::element e, const std::vector<bool> &valueIsWide, size_t &next,
                            WideNumbers &wide);

    std::unique_ptr<simdjson::dom::parser> parser_;
    simdjson::dom::element root_;
    WideNumbers wide_; // sorted
    bool valid_ = false;
    QString error_;
};

namespace json {
// The text of a number as JsonValue::text writes it: plain decimal, up to 15 significant digits.
QString numberText(double value);
} // namespace json
