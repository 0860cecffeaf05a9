/*
 * Filters and sorts the table's persons through its own index arrays rather than Qt's sort-filter
 * proxy. Each source reset prepares, in parallel, folded names and CPF digits in two contiguous
 * byte pools. buildOrder ranks rows by the sort column into order_, and filter narrows order_ into
 * shown_ and inverts it into proxyOf_. Searches and sorts run inside relayout, which remaps
 * persistent indexes; a single changed row is re-prepared and re-placed in sourceDataChanged
 * without rebuilding the rest.
 */
#include "personsfilter.h"

#include "memtable.h"
#include "memtablemodel.h"

#include <QDateTime>

#include "parallel.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace {

// Keeps every character Qt classes as a decimal digit, which includes digits of other scripts as
// well as 0–9.
QString digitsOf(const QString &text)
{
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text)
        if (c.isDigit())
            digits += c;
    return digits;
}

// The digits of UTF-8 text, as digitsOf finds them.
void appendDigits(std::string_view utf8, std::string &out)
{
    // Any byte at 0x80 or above means non-ASCII text, which goes through Qt so that other scripts'
    // digits count as digitsOf counts them; pure ASCII keeps only '0'–'9' without converting.
    if (std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        out += digitsOf(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))).toStdString();
        return;
    }
    for (char c : utf8)
        if (c >= '0' && c <= '9')
            out.push_back(c);
}

