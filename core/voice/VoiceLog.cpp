/*
 * Folds voice session events into a short list of log rows. readEvent and eventOf turn JSON into a
 * typed event, and apply hands the rows to the function for that event, which returns the updated
 * list. Captions build turn rows; the other events open, relabel or settle step rows, which are
 * told apart by their source: "desk", "agent", "wait" or "step". A live row is work in progress,
 * and settling it writes its finished wording and ends it. The rows are the whole state, so events
 * must be applied in order, each to the result of the one before.
 */
#include "core/voice/VoiceLog.h"

#include "core/documents/CoreError.h"
#include "core/text/TextRules.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillmere::core {
namespace VoiceLogRule {
namespace {

using Rows = std::vector<VoiceLogEntry>;

// pastTense takes the first match, so a longer phrase must stand before its own beginning: with
// "Writing" first, "Writing a reply" would become "Wrote a reply" only by luck of the remainder,
// and a phrase with a different past form would be lost.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kPastTense{{
    {"Looking through", "Looked through"},
    {"Looking for", "Looked for"},
    {"Reading", "Read"},
    {"Searching", "Searched"},
    {"Asking your agent", "Asked your agent"},
    {"Passing on", "Passed on"},
    {"Approving", "Approved"},
    {"Declining", "Declined"},
    {"Stopping your agent", "Stopped your agent"},
    {"Editing", "Edited"},
    {"Writing a reply", "Wrote a reply"},
    {"Writing", "Wrote"},
    {"Updating", "Updated"},
    {"Creating", "Created"},
    {"Listing", "Listed"},
    {"Attaching", "Attached"},
    {"Watching", "Watched"},
    {"Running", "Ran"},
    {"Opening", "Opened"},
    {"Remembering", "Remembered"},
    {"Marking", "Marked"},
    {"Retitling", "Retitled"},
    {"Snoozing", "Snoozed"},
    {"Waking", "Woke"},
}};

// A whole number as a plain integer, any other in the shortest form that reads back the same.
std::string timeText(double at) {
    if (std::isfinite(at) && at == std::trunc(at)) {
        // The largest finite double has 309 digits in this format, so 400 characters hold any
        // whole value.
        char text[400];
        std::snprintf(text, sizeof text, "%.0f", at);
        return text;
    }
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, at);
    return std::string(text, result.ptr);
}

// For example, prefix "t", time 1500 and three rows give "t1500-3".
std::string newId(std::string_view prefix, double at, std::size_t count) {
    return std::string(prefix) + timeText(at) + "-" + std::to_string(count);
}

void keepShort(Rows& rows) {
    // Drops the oldest rows from the front, which shifts the indexes of the rest; an index found
    // earlier must not be used afterwards.
    if (rows.size() > maxRows) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(maxRows));
}

Rows& appended(Rows& rows, VoiceLogEntry entry) {
    rows.push_back(std::move(entry));
    keepShort(rows);
    // The result refers to the caller's own list, which is why callers wrap it in std::move to
    // return it without a copy.
    return rows;
}

VoiceLogEntry stepRow(std::string_view prefix, double at, std::size_t count, std::string text, std::string source,
    bool live, bool think) {
    VoiceLogEntry row;
    row.kind = VoiceLogEntry::Kind::step;
    row.id = newId(prefix, at, count);
    row.text = std::move(text);
    row.source = std::move(source);
    row.live = live;
    row.think = think;
    row.started = at;
    return row;
}

// Searches from the end, so with several live rows of one source the newest is found.
std::optional<std::size_t> lastLiveStep(const Rows& rows, std::string_view source) {
    for (std::size_t i = rows.size(); i-- > 0;) {
        const auto& row = rows[i];
        if (row.kind == VoiceLogEntry::Kind::step && row.isLive() && row.source == source) return i;
    }
    return std::nullopt;
}

