#include "core/tree/TreeBrief.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include <unicode/uchar.h>

#include "core/documents/WorkSteps.h"
#include "core/text/IcuText.h"

namespace quillmere::core {

namespace {

using icu::UnicodeString;
using icutext::fromUTF8;
using icutext::toUTF8;

constexpr std::array<std::u16string_view, 49> kGenericWords{u"yes", u"no", u"ok", u"okay", u"go", u"ahead", u"do",
    u"it", u"not", u"yet", u"now", u"later", u"i", u"approve", u"deny", u"allow", u"confirm", u"cancel", u"skip",
    u"stop", u"wait", u"retry", u"both", u"neither", u"either", u"continue", u"proceed", u"hold", u"off", u"on",
    u"sure", u"please", u"dont", u"don", u"t", u"first", u"second", u"third", u"option", u"a", u"b", u"c", u"1", u"2",
    u"3", u"the", u"that", u"this", u"one"};

constexpr std::array<std::u16string_view, 18> kFillerWords{u"which", u"would", u"should", u"could", u"shall", u"choose",
    u"chosen", u"option", u"options", u"prefer", u"there", u"these", u"those", u"ahead", u"happen", u"going", u"think",
    u"decide"};

constexpr std::array<std::u16string_view, 20> kAskPhrases{u"let me know", u"which would you", u"which do you",
    u"should i", u"shall i", u"do you want", u"would you like", u"want me to", u"please confirm", u"please choose",
    u"please pick", u"your call", u"tell me which", u"waiting for your", u"need your", u"needs your", u"need you to",
    u"say the word", u"say \"", u"reply with"};

constexpr std::array<std::u16string_view, 25> kYesNoOpeners{u"want me to", u"should i", u"shall i",
    u"do you want me to", u"would you like me to", u"can i", u"may i", u"ok to", u"okay to", u"is it ok", u"is it okay",
    u"is that ok", u"is that okay", u"does that work", u"does this work", u"sound good", u"sounds good", u"good to go",
    u"go ahead", u"are you ok", u"are you okay", u"ready to", u"is this good", u"is the", u"is this"};

UnicodeString u(std::u16string_view s) { return UnicodeString(s.data(), static_cast<int32_t>(s.size())); }

template <std::size_t N> bool inList(const std::array<std::u16string_view, N>& list, const UnicodeString& word) {
    const std::u16string_view w(word.getBuffer(), static_cast<std::size_t>(word.length()));
    return std::find(list.begin(), list.end(), w) != list.end();
}

bool isWhite(UChar32 c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isNewline(const UnicodeString& grapheme) {
    if (grapheme.isEmpty()) return false;
    const UChar32 c = grapheme.char32At(0);
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isNumeric(UChar32 c) {
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool isLetterOrDigit(const UnicodeString& grapheme) {
    if (grapheme.isEmpty()) return false;
    const UChar32 c = grapheme.char32At(0);
    return u_isalpha(c) || isNumeric(c);
}

std::size_t length(const UnicodeString& text) { return icutext::graphemeCount(text); }

bool contains(const UnicodeString& text, const UnicodeString& part) { return text.indexOf(part) >= 0; }

UnicodeString replaced(UnicodeString text, const UnicodeString& what, const UnicodeString& with) {
    return text.findAndReplace(what, with);
}

std::vector<UnicodeString> lines(const UnicodeString& text) {
    std::vector<UnicodeString> out;
    UnicodeString current;
    for (const UnicodeString& g : icutext::graphemes(text)) {
        if (isNewline(g)) {
            out.push_back(current);
            current.remove();
        } else {
            current.append(g);
        }
    }
    out.push_back(current);
    return out;
}

std::vector<UnicodeString> sentences(const UnicodeString& text) {
    std::vector<UnicodeString> out;
    const std::vector<UnicodeString> g = icutext::graphemes(text);
    UnicodeString current;
    auto close = [&] {
        UnicodeString trimmed = icutext::trimmedTabsAndSpaceSeparators(current);
        if (!trimmed.isEmpty()) out.push_back(trimmed);
        current.remove();
    };
    for (std::size_t i = 0; i < g.size(); ++i) {
        WorkSteps::add();
        if (isNewline(g[i])) {
            close();
            continue;
        }
        current.append(g[i]);
        if (g[i] == u"." || g[i] == u"?" || g[i] == u"!") {
            const bool last = i + 1 == g.size();
            if (last || isNewline(g[i + 1]) || (g[i + 1].length() > 0 && isWhite(g[i + 1].char32At(0)))) close();
        }
    }
    close();
    return out;
}

std::vector<UnicodeString> words(const UnicodeString& text) {
    std::vector<UnicodeString> out;
    UnicodeString current;
    for (const UnicodeString& g : icutext::graphemes(icutext::lowered(text))) {
        WorkSteps::add();
        if (isLetterOrDigit(g)) {
            current.append(g);
        } else if (!current.isEmpty()) {
            out.push_back(current);
            current.remove();
        }
    }
    if (!current.isEmpty()) out.push_back(current);
    return out;
}

bool endsWithQuestionMark(const UnicodeString& s) { return s.endsWith(u"?"); }

UnicodeString clean(const UnicodeString& text, std::size_t limit) {
    UnicodeString t = replaced(text, u"\n", u" ");
    for (const char16_t* mark : {u"**", u"__", u"`", u"#"}) t = replaced(t, mark, u"");
    UnicodeString collapsed;
    for (int32_t i = 0; i < t.length();) {
        int32_t end = t.indexOf(u' ', i);
        if (end < 0) end = t.length();
        if (end > i) {
            if (!collapsed.isEmpty()) collapsed.append(u' ');
            collapsed.append(icutext::substring(t, i, end));
        }
        i = end + 1;
    }
    static const UnicodeString trimSet(u" \"'\u201C\u201D\u2018\u2019-\u2022*");
    int32_t begin = 0;
    int32_t end = collapsed.length();
    while (begin < end && trimSet.indexOf(collapsed.charAt(begin)) >= 0) ++begin;
    while (end > begin && trimSet.indexOf(collapsed.charAt(end - 1)) >= 0) --end;
    UnicodeString out = icutext::substring(collapsed, begin, end);
    if (length(out) <= limit) return out;
    const std::vector<UnicodeString> g = icutext::graphemes(out);
    std::size_t cut = limit;
    for (std::size_t i = limit; i-- > 0;) {
        if (g[i] == u" ") {
            if (i > limit / 2) cut = i;
            break;
        }
    }
    UnicodeString kept;
    for (std::size_t i = 0; i < cut; ++i) kept.append(g[i]);
    return kept.append(u'\u2026');
}

UnicodeString lastQuestion(const std::vector<UnicodeString>& all) {
    const std::size_t from = all.size() > 3 ? all.size() - 3 : 0;
    for (std::size_t i = all.size(); i-- > from;)
        if (endsWithQuestionMark(all[i])) return all[i];
    return {};
}

bool isYesNoQuestion(const UnicodeString& text) {
    const UnicodeString q = icutext::trimmedTabsAndSpaceSeparators(icutext::lowered(text));
    if (q.isEmpty() || contains(q, u" or ")) return false;
    for (std::u16string_view opener : kYesNoOpeners)
        if (q.startsWith(u(opener))) return true;
    return false;
}

// The source's words, sorted and without repeats, so each look-up is a binary search instead of a scan
// of the whole source for every word of the report.
class SourceWords {
public:
    explicit SourceWords(std::vector<UnicodeString> words) : sorted_(std::move(words)) {
        std::sort(sorted_.begin(), sorted_.end(), less);
        sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
    }
    // Some source word starts with the prefix: every such word sorts at or just after the prefix.
    bool anyStartsWith(const UnicodeString& prefix) const {
        const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), prefix, less);
        return it != sorted_.end() && it->startsWith(prefix);
    }
    bool contains(const UnicodeString& word) const {
        return std::binary_search(sorted_.begin(), sorted_.end(), word, less);
    }

private:
    static bool less(const UnicodeString& a, const UnicodeString& b) {
        WorkSteps::add();
        return a < b;
    }
    std::vector<UnicodeString> sorted_;
};

bool anyStartsWith(const SourceWords& sourceWords, const UnicodeString& prefix) {
    return sourceWords.anyStartsWith(prefix);
}

bool isGrounded(const UnicodeString& text, const SourceWords& sourceWords) {
    std::size_t total = 0;
    std::size_t matched = 0;
    for (const UnicodeString& w : words(text)) {
        if (length(w) <= 4) continue;
        ++total;
        if (anyStartsWith(sourceWords, icutext::firstGraphemes(w, 4))) ++matched;
    }
    return total == 0 || static_cast<double>(matched) >= 0.6 * static_cast<double>(total);
}

bool hasSubstance(const UnicodeString& text) {
    for (const UnicodeString& w : words(text))
        if (length(w) > 4 && !inList(kFillerWords, w)) return true;
    return false;
}

UnicodeString questionWithContext(const std::vector<UnicodeString>& all) {
    std::optional<std::size_t> at;
    for (std::size_t i = all.size(); i-- > 0;)
        if (endsWithQuestionMark(all[i])) {
            at = i;
            break;
        }
    if (!at || *at + 3 < all.size()) return {};
    const UnicodeString& question = all[*at];
    if (hasSubstance(question) || *at == 0) return question;
    const UnicodeString& previous = all[*at - 1];
    const UChar32 first = previous.char32At(0);
    if (isNumeric(first) || first == u'-' || first == u'*' || first == u'|' || first == u'\u2022') return question;
    return UnicodeString(previous).append(u' ').append(question);
}

std::vector<UnicodeString> optionsInSource(const UnicodeString& source) {
    std::vector<UnicodeString> table;
    std::vector<UnicodeString> list;
    std::size_t tableRow = 0;
    for (const UnicodeString& raw : lines(source)) {
        if (raw.isEmpty()) continue;
        const UnicodeString line = icutext::trimmedTabsAndSpaceSeparators(raw);
        if (line.startsWith(u"|")) {
            if (++tableRow == 1) continue;
            std::optional<UnicodeString> firstPiece;
            for (int32_t i = 0; i <= line.length() && !firstPiece;) {
                int32_t end = line.indexOf(u'|', i);
                if (end < 0) end = line.length();
                UnicodeString piece = icutext::trimmedTabsAndSpaceSeparators(icutext::substring(line, i, end));
                if (!piece.isEmpty()) firstPiece = piece;
                i = end + 1;
            }
            if (!firstPiece) continue;
            bool content = false;
            for (int32_t i = 0; i < firstPiece->length(); ++i) {
                const char16_t c = firstPiece->charAt(i);
                if (c != u'-' && c != u':' && c != u' ') content = true;
            }
            if (content) table.push_back(clean(*firstPiece, 30));
            continue;
        }
        std::optional<UnicodeString> rest;
        const UChar32 first = line.char32At(0);
        if (first == u'-' || first == u'*' || first == u'\u2022') {
            rest = icutext::substring(line, U16_LENGTH(first));
        } else {
            int32_t mark = -1;
            for (int32_t i = 0; i < line.length(); ++i)
                if (line.charAt(i) == u'.' || line.charAt(i) == u')') {
                    mark = i;
                    break;
                }
            if (mark > 0) {
                bool numeric = true;
                for (int32_t i = 0; i < mark && numeric;) {
                    const UChar32 c = line.char32At(i);
                    numeric = isNumeric(c);
                    i += U16_LENGTH(c);
                }
                if (numeric) rest = icutext::substring(line, mark + 1);
            }
        }
        if (!rest) continue;
        const UnicodeString item = icutext::trimmedTabsAndSpaceSeparators(*rest);
        if (!item.startsWith(u"**")) continue;
        const int32_t close = item.indexOf(u"**", 2);
        if (close < 0) continue;
        list.push_back(clean(icutext::substring(item, 2, close), 30));
    }
    std::vector<UnicodeString> chosen = table.size() >= 2 ? table : list;
    std::erase_if(chosen, [](const UnicodeString& s) { return s.isEmpty(); });
    return chosen;
}

TreeBrief::Option optionOf(const UnicodeString& label) { return {toUTF8(label), toUTF8(label)}; }

}  // namespace

std::optional<std::string> TreeBrief::headline() const {
    switch (needs) {
    case Needs::decision: return "Needs a decision";
    case Needs::input: return "Needs your answer";
    case Needs::nothing: return std::nullopt;
    }
    return std::nullopt;
}

bool TreeBrief::asksSomething(std::string_view text) {
    const UnicodeString t = fromUTF8(text);
    const std::vector<UnicodeString> all = sentences(t);
    for (std::size_t i = all.size() > 3 ? all.size() - 3 : 0; i < all.size(); ++i)
        if (endsWithQuestionMark(all[i])) return true;
    const UnicodeString tail = icutext::lowered(icutext::lastGraphemes(replaced(t, u"\n", u" "), 400));
    for (std::u16string_view phrase : kAskPhrases)
        if (contains(tail, u(phrase))) return true;
    return false;
}

std::string TreeBrief::excerpt(std::string_view text, std::int64_t limit) {
    const std::size_t n = limit < 0 ? 0 : static_cast<std::size_t>(limit);
    UnicodeString joined;
    bool first = true;
    bool inCode = false;
    for (const UnicodeString& raw : lines(fromUTF8(text))) {
        const UnicodeString line = icutext::trimmedTabsAndSpaceSeparators(raw);
        UnicodeString emit;
        if (line.startsWith(u"```")) {
            inCode = !inCode;
            if (!inCode) continue;
            emit = u"[code]";
        } else if (inCode || line.isEmpty()) {
            continue;
        } else {
            emit = line;
        }
        if (!first) joined.append(u'\n');
        first = false;
        joined.append(emit);
    }
    if (length(joined) <= n) return toUTF8(joined);
    UnicodeString out = icutext::firstGraphemes(joined, n / 4);
    out.append(u"\n[...]\n");
    out.append(icutext::lastGraphemes(joined, n - n / 4));
    return toUTF8(out);
}

std::string TreeBrief::key(std::string_view taskId, std::string_view text) {
    // Deliberately not the standard FNV-1a offset basis (14695981039346656037): every client keys
    // briefs with this 19-digit value, so changing it would orphan every cached brief.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char b : text) h = (h ^ b) * 1099511628211ULL;
    return std::string(taskId) + ":" + std::to_string(text.size()) + ":" + std::to_string(h);
}

std::optional<TreeBrief> TreeBrief::checked(Needs needs, std::string_view report, std::string_view ask,
    const std::vector<std::string>& options, std::string_view source, bool asked) {
    const UnicodeString S = fromUTF8(source);
    const UnicodeString R = fromUTF8(report);
    const UnicodeString A = fromUTF8(ask);
    const std::vector<UnicodeString> all = sentences(S);
    const UnicodeString Q = lastQuestion(all);
    const SourceWords sourceWords(words(S));

    bool asks = true;
    bool hasQuestion = true;
    bool yesNo = false;
    if (!asked) {
        asks = asksSomething(source);
        hasQuestion = asks || contains(S, u"?");
        yesNo = isYesNoQuestion(Q.isEmpty() ? A : Q);
    }

    Needs N = needs;
    std::vector<Option> answers;
    if (N == Needs::decision) {
        std::unordered_set<std::string> seen;
        bool specific = false;
        for (const std::string& candidate : options) {
            if (answers.size() >= 4) break;
            UnicodeString c = clean(fromUTF8(candidate), 30);
            static const UnicodeString trailing(u".!?,;:");
            int32_t end = c.length();
            while (end > 0 && trailing.indexOf(c.charAt(end - 1)) >= 0) --end;
            c.truncate(end);
            if (c.isEmpty()) continue;
            const UnicodeString label = icutext::capitalized(c);
            const std::string lower = toUTF8(icutext::lowered(label));
            if (seen.contains(lower)) continue;
            const std::vector<UnicodeString> labelWords = words(label);
            bool accepted = labelWords.empty();
            for (const UnicodeString& w : labelWords) {
                if (accepted) break;
                if (length(w) >= 4 && anyStartsWith(sourceWords, icutext::firstGraphemes(w, 4))) {
                    accepted = true;
                } else {
                    bool numeric = false;
                    for (int32_t i = 0; i < w.length() && !numeric;) {
                        const UChar32 ch = w.char32At(i);
                        numeric = isNumeric(ch);
                        i += U16_LENGTH(ch);
                    }
                    if (numeric && sourceWords.contains(w)) accepted = true;
                }
            }
            if (!accepted)
                accepted = std::all_of(labelWords.begin(), labelWords.end(),
                    [](const UnicodeString& w) { return inList(kGenericWords, w); });
            if (!accepted) continue;
            seen.insert(lower);
            answers.push_back(optionOf(label));
            for (const UnicodeString& w : labelWords)
                if (!inList(kGenericWords, w)) specific = true;
        }
        const bool stands = answers.size() >= 2 && (specific ? hasQuestion : (yesNo && asks));
        if (!stands) {
            N = asks ? Needs::input : Needs::nothing;
            answers.clear();
        }
    }

    Needs G = N == Needs::decision ? Needs::decision : (asks ? Needs::input : Needs::nothing);
    if (G == Needs::input) {
        if (yesNo) {
            G = Needs::decision;
            answers = {optionOf(u"Yes, go ahead"), optionOf(u"Not yet")};
        } else {
            const std::vector<UnicodeString> questionWords = words(Q);
            if (std::find(questionWords.begin(), questionWords.end(), UnicodeString(u"which")) != questionWords.end()) {
                const std::vector<UnicodeString> found = optionsInSource(S);
                if (found.size() >= 2 && found.size() <= 4) {
                    G = Needs::decision;
                    answers.clear();
                    for (const UnicodeString& f : found) answers.push_back(optionOf(f));
                }
            }
        }
    }

    const UnicodeString r = isGrounded(R, sourceWords) ? icutext::capitalized(clean(R, 150)) : UnicodeString();
    UnicodeString a = isGrounded(A, sourceWords) ? icutext::capitalized(clean(A, 150)) : UnicodeString();
    UnicodeString summary;
    if (G == Needs::nothing) {
        summary = length(r) >= 4 ? r : a;
    } else {
        if (!hasSubstance(a)) {
            const UnicodeString c = icutext::capitalized(clean(questionWithContext(all), 150));
            if (length(c) >= 4) a = c;
        }
        if (!hasSubstance(a) && length(r) >= 4 && length(a) >= 4)
            a = clean(UnicodeString(r).append(u' ').append(a), 150);
        summary = length(a) >= 4 ? a : r;
    }
    if (length(summary) < 4) return std::nullopt;
    return TreeBrief{G, toUTF8(summary), std::move(answers)};
}

}  // namespace quillmere::core
