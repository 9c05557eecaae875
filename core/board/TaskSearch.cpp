#include "core/board/TaskSearch.h"

#include "core/text/TextRules.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quillmere::core::TaskSearch {

namespace {

using Units = std::u16string;
using UnitsView = std::u16string_view;

// Where each folded unit of a text comes from, read from wherever the text's folds are kept.
struct Run {
    std::size_t from = 0;
    std::int64_t origin = 0;
    std::int32_t step = 0;
    std::int32_t length = 1;
};
struct Origins {
    bool identity = false;
    const Run* runs = nullptr;
    std::size_t runCount = 0;
    const std::int64_t* origins = nullptr;

    const Run& runOf(std::size_t i) const {
        const Run* it =
            std::upper_bound(runs, runs + runCount, i, [](std::size_t at, const Run& r) { return at < r.from; });
        return *(it - 1);
    }
    std::int64_t startOf(std::size_t i) const {
        if (identity) return static_cast<std::int64_t>(i);
        if (!runCount) return origins[i] >> 1;
        const Run& r = runOf(i);
        return r.origin + static_cast<std::int64_t>(i - r.from) * r.step;
    }
    std::int64_t endOf(std::size_t i) const {
        if (identity) return static_cast<std::int64_t>(i) + 1;
        if (!runCount) return (origins[i] >> 1) + 1 + (origins[i] & 1);
        const Run& r = runOf(i);
        return r.origin + static_cast<std::int64_t>(i - r.from) * r.step + r.length;
    }
};

struct Folded {
    Units units;
    // Per folded unit, the offset where its source character starts, shifted up by one bit; the low
    // bit says the character is a pair of units (else it is one).
    std::vector<std::int64_t> origins;
    // The same told in runs, kept instead of the origins when it is much smaller, as it is for a text
    // whose characters mostly fold one to one: from unit `from` on, unit i's source character starts at
    // `origin + (i - from) * step` and is `length` units long. A lookup reads one short list rather than
    // a long one at a far place.
    std::vector<Run> runs;
    // An ASCII text folds unit for unit, so its origins are the unit indices and are not stored.
    bool identity = false;

    Origins view() const { return Origins{identity, runs.data(), runs.size(), origins.data()}; }
    std::int64_t startOf(std::size_t i) const { return view().startOf(i); }
    std::int64_t endOf(std::size_t i) const { return view().endOf(i); }

    // Replaces the origins by runs when there are few enough of them.
    void intoRuns() {
        std::vector<Run> out;
        const std::size_t n = origins.size(), limit = n / 4;
        for (std::size_t i = 0; i < n && out.size() <= limit;) {
            Run r{i, origins[i] >> 1, 0, static_cast<std::int32_t>(1 + (origins[i] & 1))};
            std::size_t j = i + 1;
            if (j < n && (origins[j] & 1) == (origins[i] & 1)) {
                const std::int64_t step = (origins[j] >> 1) - r.origin;
                if (step == 0 || step == r.length) {
                    r.step = static_cast<std::int32_t>(step);
                    while (j < n && (origins[j] & 1) == (origins[i] & 1) &&
                        (origins[j] >> 1) == r.origin + static_cast<std::int64_t>(j - i) * step)
                        ++j;
                }
            }
            out.push_back(r);
            i = j;
        }
        if (n == 0 || out.size() > limit) return;
        runs = std::move(out);
        std::vector<std::int64_t>().swap(origins);
    }
};

struct Word {
    UnitsView w;
    std::size_t start = 0;
    std::size_t end = 0;
};

struct TokenMatch {
    double score = 0;
    std::size_t start = 0;
    std::size_t end = 0;
};

bool isSeparator(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
        c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool isSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

bool isWordUnitByCategory(char16_t c) {
    if (isSurrogate(c)) return false;
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
    }
}

// The same answer, looked up for ASCII, which is most of what a board holds.
bool isWordUnit(char16_t c) {
    static const auto ascii = [] {
        std::array<bool, 128> table{};
        for (char16_t u = 0; u < 128; ++u) table[u] = isWordUnitByCategory(u);
        return table;
    }();
    return c < 128 ? ascii[c] : isWordUnitByCategory(c);
}

std::optional<char16_t> punctuationFold(UChar32 c) {
    switch (c) {
    case 0x2018:
    case 0x2019: return u'\'';
    case 0x201C:
    case 0x201D: return u'"';
    case 0x2013:
    case 0x2014: return u'-';
    case 0x00A0: return u' ';
    default: return std::nullopt;
    }
}

const icu::Normalizer2* nfkd() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return instance;
}

// Steps 1 to 5 of the fold for every character, ASCII too.
Folded foldEachThroughUnicode(UnitsView text, bool asciiShortcut) {
    Folded out;
    out.units.reserve(text.size());
    out.origins.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t offset = i;
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        const auto start = static_cast<std::int64_t>(offset);
        const auto end = static_cast<std::int64_t>(i);
        auto append = [&](char16_t unit) {
            out.units.push_back(unit);
            out.origins.push_back(start << 1 | (end - start == 2 ? 1 : 0));
        };
        if (asciiShortcut && c < 0x80) {  // ASCII: decomposition and marks change nothing
            append(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            continue;
        }
        icu::UnicodeString piece;
        if (auto p = punctuationFold(c))
            piece = icu::UnicodeString(static_cast<UChar>(*p));
        else
            piece = icu::UnicodeString(c);
        if (const icu::Normalizer2* n = nfkd()) {
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeString decomposed = n->normalize(piece, status);
            if (U_SUCCESS(status)) piece = decomposed;
        }
        icu::UnicodeString kept;
        for (int32_t k = 0; k < piece.length();) {
            UChar32 s = piece.char32At(k);
            const auto type = u_charType(s);
            if (type != U_NON_SPACING_MARK && type != U_COMBINING_SPACING_MARK && type != U_ENCLOSING_MARK)
                kept.append(s);
            k += U16_LENGTH(s);
        }
        kept.toLower(icu::Locale::getRoot());
        for (int32_t k = 0; k < kept.length(); ++k) append(kept.charAt(k));
    }
    return out;
}

bool isASCII(UnitsView text) {
    return std::all_of(text.begin(), text.end(), [](char16_t u) { return u < 0x80; });
}

// An ASCII text folds by lower-casing its letters; any other goes character by character.
Folded fold(UnitsView text) {
    if (!isASCII(text)) {
        Folded out = foldEachThroughUnicode(text, true);
        out.intoRuns();
        return out;
    }
    Folded out;
    out.identity = true;
    out.units.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        out.units[i] = u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u;
    }
    return out;
}

