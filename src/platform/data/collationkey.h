#pragma once

#include "parallel.h"

#include <QStringView>

#include <atomic>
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

// How much of the order a key holds: all of it, or only its first level (letters without
// accents and case), whose keys are a third as long. Texts whose first-level keys are equal are
// put in order by their full keys.
enum class Level { Full, Primary };

// Makes sort keys. Each object keeps its own collator: use one per thread.
class KeyMaker {
public:
    explicit KeyMaker(Level level = Level::Full);
    Level level() const { return level_; }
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
    Level level_;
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

// Sixteen key bytes from `at` as two such numbers.
struct Item {
    uint64_t chunk;
    uint64_t next;
    uint32_t id;
    uint32_t length;
    void load(std::string_view key, size_t at)
    {
        chunk = detail::chunk(key, at);
        next = detail::chunk(key, at + 8);
    }
};
constexpr size_t kItemBytes = 16;

inline bool byChunk(const Item &a, const Item &b)
{
    if (a.chunk != b.chunk)
        return a.chunk < b.chunk;
    return a.next != b.next ? a.next < b.next : a.id < b.id;
}

template <typename KeyOf>
void sortLevel(Item *begin, Item *end, size_t at, const KeyOf &keyOf);

// Items sorted by their chunk at `at`: each run of equal chunks is put in order by what follows.
template <typename KeyOf>
void sortRun(Item *run, Item *next, size_t at, const KeyOf &keyOf)
{
    if (next - run < 2)
        return;
    const bool longer = std::any_of(run, next, [at](const Item &i) { return i.length > at + kItemBytes; });
    if (longer) {
        for (Item *i = run; i != next; ++i)
            i->load(keyOf(i->id), at + kItemBytes);
        sortLevel(run, next, at + kItemBytes, keyOf);
    } else {
        // Equal up to the end of the longest: a key that ends first is smaller.
        std::sort(run, next, [](const Item &a, const Item &b) { return a.length != b.length ? a.length < b.length : a.id < b.id; });
    }
}

template <typename Visit>
void forEachRun(Item *begin, Item *end, const Visit &visit)
{
    for (Item *run = begin; run != end;) {
        Item *next = run + 1;
        while (next != end && next->chunk == run->chunk && next->next == run->next)
            ++next;
        visit(run, next);
        run = next;
    }
}

template <typename KeyOf>
void sortLevel(Item *begin, Item *end, size_t at, const KeyOf &keyOf)
{
    std::sort(begin, end, byChunk);
    forEachRun(begin, end, [&](Item *run, Item *next) { sortRun(run, next, at, keyOf); });
}
} // namespace detail

// Sorts ids by (key, id): keys as compareKeys orders them, equal keys by ascending id. The keys
// are compared eight bytes at a time as whole numbers, most of a sort without touching them;
// a large sort runs on several cores (keyOf is called from several threads).
template <typename KeyOf>
void sortByKey(std::vector<uint32_t> &ids, const KeyOf &keyOf)
{
    using detail::Item;
    std::vector<Item> items(ids.size());
    const size_t parts = parallel::parts(ids.size());
    parallel::forRanges(ids.size(), parts, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const std::string_view key = keyOf(ids[i]);
            items[i].load(key, 0);
            items[i].id = ids[i];
            items[i].length = uint32_t(key.size());
        }
    });
    parallel::sort(items, detail::byChunk);
    std::vector<std::pair<Item *, Item *>> runs;
    detail::forEachRun(items.data(), items.data() + items.size(), [&runs](Item *run, Item *next) {
        if (next - run > 1)
            runs.emplace_back(run, next);
    });
    std::atomic<size_t> taken{0};
    parallel::forRanges(parts, parts, [&](size_t, size_t, size_t) {
        for (size_t r; (r = taken.fetch_add(1)) < runs.size();)
            detail::sortRun(runs[r].first, runs[r].second, 0, keyOf);
    });
    parallel::forRanges(ids.size(), parts, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            ids[i] = items[i].id;
    });
}

} // namespace collation