std::string finishedText(const VoiceLogEntry& row, double now) {
    if (row.think == true) {
        // Times are in milliseconds: from 1000 to 3600 is 2.6 seconds, shown as 3s. A missing
        // start counts as now.
        double seconds = std::round((now - row.started.value_or(now)) / 1000);
        // The negated test raises NaN to 1 as well as short and negative spans, which a plain
        // "less than 1" would let through.
        if (!(seconds >= 1)) seconds = 1;
        char text[400];
        std::snprintf(text, sizeof text, "Thought for %.0fs", seconds);
        return text;
    }
    if (row.source == "agent") return "Your agent started";
    // The comparison relies on the exact label that applyAgent gives the row; change both
    // together.
    if (row.source == "wait") return row.text == "Waiting for your approval" ? "Got your decision" : "Got your answer";
    return pastTense(row.text);
}

// Keeps text as it was and puts the finished wording in done.
void settleRow(VoiceLogEntry& row, double now) {
    row.done = finishedText(row, now);
    row.live = false;
}

// Ends every live step row from the given sources, not just the newest, and leaves turn rows and
// rows without a source alone.
void settle(Rows& rows, std::initializer_list<std::string_view> sources, double now) {
    for (auto& row : rows) {
        if (row.kind != VoiceLogEntry::Kind::step || !row.isLive() || !row.source) continue;
        for (auto source : sources)
            if (*row.source == source) {
                settleRow(row, now);
                break;
            }
    }
}

// The first code point of the text, or none for the empty text.
std::optional<UChar32> firstCodePoint(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int32_t i = 0;
    UChar32 c;
    // Malformed UTF-8 yields a negative value here, which joinText has to allow for.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return c;
}

std::optional<UChar32> lastCodePoint(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto i = static_cast<int32_t>(text.size());
    UChar32 c;
    // Steps back from the end to the start of the last code point, so a multi-byte mark such as
    // the ellipsis is read whole.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
    return c;
}

// Extends the newest turn when the role is the same and the gap is at most turnGapMs, and
// otherwise starts a new one.
Rows applyCaption(Rows rows, const VoiceLogCaption& e) {
    if (e.delta.empty()) return rows;
    for (std::size_t i = rows.size(); i-- > 0;) {
        auto& row = rows[i];
        // Step rows are passed over, so work logged in the middle of a sentence does not split the
        // turn.
        if (row.kind != VoiceLogEntry::Kind::turn) continue;
        // A turn without a time is measured from 0. A caption older than the turn gives a negative
        // gap and still counts as near.
        const bool near = row.at ? e.at - *row.at <= turnGapMs : e.at <= turnGapMs;
        if (row.role && *row.role == e.role && near) {
            row.text = joinText(row.text, e.delta);
            row.at = e.at;
            return rows;
        }
        // The search ends at the newest turn: joining an earlier one would put words before a
        // reply that came in between.
        break;
    }
    const auto start = e.delta.find_first_not_of(" \t\n\r");
    // Whitespace alone opens no turn, though it can extend one above. A new turn loses its leading
    // whitespace and keeps the rest.
    if (start == std::string::npos) return rows;
    VoiceLogEntry row;
    row.kind = VoiceLogEntry::Kind::turn;
    row.id = newId("t", e.at, rows.size());
    row.role = e.role;
    row.text = e.delta.substr(start);
    row.at = e.at;
    return std::move(appended(rows, std::move(row)));
}

Rows applyDesk(Rows rows, const VoiceLogDesk& e) {
    // Any live desk row already shows activity, so a repeated event adds nothing.
    if (lastLiveStep(rows, "desk")) return rows;
    const auto count = rows.size();
    return std::move(appended(rows, stepRow("d", e.at, count, "Thinking", "desk", true, true)));
}

