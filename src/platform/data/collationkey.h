#pragma once

#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text order of the tables and grids: Brazilian Portuguese ("Fábio" before "Fernanda"),
// whatever the system's locale, as QCollator(pt_BR) compares. Texts are turned into sort keys
// once; two keys compare as bytes (shorter first on a common prefix) exactly as the collator
// compares their texts, so that a sort compares bytes instead of texts.
namespace collation {

// Makes sort keys. Each object keeps its own collator: use one per thread.
class KeyMaker {
public:
    KeyMaker();
    ~KeyMaker();
    KeyMaker(const KeyMaker &) = delete;
    KeyMaker &operator=(const KeyMaker &) = delete;

    // Appends the key of a (non-empty) text to `out` and returns its length in bytes. The
    // empty text's key is empty: before every other text, as the collator puts it.
    size_t append(std::string_view utf8, std::string &out);
    size_t append(QStringView text, std::string &out);
    std::string key(QStringView text)
    {
        std::string out;
        append(text, out);
        return out;
    }

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Where a key lies in a pool of keys; no key (a null value): length kNone.
struct KeyRef {
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    uint32_t offset = 0;
    uint32_t length = kNone;
};

// The keys of the texts 0..count-1 (textOf: nullopt for a null value), appended to `pool`, their
// places written to refs[first + i]. A large count is split over the cores, each part with a
// collator of its own; textOf must be safe to call from several threads. `maker` makes the keys
// of a small count on the calling thread. False when the pool would pass 4 GB (nothing appended).
bool makeKeys(size_t count, const std::function<std::optional<std::string_view>(size_t)> &textOf,
              std::vector<KeyRef> &refs, size_t first, std::string &pool, KeyMaker &maker);

inline int compareKeys(std::string_view a, std::string_view b)
{
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

namespace detail {
// Eight key bytes from `at`, zero-padded, as a number that compares like the bytes.
inline uint64_t chunk(std::string_view key, size_t at)
{
    unsigned char bytes[8] = {};
    if (at < key.size())
        std::memcpy(bytes, key.data() + at, std::min<size_t>(8, key.size() - at));
    uint64_t v = 0;
    for (unsigned char b : bytes)
        v = (v << 8) | b;
    return v;
}

struct Item {
    uint64_t chunk;
    uint32_t id;
    uint32_t length;
};

template <typename KeyOf>
void sortLevel(Item *begin, Item *end, size_t at, const KeyOf &keyOf)
{
    std::sort(begin, end, [](const Item &a, const Item &b) { return a.chunk != b.chunk ? a.chunk < b.chunk : a.id < b.id; });
    for (Item *run = begin; run != end;) {
        Item *next = run + 1;
        bool longer = run->length > at + 8;
        while (next != end && next->chunk == run->chunk) {
            longer = longer || next->length > at + 8;
            ++next;
        }
        if (next - run > 1) {
            if (longer) {
                for (Item *i = run; i != next; ++i)
                    i->chunk = chunk(keyOf(i->id), at + 8);
                sortLevel(run, next, at + 8, keyOf);
            } else {
                // Equal up to the end of the longest: a key that ends first is smaller.
                std::sort(run, next, [](const Item &a, const Item &b) {
                    return a.length != b.length ? a.length < b.length : a.id < b.id;
                });
            }
        }
        run = next;
    }
}
} // namespace detail

// Sorts ids by (key, id): keys as compareKeys orders them, equal keys by ascending id. The keys
// are compared eight bytes at a time as whole numbers, most of a sort without touching them.
template <typename KeyOf>
void sortByKey(std::vector<uint32_t> &ids, const KeyOf &keyOf)
{
    std::vector<detail::Item> items(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string_view key = keyOf(ids[i]);
        items[i] = {detail::chunk(key, 0), ids[i], uint32_t(key.size())};
    }
    if (!items.empty())
        detail::sortLevel(items.data(), items.data() + items.size(), 0, keyOf);
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = items[i].id;
}

} // namespace collation
