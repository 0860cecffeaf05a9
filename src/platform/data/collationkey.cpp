/*
 * Builds binary sort keys for pt_BR text, so that comparing two keys byte by byte orders the texts
 * as the collator would. KeyMaker hides one of three Impl variants chosen at build time: ICU's
 * ucol_getSortKey, Windows' LCMapStringEx, or a big-endian dump of the UTF-16 code units. The
 * first two fall back to that dump when the collator is missing or fails. Each append adds a key
 * to the end of a caller's string and returns its length in bytes. makeKeys spreads many texts
 * over threads, each writing keys into a pool of its own, then concatenates the pools and shifts
 * the offsets in refs to match.
 */
#include "collationkey.h"

#include <QScopeGuard>
#include <QString>

#include <system_error>
#include <thread>

#if defined(TARVIN_HAVE_ICU)
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace collation {

// The collator is set up as QCollator sets up its own for pt_BR with its defaults (ICU where Qt
// uses ICU, the system's collation on Windows): case-sensitive, no numeric mode, punctuation
// counted, and QCollator's rule that the empty text comes first.
#if defined(TARVIN_HAVE_ICU)

struct KeyMaker::Impl {
    // Null when ucol_open failed; append then writes the binary fallback.
    UCollator *collator = nullptr;
    // Scratch buffer for the UTF-8 overload of KeyMaker::append, reused so each key does not
    // allocate.
    std::u16string utf16;
    explicit Impl(Level level)
    {
        UErrorCode status = U_ZERO_ERROR;
        collator = ucol_open("pt_BR", &status);
        if (U_FAILURE(status)) {
            collator = nullptr;
            return;
        }
        ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        // The status is reset before each call because an ICU function does nothing when handed a
        // failing status; an attribute that fails keeps its default.
        status = U_ZERO_ERROR;
        // Primary strength compares base letters only, so texts that differ in accents or case get
        // equal keys.
        ucol_setAttribute(collator, UCOL_STRENGTH, level == Level::Primary ? UCOL_PRIMARY : UCOL_DEFAULT_STRENGTH, &status);
        status = U_ZERO_ERROR;
        ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
        status = U_ZERO_ERROR;
        // Non-ignorable: spaces and punctuation weigh in the order like letters.
        ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    }
    ~Impl()
    {
        if (collator)
            ucol_close(collator);
    }
    size_t append(const char16_t *text, size_t length, std::string &out)
    {
        // An empty text adds an empty key, a prefix of every other key, so it sorts first.
        if (length == 0)
            return 0;
        const size_t at = out.size();
        if (!collator) { // binary order, as QCollator falls back to
            for (size_t i = 0; i < length; ++i) {
                // Two bytes per code unit, high byte first, so byte order matches code unit order:
                // 'A' (0x0041) gives 00 41.
                out.push_back(char(text[i] >> 8));
                out.push_back(char(text[i] & 0xFF));
            }
            return out.size() - at;
        }
        // A first guess of three bytes per code unit plus 16. When the room is too small,
        // ucol_getSortKey returns the size it needs, and the second call uses exactly that.
        size_t room = 16 + length * 3;
        out.resize(at + room);
        int32_t size = ucol_getSortKey(collator, reinterpret_cast<const UChar *>(text), int32_t(length),
                                       reinterpret_cast<uint8_t *>(out.data() + at), int32_t(room));
        if (size_t(size) > room) {
            room = size_t(size);
            out.resize(at + room);
            size = ucol_getSortKey(collator, reinterpret_cast<const UChar *>(text), int32_t(length),
                                   reinterpret_cast<uint8_t *>(out.data() + at), int32_t(room));
        }
        // Without the terminating zero.
        const size_t length8 = size > 0 ? size_t(size) - 1 : 0;
        // A size of 0 leaves the key empty and trims out back to its old length.
        out.resize(at + length8);
        return length8;
    }
};

#elif defined(Q_OS_WIN)

// Full keys for either level: a full key orders by the first level first, which is all a
// first-level key has to do.
struct KeyMaker::Impl {
    explicit Impl(Level) {}
    std::u16string utf16;
    size_t append(const char16_t *text, size_t length, std::string &out)
    {
        if (length == 0)
            return 0;
        const size_t at = out.size();
        // The call without a buffer asks only for the key's size in bytes; failure there falls
        // back to the binary dump.
        int size = LCMapStringEx(L"pt-BR", LCMAP_SORTKEY, reinterpret_cast<LPCWSTR>(text), int(length), nullptr, 0,
                                 nullptr, nullptr, 0);
        if (size <= 0) {
            for (size_t i = 0; i < length; ++i) {
                out.push_back(char(text[i] >> 8));
                out.push_back(char(text[i] & 0xFF));
            }
            return out.size() - at;
        }
        out.resize(at + size_t(size));
        // The key is bytes even though the call takes a wide-character pointer, so out's chars are
        // written through the cast.
        size = LCMapStringEx(L"pt-BR", LCMAP_SORTKEY, reinterpret_cast<LPCWSTR>(text), int(length),
                             reinterpret_cast<LPWSTR>(out.data() + at), size, nullptr, nullptr, 0);
        size_t bytes = size > 0 ? size_t(size) : 0;
        while (bytes > 0 && out[at + bytes - 1] == 0) // the terminating zero
            --bytes;
        out.resize(at + bytes);
        return bytes;
    }
};

#else

// Without ICU or Windows, keys follow code unit order, and the level makes no difference.
struct KeyMaker::Impl {
    explicit Impl(Level) {}
    std::u16string utf16;
    size_t append(const char16_t *text, size_t length, std::string &out)
    {
        const size_t at = out.size();
        for (size_t i = 0; i < length; ++i) {
            out.push_back(char(text[i] >> 8));
            out.push_back(char(text[i] & 0xFF));
        }
        return out.size() - at;
    }
};

#endif

// level_ is kept so that worker threads in makeKeys can build makers of the same level.
KeyMaker::KeyMaker(Level level) : level_(level), d_(std::make_unique<Impl>(level)) {}

KeyMaker::~KeyMaker() = default;

size_t KeyMaker::append(QStringView text, std::string &out)
{
    return d_->append(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()), out);
}

