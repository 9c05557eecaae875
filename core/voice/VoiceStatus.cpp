/*
 * Turns the state of a voice call into one status line and decides when that line may change on
 * screen. deskStep words a desk tool call as a VoiceStep; status weighs that step against the
 * desk, the agent and the sound levels and gives the line wanted now. present then compares it
 * with the line shown and either switches or holds the old one until its dwell time is over.
 * Nothing is remembered here between calls: the caller keeps the Presenter that present returns
 * and passes it in again.
 */
#include "core/voice/VoiceStatus.h"

#include "core/text/IcuText.h"
#include "core/documents/CoreError.h"
#include "core/text/TextRules.h"
#include "core/voice/ListeningText.h"

#include <map>

namespace quillmere::core::VoiceStatusRule {
namespace {

constexpr std::size_t kClipCharacters = 28;
// Lowest index at which clipArgument may cut at a space, so an early space cannot shrink a long
// argument to a word or two.
constexpr std::size_t kLateSpace = 13;

// Whole activity lines with a fixed wording. agentStep looks them up in lower case, without a
// final "…" or bracketed group, so the keys must have that form. An entry without a value is a
// known line that gives no detail; a line that is not listed goes on to agentVerbs.
const std::map<std::string, std::optional<std::string>, std::less<>>& agentPhrases() {
    static const std::map<std::string, std::optional<std::string>, std::less<>> table{
        {"starting", std::nullopt},
        {"working", std::nullopt},
        {"thinking", "Thinking"},
        {"writing", "Writing a reply"},
        {"writing a reply", "Writing a reply"},
        {"read canvas", "Reading the canvas"},
        {"update canvas", "Updating the canvas"},
        {"write to canvas", "Writing to the canvas"},
        {"canvas edit", "Editing the canvas"},
        {"canvas read", "Reading the canvas"},
        {"canvas write", "Updating the canvas"},
        {"canvas append", "Writing to the canvas"},
        {"read task", "Reading a task"},
        {"list tasks", "Looking through your board"},
        {"update plan", "Updating its plan"},
        {"read memory", "Reading its notes"},
        {"edit memory", "Updating its notes"},
        {"edit canvas", "Editing the canvas"},
        {"preview app", "Previewing an app"},
        {"create image", "Creating an image"},
        {"create audio", "Creating audio"},
        {"attach a link", "Attaching a link"},
        {"remove a link", "Removing a link"},
        {"report back", "Reporting back"},
        {"retitle task", "Renaming the task"},
        {"snooze task", "Snoozing the task"},
        {"set a wake", "Setting a time to check back"},
        {"remember", "Saving a note"},
        {"search tasks", "Searching your board"},
        {"create task", "Creating a task"},
        {"update task", "Updating a task"},
        {"start subtask agents", "Starting subtasks"},
        {"message a subtask agent", "Messaging a subtask"},
        {"check subtask agents", "Checking on subtasks"},
        {"stop subtask agents", "Stopping subtasks"},
    };
    return table;
}

// agentStep looks up only the leading run of ASCII letters, lowered, so a key with a space, digit
// or capital would not be found.
const std::map<std::string, std::string, std::less<>>& agentVerbs() {
    static const std::map<std::string, std::string, std::less<>> table{
        {"read", "Reading"},
        {"edit", "Editing"},
        {"search", "Searching"},
        {"list", "Listing"},
        {"create", "Creating"},
        {"update", "Updating"},
        {"write", "Writing"},
        {"attach", "Attaching"},
        {"wait", "Waiting"},
        {"watch", "Watching"},
        {"stop", "Stopping"},
        {"remember", "Remembering"},
        {"mark", "Marking"},
        {"retitle", "Retitling"},
        {"snooze", "Snoozing"},
        {"wake", "Waking"},
        {"run", "Running"},
        {"open", "Opening"},
    };
    return table;
}

// Absent text, text rejected with a CoreError and JSON that is not an object all give an empty
// map, so deskStep falls back to its general wording instead of failing.
JSONObject argumentsOf(const std::optional<std::string>& args) {
    if (!args) return {};
    try {
        auto value = readWireJSON(*args);
        if (auto* object = value.objectValue()) return std::move(*object);
    } catch (const CoreError&) { }
    return {};
}

const JSONValue* argument(const JSONObject& args, std::string_view key) {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &it->second;
}

// ASCII marks only: clipArgument removes them byte by byte, and an ASCII byte is never part of a
// longer UTF-8 character.
bool isTrailingMark(char c) { return c == ' ' || c == ',' || c == '.' || c == ';' || c == ':'; }

VoiceStatus::Kind statusKind(VoiceStep::Kind kind) {
    switch (kind) {
    case VoiceStep::Kind::think: return VoiceStatus::Kind::thinking;
    case VoiceStep::Kind::read:
    case VoiceStep::Kind::find: return VoiceStatus::Kind::reading;
    case VoiceStep::Kind::search:
    case VoiceStep::Kind::web: return VoiceStatus::Kind::searching;
    case VoiceStep::Kind::handoff:
    case VoiceStep::Kind::answer:
    case VoiceStep::Kind::approve:
    case VoiceStep::Kind::stop: return VoiceStatus::Kind::asking;
    }
    return VoiceStatus::Kind::thinking;
}

bool isListening(VoiceStatus::Kind kind) {
    return kind == VoiceStatus::Kind::listening || kind == VoiceStatus::Kind::hearing;
}

}  // namespace

VoiceStep thinkingStep(double at) { return {VoiceStep::Kind::think, "Thinking", at}; }

std::string clipArgument(const JSONValue* value) {
    const std::string* raw = value ? value->stringValue() : nullptr;
    if (!raw) return {};
    const std::string words = listening::cleanedWords(*raw);
    const icu::UnicodeString text = icutext::fromUTF8(words);
    if (icutext::graphemeCount(text) <= kClipCharacters) return words;
    auto pieces = icutext::graphemes(icutext::firstGraphemes(text, kClipCharacters));
    // Looks back from index 27 to 13 for a space. With spaces at 9 and 20 the text is cut to 20
    // characters; with the only space at 9 all 28 stay and the last word may be broken. The "…"
    // comes on top of the limit.
    for (std::size_t i = pieces.size(); i-- > kLateSpace;) {
        if (pieces[i] == icu::UnicodeString(u" ")) {
            pieces.resize(i);
            break;
        }
    }
    std::string out;
    for (const auto& piece : pieces) out += icutext::toUTF8(piece);
    while (!out.empty() && isTrailingMark(out.back())) out.pop_back();
    return out + "\u2026";
}

VoiceStep deskStep(std::string_view name, const std::optional<std::string>& args, double at) {
    const JSONObject map = argumentsOf(args);
    using K = VoiceStep::Kind;
    auto step = [at](K kind, std::string text) { return VoiceStep{kind, std::move(text), at}; };
    if (name == "read_task") {
        // A find argument wins over a section when both are given, and an empty one falls through
        // to the next wording.
        if (auto find = clipArgument(argument(map, "find")); !find.empty())
            return step(K::find, "Looking for \u201c" + find + "\u201d");
        if (auto section = clipArgument(argument(map, "section")); !section.empty())
            return step(K::read, "Reading " + section);
        return step(K::read, "Reading the task");
    }
    if (name == "search_board") {
        if (auto query = clipArgument(argument(map, "query")); !query.empty())
            return step(K::search, "Searching your board for \u201c" + query + "\u201d");
        return step(K::search, "Searching your board");
    }
    if (name == "read_other_task") return step(K::read, "Reading another task");
    if (name == "web_search") return step(K::web, "Searching the web");
    if (name == "hand_to_task") return step(K::handoff, "Asking your agent");
    if (name == "answer_task") return step(K::answer, "Passing on your answer");
    if (name == "approve_pending") {
        const auto* decision = argument(map, "decision");
        const bool deny = decision && decision->stringValue() && *decision->stringValue() == "deny";
        return step(K::approve, deny ? "Declining" : "Approving");
    }
    if (name == "stop_task") return step(K::stop, "Stopping your agent");
    return thinkingStep(at);
}

std::optional<std::string> agentStep(const std::optional<std::string>& line) {
    std::string text = listening::cleanedWords(line.value_or(""));
    if (text.ends_with("\u2026"))
        text.resize(text.size() - std::string_view("\u2026").size());
    else if (text.ends_with("..."))
        text.resize(text.size() - 3);
    // Trimmed before the pattern runs, because a space left in front of the removed "…" would keep
    // the closing bracket from being last. "Read canvas (2)" then loses its group and matches
    // "read canvas" in the table.
    text = core::text::trimmedWhitespace(text);
    static const icutext::Pattern group(u" \\([^()]+\\)$");
    text = core::text::trimmedWhitespace(icutext::toUTF8(group.replaceFirst(icutext::fromUTF8(text), {})));
    if (text.empty()) return std::nullopt;
    const std::string lower = icutext::toUTF8(icutext::lowered(icutext::fromUTF8(text)));
    // Whole phrases come before single verbs, or "read canvas" would become "Reading canvas".
    if (auto it = agentPhrases().find(lower); it != agentPhrases().end()) return it->second;
    std::size_t letters = 0;
    while (letters < text.size() &&
        ((text[letters] >= 'a' && text[letters] <= 'z') || (text[letters] >= 'A' && text[letters] <= 'Z')))
        ++letters;
    if (letters > 0) {
        std::string first = text.substr(0, letters);
        for (char& c : first) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // "Read Notes.md" is looked up as "read" and gives "Reading Notes.md": the rest keeps its
        // own case.
        if (auto it = agentVerbs().find(first); it != agentVerbs().end()) return it->second + text.substr(letters);
    }
    return text;
}

// The first check that holds wins: a fresh step, the desk, an agent that is not idle, a recent
// finish, then sound. finishedAt therefore has no effect while the agent is starting, working or
// waiting.
std::optional<VoiceStatus> status(std::string_view phase, const std::optional<VoiceStep>& step, bool desk,
    VoiceAgent agent, const std::optional<std::string>& agentLine, std::optional<double> finishedAt, double userLevel,
    double agentLevel, double now) {
    using K = VoiceStatus::Kind;
    if (phase != "live") return std::nullopt;
    // A step counts until it is 20,000 ms old, so one that is never cleared cannot hold the line
    // for good.
    if (step && now - step->at < stepStaleMs) return VoiceStatus{statusKind(step->kind), step->text, std::nullopt};
    if (desk) return VoiceStatus{K::thinking, "Thinking", std::nullopt};
    switch (agent) {
    case VoiceAgent::working: return VoiceStatus{K::working, "Your agent is working", agentStep(agentLine)};
    case VoiceAgent::approval: return VoiceStatus{K::waiting, "Waiting for your approval", std::nullopt};
    case VoiceAgent::question: return VoiceStatus{K::waiting, "Waiting for your answer", std::nullopt};
    case VoiceAgent::starting: return VoiceStatus{K::working, "Your agent is starting", std::nullopt};
    case VoiceAgent::idle: break;
    }
    if (finishedAt && now - *finishedAt < doneMs) return VoiceStatus{K::done, "Your agent finished", std::nullopt};
    // The agent wins a tie: levels of 0.1 and 0.1 give speaking, while a user level of 0.2 against
    // 0.1 gives hearing.
    if (agentLevel >= speakingLevel && !(userLevel > agentLevel))
        return VoiceStatus{K::speaking, "Speaking", std::nullopt};
    return VoiceStatus{userLevel >= speakingLevel ? K::hearing : K::listening, "Listening", std::nullopt};
}

double dwellMs(const VoiceStatus& status) {
    switch (status.kind) {
    case VoiceStatus::Kind::listening:
    case VoiceStatus::Kind::hearing: return 400;
    case VoiceStatus::Kind::speaking: return 700;
    case VoiceStatus::Kind::done: return 2500;
    default: return 1400;
    }
}

// A held-back target is not stored, so the caller must call again at recheckAt with the target of
// that moment. Speaking shown since 1000 dwells until 1700: a target of listening at 1500 returns
// the old state and 1700.
Presented present(const Presenter& presenter, const std::optional<VoiceStatus>& target, double now) {
    if (!presenter.shown) {
        if (!target) return {presenter, std::nullopt};
        return {Presenter{target, now}, std::nullopt};
    }
    if (!target) return {Presenter{std::nullopt, now}, std::nullopt};
    // Equality takes in the detail too, so a new agent activity waits its turn like any other
    // change, while a repeat leaves since alone.
    if (*presenter.shown == *target) return {presenter, std::nullopt};
    // The sound level can flip between these two quickly. Keeping since lets the time already
    // shown count, so flips do not keep putting off the next status.
    if (isListening(presenter.shown->kind) && isListening(target->kind))
        return {Presenter{target, presenter.since}, std::nullopt};
    const double end = presenter.since + dwellMs(*presenter.shown);
    // At exactly end the change goes through, so a call made right at recheckAt is not held again.
    if (!(end > now)) return {Presenter{target, now}, std::nullopt};
    return {presenter, end};
}

}  // namespace quillmere::core::VoiceStatusRule
