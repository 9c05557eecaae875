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
#include <memory>
#include <unordered_map>

namespace quillmere::core::TaskSearch {

namespace {

using Units = std::u16string;
using UnitsView = std::u16string_view;

struct Folded {
    Units units;
    std::vector<std::int64_t> origin;     // per folded unit: the offset of its source character
    std::vector<std::int64_t> originEnd;  // per folded unit: the offset just after its source character
    // An ASCII text folds unit for unit, so its origins are the unit indices and are not stored.
    bool identity = false;

    std::int64_t startOf(std::size_t i) const { return identity ? static_cast<std::int64_t>(i) : origin[i]; }
    std::int64_t endOf(std::size_t i) const { return identity ? static_cast<std::int64_t>(i) + 1 : originEnd[i]; }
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
    out.origin.reserve(text.size());
    out.originEnd.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t offset = i;
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        const auto start = static_cast<std::int64_t>(offset);
        const auto end = static_cast<std::int64_t>(i);
        auto append = [&](char16_t unit) {
            out.units.push_back(unit);
            out.origin.push_back(start);
            out.originEnd.push_back(end);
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
    if (!isASCII(text)) return foldEachThroughUnicode(text, true);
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
Span unfolded(const Folded& f, std::size_t s, std::size_t e) {
    const std::int64_t start = f.startOf(s);
    return Span(start, std::max(f.endOf(e - 1), start));
}

std::vector<Span> merged(std::vector<Span> ranges) {
    std::erase_if(ranges, [](const Span& r) { return r.start >= r.end; });
    std::sort(ranges.begin(), ranges.end(),
        [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    std::vector<Span> out;
    for (const Span& r : ranges) {
        if (!out.empty() && r.start <= out.back().end)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    return out;
}

bool isLeadIn(char16_t c) { return isSeparator(c) || c == u'#' || c == u'*' || c == u'-' || c == u'>' || c == u'|'; }

struct BuiltSnippet {
    Units text;
    std::vector<Span> ranges;
};

BuiltSnippet snippet(UnitsView body, const Folded& folded, const std::vector<TokenMatch>& matches) {
    const auto n = static_cast<std::int64_t>(body.size());
    std::size_t anchorIndex = 0;
    for (std::size_t i = 1; i < matches.size(); ++i)
        if (matches[i].start < matches[anchorIndex].start) anchorIndex = i;
    const Span anchor = unfolded(folded, matches[anchorIndex].start, matches[anchorIndex].end);
    const std::int64_t a = anchor.start, b = anchor.end;

    std::int64_t lineStart = 0;
    for (std::int64_t i = std::min(n - 1, a); i >= 0; --i)
        if (body[i] == u'\n') {
            lineStart = i + 1;
            break;
        }
    std::int64_t lineEnd = n;
    for (std::int64_t i = b; i < n; ++i)
        if (body[i] == u'\n') {
            lineEnd = i;
            break;
        }
    std::int64_t ws = std::max(a - 40, lineStart);
    if (a - 40 > lineStart) {
        for (std::int64_t j = std::min(n - 1, ws); j >= 0; --j)
            if (body[j] == u' ') {
                if (j >= lineStart && ws - j < 16) ws = j + 1;
                break;
            }
    }
    std::int64_t we = std::min(b + 90, lineEnd);
    if (b + 90 < lineEnd) {
        for (std::int64_t j = we; j < n; ++j)
            if (body[j] == u' ') {
                if (j - we < 16) we = j;
                break;
            }
    }
    std::int64_t u = ws;
    while (u < we && isLeadIn(body[u])) ++u;
    const std::int64_t k = u - ws;
    BuiltSnippet out;
    const bool leadingEllipsis = lineStart < ws;
    if (leadingEllipsis) out.text += u'\u2026';
    if (u < we) out.text += body.substr(u, we - u);
    if (we < lineEnd) out.text += u'\u2026';
    const std::int64_t p = leadingEllipsis ? 1 : 0;
    std::vector<Span> ranges;
    for (const auto& m : matches) {
        const Span r = unfolded(folded, m.start, m.end);
        if (r.start >= ws && r.end <= we)
            ranges.emplace_back(std::max<std::int64_t>(r.start - ws - k, 0) + p, r.end - ws - k + p);
    }
    out.ranges = merged(std::move(ranges));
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

    explicit Query(UnitsView text) : tokens(TaskSearch::tokens(text)) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (i) phrase += u' ';
            phrase += tokens[i];
        }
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

struct Scored {
    double score = 0;
    std::vector<Span> titleRanges;
    std::optional<BuiltSnippet> snippet;
};

// Steps 3 to 6 of the scoring for one doc, on its folded title and body (none without a body).
// `bodyUnits` gives the unfolded body, asked only when a snippet is built.
template <class BodyUnits>
std::optional<Scored> score(const Query& query, const Folded& title, const FieldWords& titleWords, const Folded* body,
    const FieldWords& bodyWords, Scratch& scratch, BodyUnits&& bodyUnits) {
    Scored out;
    auto& titleMatches = scratch.titleMatches;
    auto& bodyMatches = scratch.bodyMatches;
    titleMatches.clear();
    bodyMatches.clear();
    for (const auto& t : query.tokens) {
        auto T = matchField(t, titleWords);
        std::optional<TokenMatch> B;
        // Half a body score is at most 52.5, so a title match at least that high decides alone, and
        // the body match would not be recorded.
        if (body && (!T || T->score < 52.5)) B = matchField(t, bodyWords);
        if (!T && !B) return std::nullopt;
        if (T && !B) {
            out.score += T->score;
            titleMatches.push_back(*T);
        } else if (!T) {
            out.score += B->score / 2;
            bodyMatches.push_back(*B);
        } else {
            out.score += std::max(T->score, B->score / 2);
            titleMatches.push_back(*T);
        }
    }
    if (query.tokens.size() >= 2) {
        if (title.units.find(query.phrase) != Units::npos)
            out.score += 30;
        else if (body && body->units.find(query.phrase) != Units::npos)
            out.score += 10;
    }
    std::vector<Span> ranges;
    for (const auto& m : titleMatches) ranges.push_back(unfolded(title, m.start, m.end));
    out.titleRanges = merged(std::move(ranges));
    if (!bodyMatches.empty()) out.snippet = snippet(bodyUnits(), *body, bodyMatches);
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
        auto scored = score(query, title, titleWords, hasBody ? &body : nullptr, bodyWords, scratch,
            [&]() -> UnitsView { return *d.text; });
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
    return FoldedText{std::move(f.units), std::move(f.origin), std::move(f.originEnd)};
}

// ---- the index ----------------------------------------------------------------------------------

struct Index::Folds {
    Folded title;
    Folded body;
    bool hasBody = false;
    // Kept for texts whose offsets fit the spans; a longer one is split into words at each query.
    bool spansKept = false;
    std::vector<WordSpan> titleWords, bodyWords;
};

Index::Index() = default;
Index::~Index() = default;
Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;

void Index::update(std::vector<Entry> entries) {
    std::unordered_map<std::string_view, std::size_t> previous;
    previous.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) previous.emplace(entries_[i].doc.id, i);
    std::vector<std::unique_ptr<Folds>> folds(entries.size());
    lastFolded_ = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (auto it = previous.find(e.doc.id); it != previous.end()) {
            const std::size_t p = it->second;
            // The revision says when a task changed; the texts are compared too, so an edit that
            // kept its revision is folded again all the same.
            if (folds_[p] && entries_[p].revision == e.revision && entries_[p].doc.title == e.doc.title &&
                entries_[p].doc.text == e.doc.text) {
                folds[i] = std::move(folds_[p]);
                continue;
            }
        }
        auto f = std::make_unique<Folds>();
        f->title = foldUTF8(e.doc.title);
        f->hasBody = e.doc.text && !e.doc.text->empty();
        if (f->hasBody) f->body = foldUTF8(*e.doc.text);
        constexpr std::size_t kSpanLimit = std::numeric_limits<std::uint32_t>::max();
        f->spansKept = f->title.units.size() < kSpanLimit && f->body.units.size() < kSpanLimit;
        if (f->spansKept) {
            f->titleWords = wordSpans(f->title.units);
            if (f->hasBody) f->bodyWords = wordSpans(f->body.units);
        }
        folds[i] = std::move(f);
        ++lastFolded_;
    }
    entries_ = std::move(entries);
    folds_ = std::move(folds);
}

std::vector<Hit> Index::search(std::string_view queryText) const {
    const Query query(toUnits(queryText));
    std::vector<Hit> hits;
    if (query.tokens.empty()) {
        for (const auto& e : entries_) hits.push_back(Hit{e.doc.id, 0, {}, std::nullopt});
        return hits;
    }
    Scratch scratch;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Folds& f = *folds_[i];
        const Doc& d = entries_[i].doc;
        FieldWords titleWords{f.title.units, nullptr, &f.titleWords};
        FieldWords bodyWords{f.body.units, nullptr, &f.bodyWords};
        if (!f.spansKept) {
            wordsInto(f.title.units, scratch.titleWords);
            if (f.hasBody) wordsInto(f.body.units, scratch.bodyWords);
            titleWords = FieldWords{f.title.units, &scratch.titleWords, nullptr};
            bodyWords = FieldWords{f.body.units, &scratch.bodyWords, nullptr};
        }
        auto scored = score(query, f.title, titleWords, f.hasBody ? &f.body : nullptr, bodyWords, scratch, [&] {
            // An ASCII body is its bytes widened.
            return f.body.identity ? Units(d.text->begin(), d.text->end()) : toUnits(*d.text);
        });
        if (!scored) continue;
        Hit hit{d.id, scored->score, std::move(scored->titleRanges), std::nullopt};
        if (scored->snippet) hit.snippet = Snippet{toUTF8(scored->snippet->text), std::move(scored->snippet->ranges)};
        hits.push_back(std::move(hit));
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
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