std::optional<double> dateValueSlowly(const QString &text)
{
    // Needs at least ten characters with dashes at 4 and 7. It then tries an ISO date-time with
    // milliseconds, then without, then the first ten characters as a date alone, taken at the
    // first moment of that day in UTC. The result is milliseconds since the epoch.
    if (text.size() < 10 || text.at(4) != u'-' || text.at(7) != u'-')
        return std::nullopt;
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(text, Qt::ISODate);
    if (!when.isValid()) {
        const QDate day = QDate::fromString(text.left(10), Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        when = day.startOfDay(Qt::UTC);
    }
    return double(when.toMSecsSinceEpoch());
}

QString foldedSlowly(const QString &text)
{
    // Decomposition splits accented letters into a base letter and non-spacing marks; dropping the
    // marks and case-folding turns "Éva" into "eva".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    }
    return out.toCaseFolded();
}

// The letters of Latin alphabets (up to U+024F) folded one by one, worked out once: names are
// almost always made of them, and folding a hundred thousand names character by character this
// way takes a few milliseconds instead of the Unicode normalisation's hundreds.
constexpr char16_t kLatinEnd = 0x250;
// Built once by running foldedSlowly on each unit below 0x250. A unit whose folding is not exactly
// one character is marked not single, so every caller falls back to the Unicode path for it and
// both paths agree.
struct LatinFolding {
    char16_t to[kLatinEnd];
    bool single[kLatinEnd]; // folds to one character (a lone combining mark folds to none: not single)
    LatinFolding()
    {
        for (char16_t c = 0; c < kLatinEnd; ++c) {
            const QString f = foldedSlowly(QString(QChar(c)));
            single[c] = f.size() == 1;
            to[c] = single[c] ? f.at(0).unicode() : 0;
        }
    }
};

const LatinFolding &latinFolding()
{
    // A function-local static is built once, on first use, with initialisation the language makes
    // thread-safe, so the parallel workers in prepareTexts can share it.
    static const LatinFolding table;
    return table;
}

// Encodes one UTF-16 unit: below 0x80 one byte, below 0x800 two (U+00E9 gives C3 A9), otherwise
// three.
void appendUtf8(char16_t c, std::string &out)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// UTF-8 text folded as PersonsFilter::folded folds it, in UTF-8.
void appendFolded(std::string_view utf8, std::string &out)
{
    const LatinFolding &latin = latinFolding();
    // The fallback truncates back to this mark, discarding only this text's partial output;
    // earlier bytes in the pool stay as they are.
    const size_t start = out.size();
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        char16_t c;
        if (p[i] < 0x80) {
            c = p[i];
            i += 1;
        } else if (p[i] >= 0xC2 && p[i] < 0xE0 && i + 1 < utf8.size() && (p[i + 1] & 0xC0) == 0x80) {
            c = char16_t(((p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else {
            c = kLatinEnd; // beyond the table: the Unicode way
        }
        // Any unit the table cannot fold alone sends the whole text through folded, so that a name
        // is folded as one piece, never half by table and half by Unicode.
        if (c >= kLatinEnd || !latin.single[c]) {
            out.resize(start);
            out += PersonsFilter::folded(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))).toStdString();
            return;
        }
        appendUtf8(latin.to[c], out);
    }
}

int digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

// The number of n digits at s, or -1.
int number(std::string_view s, size_t at, size_t n)
{
    // Reads n characters at a position with no bounds check, so the caller must have checked that
    // at + n fits in s; any non-digit gives −1.
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = digit(s[at + i]);
        if (d < 0)
            return -1;
        v = v * 10 + d;
    }
    return v;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    // Counting January and February as months of the previous year puts the leap day at the end of
    // the year. Trace for y=1970, m=1, d=1: y becomes 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years, so the era is right
    // before year 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "YYYY-MM-DDTHH:MM:SS[.f, .ff or .fff](Z|+HH:MM|-HH:MM)", the common shape of a time stamp with
// its offset, worked out without the general parser; nullopt for any other shape.
std::optional<double> stampValue(std::string_view s)
{
    // Twenty characters at least: the 19 of date and time plus a fraction or zone, so s[19] can
    // always be read.
    if (s.size() < 20 || s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const int y = number(s, 0, 4), mo = number(s, 5, 2), d = number(s, 8, 2);
    const int h = number(s, 11, 2), mi = number(s, 14, 2), sec = number(s, 17, 2);
    // QDate::isValid rejects impossible days such as a 30th of February. A second of 60 is
    // rejected here and left to the general parser.
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0 || !QDate::isValid(y, mo, d) || h > 23 || mi > 59
        || sec > 59)
        return std::nullopt;
    size_t at = 19;
    int ms = 0;
    if (s[at] == '.') {
        size_t n = 0;
        while (at + 1 + n < s.size() && digit(s[at + 1 + n]) >= 0)
            ++n;
        if (n < 1 || n > 3)
            return std::nullopt;
        // One to three digits scale to milliseconds: ".5" gives 500, ".05" gives 50, ".123" gives
        // 123. Four or more digits are left to the general parser.
        ms = number(s, at + 1, n) * (n == 1 ? 100 : n == 2 ? 10 : 1);
        at += 1 + n;
    }
    int offset = 0; // minutes east of UTC
    // The zone must end the text exactly: "Z", or ±HH:MM, where "-03:00" gives −180 minutes.
    if (at + 1 == s.size() && s[at] == 'Z') {
        offset = 0;
    } else if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
        const int oh = number(s, at + 1, 2), om = number(s, at + 4, 2);
        if (oh < 0 || om < 0 || oh > 14 || om > 59)
            return std::nullopt;
        offset = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Subtracting the offset turns wall time into UTC: midnight at −03:00 counts 10800 seconds
    // more than midnight at Z.
    const int64_t seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - int64_t(offset) * 60;
    return double(seconds * 1000 + ms);
}

} // namespace

QString PersonsFilter::folded(const QString &text)
{
    const LatinFolding &latin = latinFolding();
    // Fast path: each unit is looked up in the Latin table and written to the same position, which
    // works because a single entry folds to exactly one unit. The first unit outside the table, or
    // not single, abandons the buffer, and the whole text is folded the Unicode way instead.
    QString fast(text.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(fast.data());
    bool simple = true;
    for (qsizetype i = 0; i < text.size() && simple; ++i) {
        const char16_t c = text.at(i).unicode();
        simple = c < kLatinEnd && latin.single[c];
        if (simple)
            out[i] = latin.to[c];
    }
    if (simple)
        return fast;
    return foldedSlowly(text);
}

namespace {
// The dates alone met by one thread, each worked out once (a date alone starts at the local midnight).
using DateMemo = std::unordered_map<int, std::optional<double>>;

std::optional<double> dateValueWith(std::string_view s, DateMemo *memo)
{
    // Non-ASCII within the first ten bytes would make byte positions differ from UTF-16 positions,
    // so such text goes whole to the QString parser.
    const bool asciiStart = s.size() >= 10
        && std::all_of(s.begin(), s.begin() + 10, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!asciiStart) // positions count UTF-16 units: the general way
        return s.size() >= 10 ? dateValueSlowly(QString::fromUtf8(s.data(), qsizetype(s.size()))) : std::nullopt;
    if (s[4] != '-' || s[7] != '-')
        return std::nullopt;
    // The common time stamp with an offset is parsed by hand first; anything else with dashes in
    // place falls to the memo or the general parser.
    if (const std::optional<double> stamp = stampValue(s))
        return stamp;
    const int y = number(s, 0, 4), m = number(s, 5, 2), d = number(s, 8, 2);
    // A date alone of exactly ten characters is memoised under y·10000 + m·100 + d, so each
    // distinct day is parsed once per thread. With no memo (the public dateValue, an edited
    // value), each call parses afresh.
    if (s.size() == 10 && memo && y >= 0 && m >= 0 && d >= 0) {
        const int day = y * 10000 + m * 100 + d;
        const auto it = memo->find(day);
        if (it != memo->end())
            return it->second;
        const std::optional<double> value = dateValueSlowly(QString::fromLatin1(s.data(), 10));
        memo->emplace(day, value);
        return value;
    }
    return dateValueSlowly(QString::fromUtf8(s.data(), qsizetype(s.size())));
}
} // namespace

// The same parsing as the sort uses, without a memo.
std::optional<double> PersonsFilter::dateValue(std::string_view s)
{
    return dateValueWith(s, nullptr);
}

PersonsFilter::PersonsFilter(QObject *parent) : QAbstractProxyModel(parent) {}

PersonsFilter::~PersonsFilter() = default;

MemTable *PersonsFilter::table() const
{
    auto *model = qobject_cast<MemTableModel *>(sourceModel());
    return model ? model->table() : nullptr;
}

void PersonsFilter::setSourceModel(QAbstractItemModel *source)
{
    // Everything runs inside one reset, so views see only the finished state. Old connections are
    // dropped, the new source is wired, and texts, order and filter are rebuilt before
    // endResetModel.
    beginResetModel();
    // A null signal disconnects every connection from the old source to this proxy.
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        // The table's model changes as a whole (a load, a reorder, a new or removed record) or one
        // record at a time; anything else it might send is taken as a change of the whole.
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, &PersonsFilter::sourceAboutToReset);
        connect(source, &QAbstractItemModel::modelReset, this, &PersonsFilter::sourceReset);
        // Each about-to signal opens a reset and its companion closes it, so the two must arrive
        // in pairs and in order, as Qt models send them.
        connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, &PersonsFilter::sourceAboutToReset);
        connect(source, &QAbstractItemModel::layoutChanged, this, &PersonsFilter::sourceReset);
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, &PersonsFilter::sourceAboutToReset);
        connect(source, &QAbstractItemModel::rowsInserted, this, &PersonsFilter::sourceReset);
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &PersonsFilter::sourceAboutToReset);
        connect(source, &QAbstractItemModel::rowsRemoved, this, &PersonsFilter::sourceReset);
        connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, &PersonsFilter::sourceAboutToReset);
        connect(source, &QAbstractItemModel::rowsMoved, this, &PersonsFilter::sourceReset);
        connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this, &PersonsFilter::sourceAboutToReset);
        connect(source, &QAbstractItemModel::columnsInserted, this, &PersonsFilter::sourceReset);
        connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this, &PersonsFilter::sourceAboutToReset);
        connect(source, &QAbstractItemModel::columnsRemoved, this, &PersonsFilter::sourceReset);
        // Cell edits are handled row by row; header changes are forwarded as they are.
        connect(source, &QAbstractItemModel::dataChanged, this, &PersonsFilter::sourceDataChanged);
        connect(source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    prepareTexts();
    buildOrder();
    filter();
    endResetModel();
}