// Keeps the desk's current activity in one live row, which is ended, rewritten in place or
// replaced by a new row.
Rows applyStep(Rows rows, const VoiceLogStep& e) {
    const auto d = lastLiveStep(rows, "desk");
    // An event without a step means that the desk has stopped, so its live row is settled and no
    // row is added.
    if (!e.kind || !e.text) {
        if (d) settleRow(rows[*d], e.at);
        return rows;
    }
    if (d) {
        auto& row = rows[*d];
        // A repeated text keeps the row and its start time, so a thinking time goes on counting
        // from the first event.
        if (row.text == *e.text) return rows;
        // Thinking that turns into an action reuses its row, so no "Thought for" line remains. The
        // start is reset to the time of the action.
        if (row.think == true && *e.kind != "think") {
            row.text = *e.text;
            row.think = false;
            row.started = e.at;
            return rows;
        }
        settleRow(row, e.at);
    }
    const auto count = rows.size();
    return std::move(appended(rows, stepRow("d", e.at, count, *e.text, "desk", true, *e.kind == "think")));
}

// Follows the agent's state: "idle" closes its rows, "approval" and "question" open a wait row,
// and any other value counts as starting or working.
Rows applyAgent(Rows rows, const VoiceLogAgent& e) {
    if (e.state == "idle") {
        // This test must come before the agent row is settled, since it decides whether a finish
        // is logged. A repeated idle finds no live agent row and adds nothing.
        if (!lastLiveStep(rows, "agent")) {
            settle(rows, {"step", "wait"}, e.at);
            return rows;
        }
        settle(rows, {"step", "wait", "agent"}, e.at);
        // The closing row is created already finished, with done set by hand because settle skips
        // rows that are not live.
        auto row = stepRow("f", e.at, rows.size(), "Your agent finished", "agent", false, false);
        row.done = "Your agent finished";
        return std::move(appended(rows, std::move(row)));
    }
    if (e.state == "approval" || e.state == "question") {
        const std::string label = e.state == "approval" ? "Waiting for your approval" : "Waiting for your answer";
        // The agent's own row stays live while it waits; just its current step ends.
        settle(rows, {"step"}, e.at);
        // A repeated state keeps the row that is already waiting. Going from approval to question
        // passes this test, settles the old wait row and opens another.
        if (auto w = lastLiveStep(rows, "wait"); w && rows[*w].text == label) return rows;
        settle(rows, {"wait"}, e.at);
        const auto count = rows.size();
        return std::move(appended(rows, stepRow("w", e.at, count, label, "wait", true, false)));
    }
    // Being active again means that the wait is over, so its row now reads as a decision or an
    // answer received.
    settle(rows, {"wait"}, e.at);
    const std::string label = e.state == "starting" ? "Your agent is starting" : "Your agent is working";
    if (auto a = lastLiveStep(rows, "agent")) {
        // Relabelling in place keeps the row's id and start time when starting becomes working.
        if (rows[*a].text != label) rows[*a].text = label;
    } else {
        rows.push_back(stepRow("a", e.at, rows.size(), label, "agent", true, false));
    }
    if (e.line) {
        const std::string line = text::trimmedWhitespace(*e.line);
        // An empty or bare "Thinking" line adds no row and leaves the current step live.
        if (!line.empty() && line != "Thinking") {
            const auto s = lastLiveStep(rows, "step");
            if (!s || rows[*s].text != line) {
                if (s) settleRow(rows[*s], e.at);
                rows.push_back(stepRow("s", e.at, rows.size(), line, "step", true, false));
            }
        }
    }
    // Up to two rows may have been added above, so the list is cut once at the end.
    keepShort(rows);
    return rows;
}

// Treats null like a missing key. The reference points into the object and is valid as long as
// that object is.
const JSONValue& member(const JSONObject& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->second.isNull())
        throw CoreError(CoreError::Code::missingKey, std::string(key), "the event lacks a required key");
    return it->second;
}

std::string requiredString(const JSONObject& object, std::string_view key) {
    const auto* text = member(object, key).stringValue();
    if (!text) throw CoreError(CoreError::Code::typeMismatch, std::string(key), "expected a string");
    return *text;
}

// Absent or null gives none, but a value of another type still throws.
std::optional<std::string> optionalString(const JSONObject& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->second.isNull()) return std::nullopt;
    return requiredString(object, key);
}

}  // namespace

