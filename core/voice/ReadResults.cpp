// The JSON results the desk's read tools hand back to the voice model.
#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>

#include "core/text/IcuText.h"
#include "core/voice/DeviceDeskText.h"

namespace quillmere::core::DeviceDeskText {

namespace {

// Takes the newest messages in their given order: of 10 with last 6, indexes 4 to 9. The size test
// keeps the unsigned subtraction from wrapping when there are fewer than last.
JSONArray chatOf(const std::vector<DeviceSnapshot::Message>& recent, std::size_t last, std::int64_t limit) {
    JSONArray out;
    const std::size_t from = recent.size() > last ? recent.size() - last : 0;
    for (std::size_t i = from; i < recent.size(); ++i)
        out.push_back((recent[i].role == "user" ? "User: " : "Agent: ") + slice(recent[i].text, limit));
    return out;
}

// An empty outline becomes a spoken-style placeholder, so the model is told the canvas is empty
// instead of getting a blank field.
std::string outlineOrEmpty(const DeviceSnapshot& snapshot) {
    const std::string outline = outlineOf(slice(snapshot.canvas_text, canvasChars));
    return outline.empty() ? std::string("(empty canvas)") : outline;
}

std::string lowered(std::string_view text) { return icutext::toUTF8(icutext::lowered(icutext::fromUTF8(text))); }

}  // namespace

JSONValue readTaskResult(const DeviceSnapshot& snapshot, const std::optional<std::string>& section,
    const std::optional<std::string>& find, const std::optional<double>& part) {
    JSONObject out;
    out["title"] = snapshot.title;
    out["completed"] = snapshot.completed;
    out["agent"] = describeAgentState(snapshot.agent_state);
    JSONArray subtasks;
    for (const auto& s : snapshot.subtasks) subtasks.push_back(s.completed ? s.title + " (done)" : s.title);
    out["subtasks"] = std::move(subtasks);
    out["canvas_outline"] = outlineOrEmpty(snapshot);
    out["recent_chat"] = chatOf(snapshot.recent, 6, 300);
    // The key is present in either case, with null when nothing is pending, so the model can tell
    // that nobody is being waited for.
    if (const auto& p = snapshot.pending) {
        if (p->kind == "approval")
            out["waiting_on_user"] =
                "approval to use " + p->detail + (p->input && !p->input->empty() ? " (" + *p->input + ")" : "");
        else
            out["waiting_on_user"] = "an answer to: " + p->detail;
    } else {
        out["waiting_on_user"] = nullptr;
    }
    // The canvas is cut to the same length as for the outline, so both describe the same text. A
    // returned key equal to one set above replaces it.
    for (auto& [key, value] : canvasReadFields(slice(snapshot.canvas_text, canvasChars), section, find, part))
        out[key] = std::move(value);
    return out;
}

// A shorter view than readTaskResult gives: 4 messages of up to 240 units instead of 6 of up to
// 300, and no subtasks, pending question or canvas reads.
JSONValue readOtherTaskResult(const DeviceSnapshot& snapshot) {
    return JSONObject{{"title", snapshot.title}, {"completed", snapshot.completed},
        {"agent", describeAgentState(snapshot.agent_state)}, {"canvas_outline", outlineOrEmpty(snapshot)},
        {"recent_chat", chatOf(snapshot.recent, 4, 240)}};
}

// Lists up to 12 tasks, latest update first, whose titles contain every word of the query. The
// words may come in any order and match inside longer ones, so "art" finds "Start". A query that
// is empty or all white space has no words and matches every title.
JSONValue searchResult(const std::vector<BoardTask>& tasks, std::string_view query, bool includeCompleted) {
    std::vector<std::string> words;
    {
        const icu::UnicodeString q = icutext::lowered(icutext::fromUTF8(query));
        icu::UnicodeString current;
        for (int32_t i = 0; i < q.length();) {
            const UChar32 c = q.char32At(i);
            // Steps by one or two units, so a character outside the basic plane is never split.
            i += U16_LENGTH(c);
            if (u_isUWhiteSpace(c)) {
                if (!current.isEmpty()) words.push_back(icutext::toUTF8(current));
                current.remove();
            } else {
                current.append(c);
            }
        }
        if (!current.isEmpty()) words.push_back(icutext::toUTF8(current));
    }
    std::vector<const BoardTask*> order;
    for (const BoardTask& t : tasks) order.push_back(&t);
    // A time that is not a number sorts as the oldest, so the order stays a strict weak one.
    auto when = [](const BoardTask* t) {
        return std::isnan(t->updated_at) ? -std::numeric_limits<double>::infinity() : t->updated_at;
    };
    std::stable_sort(
        order.begin(), order.end(), [&](const BoardTask* a, const BoardTask* b) { return when(a) > when(b); });
    // The cut comes before the filters below, so deleted and completed tasks also count towards
    // the 400.
    if (order.size() > 400) order.resize(400);

    JSONArray matches;
    for (const BoardTask* t : order) {
        if (matches.size() >= 12) break;
        if (t->deleted || (t->completed && !includeCompleted)) continue;
        // The query was lowered by the same routine; lowering only one side would make the search
        // depend on case.
        const std::string title = lowered(t->title);
        if (!std::all_of(
                words.begin(), words.end(), [&](const std::string& w) { return title.find(w) != std::string::npos; }))
            continue;
        matches.push_back(JSONObject{{"task_id", t->id}, {"title", t->title}, {"completed", t->completed},
            {"agent", describeAgentState(t->agent_state)},
            {"subtask_of", t->parent_id ? JSONValue(*t->parent_id) : JSONValue()}});
    }
    JSONObject out;
    // Read before the array is moved into the result, after which its size can't be relied on.
    const bool full = matches.size() == 12;
    out["matches"] = std::move(matches);
    if (full) out["note"] = "first 12 shown";
    return out;
}

}  // namespace quillmere::core::DeviceDeskText