void PersonsFilter::sourceAboutToReset()
{
    beginResetModel();
}

void PersonsFilter::sourceReset()
{
    // After a load everything a keystroke compares is prepared at once, so that the first
    // keystroke costs no more than the others.
    prepareTexts();
    buildOrder();
    filter();
    endResetModel();
}

// --- prepared texts -------------------------------------------------------------------------

void PersonsFilter::prepareTexts()
{
    MemTable *t = table();
    // The smaller of the model's and the table's row counts, so every row index is valid for both.
    rows_ = sourceModel() && t ? std::min(sourceModel()->rowCount(), t->RecordCount()) : 0;
    const Field *name = t ? t->FindField(QStringLiteral("pes_nome")) : nullptr;
    const Field *cpf = t ? t->FindField(QStringLiteral("pes_cpf")) : nullptr;
    // −1 when the table lacks the field; that pool then stays empty and every row keeps its
    // default Text.
    nameField_ = name ? name->Index() : -1;
    cpfField_ = cpf ? cpf->Index() : -1;
    // Swapping with empty strings releases the old pools' memory instead of merely clearing them.
    std::string().swap(names_);
    std::string().swap(cpfs_);
    nameAt_.assign(size_t(rows_), Text());
    cpfAt_.assign(size_t(rows_), Text());
    // Each worker appends its rows to its own pool, with offsets relative to that pool. The pools
    // are then joined in part order, and each row's offset is shifted by the bytes before its
    // part: with parts of 300 and 500 bytes, the second part's rows gain 300.
    const auto prepare = [this, t](int field, std::string &pool, std::vector<Text> &at, auto append) {
        if (field < 0)
            return;
        const size_t parts = parallel::parts(size_t(rows_));
        std::vector<std::string> pools(parts);
        std::vector<std::pair<size_t, size_t>> ranges(parts);
        parallel::forRanges(size_t(rows_), parts, [&](size_t part, size_t begin, size_t end) {
            ranges[part] = {begin, end};
            std::string &out = pools[part];
            for (size_t row = begin; row < end; ++row) {
                const std::optional<std::string_view> text = t->storedText(int(row), field);
                if (!text)
                    continue;
                const size_t start = out.size();
                append(*text, out);
                at[row] = Text{uint32_t(start), uint32_t(out.size() - start)};
                // After the first row, reserves room for the part as the first text's size × rows
                // × 1.1 + 16: a 20-byte first text over 1000 rows reserves 22016 bytes.
                if (row == begin && end - begin > 1) // the size of the rest from the first
                    out.reserve(size_t(double(out.size()) * double(end - begin) * 1.1) + 16);
            }
        });
        size_t total = 0;
        for (const std::string &p : pools)
            total += p.size();
        pool.reserve(total);
        for (size_t part = 0; part < parts; ++part) {
            // Offsets are 32-bit, so a pool must stay below 4 GiB.
            const uint32_t base = uint32_t(pool.size());
            for (size_t row = ranges[part].first; row < ranges[part].second; ++row)
                at[row].offset += base;
            pool += pools[part];
            // Each part's pool is freed once copied, so the copies never all coexist with the
            // joined pool.
            std::string().swap(pools[part]);
        }
    };
    // Names are folded and CPFs reduced to digits, the same forms setSearch makes of a search, so
    // matching is a plain byte search.
    prepare(nameField_, names_, nameAt_, appendFolded);
    prepare(cpfField_, cpfs_, cpfAt_, appendDigits);
    // The record being edited shows its edit buffer.
    if (t && t->state() == MemTable::State::Edit && t->currentRow() >= 0 && t->currentRow() < rows_)
        prepareRow(t->currentRow());
}