VoiceLogEvent eventOf(const JSONValue& value) {
    const auto* object = value.objectValue();
    if (!object) throw CoreError(CoreError::Code::typeMismatch, "", "expected an object");
    const std::string type = requiredString(*object, "type");
    // The time is required for every type, unknown ones included.
    const auto at = member(*object, "at").doubleValue();
    if (!at) throw CoreError(CoreError::Code::typeMismatch, "at", "expected a number");
    if (type == "caption")
        return VoiceLogCaption{requiredString(*object, "role"), requiredString(*object, "delta"), *at};
    if (type == "step") {
        VoiceLogStep step;
        step.at = *at;
        // A missing or null step is valid and leaves kind and text unset, which applyStep takes as
        // the end of the activity.
        if (auto it = object->find("step"); it != object->end() && !it->second.isNull()) {
            const auto* inner = it->second.objectValue();
            if (!inner) throw CoreError(CoreError::Code::typeMismatch, "step", "expected an object");
            try {
                step.kind = requiredString(*inner, "kind");
                step.text = requiredString(*inner, "text");
            } catch (const CoreError& error) {
                // Rethrown with the outer key in front, so an error at "kind" is reported at
                // "step.kind".
                throw CoreError(error.code(), "step." + error.keyPath(), error.description());
            }
        }
        return step;
    }
    if (type == "desk") return VoiceLogDesk{*at};
    if (type == "agent") return VoiceLogAgent{requiredString(*object, "agent"), optionalString(*object, "line"), *at};
    // A type not matched above is read as the end of the session, not as an error.
    return VoiceLogEnd{*at};
}

VoiceLogEvent readEvent(std::string_view json) { return eventOf(readWireJSON(json)); }

std::vector<VoiceLogEntry> apply(std::vector<VoiceLogEntry> rows, const VoiceLogEvent& event) {
    if (const auto* e = std::get_if<VoiceLogCaption>(&event)) return applyCaption(std::move(rows), *e);
    if (const auto* e = std::get_if<VoiceLogStep>(&event)) return applyStep(std::move(rows), *e);
    if (const auto* e = std::get_if<VoiceLogDesk>(&event)) return applyDesk(std::move(rows), *e);
    if (const auto* e = std::get_if<VoiceLogAgent>(&event)) return applyAgent(std::move(rows), *e);
    // The end settles desk rows alone; live agent, wait and step rows stay as they are.
    settle(rows, {"desk"}, std::get<VoiceLogEnd>(event).at);
    return rows;
}

std::string pastTense(std::string_view text) {
    for (const auto& [present, past] : kPastTense) {
        if (text == present) return std::string(past);
        // The phrase must end at a space: "Reading notes" becomes "Read notes", while "Readings"
        // stays unchanged.
        if (text.size() > present.size() && text.starts_with(present) && text[present.size()] == ' ')
            return std::string(past) + std::string(text.substr(present.size()));
    }
    return std::string(text);
}

// Adds a space just when a sentence mark meets a word: "Hi." and "there" give "Hi. there".
// Otherwise the pieces are joined as they are, so "Hel" and "lo" give "Hello".
std::string joinText(std::string_view a, std::string_view b) {
    const auto last = lastCodePoint(a);
    const auto first = firstCodePoint(b);
    auto isIn = [](UChar32 c, std::u32string_view set) { return set.find(static_cast<char32_t>(c)) != set.npos; };
    const bool sentenceMark = last && *last >= 0 && isIn(*last, U".!?\u2026,;:");
    // A malformed first character counts as a word, and the sign is tested before the value
    // reaches the ICU call.
    const bool word = first && (*first < 0 || (!u_isUWhiteSpace(*first) && !isIn(*first, U".,!?;:)]")));
    std::string out(a);
    if (sentenceMark && word) out.push_back(' ');
    out.append(b);
    return out;
}

}  // namespace VoiceLogRule
}  // namespace quillmere::core
