#include "core/canvas/MarkdownBlocks.h"

#include "core/canvas/internal/MarkdownText.h"
#include "core/text/Graphemes.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quillmere::core {

bool MDQuote::operator==(const MDQuote& other) const { return blocks == other.blocks; }

namespace markdown {

using icu::UnicodeString;

std::unique_ptr<icu::RegexPattern> compilePattern(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(UnicodeString::fromUTF8(source), 0, parseError, status));
    if (U_FAILURE(status) || !p) std::abort();
    return p;
}

std::unique_ptr<icu::RegexMatcher> matcherOf(const icu::RegexPattern& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(status));
    if (U_FAILURE(status) || !m) std::abort();
    return m;
}

bool isTrimmable(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

Range trimmed(const UnicodeString& text, Range r) {
    while (r.start < r.end) {
        const UChar32 c = text.char32At(r.start);
        if (!isTrimmable(c)) break;
        r.start += U16_LENGTH(c);
    }
    while (r.end > r.start) {
        const UChar32 c = text.char32At(r.end - 1);
        if (!isTrimmable(c)) break;
        r.end -= U16_LENGTH(c);
    }
    return r;
}

UnicodeString view(const UnicodeString& text, Range r) {
    return UnicodeString(false, text.getBuffer() + r.start, r.length());
}

std::string utf8(const UnicodeString& text, Range r) {
    std::string out;
    view(text, r).toUTF8String(out);
    return out;
}

icu::BreakIterator& characters() {
    icu::BreakIterator* it = text::characterBreaks();
    if (!it) std::abort();
    return *it;
}

bool everyUnitIsACharacter(const UnicodeString& text) {
    const char16_t* u = text.getBuffer();
    const int32_t n = text.length();
    for (int32_t i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c < 0x80) {
            if (c == u'\r' && i + 1 < n && u[i + 1] == u'\n') return false;
            continue;
        }
        if (U16_IS_SURROGATE(c)) return false;
        // Between two code points of these classes the rules always break (outside CR LF).
        const int32_t kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
        if (kind != U_GCB_OTHER && kind != U_GCB_CONTROL) return false;
    }
    return true;
}

}  // namespace markdown

namespace {

using icu::UnicodeString;
using markdown::Range;

// The dialect's four line patterns, in forms that match exactly the lines the plain forms match but in
// time and matcher memory linear in the line: "\s" is written "[\s]" (the same set, whose loops the
// engine runs without saving a state per character), and the blanks after a heading's or an item's
// marker are followed by "(?![\s])", so a line that fails after a long run of blanks (a form feed
// later in it) is not tried again with every shorter run, which could not match either.
struct Patterns {
    std::unique_ptr<icu::RegexPattern> rule, heading, listItem, separator;
    // Linear first look for the separator pattern, whose two starred classes backtrack quadratically on
    // a long line that almost fits: only a line made of its class characters is handed to it.
    std::unique_ptr<icu::RegexPattern> separatorChars;
};

const Patterns& patterns() {
    static const Patterns p = [] {
        Patterns q;
        q.rule = markdown::compilePattern(R"(^(-{3,}|\*{3,}|_{3,})[\s]*$)");
        q.heading = markdown::compilePattern(R"(^(#{1,6})[\s]+(?![\s])(.*)$)");
        q.listItem = markdown::compilePattern(R"(^([\s]*)(?:([-*+])|(\d{1,3})[.)])[\s]+(?![\s])(.*)$)");
        q.separator = markdown::compilePattern(R"(^\|?[\s:|-]*-[\s:|-]*\|?$)");
        q.separatorChars = markdown::compilePattern(R"(^[\s:|-]*)");
        return q;
    }();
    return p;
}

// One matcher per pattern and thread; each use resets it to the line it looks at.
struct Matchers {
    std::unique_ptr<icu::RegexMatcher> rule, heading, listItem, separator, separatorChars;
};

Matchers& matchers() {
    thread_local Matchers m = [] {
        const Patterns& p = patterns();
        return Matchers{markdown::matcherOf(*p.rule), markdown::matcherOf(*p.heading), markdown::matcherOf(*p.listItem),
            markdown::matcherOf(*p.separator), markdown::matcherOf(*p.separatorChars)};
    }();
    return m;
}

// Every pattern is anchored by "^", so a match at the start is a match anywhere.
bool matchesAt(icu::RegexMatcher& m, const UnicodeString& line) {
    UErrorCode status = U_ZERO_ERROR;
    m.reset(line);
    return m.lookingAt(status) && U_SUCCESS(status);
}

Range groupRange(icu::RegexMatcher& m, int n, int32_t base) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t s = m.start(n, status);
    const int32_t e = m.end(n, status);
    if (U_FAILURE(status) || s < 0) return {base, base};
    return {base + s, base + e};
}