void PersonsFilter::prepareRow(int row)
{
    MemTable *t = table();
    // Reads through valueAt rather than the stored texts. A missing field becomes an invalid
    // QVariant, which prepares an empty text.
    setTexts(row, nameField_ >= 0 ? t->valueAt(row, nameField_) : QVariant(),
             cpfField_ >= 0 ? t->valueAt(row, cpfField_) : QVariant());
}

void PersonsFilter::setTexts(int row, const QVariant &name, const QVariant &cpf)
{
    // A changed text goes to the end of its pool; the old bytes stay until the next load.
    const QByteArray n = name.isValid() ? name.toString().toUtf8() : QByteArray();
    const size_t nameStart = names_.size();
    appendFolded(std::string_view(n.constData(), size_t(n.size())), names_);
    nameAt_[size_t(row)] = Text{uint32_t(nameStart), uint32_t(names_.size() - nameStart)};
    const QByteArray c = cpf.isValid() ? cpf.toString().toUtf8() : QByteArray();
    const size_t cpfStart = cpfs_.size();
    appendDigits(std::string_view(c.constData(), size_t(c.size())), cpfs_);
    cpfAt_[size_t(row)] = Text{uint32_t(cpfStart), uint32_t(cpfs_.size() - cpfStart)};
}

// --- order ----------------------------------------------------------------------------------

void PersonsFilter::sortEntry(MemTable *t, int row, const QVariant *value, void *dates, bool indexColumn)
{
    const size_t r = size_t(row);
    kinds_[r] = Kind::Null;
    const FieldType type = t->Fields(sortColumn_).DataType();
    if (type != FieldType::String && type != FieldType::Memo) {
        const QVariant v = value ? *value : t->valueAt(row, sortColumn_);
        if (v.isValid() && !v.isNull()) {
            kinds_[r] = Kind::Number;
            numbers_[r] = v.toDouble();
        }
        return;
    }
    QByteArray edited;
    std::optional<std::string_view> text;
    if (value) {
        if (value->isValid() && !value->isNull()) {
            edited = value->toString().toUtf8();
            text = std::string_view(edited.constData(), size_t(edited.size()));
        }
    } else {
        text = t->storedText(row, sortColumn_);
    }
    if (!text)
        return;
    // dates is the caller's DateMemo, or null when there is none.
    if (const std::optional<double> date = dateValueWith(*text, static_cast<DateMemo *>(dates))) {
        kinds_[r] = Kind::Number;
        numbers_[r] = *date;
        return;
    }
    // Only a stored value can rely on the table's order; an edited value may no longer belong
    // where its row sits.
    if (!value && indexColumn) {
        kinds_[r] = Kind::TableKey; // in the table's own order
        return;
    }
    kinds_[r] = Kind::Text;
    // Stored texts get their keys in one batch in makeOwnKeys. Only an edited value gets its
    // collation key here, appended to keyPool_.
    if (!value)
        return; // made with the others, below
    if (!keyMaker_)
        keyMaker_ = std::make_unique<collation::KeyMaker>();
    const size_t at = keyPool_.size();
    const size_t length = keyMaker_->append(*text, keyPool_);
    keys_[r] = collation::KeyRef{uint32_t(at), uint32_t(length)};
}

