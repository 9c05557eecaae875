// The inline scan. Every rule that tries something at a position p is decided from tables of "the next
// such character at or after k", each built in one pass over the characters when a rule first needs it, so a hopeless
// try (a
// "[" whose label never closes, a "**" without its partner) fails at once instead of running to the end
// of the line; the patterns then only confirm a match whose extent the tables already fixed, on a
// region that ends where the match must end.
#include "core/canvas/MarkdownBlocks.h"

#include "core/canvas/internal/MarkdownText.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere::core {

bool MDBold::operator==(const MDBold& other) const { return spans == other.spans; }
bool MDItalic::operator==(const MDItalic& other) const { return spans == other.spans; }
bool MDStrike::operator==(const MDStrike& other) const { return spans == other.spans; }
bool MDLink::operator==(const MDLink& other) const { return href == other.href && spans == other.spans; }

namespace {

using icu::UnicodeString;
using markdown::Range;

struct Patterns {
    std::unique_ptr<icu::RegexPattern> emphasis, link, address;
};

const Patterns& patterns() {
    static const Patterns p{
        markdown::compilePattern(R"(^\*([^*\n\s])\*|^\*([^*\n\s][^*\n]*?[^*\n\s])\*)"),
        markdown::compilePattern(R"(^\[([^\]\n]+)\]\((https?://[^\s)]+)\))"),
        markdown::compilePattern(R"(^https?://[^\s<>()]+)"),
    };
    return p;
}

struct Matchers {
    std::unique_ptr<icu::RegexMatcher> emphasis, link, address;
};

Matchers& matchers() {
    thread_local Matchers m{markdown::matcherOf(*patterns().emphasis), markdown::matcherOf(*patterns().link),
        markdown::matcherOf(*patterns().address)};
    return m;
}

// What a character holds, for the tables: a character may be one code point or many, and the patterns
// look at code points, so a table records every character that holds one of these anywhere.
enum : std::uint8_t {
    holdsStar = 1,
    holdsLineFeed = 2,
    holdsCloseBracket = 4,
    holdsCloseParen = 8,
    holdsSpace = 16,        // white space as the patterns' "\s" reads it
    holdsAddressStop = 32,  // one of "<>()"
};

// For every position, the next position at or after it where a test holds, or the end. One bit per
// position and, per 64-bit word, the next word holding a set bit: a look-up is constant time and a
// table costs under a fifth of a byte per character instead of four, so a pasted megabyte of markup
// does not cost its size many times over.
class NextTable {
public:
    NextTable() = default;
    template <class Test> NextTable(int32_t n, Test&& is) : n_(n), bits_(static_cast<std::size_t>(n) / 64 + 1, 0) {
        for (int32_t k = 0; k < n; ++k)
            if (is(k)) bits_[static_cast<std::size_t>(k) >> 6] |= std::uint64_t{1} << (k & 63);
        nextWord_.assign(bits_.size() + 1, static_cast<int32_t>(bits_.size()));
        for (std::size_t w = bits_.size(); w-- > 0;)
            nextWord_[w] = bits_[w] != 0 ? static_cast<int32_t>(w) : nextWord_[w + 1];
    }
    int32_t operator[](int32_t k) const {
        if (k >= n_) return n_;
        std::size_t w = static_cast<std::size_t>(k) >> 6;
        std::uint64_t word = bits_[w] & (~std::uint64_t{0} << (k & 63));
        if (word == 0) {
            w = static_cast<std::size_t>(nextWord_[w + 1]);
            if (w >= bits_.size()) return n_;
            word = bits_[w];
        }
        return static_cast<int32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
    }

private:
    int32_t n_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<int32_t> nextWord_;
};

std::uint8_t holdingsOf(UChar32 c) {
    std::uint8_t h = 0;
    if (c == u'*')
        h |= holdsStar;
    else if (c == u'\n')
        h |= holdsLineFeed;
    else if (c == u']')
        h |= holdsCloseBracket;
    else if (c == u')')
        h |= holdsCloseParen | holdsAddressStop;
    else if (c == u'<' || c == u'>' || c == u'(')
        h |= holdsAddressStop;
    if (u_isUWhiteSpace(c)) h |= holdsSpace;
    return h;
}

const std::array<std::uint8_t, 0x80>& asciiHoldings() {
    static const std::array<std::uint8_t, 0x80> table = [] {
        std::array<std::uint8_t, 0x80> t{};
        for (UChar32 c = 0; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = holdingsOf(c);
        return t;
    }();
    return table;
}

class InlineParser {
public:
    explicit InlineParser(const UnicodeString& text, Range r) : text_(markdown::view(text, r)) {
        // Character boundaries are kept only once a character spans several code units; before that
        // the k-th character starts at unit k. Most text needs no iterator to know it has none.
        if (!markdown::everyUnitIsACharacter(text_)) {
            icu::BreakIterator& it = markdown::characters();
            it.setText(text_);
            int32_t count = 0;
            for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next(), ++count) {
                if (bounds_.empty() && b != count) {
                    bounds_.reserve(static_cast<std::size_t>(count) + 1);
                    for (int32_t k = 0; k < count; ++k) bounds_.push_back(k);
                }
                if (!bounds_.empty() || b != count) bounds_.push_back(b);
            }
            if (bounds_.empty() && count - 1 != text_.length()) {
                for (int32_t k = 0; k < count; ++k) bounds_.push_back(k);
            }
        }
        if (bounds_.empty()) {
            // Every character is one unit; the count includes the end boundary.
            n_ = text_.length();
        } else {
            if (bounds_.back() != text_.length()) bounds_.push_back(text_.length());
            n_ = static_cast<int32_t>(bounds_.size()) - 1;
        }
        units_ = text_.getBuffer();
        if (bounds_.empty()) return;
        // A character of several units has no single ASCII kind.
        kind_.assign(n_, 0);
        for (int32_t k = 0; k < n_; ++k) {
            const int32_t s = bound(k);
            if (bound(k + 1) - s == 1 && units_[s] < 0x80) kind_[k] = units_[s];
        }
    }

    MDSpans run() { return spans(0, n_); }

private:
    // The tables, each built the first time a rule asks it: most runs (a table cell, a plain line) hold
    // none of the characters that start a rule, or only some, and need few tables or none.
    enum Table { lineFeed, backtick, starPair, tildePair, starOrLineFeed, labelEnd, targetEnd, addressEnd, kTables };

    // The character at k when it is one ASCII unit, else 0.
    char16_t kindAt(int32_t k) const {
        if (!bounds_.empty()) return kind_[static_cast<std::size_t>(k)];
        const char16_t u = units_[k];
        return u < 0x80 ? u : 0;
    }

    // What each character holds, found the first time a table of holdings is built.
    const std::vector<std::uint8_t>& holds() {
        if (!holds_.empty() || n_ == 0) return holds_;
        holds_.assign(static_cast<std::size_t>(n_), 0);
        const auto& ascii = asciiHoldings();
        for (int32_t k = 0; k < n_; ++k) {
            const int32_t s = bound(k), e = bound(k + 1);
            if (e - s == 1 && units_[s] < 0x80) {
                // One ASCII unit, by far the most common character: its holdings from a table.
                holds_[k] = ascii[units_[s]];
                continue;
            }
            for (int32_t i = s; i < e;) {
                const UChar32 c = text_.char32At(i);
                i += U16_LENGTH(c);
                holds_[k] |= holdingsOf(c);
            }
        }
        return holds_;
    }

    const NextTable& next(Table which) {
        std::optional<NextTable>& table = tables_[which];
        if (table) return *table;
        auto build = [&](auto&& is) -> const NextTable& { return table.emplace(n_, is); };
        switch (which) {
        case lineFeed: return build([&](int32_t k) { return kindAt(k) == u'\n'; });
        case backtick: return build([&](int32_t k) { return kindAt(k) == u'`'; });
        case starPair:
            return build([&](int32_t k) { return kindAt(k) == u'*' && k + 1 < n_ && kindAt(k + 1) == u'*'; });
        case tildePair:
            return build([&](int32_t k) { return kindAt(k) == u'~' && k + 1 < n_ && kindAt(k + 1) == u'~'; });
        case starOrLineFeed:
        case labelEnd:
        case targetEnd:
        case addressEnd:
        case kTables: break;
        }
        const std::vector<std::uint8_t>& h = holds();
        std::uint8_t any = holdsAddressStop | holdsSpace;
        if (which == starOrLineFeed) any = holdsStar | holdsLineFeed;
        if (which == labelEnd) any = holdsCloseBracket | holdsLineFeed;
        if (which == targetEnd) any = holdsCloseParen | holdsSpace;
        return build([&](int32_t k) { return (h[static_cast<std::size_t>(k)] & any) != 0; });
    }

    // The spans of the characters [s, e).
    MDSpans spans(int32_t s, int32_t e) {
        markdown::Gathered<MDSpan> out;
        int32_t pending = s;
        auto flush = [&](int32_t upto) {
            if (upto > pending) out.push_back({MDText{text(pending, upto)}});
        };
        int32_t p = s;
        while (p < e) {
            const char16_t c = kindAt(p);
            if (c == u'\n') {
                flush(p);
                out.push_back({MDBreak{}});
                pending = ++p;
                continue;
            }
            if (c == u'`') {
                const int32_t q = next(backtick)[p + 1];
                if (q < e && q < next(lineFeed)[p + 1]) {
                    flush(p);
                    out.push_back({MDCode{text(p + 1, q)}});
                    pending = p = q + 1;
                    continue;
                }
            }
            if ((c == u'*' || c == u'~') && p + 1 < e && kindAt(p + 1) == c) {
                const NextTable& pairs = next(c == u'*' ? starPair : tildePair);
                const int32_t i = pairs[p + 2];
                if (i + 1 < e && i < next(lineFeed)[p + 2] && i != p + 2) {
                    flush(p);
                    MDSpans inner = spans(p + 2, i);
                    if (c == u'*')
                        out.push_back({MDBold{std::move(inner)}});
                    else
                        out.push_back({MDStrike{std::move(inner)}});
                    pending = p = i + 2;
                    continue;
                }
            }
            if (c == u'*' && p + 1 < e) {
                const int32_t q = next(starOrLineFeed)[p + 1];
                if (q > p + 1 && q < e && kindAt(q) == u'*' && confirm(*matchers().emphasis, p, q + 1)) {
                    flush(p);
                    out.push_back({MDItalic{spans(p + 1, q)}});
                    pending = p = q + 1;
                    continue;
                }
            }
            if (c == u'[' && p + 1 < e) {
                const int32_t r = next(labelEnd)[p + 1];
                if (r > p + 1 && r + 1 < e && kindAt(r) == u']' && kindAt(r + 1) == u'(') {
                    const int32_t t0 = schemeEnd(r + 2, e);
                    const int32_t z = t0 < 0 ? e : next(targetEnd)[t0];
                    if (t0 >= 0 && z > t0 && z < e && kindAt(z) == u')' && confirm(*matchers().link, p, z + 1)) {
                        flush(p);
                        out.push_back({MDLink{text(r + 2, z), spans(p + 1, r)}});
                        pending = p = z + 1;
                        continue;
                    }
                }
            }
            if (c == u'h') {
                const int32_t t0 = schemeEnd(p, e);
                const int32_t z = t0 < 0 ? e : std::min(next(addressEnd)[t0], e);
                if (t0 >= 0 && z > t0 && confirm(*matchers().address, p, z)) {
                    int32_t end = z;
                    while (end > t0 && isTrailingPunctuation(kindAt(end - 1))) --end;
                    flush(p);
                    std::string href = text(p, end);
                    out.push_back({MDLink{href, {MDSpan{MDText{std::move(href)}}}}});
                    pending = p = end;
                    continue;
                }
            }
            ++p;
        }
        flush(e);
        return out.take();
    }

    // The character after "http://" or "https://" starting at k and ending before e, or -1.
    int32_t schemeEnd(int32_t k, int32_t e) const {
        static constexpr char16_t http[] = u"http";
        if (k + 7 > e) return -1;
        for (int i = 0; i < 4; ++i)
            if (kindAt(k + i) != http[i]) return -1;
        int32_t m = k + 4;
        if (kindAt(m) == u's') ++m;
        if (m + 3 > e || kindAt(m) != u':' || kindAt(m + 1) != u'/' || kindAt(m + 2) != u'/') return -1;
        return m + 3;
    }

    static bool isTrailingPunctuation(char16_t c) {
        return c == u'.' || c == u',' || c == u';' || c == u':' || c == u'!' || c == u'?';
    }

    // The pattern matches at character `from` and ends exactly at character `to`.
    bool confirm(icu::RegexMatcher& m, int32_t from, int32_t to) {
        UErrorCode status = U_ZERO_ERROR;
        m.reset(text_);
        m.region(bound(from), bound(to), status);
        if (U_FAILURE(status) || !m.lookingAt(status) || U_FAILURE(status)) return false;
        const int32_t end = m.end(status);
        return U_SUCCESS(status) && end == bound(to);
    }

    std::string text(int32_t from, int32_t to) const { return markdown::utf8(text_, {bound(from), bound(to)}); }

    // Where character k starts, in code units.
    int32_t bound(int32_t k) const { return bounds_.empty() ? k : bounds_[static_cast<std::size_t>(k)]; }

    const UnicodeString text_;
    std::vector<int32_t> bounds_;
    int32_t n_ = 0;
    const char16_t* units_ = nullptr;
    // Per character, when characters span several units: the character when it is one ASCII unit,
    // else 0. Without such characters the kind is read from the units.
    std::vector<char16_t> kind_;
    std::vector<std::uint8_t> holds_;  // what each character holds, for the tables
    std::array<std::optional<NextTable>, kTables> tables_;
};

}  // namespace

MDSpans markdown::parseInline(const UnicodeString& text, Range r) {
    if (r.length() <= 0) return {};
    return InlineParser(text, r).run();
}

MDSpans MarkdownBlocks::parseInline(const std::string& text) {
    const UnicodeString u = UnicodeString::fromUTF8(text);
    return markdown::parseInline(u, {0, u.length()});
}

}  // namespace quillmere::core
