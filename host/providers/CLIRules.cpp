/*
 * Turns text printed by outside programs into verdicts, short values and JSON events. The pattern
 * rules share one path: boundedText cuts the input, firstMatch runs one compiled ICU pattern under
 * a time limit, and anyMatches stops at the first hit. The pattern lists are compiled once, on
 * first use, and shared by later calls. The other readers scan the text by hand, and a line they
 * cannot use is skipped without an exception.
 */
#include "host/providers/CLIChecks.h"
#include "host/providers/ProgramRunner.h"

#include "core/text/AsciiText.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cctype>
#include <memory>

// The reading rules over outside text (the checks' patterns, the programs command's event lines);
// they need only ICU and the JSON reader, so the fuzz target builds this file alone.
namespace quillmere::host {

namespace {

using Patterns = std::vector<std::unique_ptr<icu::RegexPattern>>;

// A pattern that does not compile counts as never matching.
Patterns compile(std::initializer_list<const char*> sources) {
    Patterns patterns;
    for (const char* source : sources) {
        // ICU calls return at once when handed a failed status, so a fresh one per pattern keeps
        // one bad source from losing those after it.
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse{};
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), UREGEX_CASE_INSENSITIVE, parse, status));
        if (U_SUCCESS(status)) patterns.push_back(std::move(pattern));
    }
    return patterns;
}

// Roughly milliseconds of matching per pattern before it gives up (and counts as not matching).
constexpr int32_t matchSteps = 100;

icu::UnicodeString boundedText(std::string_view text) {
    // The byte cut comes before the conversion, so a huge output is not turned into UTF-16 in
    // full.
    const std::string cut(
        core::text::firstCodePoints(text.substr(0, std::min(text.size(), patternTextCap)), patternTextCap));
    return icu::UnicodeString::fromUTF8(cut);
}

// The matcher refers to the text without copying it, so the text must outlive the matcher; the
// group returned is a copy. No match, a passed time limit and an ICU error look the same to the
// caller: none.
std::optional<icu::UnicodeString> firstMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) return std::nullopt;
    matcher->setTimeLimit(matchSteps, status);
    if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString found = matcher->group(status);
    if (U_FAILURE(status)) return std::nullopt;
    return found;
}

bool anyMatches(const Patterns& patterns, std::string_view text) {
    const auto bounded = boundedText(text);
    for (const auto& p : patterns)
        if (firstMatch(*p, bounded)) return true;
    return false;
}

const Patterns& limitPatterns() {
    // "rate limit" is open at its end, so "rate limited" matches too, while 429 needs word
    // boundaries and is not found in "14290". "remaining 0%" matches but "remaining 10%" does not.
    static const Patterns p = compile({R"(\busage limit\b)", R"(\brate limit)", R"(\blimit (?:reached|exceeded)\b)",
        R"(\bquota (?:exceeded|exhausted|reached)\b)", R"(\btoo many requests\b)", R"(\b429\b)", R"(\bremaining\s+0%)",
        R"(\bout of (?:credits|usage)\b)"});
    return p;
}

const Patterns& planPatterns() {
    static const Patterns p = compile({R"(\b(?:subscription|plan) (?:is )?required\b)",
        R"(\bupgrade (?:to|your plan)\b)",
        R"(\bnot (?:available|included) (?:on|in|with) your (?:plan|subscription)\b)",
        R"(\bdoes not (?:have|include) access\b)", R"(\brequires a (?:paid|pro|plus|max) (?:plan|subscription)\b)"});
    return p;
}

const Patterns& notSignInPatterns() {
    static const Patterns p = compile(
        {"another claude code process is (?:refreshing|holding)", "temporary network issue", "fix external api key"});
    return p;
}

const Patterns& signInPatterns() {
    // The OAuth pattern lets no full stop or middle dot stand between its halves: "OAuth token has
    // expired" matches, "OAuth token saved. Trial expired" does not. White space or the start of
    // the text must come before "/login", so "auth/login" is passed over.
    static const Patterns p = compile({
        R"(\bnot (?:logged|signed) in(?:to)?\b)",
        R"((?:^|\s)/login\b)",
        R"(\bclaude auth login\b|\bcodex login\b|\bagy acp --login\b)",
        "\\boauth (?:session|token|refresh token|access token)\\b[^.\u00B7]*\\b(?:expired|revoked|no longer "
        "valid|invalid)\\b",
        R"(\blogin expired\b|\bsession has expired\b)",
        R"(\bauthentication required\b)",
        R"(\bsign in again\b|\blog out and sign in\b)",
        R"(\bcould not be refreshed\b)",
        R"(\bauthentication_(?:error|failed)\b)",
        R"(\b(?:status|api error:?)\s*401\b)",
        R"(\bunauthori[sz]ed \(401\))",
        R"(\bno codex credentials\b)",
        R"(\bverify your account\b)",
    });
    return p;
}