bool isLineTerminator(const UnicodeString& rest) {
    if (rest == UnicodeString(u"\r\n")) return true;
    if (rest.length() != 1) return false;
    const char16_t c = rest.charAt(0);
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool startsWith(const UnicodeString& text, Range r, const char16_t* prefix, int32_t length) {
    return r.length() >= length && text.compare(r.start, length, prefix, 0, length) == 0;
}

bool equals(const UnicodeString& text, Range r, const char16_t* s, int32_t length) {
    return r.length() == length && text.compare(r.start, length, s, 0, length) == 0;
}

// Characters (grapheme clusters) of a text, counted up to `limit`.
int countCharacters(const UnicodeString& s, int limit) {
    if (s.isEmpty()) return 0;
    if (markdown::everyUnitIsACharacter(s)) return std::min(limit, s.length());
    icu::BreakIterator& it = markdown::characters();
    it.setText(s);
    int n = 0;
    it.first();
    while (n < limit && it.next() != icu::BreakIterator::DONE) ++n;
    return n;
}

class BlockParser {
public:
    BlockParser(const UnicodeString& text, int depth) : text_(text), depth_(depth) {
        // Only where each line starts is kept, in a list of its exact size: a text of short lines
        // would otherwise hold several times its own size in line ranges.
        const char16_t* units = text.getBuffer();
        size_t count = 1;
        for (int32_t k = 0; k < text.length(); ++k) count += units[k] == u'\n';
        starts_.reserve(count);
        starts_.push_back(0);
        for (int32_t k = 0; k < text.length(); ++k)
            if (units[k] == u'\n') starts_.push_back(k + 1);
    }

    // Hands each block to `sink` as soon as it is whole, so a caller that turns blocks into something
    // else need not hold the parse of the whole text beside its own result.
    void run(const markdown::BlockSink& sink) {
        size_t i = 0;
        while (i < lineCount()) i = block(i, sink);
    }

    std::vector<MDBlock> run() {
        std::vector<MDBlock> blocks;
        run([&](MDBlock&& b) { blocks.push_back(std::move(b)); });
        return blocks;
    }

private:
    size_t lineCount() const { return starts_.size(); }
    // Line i without its line feed.
    Range lineAt(size_t i) const { return {starts_[i], i + 1 < starts_.size() ? starts_[i + 1] - 1 : text_.length()}; }
    Range trim(size_t i) const { return markdown::trimmed(text_, lineAt(i)); }
    UnicodeString line(size_t i) const { return markdown::view(text_, lineAt(i)); }
    UnicodeString trimmedLine(size_t i) const { return markdown::view(text_, trim(i)); }
    bool quotes() const { return depth_ < MarkdownBlocks::kMaxQuoteDepth; }

    bool isFence(Range t) const { return startsWith(text_, t, u"```", 3); }
    bool isQuote(Range t) const { return quotes() && startsWith(text_, t, u">", 1); }
    // The engine saves a state per character of a one-character loop such as "-{3,}", so the run of
    // marks is cut to three first; the pattern cannot tell a longer run from three.
    bool isRule(size_t i) const {
        const UnicodeString t = trimmedLine(i);
        const char16_t mark = t.isEmpty() ? 0 : t.charAt(0);
        if (mark != u'-' && mark != u'*' && mark != u'_') return false;
        if (t.length() <= 3) return matchesAt(*matchers().rule, t);
        int32_t run = 1;
        while (run < t.length() && t.charAt(run) == mark) ++run;
        if (run <= 3) return matchesAt(*matchers().rule, t);
        UnicodeString cut(t, 0, 3);
        cut.append(t, run, t.length() - run);
        return matchesAt(*matchers().rule, cut);
    }
    bool isHeading(size_t i) const { return mayBeHeading(i) && matchesAt(*matchers().heading, line(i)); }
    bool isListItem(size_t i) const { return mayBeListItem(i) && matchesAt(*matchers().listItem, line(i)); }

    // First looks that most lines fail, so that the patterns run only on lines that may match.
    bool mayBeHeading(size_t i) const { return lineAt(i).length() > 1 && text_.charAt(lineAt(i).start) == u'#'; }
    bool mayBeListItem(size_t i) const {
        for (int32_t k = lineAt(i).start; k < lineAt(i).end;) {
            const UChar32 c = text_.char32At(k);
            if (u_isUWhiteSpace(c)) {
                k += U16_LENGTH(c);
                continue;
            }
            return c == u'-' || c == u'*' || c == u'+' || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
        }
        return false;
    }

    bool isSeparator(size_t i) const {
        Matchers& m = matchers();
        const UnicodeString t = trimmedLine(i);
        m.separatorChars->reset(t);
        UErrorCode status = U_ZERO_ERROR;
        if (!m.separatorChars->lookingAt(status) || U_FAILURE(status)) return false;
        const int32_t end = m.separatorChars->end(status);
        if (U_FAILURE(status)) return false;
        if (end < t.length() && !isLineTerminator(UnicodeString(t, end))) return false;
        return matchesAt(*m.separator, t);
    }

    bool startsTable(size_t i) const {
        return startsWith(text_, trim(i), u"|", 1) && i + 1 < lineCount() && isSeparator(i + 1);
    }

    MDSpans inlineOf(Range r) const { return markdown::parseInline(text_, r); }

    std::vector<MDSpans> cells(size_t i) const {
        Range t = trim(i);
        if (startsWith(text_, t, u"|", 1)) ++t.start;
        if (t.length() > 0 && text_.charAt(t.end - 1) == u'|') --t.end;
        std::vector<MDSpans> out;
        int32_t start = t.start;
        while (true) {
            int32_t bar =
                out.size() + 1 < MarkdownBlocks::kMaxTableCells ? text_.indexOf(u'|', start, t.end - start) : -1;
            const int32_t end = bar < 0 ? t.end : bar;
            out.push_back(inlineOf(markdown::trimmed(text_, {start, end})));
            if (bar < 0) break;
            start = bar + 1;
        }
        return out;
    }

    // The range from the start of line `from` to the end of line `to - 1`: those lines joined by "\n".
    Range span(size_t from, size_t to) const {
        if (from >= to) return {lineAt(from).start, lineAt(from).start};
        return {lineAt(from).start, lineAt(to - 1).end};
    }

    size_t block(size_t i, const markdown::BlockSink& sink) {
        const Range t = trim(i);
        if (t.length() == 0) return i + 1;
        if (isFence(t)) {
            const Range lang = markdown::trimmed(text_, {t.start + 3, t.end});
            size_t j = i + 1;
            while (j < lineCount() && !equals(text_, trim(j), u"```", 3)) ++j;
            MDCodeBlock code;
            if (lang.length() > 0) code.lang = markdown::utf8(text_, lang);
            if (j > i + 1) code.text = markdown::utf8(text_, span(i + 1, j));
            sink({std::move(code)});
            return j < lineCount() ? j + 1 : j;
        }
        if (isRule(i)) {
            sink({MDRule{}});
            return i + 1;
        }
        {
            const UnicodeString l = line(i);
            icu::RegexMatcher& h = *matchers().heading;
            if (mayBeHeading(i) && matchesAt(h, l)) {
                const int level = groupRange(h, 1, 0).length();
                const Range body = markdown::trimmed(text_, groupRange(h, 2, lineAt(i).start));
                sink({MDHeading{level, inlineOf(body)}});
                return i + 1;
            }
        }
        if (isQuote(t)) return quote(i, sink);
        if (startsTable(i)) {
            MDTable table;
            table.header = cells(i);
            size_t j = i + 2;
            for (; j < lineCount() && startsWith(text_, trim(j), u"|", 1); ++j) table.rows.push_back(cells(j));
            sink({std::move(table)});
            return j;
        }
        if (isListItem(i)) return list(i, sink);
        size_t j = i + 1;
        for (; j < lineCount(); ++j) {
            const Range tl = trim(j);
            if (tl.length() == 0 || isFence(tl) || isRule(j) || isHeading(j) || isQuote(tl) || isListItem(j) ||
                startsTable(j))
                break;
        }
        sink({MDParagraph{inlineOf(span(i, j))}});
        return j;
    }

    size_t quote(size_t i, const markdown::BlockSink& sink) {
        UnicodeString inner;
        size_t j = i;
        for (; j < lineCount(); ++j) {
            Range tj = trim(j);
            if (!startsWith(text_, tj, u">", 1)) break;
            ++tj.start;
            if (startsWith(text_, tj, u" ", 1)) ++tj.start;
            if (j > i) inner.append(u'\n');
            inner.append(text_, tj.start, tj.length());
        }
        sink({MDQuote{BlockParser(inner, depth_ + 1).run()}});
        return j;
    }

    size_t list(size_t i, const markdown::BlockSink& sink) {
        MDList list;
        size_t j = i;
        icu::RegexMatcher& m = *matchers().listItem;
        for (; j < lineCount(); ++j) {
            const UnicodeString l = line(j);
            if (!mayBeListItem(j) || !matchesAt(m, l)) break;
            MDListItem item;
            const Range indent = groupRange(m, 1, 0);
            const Range digits = groupRange(m, 3, lineAt(j).start);
            const Range body = groupRange(m, 4, lineAt(j).start);
            UErrorCode status = U_ZERO_ERROR;
            item.ordered = m.start(3, status) >= 0 && U_SUCCESS(status);
            // The depth stops at 5, which twelve characters of indentation reach.
            item.depth = std::min(countCharacters(UnicodeString(l, indent.start, indent.length()), 12) / 2, 5);
            if (item.ordered) {
                int n = 0;
                bool ascii = digits.length() > 0;
                for (int32_t k = digits.start; ascii && k < digits.end; ++k) {
                    const char16_t c = text_.charAt(k);
                    ascii = c >= u'0' && c <= u'9';
                    n = n * 10 + (c - u'0');
                }
                if (ascii) item.num = n;  // at most three digits
            }
            item.spans = inlineOf(body);
            list.items.push_back(std::move(item));
        }
        sink({std::move(list)});
        return j;
    }

    const UnicodeString& text_;
    const int depth_;
    std::vector<int32_t> starts_;  // where each line starts
};

}  // namespace