std::vector<Units> tokens(UnitsView query) {
    const Folded f = fold(query);
    std::vector<Units> out;
    Units current;
    for (char16_t u : f.units) {
        if (isSeparator(u)) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(u);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

void wordsInto(const Units& units, std::vector<Word>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < units.size()) {
        if (!isWordUnit(units[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < units.size() && isWordUnit(units[i])) ++i;
        out.push_back({UnitsView(units).substr(start, i - start), start, i});
    }
}

// Optimal-string-alignment distance, or none when it exceeds the bound.
}  // namespace

std::optional<int> boundedDistanceByTable(UnitsView a, UnitsView b, int bound) {
    const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
    if (std::abs(n - m) > bound) return std::nullopt;
    // Three rows; on the stack for the words a text mostly holds.
    constexpr int kInline = 64;
    std::array<int, 3 * kInline> inlineRows;
    std::vector<int> heapRows;
    int* rows = inlineRows.data();
    if (m + 1 > kInline) {
        heapRows.resize(3 * static_cast<std::size_t>(m + 1));
        rows = heapRows.data();
    }
    const std::size_t stride = static_cast<std::size_t>(std::max(m + 1, kInline));
    int* before = rows;
    int* previous = rows + stride;
    int* current = rows + 2 * stride;
    for (int j = 0; j <= m; ++j) previous[j] = j;
    for (int i = 1; i <= n; ++i) {
        current[0] = i;
        int rowMin = current[0];
        for (int j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, before[j - 2] + 1);
            current[j] = d;
            rowMin = std::min(rowMin, d);
        }
        if (rowMin > bound) return std::nullopt;
        std::swap(before, previous);
        std::swap(previous, current);
    }
    if (previous[m] > bound) return std::nullopt;
    return previous[m];
}

namespace {

// Unit by unit: the words compared here are a few units long, too short to pay for a library call.
bool sameUnits(const char16_t* a, const char16_t* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Within one edit the table is not needed: equal lengths differ in one unit or by one swap of
// neighbours, and lengths one apart by one unit left out of the longer.
inline std::optional<int> withinOneEdit(UnitsView a, UnitsView b) {
    if (a.size() < b.size()) std::swap(a, b);
    const std::size_t n = a.size(), m = b.size();
    if (n - m > 1) return std::nullopt;
    const char16_t* x = a.data();
    const char16_t* y = b.data();
    std::size_t p = 0;
    while (p < m && x[p] == y[p]) ++p;
    if (n == m) {
        if (p == n) return 0;
        if (sameUnits(x + p + 1, y + p + 1, n - p - 1)) return 1;
        if (p + 1 < n && x[p] == y[p + 1] && x[p + 1] == y[p] && sameUnits(x + p + 2, y + p + 2, n - p - 2)) return 1;
        return std::nullopt;
    }
    if (sameUnits(x + p + 1, y + p, m - p)) return 1;
    return std::nullopt;
}

inline std::optional<int> nearDistance(UnitsView a, UnitsView b, int bound) {
    return bound == 1 ? withinOneEdit(a, b) : boundedDistanceByTable(a, b, bound);
}

}  // namespace

std::optional<int> boundedDistance(UnitsView a, UnitsView b, int bound) { return nearDistance(a, b, bound); }

namespace {

std::optional<TokenMatch> candidate(UnitsView t, const Word& word, std::size_t index) {
    const std::size_t n = t.size();
    // A word shorter than the token can only be near it, and only within the allowance: every other
    // test needs at least the token's length.
    if (word.w.size() < n && (n < 4 || n - word.w.size() > (n >= 8 ? 2u : 1u))) return std::nullopt;
    const double first = index == 0 ? 5 : 0;
    if (word.w == t) return TokenMatch{100 + first, word.start, word.end};
    if (word.w.size() > n && word.w.substr(0, n) == t) return TokenMatch{80 + first, word.start, word.start + n};
    if (n < 2) return std::nullopt;
    if (word.w.size() > n) {
        auto p = word.w.find(t, 1);
        if (p != UnitsView::npos) return TokenMatch{55, word.start + p, word.start + p + n};
    }
    if (n == 2) return std::nullopt;
    if (n >= 4) {
        const int bound = n >= 8 ? 2 : 1;
        std::optional<int> whole = nearDistance(t, word.w, bound);
        std::optional<int> prefix;
        if (word.w.size() > n) prefix = nearDistance(t, word.w.substr(0, n), bound);
        std::optional<int> best;
        std::size_t length = word.w.size();
        if (prefix && (!whole || *prefix < *whole)) {
            best = prefix;
            length = n;
        } else {
            best = whole;
        }
        if (best) return TokenMatch{*best == 1 ? 40.0 : 25.0, word.start, word.start + length};
    }
    if (word.w.size() <= 2 * n + 2 && word.w[0] == t[0]) {
        std::size_t next = 0;
        for (std::size_t i = 0; i < word.w.size(); ++i) {
            if (word.w[i] == t[next] && ++next == n) return TokenMatch{15, word.start, word.start + i + 1};
        }
    }
    return std::nullopt;
}

// Where the words of a folded text lie, kept by the index so a query need not look for them again.
struct WordSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// The words of one field, found for this search or kept as spans.
struct FieldWords {
    UnitsView units;
    const std::vector<Word>* words = nullptr;
    const std::vector<WordSpan>* spans = nullptr;

    std::size_t size() const { return words ? words->size() : spans->size(); }
    Word operator[](std::size_t i) const {
        if (words) return (*words)[i];
        const WordSpan& s = (*spans)[i];
        return {UnitsView(units.data() + s.start, s.end - s.start), s.start, s.end};
    }
};

std::optional<TokenMatch> matchField(UnitsView t, const FieldWords& fieldWords) {
    std::optional<TokenMatch> best;
    for (std::size_t i = 0, n = fieldWords.size(); i < n; ++i) {
        auto c = candidate(t, fieldWords[i], i);
        if (c && (!best || c->score > best->score)) best = c;
    }
    return best;
}

// A folded range in the unfolded text: from its first unit's source to the end of its last unit's
// source character, so a range never ends inside a surrogate pair.
Span unfolded(const Origins& f, std::size_t s, std::size_t e) {
    const std::int64_t start = f.startOf(s);
    return Span(start, std::max(f.endOf(e - 1), start));
}

// Sorts and joins the ranges where they lie, so a hit's ranges take no second list.
void merge(Spans& ranges) {
    if (ranges.size() == 1) {  // most hits match in one place
        if (ranges[0].start >= ranges[0].end) ranges.clear();
        return;
    }
    if (ranges.size() == 2) {  // and a two-word query in two: settled without the sort
        Span a = ranges[0], b = ranges[1];
        const bool keepA = a.start < a.end, keepB = b.start < b.end;
        ranges.clear();
        if (!keepA || !keepB) {
            if (keepA) ranges.push_back(a);
            if (keepB) ranges.push_back(b);
            return;
        }
        if (b.start < a.start || (b.start == a.start && b.end < a.end)) std::swap(a, b);
        if (b.start <= a.end) {
            a.end = std::max(a.end, b.end);
            ranges.push_back(a);
        } else {
            ranges.push_back(a);
            ranges.push_back(b);
        }
        return;
    }
    ranges.resize(static_cast<std::size_t>(
        std::remove_if(ranges.begin(), ranges.end(), [](const Span& r) { return r.start >= r.end; }) - ranges.begin()));
    std::sort(ranges.begin(), ranges.end(),
        [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    std::size_t kept = 0;
    for (const Span& r : ranges) {
        if (kept && r.start <= ranges[kept - 1].end)
            ranges[kept - 1].end = std::max(ranges[kept - 1].end, r.end);
        else
            ranges[kept++] = r;
    }
    ranges.resize(kept);
}

bool isLeadIn(char16_t c) { return isSeparator(c) || c == u'#' || c == u'*' || c == u'-' || c == u'>' || c == u'|'; }

template <class Text> struct BuiltSnippet {
    Text text;
    Spans ranges;
};

void appendEllipsis(Units& text) { text += u'\u2026'; }
void appendEllipsis(std::string& text) { text += "\xE2\x80\xA6"; }

template <class Body> void appendBody(Units& text, Body body, std::int64_t from, std::int64_t to) {
    text.append(body.begin() + from, body.begin() + to);
}
void appendBody(std::string& text, std::string_view ascii, std::int64_t from, std::int64_t to) {
    text.append(ascii.begin() + from, ascii.begin() + to);
}
// Writes the units as UTF-8 at `out`, which has room for three bytes a unit (no character takes more
// per unit), a half of a pair the window cut off becoming U+FFFD; returns the bytes written.
std::size_t writeUTF8(UnitsView units, char* out) {
    std::size_t at = 0;
    const std::size_t end = units.size();
    for (std::size_t i = 0; i < end; ++i) {
        // A note is mostly ASCII: a stretch of units below U+0080 is as many bytes, narrowed at once.
#if defined(__SSE2__)
        // Sixteen units at a time; a block that holds another unit writes the ASCII units before it, and
        // that unit is written below. The block's sixteen bytes always fit: every unit before it took at
        // most three bytes, and the room has three a unit.
        bool other = false;
        while (i + 16 <= end) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + i));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + i + 8));
            const __m128i beyond = _mm_set1_epi16(static_cast<short>(0xFF80));
            const __m128i asciiLow = _mm_cmpeq_epi16(_mm_and_si128(low, beyond), _mm_setzero_si128());
            const __m128i asciiHigh = _mm_cmpeq_epi16(_mm_and_si128(high, beyond), _mm_setzero_si128());
            const auto ascii = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(asciiLow, asciiHigh)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(low, high));
            if (ascii != 0xFFFF) {
                const auto before = static_cast<std::size_t>(__builtin_ctz(~ascii));
                i += before;
                at += before;
                other = true;
                break;
            }
            i += 16;
            at += 16;
        }
        while (!other && i + 8 <= end) {
#else
        while (i + 8 <= end) {
#endif
            char16_t any = 0;
            for (std::size_t k = 0; k < 8; ++k) any |= units[i + k];
            if (any >= 0x80) break;
            for (std::size_t k = 0; k < 8; ++k) out[at + k] = static_cast<char>(units[i + k]);
            i += 8;
            at += 8;
        }
        if (i == end) break;
        char32_t c = units[i];
        if (c < 0x80) {
            out[at++] = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < end && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x800) {
            out[at++] = static_cast<char>(0xC0 | (c >> 6));
            out[at++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[at++] = static_cast<char>(0xE0 | (c >> 12));
            out[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[at++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[at++] = static_cast<char>(0xF0 | (c >> 18));
            out[at++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[at++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return at;
}

// The snippet's text: the window's units between the ellipses that are asked, grown once to its size.
template <class Text, class Body>
void buildText(Text& text, Body body, std::int64_t from, std::int64_t to, bool leading, bool trailing) {
    text.reserve(static_cast<std::size_t>(to - from) + (leading ? 3u : 0u) + (trailing ? 3u : 0u));
    if (leading) appendEllipsis(text);
    if (from < to) appendBody(text, body, from, to);
    if (trailing) appendEllipsis(text);
}
// UTF-8 from units is as many bytes as its characters need: the window is written into room for the
// most it can take (on the stack when it is short), then copied into a text of its exact size.
void buildText(std::string& text, UnitsView body, std::int64_t from, std::int64_t to, bool leading, bool trailing) {
    const UnitsView window = body.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    constexpr std::size_t kBuffer = 1024;
    std::array<char, kBuffer> buffer;
    std::string longer;
    char* room = buffer.data();
    if (window.size() * 3 > kBuffer) {
        longer.resize(window.size() * 3);
        room = longer.data();
    }
    const std::size_t bytes = writeUTF8(window, room);
    text.reserve(bytes + (leading ? 3u : 0u) + (trailing ? 3u : 0u));
    if (leading) appendEllipsis(text);
    text.append(room, bytes);
    if (trailing) appendEllipsis(text);
}

// A body whose units all lie below U+0100, one byte a unit.
struct Latin1 {
    const unsigned char* data = nullptr;
    std::size_t length = 0;

    std::size_t size() const { return length; }
    char16_t operator[](std::size_t i) const { return data[i]; }
};
// Its UTF-8 is a byte for each unit below U+0080 and two for each other, so the text takes its exact
// size at once and its ASCII stretches are copied whole.
void buildText(std::string& text, Latin1 body, std::int64_t from, std::int64_t to, bool leading, bool trailing) {
    const unsigned char* units = body.data + from;
    const std::size_t n = from < to ? static_cast<std::size_t>(to - from) : 0;
    std::size_t high = 0, i = 0;
#if defined(__SSE2__)
    // Each byte's top bit, summed eight bytes at a time.
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const __m128i tops = _mm_and_si128(_mm_srli_epi16(block, 7), _mm_set1_epi8(1));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(tops, _mm_setzero_si128()));
    }
    high = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
        static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; i < n; ++i) high += units[i] >> 7;
    const std::size_t at = text.size() + (leading ? 3u : 0u);
    text.reserve(at + n + high + (trailing ? 3u : 0u));
    if (leading) appendEllipsis(text);
    text.resize(at + n + high);
    char* out = text.data() + at;
    i = 0;
    auto writeOther = [&] {
        *out++ = static_cast<char>(0xC0 | (units[i] >> 6));
        *out++ = static_cast<char>(0x80 | (units[i] & 0x3F));
        ++i;
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time, written whole: the room left is at least the bytes left to read. A block
    // that holds another unit keeps the ASCII bytes before it, and that unit is written in two.
    while (i + 16 <= n) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const auto others = static_cast<unsigned>(_mm_movemask_epi8(block));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
        if (!others) {
            i += 16;
            out += 16;
            continue;
        }
        const auto before = static_cast<std::size_t>(__builtin_ctz(others));
        i += before;
        out += before;
        writeOther();
    }
#endif
    while (i < n) {
        if (units[i] < 0x80)
            *out++ = static_cast<char>(units[i++]);
        else
            writeOther();
    }
    if (trailing) appendEllipsis(text);
}

// `body` is the unfolded body as UTF-16 units, as its bytes when it is ASCII, or one byte a unit when
// its units lie below U+0100; the text comes out as UTF-16 units or as UTF-8, as `Text` says.
// Where a body's line breaks lie, when they are kept: the line around a match is then found by a
// binary search instead of a walk that, on a long line, reads up to the whole body for every hit.
struct LineBreaks {
    const std::uint32_t* at = nullptr;
    std::size_t count = 0;
    bool known = false;
};

// Builds the snippet's text and ranges where they are to stay, so a hit's snippet is not moved into it.
template <class Text, class Body>
void snippetInto(Text& text, Spans& ranges, Body body, const Origins& folded, const std::vector<TokenMatch>& matches,
    const LineBreaks& breaks = {}) {
    const auto n = static_cast<std::int64_t>(body.size());
    std::size_t anchorIndex = 0;
    for (std::size_t i = 1; i < matches.size(); ++i)
        if (matches[i].start < matches[anchorIndex].start) anchorIndex = i;
    const Span anchor = unfolded(folded, matches[anchorIndex].start, matches[anchorIndex].end);
    const std::int64_t a = anchor.start, b = anchor.end;

    std::int64_t lineStart = 0;
    std::int64_t lineEnd = n;
    if (breaks.known) {
        const std::uint32_t* first = breaks.at;
        const std::uint32_t* last = breaks.at + breaks.count;
        const std::int64_t back = std::min(n - 1, a);
        const std::uint32_t* after = std::upper_bound(
            first, last, back, [](std::int64_t v, std::uint32_t at) { return v < static_cast<std::int64_t>(at); });
        if (after != first) lineStart = static_cast<std::int64_t>(after[-1]) + 1;
        const std::uint32_t* from = std::lower_bound(
            first, last, b, [](std::uint32_t at, std::int64_t v) { return static_cast<std::int64_t>(at) < v; });
        if (from != last) lineEnd = from[0];
    } else {
        for (std::int64_t i = std::min(n - 1, a); i >= 0; --i)
            if (body[i] == u'\n') {
                lineStart = i + 1;
                break;
            }
        for (std::int64_t i = b; i < n; ++i)
            if (body[i] == u'\n') {
                lineEnd = i;
                break;
            }
    }
    // The window moves to a space only when the nearest one lies within 15 units, so the search for
    // it reads no further: a body without spaces costs no walk to its far end for every hit.
    std::int64_t ws = std::max(a - 40, lineStart);
    if (a - 40 > lineStart) {
        for (std::int64_t j = std::min(n - 1, ws), stop = std::max<std::int64_t>(0, ws - 15); j >= stop; --j)
            if (body[j] == u' ') {
                if (j >= lineStart) ws = j + 1;
                break;
            }
    }
    std::int64_t we = std::min(b + 90, lineEnd);
    if (b + 90 < lineEnd) {
        for (std::int64_t j = we, stop = std::min(n, we + 16); j < stop; ++j)
            if (body[j] == u' ') {
                we = j;
                break;
            }
    }
    std::int64_t u = ws;
    while (u < we && isLeadIn(body[u])) ++u;
    const std::int64_t k = u - ws;
    const bool leadingEllipsis = lineStart < ws;
    buildText(text, body, u, std::max(u, we), leadingEllipsis, we < lineEnd);
    const std::int64_t p = leadingEllipsis ? 1 : 0;
    ranges.reserve(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const auto& m = matches[i];
        const Span r = i == anchorIndex ? anchor : unfolded(folded, m.start, m.end);
        if (r.start >= ws && r.end <= we)
            ranges.emplace_back(std::max<std::int64_t>(r.start - ws - k, 0) + p, r.end - ws - k + p);
    }
    merge(ranges);
}

template <class Text, class Body>
BuiltSnippet<Text> snippet(
    Body body, const Origins& folded, const std::vector<TokenMatch>& matches, const LineBreaks& breaks = {}) {
    BuiltSnippet<Text> out;
    snippetInto(out.text, out.ranges, body, folded, matches, breaks);
    return out;
}

Units toUnits(std::string_view utf8) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    return Units(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

std::string toUTF8(UnitsView units) {
    if (std::all_of(units.begin(), units.end(), [](char16_t u) { return u < 0x80; }))
        return std::string(units.begin(), units.end());
    icu::UnicodeString s(reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()));
    std::string out;
    s.toUTF8String(out);
    return out;
}

// A text given as UTF-8: an ASCII one folds straight from its bytes.
Folded foldUTF8(std::string_view utf8) {
    if (!std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return fold(toUnits(utf8));
    Folded out;
    out.identity = true;
    out.units.resize(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        out.units[i] = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return out;
}

struct Query {
    std::vector<Units> tokens;
    Units phrase;  // the tokens joined by one space
    // How far the phrase may move on when the text unit under its last unit is not where it ends,
    // by the unit's low byte: units that share one take the shortest move of them all.
    std::array<std::uint32_t, 256> moves{};

    explicit Query(UnitsView text) : tokens(TaskSearch::tokens(text)) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (i) phrase += u' ';
            phrase += tokens[i];
        }
        // A query as long as the move table's numbers allow is only ever matched by the plain find.
        if (phrase.size() >= std::numeric_limits<std::uint32_t>::max()) return;
        const auto m = static_cast<std::uint32_t>(phrase.size());
        moves.fill(m);
        for (std::uint32_t j = 0; j + 1 < m; ++j) moves[phrase[j] & 0xFF] = m - 1 - j;
    }

    // Whether the phrase occurs in the text, moving on by the table (Horspool) rather than unit by unit.
    bool inText(UnitsView text) const {
        const std::size_t m = phrase.size(), n = text.size();
        if (m >= std::numeric_limits<std::uint32_t>::max()) return text.find(phrase) != UnitsView::npos;
        if (m == 0) return true;
        if (n < m) return false;
        const char16_t last = phrase[m - 1];
        for (std::size_t i = 0; i <= n - m;) {
            const char16_t u = text[i + m - 1];
            if (u == last && sameUnits(text.data() + i, phrase.data(), m - 1)) return true;
            i += moves[u & 0xFF];
        }
        return false;
    }
};

// Word lists reused from one doc to the next within a search.
struct Scratch {
    std::vector<Word> titleWords, bodyWords;
    std::vector<TokenMatch> titleMatches, bodyMatches;
};

std::vector<WordSpan> wordSpans(const Units& units) {
    std::vector<Word> words;
    wordsInto(units, words);
    std::vector<WordSpan> out;
    out.reserve(words.size());
    for (const Word& w : words) out.push_back({static_cast<std::uint32_t>(w.start), static_cast<std::uint32_t>(w.end)});
    return out;
}

template <class Text> struct Scored {
    double score = 0;
    Spans titleRanges;
    std::optional<BuiltSnippet<Text>> snippet;
};

// Half a body score is at most 52.5, so a title match at least that high decides alone, and the body
// match would not be recorded.
constexpr double kTitleDecides = 52.5;

// Step 3 for one token, given its title and body matches: adds to the score and records the match.
// False when neither field matched, which leaves the doc out.
bool add(const std::optional<TokenMatch>& T, const std::optional<TokenMatch>& B, double& score, Scratch& scratch) {
    if (!T && !B) return false;
    if (T && !B) {
        score += T->score;
        scratch.titleMatches.push_back(*T);
    } else if (!T) {
        score += B->score / 2;
        scratch.bodyMatches.push_back(*B);
    } else {
        score += std::max(T->score, B->score / 2);
        scratch.titleMatches.push_back(*T);
    }
    return true;
}

// Steps 4 and 5, once every token matched: the phrase bonus and the title ranges.
template <class HoldsPhrase>
void phraseAndTitle(const Query& query, const Origins& title, bool hasBody, const Scratch& scratch, double& score,
    Spans& titleRanges, HoldsPhrase&& holdsPhrase) {
    if (query.tokens.size() >= 2) {
        if (holdsPhrase(true))
            score += 30;
        else if (hasBody && holdsPhrase(false))
            score += 10;
    }
    titleRanges.reserve(scratch.titleMatches.size());
    for (const auto& m : scratch.titleMatches) titleRanges.push_back(unfolded(title, m.start, m.end));
    merge(titleRanges);
}

// Steps 4 to 6, once every token matched: the phrase bonus, the title ranges and the snippet.
// `holdsPhrase(inTitle)` says whether the title or the body holds the phrase; `makeSnippet` builds the
// snippet from the recorded body matches.
template <class Text, class HoldsPhrase, class MakeSnippet>
void finish(const Query& query, const Origins& title, bool hasBody, Scratch& scratch, Scored<Text>& out,
    HoldsPhrase&& holdsPhrase, MakeSnippet&& makeSnippet) {
    phraseAndTitle(query, title, hasBody, scratch, out.score, out.titleRanges, holdsPhrase);
    if (!scratch.bodyMatches.empty()) out.snippet = makeSnippet(scratch.bodyMatches);
}

// Steps 3 to 6 of the scoring for one doc, on its folded title and body (none without a body).
// `makeSnippet` builds the snippet from the recorded body matches.
template <class Text, class HoldsPhrase, class MakeSnippet>
std::optional<Scored<Text>> score(const Query& query, const Origins& title, const FieldWords& titleWords, bool hasBody,
    const FieldWords& bodyWords, Scratch& scratch, HoldsPhrase&& holdsPhrase, MakeSnippet&& makeSnippet) {
    Scored<Text> out;
    scratch.titleMatches.clear();
    scratch.bodyMatches.clear();
    for (const auto& t : query.tokens) {
        auto T = matchField(t, titleWords);
        std::optional<TokenMatch> B;
        if (hasBody && (!T || T->score < kTitleDecides)) B = matchField(t, bodyWords);
        if (!add(T, B, out.score, scratch)) return std::nullopt;
    }
    finish(query, title, hasBody, scratch, out, holdsPhrase, makeSnippet);
    return out;
}

}  // namespace

std::vector<UnitHit> searchUnits(std::u16string_view queryText, const std::vector<UnitDoc>& docs) {
    const Query query(queryText);
    std::vector<UnitHit> hits;
    if (query.tokens.empty()) {
        for (const auto& d : docs) hits.push_back(UnitHit{d.id, 0, {}, std::nullopt, {}});
        return hits;
    }
    Scratch scratch;
    for (const auto& d : docs) {
        const Folded title = fold(d.title);
        const bool hasBody = d.text && !d.text->empty();
        Folded body;
        if (hasBody) body = fold(*d.text);
        wordsInto(title.units, scratch.titleWords);
        if (hasBody) wordsInto(body.units, scratch.bodyWords);
        const FieldWords titleWords{title.units, &scratch.titleWords, nullptr};
        const FieldWords bodyWords{body.units, &scratch.bodyWords, nullptr};
        auto scored = score<Units>(
            query, title.view(), titleWords, hasBody, bodyWords, scratch,
            [&](bool inTitle) { return (inTitle ? title : body).units.find(query.phrase) != Units::npos; },
            [&](const std::vector<TokenMatch>& matches) {
                return snippet<Units>(UnitsView(*d.text), body.view(), matches);
            });
        if (!scored) continue;
        UnitHit hit{d.id, scored->score, std::move(scored->titleRanges), std::nullopt, {}};
        if (scored->snippet) {
            hit.snippetText = std::move(scored->snippet->text);
            hit.snippetRanges = std::move(scored->snippet->ranges);
        }
        hits.push_back(std::move(hit));
    }
    std::stable_sort(hits.begin(), hits.end(), [](const UnitHit& a, const UnitHit& b) { return a.score > b.score; });
    return hits;
}

std::vector<Hit> search(std::string_view query, const std::vector<Doc>& docs) {
    std::vector<UnitDoc> unitDocs;
    unitDocs.reserve(docs.size());
    for (const auto& d : docs) {
        UnitDoc u{d.id, toUnits(d.title), std::nullopt};
        if (d.text) u.text = toUnits(*d.text);
        unitDocs.push_back(std::move(u));
    }
    std::vector<Hit> out;
    for (auto& h : searchUnits(toUnits(query), unitDocs)) {
        Hit hit{std::move(h.id), h.score, std::move(h.titleRanges), std::nullopt};
        if (h.snippetText) hit.snippet = Snippet{toUTF8(*h.snippetText), std::move(h.snippetRanges)};
        out.push_back(std::move(hit));
    }
    return out;
}

FoldedText foldedText(std::u16string_view text) {
    Folded f = fold(text);
    FoldedText out{std::move(f.units), {}, {}};
    for (std::size_t i = 0; i < out.units.size(); ++i) {
        out.origin.push_back(f.startOf(i));
        out.originEnd.push_back(f.endOf(i));
    }
    return out;
}

FoldedText foldedTextThroughUnicode(std::u16string_view text) {
    Folded f = foldEachThroughUnicode(text, false);
    FoldedText out{std::move(f.units), {}, {}};
    out.origin.reserve(f.origins.size());
    out.originEnd.reserve(f.origins.size());
    for (std::size_t i = 0; i < f.origins.size(); ++i) {
        out.origin.push_back(f.startOf(i));
        out.originEnd.push_back(f.endOf(i));
    }
    return out;
}

// ---- the index ----------------------------------------------------------------------------------

namespace {

struct UnitsHash {
    using is_transparent = void;
    std::size_t operator()(UnitsView v) const noexcept { return std::hash<UnitsView>{}(v); }
};

bool isASCIIBytes(std::string_view utf8) {
    return std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Which of a field's words gives a token its best candidate, read from the token's row of scores (0
// for no candidate). The row leaves out the first word's bonus: it lifts an exact 100 to 105 and a
// prefix 80 to 85, and no other word scores between, so it never changes which word wins; it is added
// to the chosen word's score.
// With the word its id and its start, so a hit is built without reading the doc's words again.
struct Best {
    int score = 0;
    std::size_t at = 0;
    std::uint32_t id = 0;
    std::uint32_t start = 0;
};

// The distinct words of one field, in the order first met: each id once, with the index and the start
// of its first word there.
struct Distinct {
    const std::uint32_t* ids = nullptr;
    const std::uint32_t* first = nullptr;
    const std::uint32_t* starts = nullptr;
    std::size_t count = 0;
};

// Read from the field's distinct words: a word later than the first of its kind scores the same and
// so never wins. Inlined into every caller: returned through memory, its fields are stored one by one
// and read back whole, which the processor cannot forward from the stores and waits for.
__attribute__((always_inline)) inline Best bestIn(const std::uint8_t* row, const Distinct& field) {
    const std::uint32_t* ids = field.ids;
    const std::size_t count = field.count;
    int score = 0;
    std::size_t chosen = 0;
    // Nothing scores above 100, and a later word must score strictly higher.
    // Taken without a branch: which word scores higher is the data's, and a guess at it is often wrong.
    for (std::size_t i = 0; i < count && score < 100; ++i) {
        const int s = row[ids[i]];
        const bool higher = s > score;
        score = higher ? s : score;
        chosen = higher ? i : chosen;
    }
    if (!score) return Best{};
    return Best{score, field.first[chosen], ids[chosen], field.starts[chosen]};
}

// Appends each distinct id of a field once, with the index and the start of its first word, in the
// order first met. `seen` is stamped per field with `stamp`, which every field takes anew.
template <class Ids>
void distinctInto(const std::uint32_t* ids, const std::uint32_t* starts, std::size_t count,
    std::vector<std::size_t>& seen, std::size_t stamp, Ids& distinct, Ids& first, Ids& firstStarts) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t id = ids[i];
        if (id >= seen.size()) seen.resize(std::max<std::size_t>(id + 1, 2 * seen.size()), 0);
        if (seen[id] == stamp) continue;
        seen[id] = stamp;
        distinct.push_back(id);
        first.push_back(static_cast<std::uint32_t>(i));
        firstStarts.push_back(starts[i]);
    }
}

// A candidate's range, from the start of its word.
struct Reach {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// A word's start in the ids' run, shifted up by one; the low bit says the next word of the field
// follows after exactly one space.
constexpr std::uint32_t kSpacedAfter = 1;
constexpr std::size_t kStartLimit = std::size_t{1} << 31;

// The match of the token at the chosen word: the word's row score with the first word's bonus, and
// its range moved to the word's start.
// Appended field by field: a match built aside and copied in whole is read back in wider pieces than
// it was written in, which the processor cannot forward from its stores and waits for.
void appendMatchAt(std::vector<TokenMatch>& matches, const Best& best, const Reach& reach) {
    const bool bonus = best.at == 0 && (best.score == 100 || best.score == 80);
    const std::size_t s = best.start >> 1;
    TokenMatch& m = matches.emplace_back();
    m.score = static_cast<double>(best.score + (bonus ? 5 : 0));
    m.start = s + reach.start;
    m.end = s + reach.end;
}

// Each cell of a query's table: the score and the reach.
constexpr std::size_t kCellBytes = sizeof(std::uint8_t) + sizeof(Reach);

}  // namespace

// An indexed doc's origins and unfolded body move to the flat stores and its words are told by its
// ids and starts, so its folds keep only the folded units (which a phrase of other than word units is
// looked for in, and a query matching in turns splits into words again).
struct Index::Folds {
    Folded title;
    Folded body;
    Units bodySource;  // the body in UTF-16 for snippets, when it is not ASCII
    bool hasBody = false;
    // Kept for a doc left out of the vocabulary whose offsets fit the spans; any other is split into
    // words where a query needs them.
    bool spansKept = false;
    std::vector<WordSpan> titleWords, bodyWords;
};

// What building a hit reads of each indexed doc, laid out in doc order: a query builds its hits in
// doc order, so it reads every store front to back instead of reaching into each doc's own folds.
struct Index::Stores {
    enum class Kind : std::uint8_t { identity, runs, perUnit };
    struct Field {
        std::size_t at = 0;
        std::size_t count = 0;
        Kind kind = Kind::identity;
    };
    // A body whose units all lie below U+0100 is kept one byte a unit, as most notes in Latin scripts
    // are: half the room of its units, so building its snippet reads half the memory.
    enum class BodyKind : std::uint8_t { ascii, latin1, units };
    struct Doc {
        Field title, body;
        std::size_t bodyAt = 0;
        std::size_t bodyLength = 0;
        // The body's line breaks, as offsets into it, from `breaks[breaksAt]` on.
        std::size_t breaksAt = 0;
        std::size_t breakCount = 0;
        BodyKind bodyKind = BodyKind::ascii;
    };
    Store<Doc> docs;  // by doc; only indexed docs' entries are filled
    Store<Run> runs;
    Store<std::int64_t> origins;
    std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>
        bytes;  // the ASCII and Latin-1 bodies, one byte a unit
    std::basic_string<char16_t, std::char_traits<char16_t>, LargeBlockAllocator<char16_t>> units;  // the other bodies
    Store<std::uint32_t> breaks;  // one per line break of the bodies: linear in their size

    template <class Body> void takeBreaks(Doc& d, Body body) {
        d.breaksAt = breaks.size();
        for (std::size_t i = 0; i < body.size(); ++i)
            if (body[i] == u'\n') breaks.push_back(static_cast<std::uint32_t>(i));
        d.breakCount = breaks.size() - d.breaksAt;
    }
    LineBreaks breaksOf(const Doc& d) const { return LineBreaks{breaks.data() + d.breaksAt, d.breakCount, true}; }

    Field take(Folded& f) {
        Field field;
        // A text whose every character folds to one unit of its own folds as an ASCII one does.
        const bool oneToOne = f.runs.size() == 1 && f.runs[0].from == 0 && f.runs[0].origin == 0 &&
            f.runs[0].step == 1 && f.runs[0].length == 1;
        if (f.identity || oneToOne) {
            std::vector<Run>().swap(f.runs);
            return field;
        }
        if (!f.runs.empty()) {
            field = {runs.size(), f.runs.size(), Kind::runs};
            runs.insert(runs.end(), f.runs.begin(), f.runs.end());
        } else {
            field = {origins.size(), f.origins.size(), Kind::perUnit};
            origins.insert(origins.end(), f.origins.begin(), f.origins.end());
        }
        std::vector<Run>().swap(f.runs);
        std::vector<std::int64_t>().swap(f.origins);
        return field;
    }
    // Moves a doc's origins and body out of its folds.
    Doc take(Folds& f, const TaskSearch::Doc& doc) {
        Doc d{take(f.title), take(f.body)};
        if (!f.hasBody) return d;
        if (f.body.identity) {
            d.bodyKind = BodyKind::ascii;
            d.bodyAt = bytes.size();
            d.bodyLength = doc.text->size();
            bytes += *doc.text;
            takeBreaks(d, std::string_view(*doc.text));
        } else if (std::all_of(f.bodySource.begin(), f.bodySource.end(), [](char16_t u) { return u < 0x100; })) {
            d.bodyKind = BodyKind::latin1;
            d.bodyAt = bytes.size();
            d.bodyLength = f.bodySource.size();
            bytes.reserve(bytes.size() + f.bodySource.size());
            for (const char16_t u : f.bodySource) bytes.push_back(static_cast<char>(u));
            takeBreaks(d, UnitsView(f.bodySource));
            Units().swap(f.bodySource);
        } else {
            d.bodyKind = BodyKind::units;
            d.bodyAt = units.size();
            d.bodyLength = f.bodySource.size();
            units += f.bodySource;
            takeBreaks(d, UnitsView(f.bodySource));
            Units().swap(f.bodySource);
        }
        return d;
    }
    // Copies a doc kept from the stores before an update.
    Field copy(const Field& field, const Stores& from) {
        Field out = field;
        if (field.kind == Kind::runs) {
            out.at = runs.size();
            const auto first = from.runs.begin() + static_cast<std::ptrdiff_t>(field.at);
            runs.insert(runs.end(), first, first + static_cast<std::ptrdiff_t>(field.count));
        } else if (field.kind == Kind::perUnit) {
            out.at = origins.size();
            const auto first = from.origins.begin() + static_cast<std::ptrdiff_t>(field.at);
            origins.insert(origins.end(), first, first + static_cast<std::ptrdiff_t>(field.count));
        }
        return out;
    }
    Doc copy(const Doc& doc, const Stores& from) {
        Doc d{copy(doc.title, from), copy(doc.body, from), 0, doc.bodyLength, breaks.size(), doc.breakCount,
            doc.bodyKind};
        const auto firstBreak = from.breaks.begin() + static_cast<std::ptrdiff_t>(doc.breaksAt);
        breaks.insert(breaks.end(), firstBreak, firstBreak + static_cast<std::ptrdiff_t>(doc.breakCount));
        if (doc.bodyKind != BodyKind::units) {
            d.bodyAt = bytes.size();
            bytes.append(from.bytes, doc.bodyAt, doc.bodyLength);
        } else {
            d.bodyAt = units.size();
            units.append(from.units, doc.bodyAt, doc.bodyLength);
        }
        return d;
    }

    // Calls `f` with the doc's body as it is kept: its bytes when ASCII, a Latin-1 view, or its units.
    template <class F> decltype(auto) withBody(const Doc& d, F&& f) const {
        switch (d.bodyKind) {
        case BodyKind::ascii: return f(std::string_view(bytes).substr(d.bodyAt, d.bodyLength));
        case BodyKind::latin1:
            return f(Latin1{reinterpret_cast<const unsigned char*>(bytes.data()) + d.bodyAt, d.bodyLength});
        case BodyKind::units: break;
        }
        return f(UnitsView(units).substr(d.bodyAt, d.bodyLength));
    }

    Origins originsOf(const Field& field) const {
        switch (field.kind) {
        case Kind::identity: return Origins{true};
        case Kind::runs: return Origins{false, runs.data() + field.at, field.count, nullptr};
        case Kind::perUnit: break;
        }
        return Origins{false, nullptr, 0, origins.data() + field.at};
    }
};

struct Index::Vocabulary {
    std::unordered_map<Units, std::uint32_t, UnitsHash, std::equal_to<>> ids;
    std::vector<Units> words;       // by id
    std::vector<std::size_t> uses;  // by id: how many word occurrences of the docs it stands for
    std::size_t live = 0;           // ids in use

    // None once every id is taken.
    std::optional<std::uint32_t> intern(UnitsView word) {
        std::uint32_t id;
        if (auto it = ids.find(word); it != ids.end()) {
            id = it->second;
        } else {
            if (words.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            id = static_cast<std::uint32_t>(words.size());
            words.emplace_back(word);
            uses.push_back(0);
            ids.emplace(words.back(), id);
        }
        if (uses[id]++ == 0) ++live;
        return id;
    }

    void release(const std::uint32_t* first, const std::uint32_t* last) {
        for (; first != last; ++first)
            if (--uses[*first] == 0) --live;
    }

    // Appends the ids of the doc's words; false, appending nothing, when the vocabulary is full.
    bool index(const Folds& f, Store<std::uint32_t>& ids) {
        const std::size_t start = ids.size();
        for (const auto* field : {&f.titleWords, &f.bodyWords}) {
            const Units& units = field == &f.titleWords ? f.title.units : f.body.units;
            for (const WordSpan& s : *field) {
                auto id = intern(UnitsView(units).substr(s.start, s.end - s.start));
                if (!id) {
                    release(ids.data() + start, ids.data() + ids.size());
                    ids.resize(start);
                    return false;
                }
                ids.push_back(*id);
            }
        }
        return true;
    }

    // Drops the words no doc uses and numbers the rest again, in the docs' ids and distinct ids too.
    void compact(Store<std::uint32_t>& docIds, Store<std::uint32_t>& distinctIds) {
        std::vector<std::uint32_t> renumbered(words.size());
        Vocabulary kept;
        kept.words.reserve(live);
        kept.uses.reserve(live);
        for (std::size_t id = 0; id < words.size(); ++id) {
            if (!uses[id]) continue;
            renumbered[id] = static_cast<std::uint32_t>(kept.words.size());
            kept.words.push_back(std::move(words[id]));
            kept.uses.push_back(uses[id]);
        }
        kept.ids.reserve(kept.words.size());
        for (std::size_t id = 0; id < kept.words.size(); ++id)
            kept.ids.emplace(kept.words[id], static_cast<std::uint32_t>(id));
        kept.live = kept.words.size();
        for (std::uint32_t& id : docIds) id = renumbered[id];
        for (std::uint32_t& id : distinctIds) id = renumbered[id];
        *this = std::move(kept);
    }
};

namespace {

// A candidate's score and its place among the candidates.
struct Ranked {
    double score;
    std::size_t at;
};

}  // namespace

// The room a search works in, kept from one search to the next: a board's searches take about the
// same room each time, and room taken anew is memory the system maps and clears again on every
// search (at 100,000 hits, tens of megabytes). A search that finds it in use by another works in room
// of its own.
struct Index::SearchBuffers {
    std::mutex busy;
    std::vector<Ranked> order, placed;
    std::vector<std::uint8_t> slots;
    std::vector<std::size_t> candidates, placeOf;
    std::vector<Best> kept;
};

Index::Index(std::size_t tableLimit)
    : vocabulary_(std::make_unique<Vocabulary>()), stores_(std::make_unique<Stores>()),
      buffers_(std::make_unique<SearchBuffers>()), tableLimit_(tableLimit) { }
Index::~Index() = default;
Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;

std::size_t Index::vocabularySize() const noexcept { return vocabulary_ ? vocabulary_->words.size() : 0; }

void Index::update(std::vector<Entry> entries) {
    if (!vocabulary_) vocabulary_ = std::make_unique<Vocabulary>();  // after a move
    auto stores = std::make_unique<Stores>();
    stores->docs.resize(entries.size());
    std::unordered_map<std::string_view, std::size_t> previous;
    previous.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) previous.emplace(entries_[i].doc.id, i);
    std::vector<std::unique_ptr<Folds>> folds(entries.size());
    // All docs' word ids in one run, so a query reads them in order.
    Store<std::uint32_t> ids, starts;
    ids.reserve(ids_.size());
    starts.reserve(starts_.size());
    Store<std::uint32_t> distinctIds, distinctFirst, distinctStarts;
    distinctIds.reserve(distinctIds_.size());
    distinctFirst.reserve(distinctFirst_.size());
    distinctStarts.reserve(distinctStarts_.size());
    std::vector<std::size_t> seen;
    std::size_t stamp = 0;
    Store<DocWords> docWords(entries.size());
    lastFolded_ = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        DocWords& words = docWords[i];
        if (auto it = previous.find(e.doc.id); it != previous.end()) {
            const std::size_t p = it->second;
            // The revision says when a task changed; the texts are compared too, so an edit that
            // kept its revision is folded again all the same.
            if (folds_[p] && entries_[p].revision == e.revision && entries_[p].doc.title == e.doc.title &&
                entries_[p].doc.text == e.doc.text) {
                folds[i] = std::move(folds_[p]);
                words = docWords_[p];
                words.at = ids.size();
                const auto from = static_cast<std::ptrdiff_t>(docWords_[p].at);
                const auto count = static_cast<std::ptrdiff_t>(words.title + words.body);
                ids.insert(ids.end(), ids_.begin() + from, ids_.begin() + from + count);
                starts.insert(starts.end(), starts_.begin() + from, starts_.begin() + from + count);
                words.distinctAt = distinctIds.size();
                const auto distinctFrom = static_cast<std::ptrdiff_t>(docWords_[p].distinctAt);
                const auto distinctCount = static_cast<std::ptrdiff_t>(words.distinctTitle + words.distinctBody);
                distinctIds.insert(distinctIds.end(), distinctIds_.begin() + distinctFrom,
                    distinctIds_.begin() + distinctFrom + distinctCount);
                distinctFirst.insert(distinctFirst.end(), distinctFirst_.begin() + distinctFrom,
                    distinctFirst_.begin() + distinctFrom + distinctCount);
                distinctStarts.insert(distinctStarts.end(), distinctStarts_.begin() + distinctFrom,
                    distinctStarts_.begin() + distinctFrom + distinctCount);
                if (words.indexed) stores->docs[i] = stores->copy(stores_->docs[p], *stores_);
                continue;
            }
        }
        auto f = std::make_unique<Folds>();
        f->title = foldUTF8(e.doc.title);
        f->hasBody = e.doc.text && !e.doc.text->empty();
        if (f->hasBody) {
            if (isASCIIBytes(*e.doc.text)) {
                f->body = foldUTF8(*e.doc.text);
            } else {
                f->bodySource = toUnits(*e.doc.text);
                f->body = fold(f->bodySource);
            }
        }
        constexpr std::size_t kSpanLimit = std::numeric_limits<std::uint32_t>::max();
        f->spansKept = f->title.units.size() < kSpanLimit && f->body.units.size() < kSpanLimit;
        if (f->spansKept) {
            f->titleWords = wordSpans(f->title.units);
            if (f->hasBody) f->bodyWords = wordSpans(f->body.units);
            words.at = ids.size();
            // Starts are kept shifted up by one bit.
            words.indexed = f->title.units.size() < kStartLimit && f->body.units.size() < kStartLimit &&
                vocabulary_->index(*f, ids);
            if (words.indexed) {
                words.title = static_cast<std::uint32_t>(f->titleWords.size());
                words.body = static_cast<std::uint32_t>(f->bodyWords.size());
                for (const auto* field : {&f->titleWords, &f->bodyWords}) {
                    const Units& units = field == &f->titleWords ? f->title.units : f->body.units;
                    for (std::size_t j = 0; j < field->size(); ++j) {
                        const WordSpan& here = (*field)[j];
                        const bool spaced =
                            j + 1 < field->size() && (*field)[j + 1].start == here.end + 1 && units[here.end] == u' ';
                        starts.push_back(here.start << 1 | (spaced ? kSpacedAfter : 0));
                    }
                }
                words.distinctAt = distinctIds.size();
                distinctInto(ids.data() + words.at, starts.data() + words.at, words.title, seen, ++stamp, distinctIds,
                    distinctFirst, distinctStarts);
                words.distinctTitle = static_cast<std::uint32_t>(distinctIds.size() - words.distinctAt);
                distinctInto(ids.data() + words.at + words.title, starts.data() + words.at + words.title, words.body,
                    seen, ++stamp, distinctIds, distinctFirst, distinctStarts);
                words.distinctBody =
                    static_cast<std::uint32_t>(distinctIds.size() - words.distinctAt - words.distinctTitle);
                stores->docs[i] = stores->take(*f, e.doc);
                std::vector<WordSpan>().swap(f->titleWords);
                std::vector<WordSpan>().swap(f->bodyWords);
                f->spansKept = false;
            }
        }
        words.hasBody = f->hasBody;
        folds[i] = std::move(f);
        ++lastFolded_;
    }
    // The folds no new entry took belong to docs that left or changed.
    for (std::size_t p = 0; p < folds_.size(); ++p) {
        if (!folds_[p]) continue;
        const std::uint32_t* first = ids_.data() + docWords_[p].at;
        vocabulary_->release(first, first + docWords_[p].title + docWords_[p].body);
    }
    entries_ = std::move(entries);
    folds_ = std::move(folds);
    ids_ = std::move(ids);
    starts_ = std::move(starts);
    distinctIds_ = std::move(distinctIds);
    distinctFirst_ = std::move(distinctFirst);
    distinctStarts_ = std::move(distinctStarts);
    docWords_ = std::move(docWords);
    stores_ = std::move(stores);
    if (vocabulary_->words.size() - vocabulary_->live > vocabulary_->live) vocabulary_->compact(ids_, distinctIds_);
}

namespace {

// Orders scored items best first, equal scores in their order. A board's scores mostly take a few
// values, as its hits match alike: then each item goes to its score's place in one pass, else they
// are sorted.
// `slots` and `placed` are the room it works in, kept by the caller from one search to the next.
template <class Ranked>
void rank(std::vector<Ranked>& order, std::vector<std::uint8_t>& slots, std::vector<Ranked>& placed) {
    constexpr std::size_t kFew = 16;
    std::array<double, kFew> values;
    std::size_t distinct = 0;
    // Each item's value as first met, then its place among the values best first.
    slots.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const double score = order[i].score;
        std::size_t v = 0;
        while (v < distinct && values[v] != score) ++v;
        if (v == distinct) {
            if (distinct == kFew) {
                std::stable_sort(
                    order.begin(), order.end(), [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
                return;
            }
            values[distinct++] = score;
        }
        slots[i] = static_cast<std::uint8_t>(v);
    }
    std::array<std::uint8_t, kFew> rankOf;
    std::array<std::size_t, kFew> byRank;
    for (std::size_t v = 0; v < distinct; ++v) byRank[v] = v;
    std::sort(byRank.begin(), byRank.begin() + static_cast<std::ptrdiff_t>(distinct),
        [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
    for (std::size_t r = 0; r < distinct; ++r) rankOf[byRank[r]] = static_cast<std::uint8_t>(r);
    std::array<std::size_t, kFew + 1> place{};
    for (std::uint8_t& slot : slots) {
        slot = rankOf[slot];
        ++place[slot + 1u];
    }
    for (std::size_t r = 1; r <= distinct; ++r) place[r] += place[r - 1];
    placed.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) placed[place[slots[i]]++] = order[i];
    order.swap(placed);
}

}  // namespace

std::vector<Hit> Index::search(std::string_view queryText) const {
    const Query query(toUnits(queryText));
    std::vector<Hit> hits;
    if (query.tokens.empty()) {
        for (const auto& e : entries_) hits.push_back(Hit{e.doc.id, 0, {}, std::nullopt});
        return hits;
    }
    static const Vocabulary empty;
    const Vocabulary& vocabulary = vocabulary_ ? *vocabulary_ : empty;
    const std::size_t wordCount = vocabulary.words.size();

    // One row of scores per distinct token, over every word of the vocabulary.
    std::vector<std::size_t> rowOf(query.tokens.size());
    std::vector<UnitsView> distinct;
    {
        std::unordered_map<UnitsView, std::size_t> seen;
        for (std::size_t k = 0; k < query.tokens.size(); ++k) {
            auto [it, added] = seen.emplace(query.tokens[k], distinct.size());
            if (added) distinct.push_back(query.tokens[k]);
            rowOf[k] = it->second;
        }
    }
    const std::size_t rowsAtOnce =
        wordCount == 0 ? distinct.size() : std::max<std::size_t>(1, tableLimit_ / (wordCount * kCellBytes));
    std::vector<std::uint8_t> table;
    std::vector<Reach> reaches;
    auto fillRows = [&](std::size_t first, std::size_t last) {
        table.assign((last - first) * wordCount, 0);
        reaches.assign((last - first) * wordCount, Reach{});
        for (std::size_t r = first; r < last; ++r) {
            const std::size_t row = (r - first) * wordCount;
            for (std::size_t id = 0; id < wordCount; ++id) {
                if (!vocabulary.uses[id]) continue;
                const Units& word = vocabulary.words[id];
                // The second word's candidate, so without the first word's bonus.
                if (auto c = candidate(distinct[r], Word{word, 0, word.size()}, 1)) {
                    table[row + id] = static_cast<std::uint8_t>(c->score);
                    reaches[row + id] = {static_cast<std::uint32_t>(c->start), static_cast<std::uint32_t>(c->end)};
                }
            }
        }
    };

    // The distinct words of an indexed doc's title or body.
    auto distinctOf = [&](const DocWords& w, bool body) {
        const std::size_t at = w.distinctAt + (body ? w.distinctTitle : 0);
        return Distinct{distinctIds_.data() + at, distinctFirst_.data() + at, distinctStarts_.data() + at,
            body ? w.distinctBody : w.distinctTitle};
    };
    // With the table in turns, the turns only say which indexed docs match every token; those are
    // then scored word by word.
    const bool inTurns = distinct.size() > rowsAtOnce;
    std::vector<char> matchesAll;
    if (inTurns) {
        matchesAll.assign(entries_.size(), 1);
        for (std::size_t first = 0; first < distinct.size(); first += rowsAtOnce) {
            const std::size_t last = std::min(distinct.size(), first + rowsAtOnce);
            fillRows(first, last);
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                const DocWords& w = docWords_[i];
                if (!w.indexed || !matchesAll[i]) continue;
                const Distinct title = distinctOf(w, false), body = distinctOf(w, true);
                for (std::size_t r = first; r < last && matchesAll[i]; ++r) {
                    const std::uint8_t* row = table.data() + (r - first) * wordCount;
                    matchesAll[i] = bestIn(row, title).score > 0 || bestIn(row, body).score > 0;
                }
            }
        }
    } else {
        fillRows(0, distinct.size());
    }

    // When every token is made of word units only, the phrase can only lie along whole words: the
    // first token ends a word, each middle token is the next word, the last token begins the word
    // after, and one space parts each from the next. So the ids and the rows say where it may lie,
    // and only there are the spaces between the words read.
    const std::size_t k = query.tokens.size();
    const bool wordPhrase = !inTurns && k >= 2 &&
        std::all_of(query.tokens.begin(), query.tokens.end(),
            [](const Units& t) { return std::all_of(t.begin(), t.end(), isWordUnit); });
    // Per word, bit 0: it ends with the first token; bit 1: the second token meets it as the walk asks
    // (the whole word, or, as the last token, its start).
    constexpr std::uint8_t kEndsWithFirst = 1, kFollowsFirst = 2;
    std::vector<std::uint8_t> phraseFlags;
    // The words that end with the first token, and those the second token meets, when there are few of
    // them (a token mostly ends or begins one or two words of a board): the walk then looks for their
    // ids, which a body holds far more seldom than it holds words, several at once.
    std::array<std::uint32_t, 4> endingIds{}, followingIds{};
    std::size_t endingIdCount = 0, followingIdCount = 0;
    if (wordPhrase) {
        const Units& t = query.tokens[0];
        const std::uint8_t* row = table.data() + rowOf[1] * wordCount;
        phraseFlags.assign(wordCount, 0);
        for (std::size_t id = 0; id < wordCount; ++id) {
            const Units& word = vocabulary.words[id];
            const bool ends = vocabulary.uses[id] && word.size() >= t.size() &&
                UnitsView(word).substr(word.size() - t.size()) == UnitsView(t);
            const bool follows = row[id] == 100 || (k == 2 && row[id] == 80);
            phraseFlags[id] = static_cast<std::uint8_t>((ends ? kEndsWithFirst : 0) | (follows ? kFollowsFirst : 0));
            if (ends && endingIdCount++ < endingIds.size()) endingIds[endingIdCount - 1] = id;
            if (follows && followingIdCount++ < followingIds.size()) followingIds[followingIdCount - 1] = id;
        }
    }
    // The phrase needs a word that ends with the first token and, for each later token, a word it
    // matches as the walk asks: the field's distinct words say at once whether it has them all, and,
    // as they come in the order first met, the first word the phrase may start at.
    constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();
    auto phraseMayStart = [&](const std::uint32_t* distinct, const std::uint32_t* firsts, std::size_t count) {
        // The flags tell the first token's word and the second token's at once.
        std::size_t start = kNowhere;
        unsigned seen = 0;
        for (std::size_t i = 0; i < count && seen != (kEndsWithFirst | kFollowsFirst); ++i) {
            const unsigned f = phraseFlags[distinct[i]];
            if ((f & kEndsWithFirst) && start == kNowhere) start = firsts[i];
            seen |= f;
        }
        if (seen != (kEndsWithFirst | kFollowsFirst)) return kNowhere;
        for (std::size_t j = 2; j < k && start != kNowhere; ++j) {
            bool found = false;
            for (std::size_t i = 0; i < count && !found; ++i) {
                const int s = table[rowOf[j] * wordCount + distinct[i]];
                found = j + 1 < k ? s == 100 : s == 100 || s == 80;
            }
            if (!found) start = kNowhere;
        }
        return start;
    };
    // Where the phrase may start: a word ending with the first token, spaced once from a word the
    // second token meets. Told without a branch per word, so a body where the first token's word is
    // common but seldom followed by the second is read at the speed of its ids; each word's flags are
    // looked up once, as the second of one place and the first of the next.
    auto phraseInWords = [&](const std::uint32_t* ids, const std::uint32_t* starts, std::size_t n, std::size_t start) {
        if (n < k || start == kNowhere) return false;
        auto along = [&](std::size_t a) {
            bool on = true;
            for (std::size_t j = 2; j < k && on; ++j) {
                const int s = table[rowOf[j] * wordCount + ids[a + j]];
                on = j + 1 < k ? s == 100 : s == 100 || s == 80;  // the whole word, or its start
            }
            for (std::size_t j = 1; j + 1 < k && on; ++j) on = starts[a + j] & kSpacedAfter;
            return on;
        };
        const std::uint8_t* flags = phraseFlags.data();
        auto startsPhrase = [&](std::size_t a) -> unsigned {
            return flags[ids[a]] & (flags[ids[a + 1]] >> 1) & starts[a] & kSpacedAfter;
        };
        const std::size_t count = n - k + 1;  // the places the phrase may start at
#if defined(__SSE2__)
        if (endingIdCount && endingIdCount <= endingIds.size()) {
            // Eight ids at a time against each ending word's id and, when they are few, the next eight
            // against each following word's; only where both are met (or the ending one, when the
            // following words are many) are the flags and the spaces read. Ids are below 2^32, so they
            // compare as 32-bit lanes, and a place at most `count` has the word after it.
            struct Wanted {
                __m128i ids[4];
                bool several = false;
            };
            auto wantedOf = [](const std::array<std::uint32_t, 4>& ids, std::size_t count) {
                Wanted w;
                for (std::size_t j = 0; j < ids.size(); ++j)
                    w.ids[j] = _mm_set1_epi32(static_cast<int>(ids[j < count ? j : 0]));
                w.several = count > 1;
                return w;
            };
            const Wanted ending = wantedOf(endingIds, endingIdCount);
            const bool pairs = followingIdCount && followingIdCount <= followingIds.size();
            const Wanted following = wantedOf(followingIds, pairs ? followingIdCount : 1);
            auto lanes = [](const std::uint32_t* at, const Wanted& w) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                __m128i met = _mm_cmpeq_epi32(v, w.ids[0]);
                if (w.several)
                    met = _mm_or_si128(_mm_or_si128(met, _mm_cmpeq_epi32(v, w.ids[1])),
                        _mm_or_si128(_mm_cmpeq_epi32(v, w.ids[2]), _mm_cmpeq_epi32(v, w.ids[3])));
                return met;
            };
            auto mask = [](__m128i met) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(met))); };
            auto places = [&](std::size_t a) {
                if (!pairs) return mask(lanes(ids + a, ending)) | mask(lanes(ids + a + 4, ending)) << 4;
                return mask(_mm_and_si128(lanes(ids + a, ending), lanes(ids + a + 1, following))) |
                    mask(_mm_and_si128(lanes(ids + a + 4, ending), lanes(ids + a + 5, following))) << 4;
            };
            std::size_t a = start;
            for (; a + 8 <= count; a += 8) {
                for (unsigned met = places(a); met; met &= met - 1) {
                    const std::size_t at = a + static_cast<std::size_t>(__builtin_ctz(met));
                    if (startsPhrase(at) && along(at)) return true;
                }
            }
            for (; a < count; ++a)
                if (startsPhrase(a) && along(a)) return true;
            return false;
        }
#endif
        constexpr std::size_t kBlock = 16;
        for (std::size_t from = start; from < count; from += kBlock) {
            const std::size_t to = std::min(count, from + kBlock);
            unsigned any = 0;
            unsigned here = flags[ids[from]];
            for (std::size_t a = from; a < to; ++a) {
                const unsigned next = flags[ids[a + 1]];
                any |= here & (next >> 1) & starts[a];
                here = next;
            }
            if (!(any & kSpacedAfter)) continue;
            for (std::size_t a = from; a < to; ++a)
                if (startsPhrase(a) && along(a)) return true;
        }
        return false;
    };

    static const Stores none;
    const Stores& stores = stores_ ? *stores_ : none;
    Scratch scratch;
    const std::size_t tokenCount = query.tokens.size();
    // The search runs in two passes. The first tells which docs match and scores them, reading only the
    // table, the ids and the starts; the second builds the hits (title ranges and snippets) in their
    // ranked places, so a hit is made where it stays and never moved by the sort.
    std::unique_lock<std::mutex> own;
    if (buffers_) own = std::unique_lock(buffers_->busy, std::try_to_lock);
    SearchBuffers aside;
    SearchBuffers& room = own.owns_lock() ? *buffers_ : aside;
    std::vector<Ranked>& order = room.order;
    order.clear();
    order.reserve(entries_.size());
    // An indexed doc is read from the table until every token is known to match.
    std::vector<Best> titleBest(tokenCount), bodyBest(tokenCount);
    auto fromTable = [&](const DocWords& w) {
        const Distinct title = distinctOf(w, false), body = distinctOf(w, true);
        for (std::size_t k = 0; k < tokenCount; ++k) {
            const std::uint8_t* row = table.data() + rowOf[k] * wordCount;
            titleBest[k] = bestIn(row, title);
            bodyBest[k] = w.hasBody && titleBest[k].score < kTitleDecides ? bestIn(row, body) : Best{};
            if (!titleBest[k].score && !bodyBest[k].score) return false;
        }
        return true;
    };
    // A token's score at its best word: the row's score with the first word's bonus.
    auto scoreAt = [](const Best& b) {
        const bool bonus = b.at == 0 && (b.score == 100 || b.score == 80);
        return static_cast<double>(b.score + (bonus ? 5 : 0));
    };
    // Per candidate, the best words found for it, title then body, so its table is read once; and for
    // a doc scored word by word, where its hit waits in `early`.
    std::vector<std::size_t>& candidates = room.candidates;
    std::vector<Best>& kept = room.kept;
    candidates.clear();
    kept.clear();
    // At most every doc is a candidate: reserved once, the room grows without copies of what it holds.
    // The bests are reserved so for a query of a few tokens; the room for a longer one grows as needed
    // and is given back after it.
    constexpr std::size_t kKeptTokens = 4;
    candidates.reserve(entries_.size());
    if (tokenCount <= kKeptTokens) kept.reserve(entries_.size() * 2 * tokenCount);
    std::vector<Hit> early;
    std::vector<std::size_t> earlyOf;
    constexpr std::size_t kNotEarly = std::numeric_limits<std::size_t>::max();
    // A function that only prefetches has no effect the compiler must keep, so it would drop every call
    // to one it did not inline: these are inlined whatever the optimiser would decide.
    // The lines after `at` may lie past the end of its array (or `at` may be the null start of an
    // empty one), so their addresses are reckoned as numbers, not as pointers into the array: a
    // prefetch of an address nothing is stored at is harmless, pointer arithmetic past the end is not.
    auto prefetchLines = [](const void* at, std::size_t lines) __attribute__((always_inline)) {
        if (!at) return;
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(at);
        for (std::size_t l = 0; l < lines; ++l) __builtin_prefetch(reinterpret_cast<const void*>(first + 64 * l));
    };
    // The phrase walk reads a body's words from near its start: those of a doc some docs ahead are
    // asked for while this one is scored.
    constexpr std::size_t kWalkAhead = 6;
    const bool walks = wordPhrase && !inTurns;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const DocWords& w = docWords_[i];
        if (walks && i + kWalkAhead < entries_.size()) {
            const DocWords& ahead = docWords_[i + kWalkAhead];
            prefetchLines(ids_.data() + ahead.at + ahead.title, 6);
            prefetchLines(starts_.data() + ahead.at + ahead.title, 2);
        }
        if (w.indexed && !inTurns) {
            if (!fromTable(w)) continue;
            // Every token matches: the score is told by the bests and the phrase.
            double total = 0;
            for (std::size_t t = 0; t < tokenCount; ++t) {
                const Best& T = titleBest[t];
                const Best& B = bodyBest[t];
                if (!B.score)
                    total += scoreAt(T);
                else if (!T.score)
                    total += scoreAt(B) / 2;
                else
                    total += std::max(scoreAt(T), scoreAt(B) / 2);
            }
            if (tokenCount >= 2) {
                const Folds& f = *folds_[i];
                const std::uint32_t* docIds = ids_.data() + w.at;
                const std::uint32_t* docStarts = starts_.data() + w.at;
                auto holdsPhrase = [&](bool inTitle) {
                    if (!wordPhrase) return query.inText((inTitle ? f.title : f.body).units);
                    const std::uint32_t* distinct = distinctIds_.data() + w.distinctAt;
                    const std::uint32_t* firsts = distinctFirst_.data() + w.distinctAt;
                    if (inTitle)
                        return phraseInWords(
                            docIds, docStarts, w.title, phraseMayStart(distinct, firsts, w.distinctTitle));
                    return phraseInWords(docIds + w.title, docStarts + w.title, w.body,
                        phraseMayStart(distinct + w.distinctTitle, firsts + w.distinctTitle, w.distinctBody));
                };
                if (holdsPhrase(true))
                    total += 30;
                else if (w.hasBody && holdsPhrase(false))
                    total += 10;
            }
            order.push_back({total, candidates.size()});
            candidates.push_back(i);
            kept.insert(kept.end(), titleBest.begin(), titleBest.end());
            kept.insert(kept.end(), bodyBest.begin(), bodyBest.end());
            if (!earlyOf.empty()) earlyOf.push_back(kNotEarly);
            continue;
        }
        if (w.indexed && !matchesAll[i]) continue;
        // Scored word by word, and its hit made at once.
        const Doc& d = entries_[i].doc;
        const Folds& f = *folds_[i];
        const Stores::Doc* packed = w.indexed ? &stores.docs[i] : nullptr;
        const Origins titleOrigins = packed ? stores.originsOf(packed->title) : f.title.view();
        const Origins bodyOrigins = packed ? stores.originsOf(packed->body) : f.body.view();
        // The snippet is made straight in UTF-8.
        auto makeSnippet = [&](const std::vector<TokenMatch>& matches) {
            if (packed)
                return stores.withBody(*packed, [&](auto body) {
                    return snippet<std::string>(body, bodyOrigins, matches, stores.breaksOf(*packed));
                });
            return f.body.identity ? snippet<std::string>(std::string_view(*d.text), bodyOrigins, matches)
                                   : snippet<std::string>(UnitsView(f.bodySource), bodyOrigins, matches);
        };
        FieldWords titleWords{f.title.units, nullptr, &f.titleWords};
        FieldWords bodyWords{f.body.units, nullptr, &f.bodyWords};
        if (!f.spansKept) {
            wordsInto(f.title.units, scratch.titleWords);
            if (f.hasBody) wordsInto(f.body.units, scratch.bodyWords);
            titleWords = FieldWords{f.title.units, &scratch.titleWords, nullptr};
            bodyWords = FieldWords{f.body.units, &scratch.bodyWords, nullptr};
        }
        auto scored = score<std::string>(
            query, titleOrigins, titleWords, f.hasBody, bodyWords, scratch,
            [&](bool inTitle) { return query.inText((inTitle ? f.title : f.body).units); }, makeSnippet);
        if (!scored) continue;
        order.push_back({scored->score, candidates.size()});
        if (earlyOf.empty()) earlyOf.assign(candidates.size(), kNotEarly);
        candidates.push_back(i);
        kept.resize(kept.size() + 2 * tokenCount);
        earlyOf.push_back(early.size());
        Hit& hit = early.emplace_back();
        hit.id = d.id;
        hit.score = scored->score;
        hit.titleRanges = std::move(scored->titleRanges);
        if (scored->snippet)
            hit.snippet.emplace(Snippet{std::move(scored->snippet->text), std::move(scored->snippet->ranges)});
    }
    rank(order, room.slots, room.placed);

    // Each hit reads its doc's id and where its body lies, then the body around its first match, which
    // lie far apart on a large board. They are asked for some hits ahead, in two steps: the doc first,
    // then, once it has come in, the body near the match.
    auto isEarly = [&](std::size_t c) { return !earlyOf.empty() && earlyOf[c] != kNotEarly; };
    auto prefetchDoc = [&](std::size_t c) __attribute__((always_inline)) {
        if (isEarly(c)) return;
        const std::size_t i = candidates[c];
        __builtin_prefetch(&entries_[i].doc.id);
        __builtin_prefetch(&stores.docs[i]);
    };
    auto prefetchBody = [&](std::size_t c) __attribute__((always_inline)) {
        if (isEarly(c)) return;
        const Stores::Doc& d = stores.docs[candidates[c]];
        const Origins title = stores.originsOf(d.title);
        if (title.runCount) __builtin_prefetch(title.runs);
        std::size_t anchor = std::numeric_limits<std::size_t>::max();
        for (std::size_t t = 0; t < tokenCount; ++t)
            if (const Best& b = kept[c * 2 * tokenCount + tokenCount + t]; b.score)
                anchor = std::min<std::size_t>(anchor, b.start >> 1);
        if (anchor == std::numeric_limits<std::size_t>::max()) return;
        // Folded offsets are near the unfolded ones; the window reaches 40 units back and 90 on.
        const std::size_t from = std::min(anchor > 64 ? anchor - 64 : 0, d.bodyLength);
        if (d.bodyKind != Stores::BodyKind::units)
            prefetchLines(stores.bytes.data() + d.bodyAt + from, 4);
        else
            prefetchLines(stores.units.data() + d.bodyAt + from, 6);
        __builtin_prefetch(stores.breaks.data() + d.breaksAt);
        const Origins body = stores.originsOf(d.body);
        if (body.runCount) __builtin_prefetch(body.runs);
    };
    // The hits are built in doc order, each in its ranked place: the stores are then read front to
    // back, which a large board's memory serves far faster than reads in ranked order.
    constexpr std::size_t kDocAhead = 16, kBodyAhead = 8;
    const std::size_t count = order.size();
    std::vector<std::size_t>& placeOf = room.placeOf;
    placeOf.resize(count);
    for (std::size_t r = 0; r < count; ++r) placeOf[order[r].at] = r;
    for (std::size_t c = 0; c < std::min(kDocAhead, count); ++c) prefetchDoc(c);
    for (std::size_t c = 0; c < std::min(kBodyAhead, count); ++c) prefetchBody(c);
    hits.resize(count);
    for (std::size_t c = 0; c < count; ++c) {
        if (c + kDocAhead < count) prefetchDoc(c + kDocAhead);
        if (c + kBodyAhead < count) prefetchBody(c + kBodyAhead);
        const std::size_t r = placeOf[c];
        if (isEarly(c)) {
            hits[r] = std::move(early[earlyOf[c]]);
            continue;
        }
        const std::size_t i = candidates[c];
        const Stores::Doc& packed = stores.docs[i];
        const Best* best = kept.data() + c * 2 * tokenCount;
        // The matches the scoring took: a token's title match when it has one, else its body match.
        scratch.titleMatches.clear();
        scratch.bodyMatches.clear();
        for (std::size_t k = 0; k < tokenCount; ++k) {
            const std::size_t row = rowOf[k] * wordCount;
            if (const Best& b = best[k]; b.score)
                appendMatchAt(scratch.titleMatches, b, reaches[row + b.id]);
            else if (const Best& b = best[tokenCount + k]; b.score)
                appendMatchAt(scratch.bodyMatches, b, reaches[row + b.id]);
        }
        Hit& hit = hits[r];
        hit.id = entries_[i].doc.id;
        hit.score = order[r].score;
        const Origins titleOrigins = stores.originsOf(packed.title);
        hit.titleRanges.reserve(scratch.titleMatches.size());
        for (const auto& m : scratch.titleMatches) hit.titleRanges.push_back(unfolded(titleOrigins, m.start, m.end));
        merge(hit.titleRanges);
        if (!scratch.bodyMatches.empty()) {
            const Origins bodyOrigins = stores.originsOf(packed.body);
            Snippet& built = hit.snippet.emplace();
            stores.withBody(packed, [&](auto body) {
                snippetInto(built.text, built.ranges, body, bodyOrigins, scratch.bodyMatches, stores.breaksOf(packed));
            });
        }
    }
    // One long query does not hold its room for the index's life.
    if (kept.capacity() > entries_.size() * 2 * kKeptTokens) std::vector<Best>().swap(kept);
    return hits;
}

std::vector<Doc> foldingCreations(const std::vector<Doc>& docs, const std::map<std::string, std::string>& creations) {
    if (creations.empty()) return docs;
    std::vector<Doc> out = docs;
    for (auto& d : out) {
        auto it = creations.find(d.id);
        if (it == creations.end()) continue;
        std::string trimmed = text::trimmedWhitespace(it->second);
        if (trimmed.empty() || trimmed == d.title) continue;
        d.text = d.text ? trimmed + " " + *d.text : trimmed;
    }
    return out;
}

}  // namespace quillmere::core::TaskSearch