std::string_view PersonsFilter::keyOf(uint32_t row) const
{
    // A view into keyPool_, valid only until keyPool_ grows or is freed.
    const collation::KeyRef k = keys_[row];
    return std::string_view(keyPool_.data() + k.offset, k.length);
}

bool PersonsFilter::before(uint32_t a, uint32_t b) const
{
    // Nulls first; a number before a text should a column mix them; equal values in the table's order.
    const auto rank = [](Kind k) { return k == Kind::TableKey ? int(Kind::Text) : int(k); };
    const int ka = rank(kinds_[a]), kb = rank(kinds_[b]);
    if (ka != kb)
        return ka < kb;
    if (kinds_[a] == Kind::Number && numbers_[a] != numbers_[b])
        return numbers_[a] < numbers_[b];
    // Two rows in the table's order compare by position (the table's order has the same ties).
    if (ka == int(Kind::Text) && !(kinds_[a] == Kind::TableKey && kinds_[b] == Kind::TableKey)) {
        if (const int order = collation::compareKeys(keyOf(a), keyOf(b)); order != 0)
            return order < 0;
    }
    // The final tie-break on row number makes the order strict and total, which
    // sourceDataChanged's binary search and sort's reversal rely on.
    return a < b;
}

void PersonsFilter::buildOrder()
{
    // shown_ was built from the old order, so the next filter must walk every row.
    narrowable_ = false;
    order_.resize(size_t(rows_));
    // The identity order is what remains when there is no valid sort column or no rows.
    std::iota(order_.begin(), order_.end(), 0u);
    kinds_.clear();
    numbers_.clear();
    keys_.clear();
    std::string().swap(keyPool_);
    MemTable *t = table();
    // Leaves kinds_ empty, which sort and sourceDataChanged take as "no ranked order built".
    if (sortColumn_ < 0 || !t || sortColumn_ >= t->FieldCount() || rows_ == 0)
        return;
    kinds_.assign(size_t(rows_), Kind::Null);
    numbers_.assign(size_t(rows_), 0.0);
    keys_.assign(size_t(rows_), collation::KeyRef());
    // The edited row is skipped in the parallel pass and ranked afterwards by its edit buffer's
    // value.
    const int edited = t->state() == MemTable::State::Edit ? t->currentRow() : -1;
    const bool indexColumn = t->IndexFieldName() == t->Fields(sortColumn_).FieldName();
    // Each worker has its own DateMemo, so no lock is needed; a date repeated within a part is
    // parsed once.
    parallel::forRanges(size_t(rows_), parallel::parts(size_t(rows_)), [&](size_t, size_t begin, size_t end) {
        DateMemo dates;
        for (size_t row = begin; row < end; ++row)
            if (int(row) != edited)
                sortEntry(t, int(row), nullptr, &dates, indexColumn);
    });
    if (edited >= 0 && edited < rows_) {
        const QVariant value = t->valueAt(edited, sortColumn_);
        sortEntry(t, edited, &value, nullptr, false);
    }
    // The keys of the texts that have none yet, on every core; the rows in the table's order
    // too when another text (the one being edited) must find its place among them.
    const bool anyText = std::find(kinds_.begin(), kinds_.end(), Kind::Text) != kinds_.end();
    std::vector<uint32_t> unkeyed;
    for (int row = 0; row < rows_; ++row) {
        Kind &kind = kinds_[size_t(row)];
        if (kind == Kind::TableKey && anyText)
            kind = Kind::Text;
        // The edited row already has its key from sortEntry.
        if (kind == Kind::Text && row != edited)
            unkeyed.push_back(uint32_t(row));
    }
    makeOwnKeys(unkeyed);
    sortRows();
}