namespace {

// The bytes [start, end) of a UTF-8 line without the trimmable characters at either end, as
// markdown::trimmed reads them; a byte that is not well-formed UTF-8 ends the trimming there, as the
// replacement character it becomes would.
std::string_view trimmedUTF8(const std::string& text, std::size_t start, std::size_t end) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (start < end) {
        int32_t i = 0;
        UChar32 c = 0;
        const int32_t length = static_cast<int32_t>(std::min<std::size_t>(end - start, 4));
        U8_NEXT(bytes + start, i, length, c);
        if (c < 0 || !markdown::isTrimmable(c)) break;
        start += static_cast<std::size_t>(i);
    }
    while (end > start) {
        std::size_t back = end - 1;
        while (back > start && end - back < 4 && (bytes[back] & 0xC0) == 0x80) --back;
        int32_t i = 0;
        UChar32 c = 0;
        const int32_t length = static_cast<int32_t>(end - back);
        U8_NEXT(bytes + back, i, length, c);
        if (c < 0 || i != length || !markdown::isTrimmable(c)) break;
        end = back;
    }
    return std::string_view(text).substr(start, end - start);
}

// Texts are parsed in pieces of about this many bytes, so that only a piece, not the whole text, is
// held again as UTF-16 while it is parsed.
constexpr std::size_t kPieceBytes = 64 * 1024;

}  // namespace

