/*
 * Supplies the wording of a voice call and the rules that judge what was said in it. Fixed
 * instructions come from a table; other texts are built from run states, tool titles, replies and
 * call lengths. The judges turn curly apostrophes straight, then search the words with
 * case-insensitive regular expressions, and the incremental judges share their two patterns with
 * the whole-text ones, so both follow one rule. Tables and patterns are function-local statics,
 * built on first use and only read afterwards, so no call depends on an earlier one.
 */
#include "core/voice/DeviceDeskText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unicode/locid.h>

#include "core/text/IcuText.h"
#include "core/documents/JSONNumber.h"
#include "core/text/TextRules.h"

namespace quillmere::core::DeviceDeskText {

namespace {

using icu::UnicodeString;
using icutext::fromUTF8;
using icutext::toUTF8;

}  // namespace

// Keys and texts are views of string literals, which live as long as the program, so callers may
// keep a view taken from the table.
const std::map<std::string_view, std::string_view>& lines() {
    static const std::map<std::string_view, std::string_view> table{
        {"canvasUpdated", "The canvas was just updated."},
        {"finished", "The work that was handed off has finished."},
        {"stopped", "The work was stopped."},
        {"failedThinking", "The work stopped with an error before finishing."},
        {"failed",
            "The work failed before finishing and made no change. Tell the user that plainly, in the first person. Do "
            "not describe the change as made or say it is done. Offer to try again."},
        {"idleGoodbye",
            "The call has been quiet for three minutes. Say a short goodbye in one sentence: you are hanging up "
            "because "
            "it has gone quiet, and anything still running carries on in the chat. Then stop talking."},
        {"notDoneYet",
            "That is not done yet: the work you handed off is still running and nothing has changed. Correct yourself "
            "now in a few words, say it is still in progress, and wait for it to finish before saying it is done."},
        {"promiseNudge",
            "You told the user you would do or check something, but you have not delegated it to the backend, so "
            "nothing has started. Delegate to the backend now for that request, then tell the user it is in hand. "
            "Never promise work without delegating it."},
        {"recentFollows",
            "The recent chat on this task follows, oldest first. The assistant turns are your own earlier words: speak "
            "as the same Quillmere, in the first person."},
    };
    return table;
}

const std::unordered_set<std::string_view>& stopWords() {
    static const std::unordered_set<std::string_view> words = [] {
        // The literal pieces are joined before the split, so each piece but the last must end in a
        // space. Without it, "our" and "please" would become the single word "ourplease".
        static constexpr std::string_view all =
            "a an and are as at be by can could did do does for from has have how i in is it its me my of on or our "
            "please show tell that the their there this to us was we what when where which who whom why will with "
            "would you your about any";
        std::unordered_set<std::string_view> out;
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find(' ', start);
            if (end == std::string_view::npos) end = all.size();
            // The set stores views into `all`, not copies. They stay valid because `all` is
            // static; a local string here would leave them dangling.
            out.insert(all.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }();
    return words;
}

std::string slice(std::string_view text, std::int64_t limit) { return text::slice(text, limit); }

std::string clip(std::string_view text, std::int64_t limit) { return text::clip(text, limit); }

// An absent state equals none of the literals, so it falls through to "idle", as does a state not
// listed here.
std::string describeAgentState(const std::optional<std::string>& state) {
    if (state == "queued") return "the agent is queued to start";
    if (state == "running") return "the agent is working right now";
    if (state == "awaiting_input") return "the agent has finished its turn and is waiting for the user";
    if (state == "succeeded") return "the agent finished";
    if (state == "failed") return "the agent stopped with an error";
    if (state == "stopped") return "the agent was stopped";
    return "the agent is idle";
}

// Each character outside a-z and 0-9 after lower-casing ends a word, accented letters included:
// "Q3-Report" gives "q3" and "report", and "café" gives "caf". Order and duplicates are kept, and
// text without such characters gives an empty list.
std::vector<std::string> canvasWords(std::string_view text) {
    // Equivalent to the matches of "[a-z0-9]+" in the root-locale lower-casing of the text; ASCII
    // text lower-cases byte by byte, anything else goes through ICU (U+212A KELVIN SIGN gives "k").
    std::vector<std::string> out;
    std::string current;
    auto take = [&](char16_t c) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            current += static_cast<char>(c);
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is cleared before the next word
            // is collected.
            current.clear();
        }
    };
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        for (char c : text) take(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else {
        const UnicodeString lower = icutext::lowered(fromUTF8(text));
        for (int32_t i = 0; i < lower.length(); ++i) take(lower.charAt(i));
    }
    // A word that runs to the end of the text has no separator after it to push it out.
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::string straightQuotes(std::string_view text) {
    static const icutext::Pattern curly(u"[\\u2018\\u2019\\u02BC]");
    return toUTF8(curly.replaceAll(fromUTF8(text), u"'"));
}

namespace {

const icutext::Pattern& claimsDonePattern() {
    static const icutext::Pattern done(
        u"\\b((i'?ve|i have|we'?ve|it'?s been|that'?s been|it has been|has been) (just |now |already )?"
        u"(added|updated|written|created|put|made|changed|fixed|removed|deleted|moved|saved|finished|done)|"
        u"(it'?s|that'?s|it is|that is) (now )?(on the canvas|in place|all set|done|added|there now)|all done)\\b",
        UREGEX_CASE_INSENSITIVE);
    return done;
}

const icutext::Pattern& backendWorkPattern() {
    static const icutext::Pattern promisePattern = [] {
        // The verb list is spliced in three times, after "let me", "i'll" and "i will", so a verb
        // added here counts for all three. It is bare alternatives and relies on the parentheses
        // around each splice.
        const UnicodeString verbs(
            u"check|add|put|do|make|update|write|change|fix|create|start|handle|take care|get|look|pull|grab|send|"
            u"remove|delete|move|set|see|have");
        UnicodeString p(
            u"\\b(ask(ing)? the agent|hand(ing)? (that|this|it|those|them) (off|over|to)|pass(ing)? (that|this|it) "
            u"(on|along|to)|get the agent|have the agent|send (that|this|it) to the agent|let me (");
        p.append(verbs).append(u")|i'?ll (").append(verbs).append(u")|i will (").append(verbs);
        p.append(
            u")|i'?m (on it|adding|putting|updating|writing|changing|fixing|creating|checking|looking)|i am (on it|"
            u"adding|putting|updating|writing|changing|fixing|creating|checking|looking)|checking (that|the|on)|"
            u"taking care of|right away|one sec|on it)\\b");
        return icutext::Pattern(p, UREGEX_CASE_INSENSITIVE);
    }();
    return promisePattern;
}

const icutext::Pattern& patternOf(WordsRule rule) {
    return rule == WordsRule::claimsDone ? claimsDonePattern() : backendWorkPattern();
}

// The same mapping as straightQuotes, unit for unit.
UnicodeString straightened(std::string_view text) {
    // Each replaced character is one UTF-16 unit and so is its replacement, so the length and all
    // indexes stay the same.
    UnicodeString u = fromUTF8(text);
    for (int32_t i = 0; i < u.length(); ++i) {
        const char16_t c = u.charAt(i);
        if (c == 0x2018 || c == 0x2019 || c == 0x02BC) u.setCharAt(i, u'\'');
    }
    return u;
}

}  // namespace

bool claimsDone(std::string_view words) { return claimsDonePattern().find(fromUTF8(straightQuotes(words))); }

// Looks for a match that begins within `region`; `context` only shows what stands before it. A
// match that starts in the context is not found, even if it runs on into the region.
bool matchesAfter(WordsRule rule, std::string_view context, std::string_view region) {
    const UnicodeString before = straightened(context);
    UnicodeString text = before;
    text.append(straightened(region));
    auto matcher = patternOf(rule).matcher(text);
    if (!matcher) return false;
    UErrorCode status = U_ZERO_ERROR;
    matcher->region(before.length(), text.length(), status);
    // Transparent bounds let \b see the context. With context "pers" and region "on it", the text
    // reads "person it", so "on it" is no match; with opaque bounds the region's start would pass
    // for a word boundary.
    matcher->useTransparentBounds(true);
    matcher->useAnchoringBounds(false);
    return U_SUCCESS(status) && matcher->find() && U_SUCCESS(status);
}

bool matchesAtStart(WordsRule rule, std::string_view words) {
    const UnicodeString text = straightened(words);  // the matcher reads it in place
    auto matcher = patternOf(rule).matcher(text);
    if (!matcher) return false;
    UErrorCode status = U_ZERO_ERROR;
    return matcher->lookingAt(status) && U_SUCCESS(status);
}

bool reportsChange(std::string_view words) {
    static const icutext::Pattern change(
        u"\\b(added|updated|created|wrote|written|changed|removed|deleted|moved|done|finished|in place)\\b",
        UREGEX_CASE_INSENSITIVE);
    static const icutext::Pattern underWay(
        u"\\b(i'?m|i am|let me|i'?ll|i will) (checking|looking|going to|about to)\\b", UREGEX_CASE_INSENSITIVE);
    // The change words contain no apostrophe, so the raw text will do here; the second pattern has
    // "i'm" and "i'll" and needs straight quotes.
    if (!change.find(fromUTF8(words))) return false;
    return !underWay.find(fromUTF8(straightQuotes(words)));
}

bool announcesBackendWork(std::string_view words) { return backendWorkPattern().find(fromUTF8(straightQuotes(words))); }

// A run awaiting input still counts as working if it has a pending seq or a background count above
// zero; with neither, or with a count of 0, it does not. A state that is neither terminal nor
// "awaiting_input" counts as working, unknown ones included.
bool runWorking(
    std::string_view state, std::optional<std::int64_t> pendingSeq, std::optional<std::int64_t> backgroundCount) {
    if (std::find(terminalRunStates.begin(), terminalRunStates.end(), state) != terminalRunStates.end()) return false;
    if (state == "awaiting_input" && !pendingSeq) return backgroundCount && *backgroundCount > 0;
    return true;
}

namespace {

// Every fenced block ("```" to the next "```") replaced by " (code) ". The same result as the
// shortest-match pattern "```[\s\S]*?```", in one pass: a fence without a closing fence after it
// means no later fence has one either.
std::string withoutFences(std::string_view text) {
    static constexpr std::string_view fence = "```";
    std::string out;
    std::size_t from = 0;
    while (true) {
        const std::size_t open = text.find(fence, from);
        if (open == std::string_view::npos) break;
        // The search starts past the opening fence, so the fence cannot close itself. If none
        // follows, the rest is appended unchanged, backticks included.
        const std::size_t close = text.find(fence, open + fence.size());
        if (close == std::string_view::npos) break;
        out.append(text.substr(from, open - from));
        out += " (code) ";
        from = close + fence.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

// The order of the steps matters. Fences go first, because the marks step deletes the backticks
// that delimit them. Images go before links, or "![x](u)" would leave "!x". Heading marks go while
// line breaks still exist for ^ to match, and white space is collapsed last, to close the gaps the
// other steps leave.
std::string speakableReply(std::string_view reply) {
    static const icutext::Pattern image(u"!\\[[^\\]]*\\]\\([^)]*\\)");
    static const icutext::Pattern link(u"\\[([^\\]]+)\\]\\([^)]*\\)");
    static const icutext::Pattern headingMarks(u"^#+\\s*", UREGEX_MULTILINE);
    static const icutext::Pattern marks(u"[*_`>|]");
    static const icutext::Pattern white(u"\\s+");
    UnicodeString t = fromUTF8(withoutFences(reply));
    t = image.replaceAll(t, u" ");
    t = link.replaceAllTemplate(t, u"$1");
    t = headingMarks.replaceAll(t, u"");
    t = marks.replaceAll(t, u"");
    t = white.replaceAll(t, u" ");
    t = icutext::trimmedWhite(t);
    if (t.length() <= 1400) return toUTF8(t);
    std::string cut = text::slice(toUTF8(t), 1400);
    const UnicodeString kept = fromUTF8(cut);
    int32_t best = -1;
    // Finds the latest sentence end, a mark followed by a space. A mark that is the very last
    // character kept has no space after it and is passed over; with no match at all, best stays
    // -1.
    for (const char16_t* end : {u". ", u"! ", u"? "}) best = std::max(best, kept.lastIndexOf(UnicodeString(end)));
    // best is the index of the mark, so best + 1 keeps it and drops the space. A sentence end at
    // 900 is used; one at 120 would discard too much of the reply, so the hard cut stays.
    if (best > 400) cut = text::slice(cut, best + 1);
    return cut + "\u2026 The full reply is in the chat.";
}

// The title, with its first letter lowered so that it fits inside a sentence, takes precedence
// over the subtype's stock phrase: "Reading the plan" gives "reading the plan". "bash" is the
// exception and ignores the title. A missing or blank title leaves the phrase empty and selects
// the fallback.
std::string toolPhrase(const std::optional<std::string>& title, const std::optional<std::string>& subtype) {
    std::string phrase;
    if (title) {
        const UnicodeString trimmed = icutext::trimmedWhite(fromUTF8(*title));
        if (!trimmed.isEmpty()) {
            UnicodeString head = icutext::firstGraphemes(trimmed, 1);
            // Taken before lower-casing, which can change the length: "İ" is one unit and becomes
            // two. The rest of the title must be cut by the original length.
            const int32_t headLength = head.length();
            head.toLower(icu::Locale::getRoot());
            phrase = toUTF8(head.append(icutext::substring(trimmed, headLength)));
        }
    }
    auto orElse = [&](const char* fallback) { return phrase.empty() ? std::string(fallback) : phrase; };
    if (!subtype) return orElse("working");
    if (*subtype == "bash") return "running a command";
    if (*subtype == "file_read") return orElse("reading files");
    if (*subtype == "file_edit") return orElse("editing files");
    if (*subtype == "web_search") return orElse("searching the web");
    if (*subtype == "canvas") return orElse("working on the canvas");
    return orElse("working");
}

std::string voiceSummaryLine(double seconds, std::int64_t handoffs) {
    // Written as a negation so that NaN, which fails every comparison, becomes 0 along with
    // negative values.
    if (!(seconds >= 0)) seconds = 0;
    // Past this the minutes would not fit 64 bits; no call lasts that long.
    seconds = std::min(seconds, 1e15);
    std::int64_t minutes = *toInt64(std::floor(seconds / 60));
    // Seconds round to the nearest whole, halves up: 65.5 s leaves 5.5, which becomes 6 and gives
    // "1m 06s".
    std::int64_t secs = *toInt64(std::fmod(seconds, 60), IntRounding::halfAwayFromZero);
    // 119.6 s is 1 min 59.6 s: the seconds round to 60 and carry into the minutes.
    if (secs >= 60 && minutes >= 1) {
        minutes += 1;
        secs -= 60;
    }
    std::string length;
    if (minutes < 1)
        length = std::to_string(secs) + "s";
    else
        length = std::to_string(minutes) + "m " + (secs < 10 ? "0" : "") + std::to_string(secs) + "s";
    std::string handoffText;
    if (handoffs == 0)
        handoffText = "no handoffs";
    else if (handoffs == 1)
        handoffText = "1 handoff";
    else
        handoffText = std::to_string(handoffs) + " handoffs";
    return "Voice session \u00B7 " + length + " \u00B7 " + handoffText;
}

// Only "day" is worded as "today"; an absent or different period reads "this period".
std::string minutesWarning(const std::optional<std::string>& period) {
    return std::string("Tell the user, briefly, that their voice minutes for ") +
        (period == "day" ? "today" : "this period") +
        " run out in about a minute and the call will end then. Then continue.";
}

}  // namespace quillmere::core::DeviceDeskText
