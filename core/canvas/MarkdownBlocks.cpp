#include "core/canvas/MarkdownBlocks.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace quillmere::core {

bool MDQuote::operator==(const MDQuote& other) const { return blocks == other.blocks; }

namespace {

using icu::UnicodeString;

// Quotes nest by parsing their inner text again; past this depth the inner text is kept as one
// paragraph, so a hostile run of ">" cannot exhaust the stack.
constexpr int kMaxQuoteDepth = 32;

struct Patterns {
    std::unique_ptr<icu::RegexPattern> rule, heading, listItem, separator;
    // Linear first look for the separator pattern, whose two starred classes backtrack
    // quadratically on a long line that almost fits.
    std::unique_ptr<icu::RegexPattern> separatorChars;
};

std::unique_ptr<icu::RegexPattern> compile(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(UnicodeString::fromUTF8(source), 0, parseError, status));
    if (U_FAILURE(status) || !p) std::abort();  // constant patterns: a failure is a programming error
    return p;
}

const Patterns& patterns() {
    static const Patterns p = [] {
        Patterns q;
        q.rule = compile(R"(^(-{3,}|\*{3,}|_{3,})\s*$)");
        q.heading = compile(R"(^(#{1,6})\s+(.*)$)");
        q.listItem = compile(R"(^(\s*)(?:([-*+])|(\d{1,3})[.)])\s+(.*)$)");
        q.separator = compile(R"(^\|?[\s:|-]*-[\s:|-]*\|?$)");
        q.separatorChars = compile(R"(^[\s:|-]*+)");
        return q;
    }();
    return p;
}

// A matcher per pattern and thread: matchers keep state, patterns are shared.
struct Match {
    std::unique_ptr<icu::RegexMatcher> m;
    bool found = false;
    UnicodeString group(int n) const {
        UErrorCode status = U_ZERO_ERROR;
        UnicodeString g = m->group(n, status);
        return U_SUCCESS(status) ? g : UnicodeString();
    }
    bool took(int n) const {
        UErrorCode status = U_ZERO_ERROR;
        return m->start(n, status) >= 0 && U_SUCCESS(status);
    }
};

// A bound on the matcher's work per line (in the engine's steps, not in time), so that no line of
// outside text can keep the parser busy; a match cut off by it counts as no match.
constexpr int32_t kMatchStepLimit = 200;

Match search(const icu::RegexPattern& pattern, const UnicodeString& line) {
    UErrorCode status = U_ZERO_ERROR;
    Match r;
    r.m.reset(pattern.matcher(line, status));
    if (U_FAILURE(status) || !r.m) return r;
    r.m->setTimeLimit(kMatchStepLimit, status);
    r.found = r.m->find(status) && U_SUCCESS(status);
    return r;
}

bool matches(const icu::RegexPattern& pattern, const UnicodeString& line) {
    return search(pattern, line).found;
}