void PersonsFilter::makeOwnKeys(const std::vector<uint32_t> &unkeyed)
{
    MemTable *t = table();
    // Makes collation keys for the listed rows from their stored texts in one batch, then marks
    // every one of them Text, so any TableKey row listed loses that status.
    if (!unkeyed.empty()) {
        if (!keyMaker_)
            keyMaker_ = std::make_unique<collation::KeyMaker>();
        std::vector<collation::KeyRef> made;
        const int column = sortColumn_;
        collation::makeKeys(
            unkeyed.size(), [&](size_t i) { return t->storedText(int(unkeyed[i]), column); }, made, 0, keyPool_,
            *keyMaker_);
        for (size_t i = 0; i < unkeyed.size(); ++i) {
            keys_[unkeyed[i]] = made[i];
            kinds_[unkeyed[i]] = Kind::Text;
        }
    }
}

void PersonsFilter::sortRows()
{
    // Splits rows into nulls, numbers and texts, and sorts numbers by value then row. Texts are
    // sorted by key unless all are TableKey, and the groups are joined as nulls, numbers, texts.
    std::vector<uint32_t> nulls, numbers, texts;
    bool tableOrder = true; // the texts all in the table's order already
    for (uint32_t row = 0; row < uint32_t(rows_); ++row) {
        switch (kinds_[row]) {
        case Kind::Null: nulls.push_back(row); break;
        case Kind::Number: numbers.push_back(row); break;
        // A single Text row means the text group is not already in the table's order.
        case Kind::Text: tableOrder = false; [[fallthrough]];
        case Kind::TableKey: texts.push_back(row); break;
        }
    }
    {
        // Value–row pairs let the parallel sort compare contiguous doubles and break ties by row,
        // matching before().
        std::vector<std::pair<double, uint32_t>> byNumber(numbers.size());
        for (size_t i = 0; i < numbers.size(); ++i)
            byNumber[i] = {numbers_[numbers[i]], numbers[i]};
        parallel::sort(byNumber, [](const auto &a, const auto &b) { return a.first != b.first ? a.first < b.first : a.second < b.second; });
        for (size_t i = 0; i < numbers.size(); ++i)
            numbers[i] = byNumber[i].second;
    }
    if (!tableOrder)
        collation::sortByKey(texts, [this](uint32_t row) { return keyOf(row); });
    auto out = order_.begin();
    out = std::copy(nulls.begin(), nulls.end(), out);
    out = std::copy(numbers.begin(), numbers.end(), out);
    std::copy(texts.begin(), texts.end(), out);
    // Reversing mirrors the ascending order exactly, ties included, so descending puts nulls last
    // and sort can switch direction by reversing alone.
    if (sortOrder_ == Qt::DescendingOrder)
        std::reverse(order_.begin(), order_.end());
}

void PersonsFilter::sort(int column, Qt::SortOrder order)
{
    // Nothing to do when the column and direction are unchanged and order_ is sized for the
    // current rows.
    if (column == sortColumn_ && order == sortOrder_ && order_.size() == size_t(rows_))
        return;
    relayout([&] {
        // With kinds_ built for this column, the total order's mirror is exactly the other
        // direction, so no rebuild is needed.
        if (column == sortColumn_ && !kinds_.empty()) {
            // The other direction of the same column: the same order reversed.
            std::reverse(order_.begin(), order_.end());
            sortOrder_ = order;
            narrowable_ = false;
        } else {
            sortColumn_ = column;
            sortOrder_ = order;
            buildOrder();
        }
        // Filtering inside relayout rebuilds proxyOf_ before persistent indexes are mapped back.
        filter();
    });
}

// --- search ---------------------------------------------------------------------------------

void PersonsFilter::setSearch(const QString &text)
{
    search_ = text;
    words_.clear();
    digits_.clear();
    const QString trimmed = text.trimmed();
    // Any letter makes it a name search: folded words, split on spaces, each required somewhere in
    // the name. Otherwise only the digits are sought as one run in the CPF's digits, so "123.456"
    // searches "123456".
    const bool hasLetter = std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isLetter(); });
    if (hasLetter) {
        for (const QString &word : folded(trimmed).split(u' ', Qt::SkipEmptyParts))
            words_.push_back(word.toStdString());
    } else {
        digits_ = digitsOf(trimmed).toStdString();
    }
    relayout([this] { filter(); });
}

bool PersonsFilter::accepts(uint32_t row) const
{
    // Every word must occur as a substring of the folded name, in any order: "silva jo" accepts a
    // name folded to "joao da silva". With no words, the digit run must occur in the CPF's digits;
    // empty digits accept every row.
    if (!words_.empty()) {
        const Text at = nameAt_[row];
        const std::string_view name(names_.data() + at.offset, at.length);
        return std::all_of(words_.cbegin(), words_.cend(),
                           [name](const std::string &w) { return name.find(w) != std::string_view::npos; });
    }
    const Text at = cpfAt_[row];
    return std::string_view(cpfs_.data() + at.offset, at.length).find(digits_) != std::string_view::npos;
}

