/*
 * Turns a run's background work into short texts for display. line() asks name() for each piece it
 * shows, and name() sends shell commands through commandLabel() while other work keeps its
 * description as it is. commandLabel() evens out the white space, splits the command at its
 * separators, drops setup steps and redirections, and cuts what is left. ranFor() stands apart and
 * words a duration. The one shared state is the compiled redirection pattern; if it fails to
 * compile or to run, labels keep their redirections.
 */
#include "core/board/BackgroundLine.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/text/AsciiText.h"
#include "core/text/TextRules.h"

namespace quillmere::core::BackgroundLine {

namespace {

const std::string ellipsis = "\u2026";

// Pieces split at every Unicode white space character (line breaks included), joined by single spaces.
std::string normalised(std::string_view text) {
    std::string out;
    std::string piece;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Ill-formed UTF-8 gives a negative code point, so its bytes count as part of the piece
        // and are copied unchanged.
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (!piece.empty()) {
                // The space goes before each piece but the first, so the result has none at either
                // end.
                out += out.empty() ? "" : " ";
                out += piece;
                piece.clear();
            }
        } else {
            piece.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    if (!piece.empty()) {
        out += out.empty() ? "" : " ";
        out += piece;
    }
    return out;
}

void replaceAll(std::string& text, std::string_view what, char with) {
    // The search resumes one past the replacement, so the character just written is not examined
    // again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        text.replace(at, what.size(), 1, with);
    }
}

// Compiled once; none when the expression cannot be compiled.
const icu::RegexPattern* redirection() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        // Matches the white space before a redirection too, so "make test 2>&1 | tail" becomes
        // "make test | tail". The target stops at white space or a pipe, which keeps the rest of a
        // pipeline.
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(\s+\d?&?>>?\s*(?:&\d|[^\s|]+))"), 0, parseError, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

std::string withoutRedirections(const std::string& command) {
    const icu::RegexPattern* pattern = redirection();
    if (!pattern) {
        return command;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string instead of copying it, so it has to be a local that
    // outlives the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(command);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return command;
    }
    const icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(), status);
    if (U_FAILURE(status)) {
        return command;
    }
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

// Compares the whole first word, so "cd app" is setup and "settle" is not. It relies on
// normalised() having turned tabs and line breaks into single spaces.
bool isSetupCommand(std::string_view piece) {
    const std::string_view word = piece.substr(0, piece.find(' '));
    return word == "cd" || word == "pushd" || word == "export" || word == "set" || word == "source";
}

// value / divisor rounded to the nearest whole number, halves up; value is not negative.
std::int64_t roundedHalfAway(std::int64_t value, std::int64_t divisor) {
    // With a divisor of 60, 89 gives 1 and 90 gives 2, because a remainder of 30 or more adds one.
    return value / divisor + (value % divisor >= (divisor + 1) / 2 ? 1 : 0);
}

}  // namespace

std::string name(const RunDoc::BackgroundAgent& agent) {
    if (agent.kind && *agent.kind == "command") {
        // The fallback text passes through commandLabel() unchanged.
        return commandLabel(agent.description ? *agent.description : "A command");
    }
    return agent.description ? *agent.description : "A background agent";
}

std::string line(const std::vector<RunDoc::BackgroundAgent>& agents) {
    if (agents.empty()) {
        return {};
    }
    if (agents.size() == 1) {
        std::string out = name(agents.front());
        if (agents.front().activity) {
            out += ": " + *agents.front().activity;
        }
        return text::firstCharacters(out, 80);
    }
    std::size_t commands = 0;
    for (const auto& agent : agents) {
        commands += agent.kind && *agent.kind == "command" ? 1 : 0;
    }
    std::string out = std::to_string(agents.size());
    // A mix of commands and agents gets the neutral wording. The number counts all the work,
    // though at most three names follow.
    out += commands == 0 ? " agents working" : commands == agents.size() ? " commands running" : " background tasks";
    out += ": ";
    for (std::size_t i = 0; i < agents.size() && i < 3; ++i) {
        out += i == 0 ? "" : ", ";
        out += name(agents[i]);
    }
    return text::firstCharacters(out, 90);
}

std::string commandLabel(std::string_view commandLine) {
    const std::string line = normalised(commandLine);
    std::string split = line;
    // Each separator becomes one control character, so the loop below has a single mark to split
    // at.
    replaceAll(split, "&&", '\x01');
    replaceAll(split, "||", '\x01');
    replaceAll(split, ";", '\x01');
    std::vector<std::string> pieces;
    // The bound includes the end of the text, so the last piece is taken with no separator after
    // it; start then passes the size and the loop ends.
    for (std::size_t start = 0; start <= split.size();) {
        const std::size_t end = std::min(split.find('\x01', start), split.size());
        std::string piece(text::trimmedSpacesTabs(std::string_view(split).substr(start, end - start)));
        if (!piece.empty() && !isSetupCommand(piece)) {
            pieces.push_back(std::move(piece));
        }
        start = end + 1;
    }
    // When every step is setup, as in "cd app", the whole line is used.
    std::string label = pieces.empty() ? line : pieces.back();
    label = std::string(text::trimmedSpacesTabs(withoutRedirections(label)));
    if (label.empty()) {
        label = line;
    }
    // A label of exactly 48 characters stays whole; a longer one keeps 47 and the ellipsis takes
    // the last place.
    if (text::firstCharacters(label, 48) != label) {
        label = text::firstCharacters(label, 47) + ellipsis;
    }
    return label;
}

std::string ranFor(std::int64_t milliseconds) {
    if (milliseconds <= 0) {
        return "0 s";
    }
    // Each unit is rounded from the one before, so 3,569,500 ms becomes 3570 s, then 60 min, and
    // reads "1 h". Testing the limit after rounding keeps "60 s" and "60 min" from appearing.
    const std::int64_t seconds = roundedHalfAway(milliseconds, 1000);
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    const std::int64_t minutes = roundedHalfAway(seconds, 60);
    if (minutes < 60) {
        return std::to_string(minutes) + " min";
    }
    const std::int64_t hours = minutes / 60;
    const std::int64_t rest = minutes % 60;
    if (rest == 0) {
        return std::to_string(hours) + " h";
    }
    return std::to_string(hours) + " h " + std::to_string(rest) + " min";
}

}  // namespace quillmere::core::BackgroundLine
