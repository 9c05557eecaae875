#include "core/chat/SayOnce.h"

#include <array>
#include <string_view>
#include <vector>
#include <unordered_set>

#include <unicode/uchar.h>

#include "core/text/IcuText.h"
#include "core/documents/WorkSteps.h"

namespace quillmere::core::SayOnce {

namespace {

using icutext::Pattern;

// ICU's \w: the characters on either side of a \b that count as a word.
bool isWordCharacter(UChar32 c) {
    if (c == 0x200C || c == 0x200D) return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
        type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION;
}

// What ICU's \b looks through: combining marks (Grapheme_Extend, ZWNJ and ZWJ among them) and format
// characters. No boundary falls just before one, and the character before a boundary is the last one
// that is neither.
bool transparent(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR; }

// \b just after a word character, at `at`.
bool boundaryAfterWord(const icu::UnicodeString& text, int32_t at) {
    if (at >= text.length()) return true;
    const UChar32 c = text.char32At(at);
    return !transparent(c) && !isWordCharacter(c);
}

// For each position, whether the last character before it that \b does not look through is a word
// character: \b before a word character holds where this is false. One pass, so the text's length
// bounds the work however many marks it stacks.
std::vector<bool> wordsBefore(const icu::UnicodeString& text) {
    const int32_t n = text.length();
    std::vector<bool> out(static_cast<std::size_t>(n) + 1, false);
    bool word = false;
    for (int32_t i = 0; i < n;) {
        const UChar32 c = text.char32At(i);
        const int32_t next = i + U16_LENGTH(c);
        if (!transparent(c)) word = isWordCharacter(c);
        for (int32_t j = i + 1; j <= next && j <= n; ++j) out[static_cast<std::size_t>(j)] = word;
        i = next;
    }
    return out;
}

// The ASCII letters of `word` at `at`, case-insensitively; the end of the match, or -1.
int32_t letters(const icu::UnicodeString& text, int32_t at, std::u16string_view word) {
    for (const char16_t w : word) {
        if (at >= text.length()) return -1;
        const char16_t c = text.charAt(at);
        const char16_t lower = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
        if (lower != w) return -1;
        ++at;
    }
    return at;
}

// "you'?ve (reached|hit) your\b[^.\u00B7]*\blimit", case-insensitively, in one pass: a head found
// at some position only needs a word-initial "limit" before the next full stop or middle dot, and both
// are looked up in tables made once over the text, so crafted repetitions cost no rescans.
bool reachedLimit(const icu::UnicodeString& text) {
    const int32_t n = text.length();
    // nextLimit[i]: the first word-initial "limit" at or after i; nextStop[i]: the first "." or "\u00B7".
    std::vector<int32_t> nextLimit(static_cast<std::size_t>(n) + 1, n);
    std::vector<int32_t> nextStop(static_cast<std::size_t>(n) + 1, n);
    const std::vector<bool> wordBefore = wordsBefore(text);
    for (int32_t i = n; i-- > 0;) {
        WorkSteps::add();
        const char16_t c = text.charAt(i);
        nextStop[static_cast<std::size_t>(i)] =
            (c == u'.' || c == u'\u00B7') ? i : nextStop[static_cast<std::size_t>(i) + 1];
        const bool limit = letters(text, i, u"limit") >= 0 && !wordBefore[static_cast<std::size_t>(i)];
        nextLimit[static_cast<std::size_t>(i)] = limit ? i : nextLimit[static_cast<std::size_t>(i) + 1];
    }
    for (int32_t i = 0; i < n; ++i) {
        WorkSteps::add();
        int32_t at = letters(text, i, u"you");
        if (at < 0) continue;
        if (at < n && text.charAt(at) == u'\'') ++at;
        at = letters(text, at, u"ve ");
        if (at < 0) continue;
        int32_t verb = letters(text, at, u"reached ");
        if (verb < 0) verb = letters(text, at, u"hit ");
        if (verb < 0) continue;
        const int32_t end = letters(text, verb, u"your");
        if (end < 0 || !boundaryAfterWord(text, end)) continue;
        if (nextLimit[static_cast<std::size_t>(end)] < nextStop[static_cast<std::size_t>(end)]) return true;
    }
    return false;
}

const std::array<const Pattern*, 5>& usageLimitPatterns() {
    static const Pattern lowBalance(u"\\bcredit balance is too low\\b", UREGEX_CASE_INSENSITIVE);
    static const Pattern insufficient(u"\\binsufficient credits?\\b", UREGEX_CASE_INSENSITIVE);
    static const Pattern noneLeft(u"\\bno credits remaining\\b", UREGEX_CASE_INSENSITIVE);
    static const Pattern quota(u"\\bexceeded your current quota\\b", UREGEX_CASE_INSENSITIVE);
    static const Pattern codes(u"\\b(insufficient_quota|credit_balance_exhausted)\\b");
    static const std::array<const Pattern*, 5> all{&lowBalance, &insufficient, &noneLeft, &quota, &codes};
    return all;
}

bool matchesUsageLimit(const icu::UnicodeString& text) {
    if (reachedLimit(text)) return true;
    for (const Pattern* p : usageLimitPatterns())
        if (p->find(text)) return true;
    return false;
}

// The text's words (runs without white space) joined with single spaces.
std::string normalized(const std::optional<std::string>& text) {
    if (!text) return {};
    const icu::UnicodeString t = icutext::fromUTF8(*text);
    icu::UnicodeString out;
    bool inWord = false;
    for (int32_t i = 0; i < t.length();) {
        const UChar32 c = t.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            inWord = false;
            continue;
        }
        if (!inWord && !out.isEmpty()) out.append(u' ');
        inWord = true;
        out.append(c);
    }
    return icutext::toUTF8(out);
}

}  // namespace

bool isUsageLimit(std::string_view text) { return matchesUsageLimit(icutext::fromUTF8(text)); }

std::vector<bool> hidden(const std::vector<Row>& rows) {
    std::vector<bool> out(rows.size(), false);
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const Row& row : rows) texts.push_back(normalized(row.text));

    bool paused = false;
    for (std::size_t i = rows.size(); i-- > 0;) {
        const Row& row = rows[i];
        if (i + 1 < rows.size() && row.run != rows[i + 1].run) paused = false;
        if (row.kind == "message")
            paused = false;
        else if (row.kind == "status" && texts[i].starts_with("Paused: "))
            paused = true;
        else if (row.kind == "error" && paused && isUsageLimit(texts[i]))
            out[i] = true;
    }

    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (i > 0 && row.run != rows[i - 1].run) seen.clear();
        if (row.kind == "message")
            seen.clear();
        else if (row.kind == "error" && !out[i]) {
            if (seen.contains(texts[i]))
                out[i] = true;
            else
                seen.insert(texts[i]);
        }
    }
    return out;
}

}  // namespace quillmere::core::SayOnce