void PersonsFilter::filter()
{
    if (!searching()) {
        shown_ = order_;
    } else {
        // One more letter or digit finds only rows that the previous search showed: every word
        // of it is part of a word of this one, or its digits part of these.
        bool narrower = narrowable_;
        // Narrowing holds when the old digits are a substring of the new ones, or when each old
        // word lies inside some new word: after "jo", the search "joa" can start from the rows
        // "jo" showed.
        if (narrower && !shownDigits_.empty())
            narrower = !digits_.empty() && digits_.find(shownDigits_) != std::string::npos;
        else if (narrower && !shownWords_.empty())
            narrower = !words_.empty() && std::all_of(shownWords_.cbegin(), shownWords_.cend(), [this](const std::string &old) {
                return std::any_of(words_.cbegin(), words_.cend(),
                                   [&old](const std::string &w) { return w.find(old) != std::string::npos; });
            });
        // The record being edited stays in view, wherever the previous search left it. A new
        // record has no row yet: the row the cursor rests on meanwhile is filtered as any other.
        const MemTable *t = table();
        const bool editingAny = t && t->state() == MemTable::State::Edit;
        const int64_t edited = editingAny ? t->currentRow() : -1;
        const auto editing = [edited](uint32_t row) { return int64_t(row) == edited; };
        // (After no search at all the rows shown are every row: the walk over every row.)
        const bool previousAll = shownWords_.empty() && shownDigits_.empty();
        // The previous shown_ is reused only when narrowing, no record is being edited, and the
        // previous search was not empty; otherwise every row in order_ is tested.
        const std::vector<uint32_t> &from = narrower && !editingAny && !previousAll ? shown_ : order_;
        const size_t parts = parallel::parts(from.size());
        std::vector<std::vector<uint32_t>> kept(parts);
        // accepts runs in row order so the pools are read in memory order, one byte per row
        // records the answer, and order_ is then walked to keep the chosen order.
        if (&from == &order_) {
            // Every row: the prepared texts read in the order they lie in memory, then the
            // chosen order walked over the answers.
            std::vector<uint8_t> found(static_cast<size_t>(rows_));
            parallel::forRanges(found.size(), parts, [&](size_t, size_t begin, size_t end) {
                for (size_t row = begin; row < end; ++row)
                    found[row] = accepts(uint32_t(row)) || (editingAny && editing(uint32_t(row)));
            });
            // Each part keeps its rows in order and parts are joined in part order, so shown_
            // follows order_'s sequence.
            parallel::forRanges(from.size(), parts, [&](size_t part, size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i)
                    if (found[from[i]])
                        kept[part].push_back(from[i]);
            });
        } else {
            parallel::forRanges(from.size(), parts, [&](size_t part, size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i)
                    if (accepts(from[i]) || (editingAny && editing(from[i])))
                        kept[part].push_back(from[i]);
            });
        }
        std::vector<uint32_t> rows;
        // With one part the vector is moved, not copied.
        if (parts == 1) {
            rows = std::move(kept[0]);
        } else {
            size_t total = 0;
            for (const auto &k : kept)
                total += k.size();
            rows.reserve(total);
            for (const auto &k : kept)
                rows.insert(rows.end(), k.begin(), k.end());
        }
        shown_ = std::move(rows);
    }
    // Kept for the next search's narrowing test.
    shownWords_ = words_;
    shownDigits_ = digits_;
    narrowable_ = true;
    proxyOf_.resize(size_t(rows_));
    // proxyOf_ maps a source row to its position in shown_, or −1 when hidden. It is reset only
    // when some rows are hidden, since otherwise the loop below overwrites every entry.
    if (shown_.size() < size_t(rows_))
        parallel::forRanges(proxyOf_.size(), parallel::parts(proxyOf_.size()), [this](size_t, size_t begin, size_t end) {
            std::fill(proxyOf_.begin() + std::ptrdiff_t(begin), proxyOf_.begin() + std::ptrdiff_t(end), -1);
        });
    // The workers write disjoint entries, since each row appears in shown_ at most once.
    parallel::forRanges(shown_.size(), parallel::parts(shown_.size()), [this](size_t, size_t begin, size_t end) {
        for (size_t p = begin; p < end; ++p)
            proxyOf_[shown_[p]] = int32_t(p);
    });
}