bool isTrimmable(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

UnicodeString trimmed(const UnicodeString& s) {
    int32_t start = 0, end = s.length();
    while (start < end) {
        UChar32 c = s.char32At(start);
        if (!isTrimmable(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        UChar32 c = s.char32At(end - 1);
        if (!isTrimmable(c)) break;
        end -= U16_LENGTH(c);
    }
    return UnicodeString(s, start, end - start);
}

const UnicodeString& fence() {
    static const UnicodeString f(u"```");
    return f;
}

std::string utf8(const UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

UnicodeString joined(const std::vector<UnicodeString>& lines, size_t from, size_t to) {
    UnicodeString out;
    for (size_t i = from; i < to; ++i) {
        if (i > from) out.append(u'\n');
        out.append(lines[i]);
    }
    return out;
}

int graphemeCount(const UnicodeString& s) {
    if (s.isEmpty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return s.countChar32();
    it->setText(s);
    int n = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++n;
    return n;
}

std::vector<std::string> cells(const UnicodeString& line) {
    UnicodeString t = trimmed(line);
    if (t.startsWith(u"|")) t.remove(0, 1);
    if (t.endsWith(u"|")) t.truncate(t.length() - 1);
    std::vector<std::string> out;
    int32_t start = 0;
    while (true) {
        int32_t bar = t.indexOf(u'|', start);
        int32_t end = bar < 0 ? t.length() : bar;
        out.push_back(utf8(trimmed(UnicodeString(t, start, end - start))));
        if (bar < 0) break;
        start = bar + 1;
    }
    return out;
}

bool isLineTerminator(const UnicodeString& rest) {
    if (rest == UnicodeString(u"\r\n")) return true;
    if (rest.length() != 1) return false;
    const char16_t c = rest.charAt(0);
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The separator pattern can only match a line made of its class characters, with at most a final
// line terminator after them; only such a line is handed to the pattern itself.
bool isSeparator(const UnicodeString& t) {
    const Patterns& pat = patterns();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pat.separatorChars->matcher(t, status));
    if (U_FAILURE(status) || !m || !m->lookingAt(status) || U_FAILURE(status)) return false;
    const int32_t end = m->end(status);
    if (U_FAILURE(status)) return false;
    if (end < t.length() && !isLineTerminator(UnicodeString(t, end))) return false;
    return matches(*pat.separator, t);
}

bool startsTable(const std::vector<UnicodeString>& lines, size_t i) {
    return trimmed(lines[i]).startsWith(u"|") && i + 1 < lines.size() && isSeparator(trimmed(lines[i + 1]));
}

std::vector<MDBlock> parseLines(const UnicodeString& text, int depth);

std::vector<MDBlock> parseLines(const UnicodeString& text, int depth) {
    std::vector<UnicodeString> lines;
    {
        int32_t start = 0;
        while (true) {
            int32_t lf = text.indexOf(u'\n', start);
            if (lf < 0) {
                lines.emplace_back(text, start);
                break;
            }
            lines.emplace_back(text, start, lf - start);
            start = lf + 1;
        }
    }
    const Patterns& pat = patterns();
    std::vector<MDBlock> blocks;
    size_t i = 0;
    while (i < lines.size()) {
        const UnicodeString& line = lines[i];
        const UnicodeString t = trimmed(line);
        if (t.isEmpty()) {
            ++i;
            continue;
        }
        if (t.startsWith(fence())) {
            UnicodeString lang = trimmed(UnicodeString(t, 3));
            size_t j = i + 1;
            while (j < lines.size() && trimmed(lines[j]) != fence()) ++j;
            MDCodeBlock code;
            if (!lang.isEmpty()) code.lang = utf8(lang);
            code.text = utf8(joined(lines, i + 1, j));
            blocks.push_back({code});
            i = j < lines.size() ? j + 1 : j;
            continue;
        }
        if (matches(*pat.rule, t)) {
            blocks.push_back({MDRule{}});
            ++i;
            continue;
        }
        if (Match h = search(*pat.heading, line); h.found) {
            blocks.push_back({MDHeading{h.group(1).length(), utf8(trimmed(h.group(2)))}});
            ++i;
            continue;
        }
        if (t.startsWith(u">")) {
            std::vector<UnicodeString> inner;
            size_t j = i;
            for (; j < lines.size(); ++j) {
                UnicodeString tj = trimmed(lines[j]);
                if (!tj.startsWith(u">")) break;
                tj.remove(0, 1);
                if (tj.startsWith(u" ")) tj.remove(0, 1);
                inner.push_back(tj);
            }
            UnicodeString innerText = joined(inner, 0, inner.size());
            MDQuote quote;
            if (depth + 1 < kMaxQuoteDepth) {
                quote.blocks = parseLines(innerText, depth + 1);
            } else {
                quote.blocks.push_back({MDParagraph{utf8(innerText)}});
            }
            blocks.push_back({std::move(quote)});
            i = j;
            continue;
        }
        if (startsTable(lines, i)) {
            MDTable table;
            table.header = cells(line);
            size_t j = i + 2;
            for (; j < lines.size() && trimmed(lines[j]).startsWith(u"|"); ++j) table.rows.push_back(cells(lines[j]));
            blocks.push_back({std::move(table)});
            i = j;
            continue;
        }
        if (search(*pat.listItem, line).found) {
            MDList list;
            size_t j = i;
            for (; j < lines.size(); ++j) {
                Match m = search(*pat.listItem, lines[j]);
                if (!m.found) break;
                MDListItem item;
                item.depth = std::min(graphemeCount(m.group(1)) / 2, 5);
                item.ordered = m.took(3);
                if (item.ordered) {
                    std::string digits = utf8(m.group(3));
                    bool ascii = !digits.empty();
                    for (char c : digits) ascii = ascii && c >= '0' && c <= '9';
                    if (ascii) item.num = std::stoi(digits);  // at most three digits
                }
                item.text = utf8(m.group(4));
                list.items.push_back(std::move(item));
            }
            blocks.push_back({std::move(list)});
            i = j;
            continue;
        }
        size_t j = i + 1;
        for (; j < lines.size(); ++j) {
            const UnicodeString& l = lines[j];
            const UnicodeString tl = trimmed(l);
            if (tl.isEmpty() || tl.startsWith(fence()) || matches(*pat.rule, tl) || matches(*pat.heading, l)
                || tl.startsWith(u">") || matches(*pat.listItem, l) || startsTable(lines, j))
                break;
        }
        blocks.push_back({MDParagraph{utf8(joined(lines, i, j))}});
        i = j;
    }
    return blocks;
}

} // namespace

std::vector<MDBlock> MarkdownBlocks::parse(const std::string& text) {
    return parseLines(UnicodeString::fromUTF8(text), 0);
}

} // namespace quillmere::core