using core::text::lowerASCII;

}  // namespace

// Splits the text into runs of token characters and copies what lies between them unchanged. In
// "Authorization: Bearer abc" the run "Bearer" sets afterBearer, the space keeps it, and "abc" is
// masked however short it is.
std::string maskTokens(std::string_view text) {
    auto tokenChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
            c == '=' || c == '_' || c == '-' || c == '.';
    };
    std::string out;
    bool afterBearer = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!tokenChar(text[i])) {
            // A space or colon may stand between "Bearer" and its value; another separator, such
            // as a comma or line break, ends the wait.
            if (text[i] != ' ' && text[i] != ':') afterBearer = false;
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && tokenChar(text[end])) ++end;
        const std::string_view run = text.substr(i, end - i);
        // Starting from the length test keeps hex false for a run under 32 characters, whatever
        // its digits.
        bool hex = run.size() >= 32, upper = false, lower = false, digit = false;
        for (char c : run) {
            hex = hex && std::isxdigit(static_cast<unsigned char>(c));
            upper = upper || (c >= 'A' && c <= 'Z');
            lower = lower || (c >= 'a' && c <= 'z');
            digit = digit || (c >= '0' && c <= '9');
        }
        const bool key = run.size() >= 8 && (run.starts_with("sk-") || run.starts_with("sk_"));
        // Paths and dotted names are not keys; a signed web token is, dots and all.
        const bool base64 = run.size() >= 40 && upper && lower && digit && run.find('.') == std::string_view::npos;
        const bool webToken = run.size() >= 20 && run.starts_with("eyJ");
        if (afterBearer || key || hex || base64 || webToken) {
            out += "[masked]";
            afterBearer = false;
        } else {
            out += run;
            afterBearer = lowerASCII(run) == "bearer";
        }
        i = end;
    }
    return out;
}

std::optional<std::string> CLIChecks::versionNumber(std::string_view text) {
    static const Patterns version = compile({R"([0-9]+\.[0-9]+(\.[0-9]+)?)"});
    if (version.empty()) return std::nullopt;
    const auto found = firstMatch(*version.front(), boundedText(text));
    if (!found) return std::nullopt;
    std::string utf8;
    found->toUTF8String(utf8);
    return utf8;
}

std::optional<std::string> CLIChecks::codexAccount(std::string_view text) {
    const std::string lower = lowerASCII(text);
    // Tested first because a signed-out message may still name a way to sign in: "Not logged in to
    // ChatGPT" must give none, not a plan.
    if (lower.find("not logged in") != std::string::npos) return std::nullopt;
    if (lower.find("chatgpt") != std::string::npos) return "ChatGPT plan";
    if (lower.find("api key") != std::string::npos) return "API key";
    return std::nullopt;
}

bool CLIChecks::isSignInProblem(std::string_view text) {
    // The exceptions win: "Temporary network issue, status 401" matches both lists and is not a
    // sign-in problem.
    if (anyMatches(notSignInPatterns(), text)) return false;
    return anyMatches(signInPatterns(), text);
}

bool CLIChecks::mentionsLimit(std::string_view text) { return anyMatches(limitPatterns(), text); }
bool CLIChecks::mentionsMissingPlan(std::string_view text) { return anyMatches(planPatterns(), text); }

std::vector<nlohmann::json> ProgramRunner::readEvents(std::string_view out) {
    std::vector<nlohmann::json> events;
    std::size_t start = 0;
    while (start < out.size()) {
        auto end = out.find('\n', start);
        if (end == std::string_view::npos) end = out.size();
        const auto line = out.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // Parsing without exceptions gives a discarded value for a broken line; arrays and bare
        // numbers parse but are dropped as well.
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_discarded() && value.is_object()) events.push_back(std::move(value));
    }
    return events;
}

std::vector<std::string> ProgramRunner::lastLines(std::string_view text, std::size_t count) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    // With count 2, the lines a, b, c become b, c; a list no longer than count stays whole.
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

}  // namespace quillmere::host