template <typename Change>
void PersonsFilter::relayout(const Change &change)
{
    // Records each persistent index's source row through the old shown_, runs the change, then
    // maps it back through the new proxyOf_. A row no longer shown gets an invalid index, so a
    // view's current row follows its record. change must rebuild proxyOf_, which each caller here
    // does by ending with filter().
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<int> sources(size_t(before.size()), -1);
    for (qsizetype i = 0; i < before.size(); ++i)
        if (before[i].isValid() && size_t(before[i].row()) < shown_.size())
            sources[size_t(i)] = int(shown_[size_t(before[i].row())]);
    change();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int source = sources[size_t(i)];
        const int proxy = source >= 0 && source < int(proxyOf_.size()) ? proxyOf_[size_t(source)] : -1;
        after.append(proxy >= 0 ? index(proxy, before[i].column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void PersonsFilter::sourceDataChanged(const QModelIndex &from, const QModelIndex &to)
{
    // Ignores ranges past the prepared rows, or a proxy with no table.
    if (!from.isValid() || !to.isValid() || to.row() >= rows_ || !table())
        return;
    MemTable *t = table();
    relayout([&] {
        for (int row = from.row(); row <= to.row(); ++row) {
            prepareRow(row);
            if (kinds_.empty())
                continue;
            // The row moves to its place in the chosen order (among rows with keys of their own).
            std::vector<uint32_t> inTableOrder;
            // The changed row gets its own key and before() compares it with TableKey rows by key,
            // so those rows get real keys first.
            for (uint32_t r = 0; r < uint32_t(rows_); ++r)
                if (kinds_[r] == Kind::TableKey)
                    inTableOrder.push_back(r);
            makeOwnKeys(inTableOrder);
            const QVariant value = t->valueAt(row, sortColumn_);
            sortEntry(t, row, &value, nullptr, false);
            // Without the row, order_ is still sorted by before (or its mirror when descending),
            // so lower_bound finds its place. Ties break by row number, so the row lands where a
            // full sort would put it.
            order_.erase(std::find(order_.begin(), order_.end(), uint32_t(row)));
            const auto place = sortOrder_ == Qt::AscendingOrder
                ? std::lower_bound(order_.begin(), order_.end(), uint32_t(row),
                                   [this](uint32_t x, uint32_t r) { return before(x, r); })
                : std::lower_bound(order_.begin(), order_.end(), uint32_t(row),
                                   [this](uint32_t x, uint32_t r) { return before(r, x); });
            order_.insert(place, uint32_t(row));
        }
        narrowable_ = false; // the changed rows may now be found, or no longer
        filter();
    });
    // After the relayout, signals the changed cells at their new proxy rows; hidden rows get no
    // signal.
    for (int row = from.row(); row <= to.row(); ++row) {
        const int proxy = proxyOf_[size_t(row)];
        if (proxy >= 0)
            emit dataChanged(index(proxy, from.column()), index(proxy, to.column()));
    }
}

// --- the model ------------------------------------------------------------------------------

QModelIndex PersonsFilter::mapToSource(const QModelIndex &proxyIndex) const
{
    // Rejects indexes of other models or rows beyond shown_; the proxy row indexes shown_ to give
    // the source row, with the column unchanged.
    if (!sourceModel() || !proxyIndex.isValid() || proxyIndex.model() != this
        || size_t(proxyIndex.row()) >= shown_.size())
        return {};
    return sourceModel()->index(int(shown_[size_t(proxyIndex.row())]), proxyIndex.column());
}

QModelIndex PersonsFilter::mapFromSource(const QModelIndex &sourceIndex) const
{
    // Rows filtered out map to an invalid index through proxyOf_'s −1.
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel() || sourceIndex.row() >= int(proxyOf_.size()))
        return {};
    const int proxy = proxyOf_[size_t(sourceIndex.row())];
    return proxy >= 0 ? index(proxy, sourceIndex.column()) : QModelIndex();
}

QModelIndex PersonsFilter::index(int row, int column, const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children, and row and column must lie within the shown
    // rows and the source's columns.
    if (parent.isValid() || row < 0 || size_t(row) >= shown_.size() || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex PersonsFilter::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex PersonsFilter::sibling(int row, int column, const QModelIndex &) const
{
    // The index passed in is ignored; index() checks the row and column.
    return index(row, column);
}

int PersonsFilter::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(shown_.size());
}

int PersonsFilter::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

bool PersonsFilter::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowCount() > 0 && columnCount() > 0;
}

QVariant PersonsFilter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!sourceModel())
        return {};
    if (orientation == Qt::Vertical) {
        // Vertical headers number the shown rows from 1 whatever their source row; other roles ask
        // the source about the source row's header.
        if (role == Qt::DisplayRole)
            return section + 1;
        if (section < 0 || size_t(section) >= shown_.size())
            return {};
        return sourceModel()->headerData(int(shown_[size_t(section)]), orientation, role);
    }
    return sourceModel()->headerData(section, orientation, role);
}
