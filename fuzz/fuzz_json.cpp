// The JSON reader and the texts of its values: parse, walk every value, write texts back.
#include "json.h"

#include <QStringList>

#include <cstdint>

namespace {

void walk(const JsonValue &v, int depth)
{
    (void)v.text();
    (void)v.kindName();
    (void)v.isNumber();
    if (depth > 64)
        return;
    const qsizetype n = v.size();
    if (v.isArray()) {
        for (qsizetype i = 0; i < n && i < 256; ++i)
            walk(v.at(i), depth + 1);
        (void)v.at(n);
        (void)v.at(-1);
    } else if (v.isObject()) {
        const simdjson::dom::object object = v.element().get_object().value_unsafe();
        for (auto [key, value] : object) {
            const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
            (void)v.member(name);
            (void)v.find(name);
            walk(JsonValue(value), depth + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JsonDocument doc;
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!doc.parse(text)) {
        (void)doc.errorText();
        return 0;
    }
    const JsonValue root = doc.root();
    walk(root, 0);
    (void)root.toJson();
    (void)root.toJsonMasked({QStringLiteral("access_token"), QStringLiteral("refresh_token")});
    (void)root.find(QStringLiteral("user.id"));
    (void)root.find(QStringLiteral("."));
    (void)root.find(QString());
    if (root.isNumber())
        (void)json::numberText(root.element().get_double().value_unsafe());

    // The same text read again through a QString, as the session reads an answer's content.
    JsonDocument again;
    again.parse(QString::fromUtf8(text));
    return 0;
}
