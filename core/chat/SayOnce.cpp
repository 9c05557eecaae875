#include "core/chat/SayOnce.h"

#include <array>
#include <unordered_set>

#include <unicode/uchar.h>

#include "core/chat/IcuText.h"

namespace quillmere::core::SayOnce {

namespace {

using icutext::Pattern;

const std::array<const Pattern*, 6>& usageLimitPatterns() {
    static const Pattern reached(u"you'?ve (reached|hit) your\\b[^.\u00B7]*\\blimit", UREGEX_CASE_INSENSITIVE);
    static const Pattern lowBalance(u"\\bcredit balance is too low\\b", UREGEX_CASE_INSENSITIVE);
    static const Pattern insufficient(u"\\binsufficient credits?\\b", UREGEX_CASE_INSENSITIVE);
    static const Pattern noneLeft(u"\\bno credits remaining\\b", UREGEX_CASE_INSENSITIVE);
    static const Pattern quota(u"\\bexceeded your current quota\\b", UREGEX_CASE_INSENSITIVE);
    static const Pattern codes(u"\\b(insufficient_quota|credit_balance_exhausted)\\b");
    static const std::array<const Pattern*, 6> all{&reached, &lowBalance, &insufficient, &noneLeft, &quota, &codes};
    return all;
}

bool matchesUsageLimit(const icu::UnicodeString& text) {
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
