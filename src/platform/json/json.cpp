#include "json.h"

#include "text.h"

#include <QLocale>

#include <cmath>

using simdjson::dom::element_type;

bool JsonValue::isNumber() const
{
    return is(element_type::INT64) || is(element_type::UINT64) || is(element_type::DOUBLE);
}

JsonValue JsonValue::member(std::string_view name) const
{
    if (!isObject())
        return {};
    simdjson::dom::element found;
    // at_key matches the name exactly (no JSON-pointer syntax, no case folding).
    if (element_.get_object().at_key(name).get(found) != simdjson::SUCCESS)
        return {};
    return JsonValue(found);
}

JsonValue JsonValue::find(const QString &path) const
{
    JsonValue current = *this;
    for (const auto &part : path.split(u'.')) {
        current = current.member(part);
        if (current.isEmpty())
            return {};
    }
    return current;
}

qsizetype JsonValue::size() const
{
    if (isArray())
        return qsizetype(element_.get_array().value_unsafe().size());
    if (isObject())
        return qsizetype(element_.get_object().value_unsafe().size());
    return 0;
}

JsonValue JsonValue::at(qsizetype index) const
{
    if (!isArray() || index < 0)
        return {};
    simdjson::dom::element found;
    if (element_.get_array().at(size_t(index)).get(found) != simdjson::SUCCESS)
        return {};
    return JsonValue(found);
}

namespace json {
QString numberText(double value)
{
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
}
} // namespace json

QString JsonValue::text() const
{
    if (!present_)
        return {};
    switch (element_.type()) {
    case element_type::STRING: {
        std::string_view s = element_.get_string().value_unsafe();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case element_type::INT64:
        return QString::number(element_.get_int64().value_unsafe());
    case element_type::UINT64:
        return QString::number(element_.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return json::numberText(element_.get_double().value_unsafe());
    case element_type::BOOL:
        return element_.get_bool().value_unsafe() ? QStringLiteral("true") : QStringLiteral("false");
    case element_type::NULL_VALUE:
        return QStringLiteral("null");
    case element_type::OBJECT:
    case element_type::ARRAY:
        return {};
    }
    return {};
}

QString JsonValue::toJson() const
{
    if (!present_)
        return {};
    std::string s = simdjson::minify(element_);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

namespace {
void writeMasked(QString &out, simdjson::dom::element e, const QStringList &masked)
{
    switch (e.type()) {
    case element_type::OBJECT: {
        out += u'{';
        bool first = true;
        const simdjson::dom::object object = e.get_object().value_unsafe();
        for (auto [key, value] : object) {
            if (!first)
                out += u',';
            first = false;
            const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
            out += text::jsonQuoted(name);
            out += u':';
            if (value.type() == element_type::STRING && masked.contains(name)) {
                const std::string_view s = value.get_string().value_unsafe();
                out += u'"' + QString(QString::fromUtf8(s.data(), qsizetype(s.size())).size(), u'*') + u'"';
            } else {
                writeMasked(out, value, masked);
            }
        }
        out += u'}';
        break;
    }
    case element_type::ARRAY: {
        out += u'[';
        bool first = true;
        const simdjson::dom::array array = e.get_array().value_unsafe();
        for (auto value : array) {
            if (!first)
                out += u',';
            first = false;
            writeMasked(out, value, masked);
        }
        out += u']';
        break;
    }
    case element_type::STRING: {
        const std::string_view s = e.get_string().value_unsafe();
        out += text::jsonQuoted(QString::fromUtf8(s.data(), qsizetype(s.size())));
        break;
    }
    default: {
        const std::string s = simdjson::minify(e);
        out += QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    }
}
} // namespace

QString JsonValue::toJsonMasked(const QStringList &maskedMembers) const
{
    QString out;
    if (present_)
        writeMasked(out, element_, maskedMembers);
    return out;
}

QString JsonValue::kindName() const
{
    if (!present_)
        return QStringLiteral("nothing");
    switch (element_.type()) {
    case element_type::OBJECT: return QStringLiteral("object");
    case element_type::ARRAY: return QStringLiteral("array");
    case element_type::STRING: return QStringLiteral("string");
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return QStringLiteral("number");
    case element_type::BOOL: return QStringLiteral("boolean");
    case element_type::NULL_VALUE: return QStringLiteral("null");
    }
    return {};
}

JsonDocument::JsonDocument() = default;
JsonDocument::~JsonDocument() = default;

bool JsonDocument::parse(QByteArrayView utf8)
{
    clear();
    if (!parser_)
        parser_ = std::make_unique<simdjson::dom::parser>();
    // The parser needs padding after the text; a padded copy is the one allocation per parse.
    simdjson::padded_string padded(utf8.data(), size_t(utf8.size()));
    auto error = parser_->parse(padded).get(root_);
    if (error != simdjson::SUCCESS) {
        error_ = QString::fromUtf8(simdjson::error_message(error));
        return false;
    }
    valid_ = true;
    return true;
}

void JsonDocument::clear()
{
    // Dropping the parser releases the previous document's memory as well.
    parser_.reset();
    valid_ = false;
    root_ = {};
    error_.clear();
}
