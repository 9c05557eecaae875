/*
 * Decides what a command block in a chat shows, and prepares the text that goes into a command and
 * the message that reports its result. view combines a CommandDoc, such as the one newestFor
 * picks, with the client's own Local record, which covers the time until a document for that
 * request arrives. It then leaves the details to pendingView or documentView. The current time is
 * passed in as now, and the only thing kept between calls is a constant string in refusal.
 */
#include "core/documents/CommandBlock.h"

#include "core/documents/Saturating.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace quillmere::core::CommandBlock {

namespace {

using icu::UnicodeString;

std::string utf8(const UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// ICU counts in 32-bit lengths; a text past that size (far beyond any message) is read up to it.
UnicodeString unicode(std::string_view s) {
    const auto length = static_cast<int32_t>(std::min<size_t>(s.size(), std::numeric_limits<int32_t>::max()));
    return UnicodeString::fromUTF8(icu::StringPiece(s.data(), length));
}

// Trimmed of white space and line breaks (the Unicode White_Space property).
std::string trimmedText(std::string_view s) {
    UnicodeString u = unicode(s);
    int32_t start = 0, end = u.length();
    while (start < end) {
        UChar32 c = u.char32At(start);
        if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        // char32At gives the whole code point even when end - 1 is the second half of a surrogate
        // pair, so U16_LENGTH then steps back over both units.
        UChar32 c = u.char32At(end - 1);
        if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end -= U16_LENGTH(c);
    }
    return utf8(UnicodeString(u, start, end - start));
}

std::string lowercased(std::string_view s) {
    UnicodeString u = unicode(s);
    // The root locale keeps the result the same on every device; under a Turkish locale "I" would
    // become a dotless i and keyword matches would fail.
    u.toLower(icu::Locale::getRoot());
    return utf8(u);
}

std::int64_t utf16Length(std::string_view s) { return unicode(s).length(); }

// The fence is one backtick longer than the longest run in the text, so the text cannot close its
// own block. A run of 3 inside gives a fence of 4; no backticks give the minimum of 3.
std::string fenceOf(std::string_view text) {
    size_t longest = 0, run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max<size_t>(3, longest + 1), '`');
}

struct EndWords {
    std::string words;
    Tone tone;
};

// An error outranks both state and exit code, and timeout is the one error with the stopped tone.
// A failed command with neither error nor exit code reads as lost.
EndWords endWords(CommandState state, std::optional<std::int64_t> exitCode, std::optional<CommandError> error) {
    if (error) return {std::string(Words::error(*error)), *error == CommandError::timeout ? Tone::stopped : Tone::fail};
    if (state == CommandState::succeeded) return {std::string(Words::done), Tone::ok};
    if (state == CommandState::stopped) return {std::string(Words::stopped), Tone::stopped};
    if (exitCode) return {Words::exitCode(*exitCode), Tone::fail};
    return {std::string(Words::error(CommandError::lost)), Tone::fail};
}

// Stands in while the local request has no document of its own. Once a stop is asked for, the
// block goes idle without any words.
View pendingView(bool stopping) {
    if (stopping) return {Phase::idle, Button::play, true, std::nullopt, std::nullopt, false};
    return {Phase::waiting, Button::stop, false, std::string(Words::waiting), Tone::info, false};
}

View documentView(const CommandDoc& doc, bool stopPending, std::int64_t now) {
    switch (doc.state) {
    case CommandState::succeeded:
    case CommandState::failed:
    case CommandState::stopped: {
        EndWords end = endWords(doc.state, doc.exit_code, doc.error);
        // Expired and busy commands have no result to send; other endings, failures included, can
        // be sent.
        bool canSend = !(doc.error == CommandError::expired || doc.error == CommandError::busy);
        return {Phase::ended, Button::play, false, end.words, end.tone, canSend};
    }
    case CommandState::running:
        // Tested before waiting input, so the block does not ask for an answer to a command that
        // is being stopped.
        if (stopPending) return {Phase::running, Button::play, true, std::string(Words::running), Tone::info, false};
        if (doc.input && doc.input->waiting)
            return {Phase::running, Button::stop, false, std::string(Words::waitingForYou), Tone::ask, false};
        return {Phase::running, Button::stop, false, std::string(Words::running), Tone::info, false};
    case CommandState::queued: break;
    }
    const std::int64_t age = saturatingSub(now, doc.created_at);
    // A queued document is shown as expired from its age alone, while its stored state still says
    // queued. This comes before the stop test, so a pending stop does not hide the expiry. An age
    // equal to the limit still counts as waiting.
    if (age > expireAfterMs(doc))
        return {Phase::ended, Button::play, false, std::string(Words::error(CommandError::expired)), Tone::fail, false};
    if (stopPending) return {Phase::idle, Button::play, true, std::nullopt, std::nullopt, false};
    const bool restarting = doc.waiting_for == std::optional<std::string>("restart");
    return {Phase::waiting, Button::stop, false, std::string(restarting ? Words::restarting : Words::waiting),
        Tone::info, false};
}

bool inInvisibleSet(UChar32 c) {
    // Tab (9) and line feed (A) fall between the first two ranges and so stay as they are, while
    // carriage return (D) is inside the second and gets revealed.
    return (c >= 0x0000 && c <= 0x0008) || (c >= 0x000B && c <= 0x001F) || (c >= 0x007F && c <= 0x009F) ||
        c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
        (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string_view Words::error(CommandError e) {
    switch (e) {
    case CommandError::expired: return "Your Mac did not answer. Open Quillmere on your Mac and try again.";
    case CommandError::timeout: return "Stopped after 30 minutes.";
    case CommandError::spawn_failed: return "This command could not be started.";
    case CommandError::lost: return "Your Mac stopped before this finished.";
    case CommandError::busy: return "Another command is running on this task.";
    case CommandError::no_input: return "Nobody answered for 10 minutes.";
    }
    return "";
}

std::string Words::exitCode(std::int64_t code) { return "Exit code " + std::to_string(code); }

std::string Words::stopsAt(std::string_view clock) {
    std::string s = "Stops at ";
    s += clock;
    s += " if nobody answers.";
    return s;
}

bool isShellLang(const std::optional<std::string>& lang) {
    if (!lang) return false;
    const std::string word = lowercased(trimmedText(*lang));
    return std::ranges::find(SHELL_LANGS, std::string_view(word)) != std::end(SHELL_LANGS);
}

bool canPlay(const std::optional<std::string>& lang, const std::string& text, const std::optional<std::string>& role) {
    // Blankness is judged on the trimmed text, but the length is that of the whole text in UTF-16
    // units, and exactly COMMAND_MAX_CHARS is still allowed.
    return role == std::optional<std::string>("assistant") && isShellLang(lang) && !trimmedText(text).empty() &&
        utf16Length(text) <= COMMAND_MAX_CHARS;
}

std::optional<CommandDoc> newestFor(const std::vector<CommandDoc>& docs, const CommandSource& source) {
    const CommandDoc* best = nullptr;
    for (const auto& doc : docs) {
        if (doc.source != source) continue;
        // The strict comparison keeps the earlier entry of docs when two have the same created_at.
        if (!best || doc.created_at > best->created_at) best = &doc;
    }
    return best ? std::optional<CommandDoc>(*best) : std::nullopt;
}

std::int64_t expireAfterMs(const CommandDoc& doc) {
    // A command waiting for a restart gets its own limit plus ten seconds before documentView
    // calls it expired.
    return doc.waiting_for == std::optional<std::string>("restart") ? COMMAND_RESTART_EXPIRY_MS + 10000
                                                                    : EXPIRE_AFTER_MS;
}

View view(const std::optional<CommandDoc>& doc, const std::optional<Local>& local, std::int64_t now) {
    if (local) {
        // A local refusal wins over any document, so an older run's result does not cover it.
        if (local->refused)
            return {Phase::ended, Button::play, false, std::string(Words::error(*local->refused)), Tone::fail, false};
        if (!doc) return pendingView(local->stopping);
        // A document with another id that is no newer than the local request belongs to an earlier
        // run. With local at 500, one created at 400 is passed over for the pending view, while
        // one created at 600 is shown.
        if (doc->id != local->command_id && local->at >= doc->created_at) return pendingView(local->stopping);
        // The local stop counts only for the command it was meant for; a newer command with
        // another id must not look as if it were stopping.
        const bool stopPending = doc->stop_requested || (local->stopping && local->command_id == doc->id);
        return documentView(*doc, stopPending, now);
    }
    if (!doc) return {Phase::idle, Button::play, false, std::nullopt, std::nullopt, false};
    return documentView(*doc, doc->stop_requested, now);
}

Typing typing(const std::optional<CommandDoc>& doc, const std::function<std::string(std::int64_t)>& clock) {
    Typing t{false, false, false, std::string(Words::typeHere), {"Tab", "Ctrl-C", "Ctrl-D"}, std::nullopt};
    // With nothing running, or a stop requested, the defaults go back with show still false.
    if (!doc || doc->state != CommandState::running || doc->stop_requested) return t;
    t.show = true;
    if (!doc->input) return t;
    const CommandInputState& in = *doc->input;
    // The wider key set depends on keys alone, so it is offered even while the command is not
    // waiting for an answer.
    if (in.keys) t.keys = {"↑", "↓", "←", "→", "Tab", "Esc", "Space", "Ctrl-C", "Ctrl-D"};
    if (!in.waiting) return t;
    t.waiting = true;
    if (in.hidden) {
        t.hidden = true;
        t.placeholder = std::string(Words::passwordHere);
        t.hint = std::string(Words::hiddenNote);
    } else {
        t.placeholder = std::string(in.keys ? Words::keysHere : Words::answerHere);
        // The deadline is the start of the wait plus INPUT_WAIT_MS. clock is tested first because
        // calling an empty std::function throws.
        if (in.since && clock) t.hint = Words::stopsAt(clock(saturatingAdd(*in.since, INPUT_WAIT_MS)));
    }
    return t;
}

// Keeps the inputs not yet applied. Ids are compared as text, so they must sort in the order of
// sending: with "b" applied, "a" and "b" drop out and "c" stays. Without an applied id everything
// is still in flight.
std::vector<SentInput> inFlight(const std::vector<SentInput>& sent, const std::optional<std::string>& applied) {
    if (!applied) return sent;
    std::vector<SentInput> out;
    for (const auto& s : sent)
        if (s.id > *applied) out.push_back(s);
    return out;
}

std::optional<CommandError> refusal(const std::optional<std::string>& reason, const std::optional<std::string>& toast) {
    static const std::string busyReason = lowercased(COMMAND_BUSY_REASON);
    for (const auto* text : {&reason, &toast}) {
        if (!*text) continue;
        // The busy reason may be followed by more words, but the short form "busy" must be the
        // whole text. Anything else is not recognised, and if neither text matches the result is
        // none.
        const std::string t = lowercased(trimmedText(**text));
        if (t.starts_with(busyReason) || t == "busy") return CommandError::busy;
    }
    return std::nullopt;
}

std::optional<std::string> keyData(std::string_view name) {
    for (const auto& key : KEYS)
        if (key.name == name) return std::string(key.data);
    return std::nullopt;
}

std::string lineData(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    for (size_t i = 0; i < line.size(); ++i) {
        // A carriage return and line feed pair must give one carriage return, so the line feed is
        // skipped. The input "a\r\nb" becomes "a\rb\r", the last one added after the loop to enter
        // the line.
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') {
            out += '\r';
            ++i;
        } else if (line[i] == '\n') {
            out += '\r';
        } else {
            out += line[i];
        }
    }
    out += '\r';
    return out;
}

std::string revealInvisible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past the sequence it read and sets c below zero when that is ill-formed,
        // so start to i is exactly the piece to copy or replace.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            out += "\uFFFD";  // a byte that is not UTF-8 is shown as the replacement character
        } else if (inInvisibleSet(c)) {
            char code[16];
            // At least four hex digits are written, so an escape character (1B) comes out as
            // ⟨U+001B⟩.
            std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
            out += "⟨U+";
            out += code;
            out += "⟩";
        } else {
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

std::optional<std::string> typedWords(const std::optional<CommandInputs>& inputs) {
    if (!inputs || inputs->count < 1) return std::nullopt;
    std::string s = "I typed into it ";
    if (inputs->count == 1)
        s += "once";
    else if (inputs->count == 2)
        s += "twice";
    else
        s += std::to_string(inputs->count) + " times";
    if (inputs->hidden >= 1) {
        if (inputs->hidden == inputs->count)
            s += inputs->count == 1 ? ", hidden" : ", all hidden";
        else
            s += ", " + std::to_string(inputs->hidden) + " hidden";
    }
    s += ".";
    return s;
}

std::string sendResultText(const std::string& command, CommandState state, std::optional<std::int64_t> exitCode,
    std::optional<CommandError> error, const std::string& output, bool outputTruncated,
    const std::optional<CommandInputs>& inputs) {
    std::vector<std::string> lines;
    const std::string commandFence = fenceOf(command);
    lines.push_back("I ran this myself:");
    lines.push_back(commandFence + "bash");
    lines.push_back(command);
    lines.push_back(commandFence);
    if (!exitCode || state == CommandState::stopped) {
        lines.push_back(state == CommandState::stopped && !error ? std::string("I stopped it.")
                                                                 : endWords(state, exitCode, error).words);
    } else {
        lines.push_back(Words::exitCode(*exitCode) + ".");
    }
    if (auto typed = typedWords(inputs)) lines.push_back(*typed);

    UnicodeString all = unicode(output);
    const std::int64_t n = all.length();
    UnicodeString tail = all;
    if (n > RESULT_OUTPUT_MAX) {
        // Keeps the last RESULT_OUTPUT_MAX UTF-16 units, since the end of the output is the part
        // to report; with 5 units too many the tail starts at index 5.
        tail = UnicodeString(all, static_cast<int32_t>(n - RESULT_OUTPUT_MAX));
        if (U16_IS_TRAIL(tail.charAt(0))) tail.setCharAt(0, 0xFFFD);  // the cut split a surrogate pair
    }
    std::string body = utf8(tail);
    // Blank output adds no block at all. Otherwise trailing line feeds go, so "ok\n\n" becomes
    // "ok" and the closing fence follows the last text directly; an ending of carriage return and
    // line feed is left alone.
    if (!trimmedText(body).empty()) {
        while (body.ends_with('\n') && !body.ends_with("\r\n")) body.pop_back();
        // The note also appears when the output arrived already shortened, even if nothing was cut
        // here.
        if (n > RESULT_OUTPUT_MAX || outputTruncated) body = "(earlier output left out)\n" + body;
        // The output gets a fence of its own, measured on the body, because its backtick runs are
        // unrelated to those of the command.
        const std::string outputFence = fenceOf(body);
        lines.push_back(outputFence);
        lines.push_back(body);
        lines.push_back(outputFence);
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

std::string sendResultText(const std::string& command, const CommandDoc& doc) {
    return sendResultText(command, doc.state, doc.exit_code, doc.error, doc.output, doc.output_truncated, doc.inputs);
}

}  // namespace quillmere::core::CommandBlock