// Every block ends at a blank line except fenced code, and a blank line starts none, so the text is cut
// at blank lines outside fences and each piece parsed on its own gives the blocks the whole text gives.
// A fence is tracked as the main loop reads it: outside one, a line whose trimmed form begins with three
// backticks always starts one (it ends any paragraph, list, table or quote before it); inside, the line
// that is just three backticks ends it.
void markdown::parseBlocks(const std::string& text, const BlockSink& sink) {
    std::size_t pieceStart = 0;
    bool fenced = false;
    auto parsePiece = [&](std::size_t end) {
        if (end <= pieceStart) return;
        const UnicodeString u =
            UnicodeString::fromUTF8(icu::StringPiece(text.data() + pieceStart, static_cast<int32_t>(end - pieceStart)));
        BlockParser(u, 0).run(sink);
        pieceStart = end;
    };
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string::npos ? text.size() : lf;
        const std::string_view t = trimmedUTF8(text, start, end);
        if (fenced) {
            fenced = t != "```";
        } else if (t.starts_with("```")) {
            fenced = true;
        } else if (t.empty() && start - pieceStart >= kPieceBytes) {
            parsePiece(start);
        }
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    parsePiece(text.size());
}

std::vector<MDBlock> MarkdownBlocks::parse(const std::string& text) {
    markdown::Gathered<MDBlock> blocks;
    markdown::parseBlocks(text, [&](MDBlock&& b) { blocks.push_back(std::move(b)); });
    return blocks.take();
}

std::string MarkdownBlocks::marker(const MDListItem& item) {
    if (item.ordered) return std::to_string(item.num.value_or(1)) + ".";
    switch (((item.depth % 3) + 3) % 3) {
    case 0: return "\u2022";
    case 1: return "\u25E6";
    default: return "\u25AA";
    }
}

}  // namespace quillmere::core