size_t KeyMaker::append(std::string_view utf8, std::string &out)
{
    if (utf8.empty())
        return 0;
    std::u16string &u = d_->utf16;
    // UTF-8 never takes fewer bytes than the UTF-16 units it decodes to, so this is enough room.
    u.resize(utf8.size());
    // Well-formed UTF-8 is decoded here; anything else as QString decodes it.
    size_t n = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const size_t size = utf8.size();
    bool wellFormed = true;
    for (size_t i = 0; i < size && wellFormed;) {
        const unsigned char c = p[i];
        const auto cont = [&](size_t k) { return i + k < size && (p[i + k] & 0xC0) == 0x80; };
        if (c < 0x80) {
            u[n++] = char16_t(c);
            i += 1;
        } else if (c >= 0xC2 && c < 0xE0 && cont(1)) {
            u[n++] = char16_t(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
            const char32_t cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            // Clears wellFormed for overlong forms below U+0800 and for encoded surrogates; E2 82
            // AC gives 0x20AC. Lead bytes 0xC0 and 0xC1 fail in the branch above.
            wellFormed = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
            u[n++] = char16_t(cp);
            i += 3;
        } else {
            wellFormed = false; // four-byte sequences (surrogate pairs) and errors
        }
    }
    if (!wellFormed) {
        // Four-byte characters and malformed bytes take this slower QString path, which gives
        // surrogate pairs and replacement characters.
        const QString text = QString::fromUtf8(utf8.data(), qsizetype(size));
        return append(QStringView(text), out);
    }
    return d_->append(u.data(), n, out);
}

namespace {
// The least number of texts per thread: 100 000 texts give at most 3 threads, and 20 000 give 1.
constexpr size_t kKeysPerThread = 32768;

void makePart(KeyMaker &maker, size_t from, size_t to,
              const std::function<std::optional<std::string_view>(size_t)> &textOf, KeyRef *refs, std::string &pool)
{
    for (size_t i = from; i < to; ++i) {
        const std::optional<std::string_view> text = textOf(i);
        // A missing text gets a default-constructed KeyRef and adds nothing to the pool.
        if (!text) {
            refs[i - from] = KeyRef();
            continue;
        }
        const size_t at = pool.size();
        const size_t length = maker.append(*text, pool);
        // Offsets are relative to this part's own pool; makeKeys shifts them after every part is
        // done.
        refs[i - from] = KeyRef{uint32_t(at), uint32_t(length)};
    }
}
} // namespace

bool makeKeys(size_t count, const std::function<std::optional<std::string_view>(size_t)> &textOf,
              std::vector<KeyRef> &refs, size_t first, std::string &pool, KeyMaker &maker)
{
    // refs grows but never shrinks; only first..first+count is written.
    if (refs.size() < first + count)
        refs.resize(first + count);
    // With 100 000 texts on 8 cores: 3 threads, step 33 334, giving parts 0–33 334, 33 334–66 668
    // and 66 668–100 000.
    const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                            std::max<size_t>(1, count / kKeysPerThread));
    const size_t step = (count + threads - 1) / std::max<size_t>(threads, 1);
    std::vector<std::string> pools(threads);
    std::vector<std::thread> workers;
    // Every thread started is joined, whatever happens here meanwhile: a thread left joinable
    // would end the program.
    const auto joinAll = qScopeGuard([&workers] {
        for (std::thread &w : workers)
            if (w.joinable())
                w.join();
    });
    for (size_t t = 1; t < threads; ++t) {
        const size_t from = std::min(count, t * step), to = std::min(count, (t + 1) * step);
        pools[t].reserve((to - from) * 40);
        // Each worker builds a KeyMaker of its own, so no collator or scratch buffer is used by
        // two threads at once. textOf is shared by reference and must allow calls from several
        // threads.
        const auto part = [&, t, from, to] {
            KeyMaker own(maker.level());
            makePart(own, from, to, textOf, refs.data() + first + from, pools[t]);
        };
        try {
            workers.emplace_back(part);
        } catch (const std::system_error &) {
            part(); // no thread to be had (the system is out of them): the part is made here
        }
    }
    // The calling thread makes part 0 with the caller's maker while the workers run.
    makePart(maker, 0, std::min(count, step), textOf, refs.data() + first, pools[0]);
    for (std::thread &w : workers)
        w.join();
    size_t total = pool.size();
    for (const std::string &p : pools)
        total += p.size();
    // Offsets and lengths are 32-bit. When the pool plus all parts would reach KeyRef::kNone
    // bytes, false is returned with refs holding part-relative offsets and pool unchanged.
    if (total >= KeyRef::kNone)
        return false;
    pool.reserve(total);
    // If pool held 500 bytes and part 0 made 200, part 0's offsets grow by 500 and part 1's by
    // 700.
    for (size_t t = 0; t < threads; ++t) {
        const size_t from = std::min(count, t * step), to = std::min(count, (t + 1) * step);
        const uint32_t base = uint32_t(pool.size());
        for (size_t i = from; i < to; ++i)
            if (refs[first + i].length != KeyRef::kNone)
                refs[first + i].offset += base;
        pool.append(pools[t]);
        // Swapping with an empty string frees each part's memory once it has been copied.
        std::string().swap(pools[t]);
    }
    return true;
}

} // namespace collation
