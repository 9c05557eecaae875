#include "core/board/Unread.h"

#include "core/documents/JSONNumber.h"

#include <algorithm>

namespace quillmere::core::Unread {

namespace {

bool newOutput(const std::optional<std::int64_t>& output, const std::optional<std::int64_t>& read) {
    return output && *output > 0 && read.value_or(0) < *output;
}

std::optional<std::int64_t> numberAt(const JSONObject& data, std::string_view key) {
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    const auto number = it->second.doubleValue();
    if (!number) return std::nullopt;
    return toInt64(*number, IntRounding::towardZero);
}

}  // namespace

Stamps Stamps::fromData(const JSONObject& data) {
    Stamps out;
    out.output_at = numberAt(data, "output_at");
    out.read_output_at = numberAt(data, "read_output_at");
    if (auto it = data.find("agent_state"); it != data.end())
        if (const std::string* state = it->second.stringValue()) out.agent_state = *state;
    if (auto it = data.find("completed"); it != data.end()) out.completed = it->second.boolValue().value_or(false);
    if (auto it = data.find("deleted_at"); it != data.end() && it->second.doubleValue())
        out.deleted = toInt64(*it->second.doubleValue(), IntRounding::towardZero) != std::optional<std::int64_t>(0);
    return out;
}

bool hasNewOutput(const TaskDoc& task) { return newOutput(task.output_at, task.read_output_at); }

std::optional<std::int64_t> readThrough(const TaskDoc& task) {
    return hasNewOutput(task) ? task.output_at : std::nullopt;
}

bool isWorking(const TaskDoc& task) {
    return task.agent_state == AgentState::queued || task.agent_state == AgentState::running;
}

bool isUnread(const TaskDoc& task) {
    return !task.completed && !task.deleted_at && hasNewOutput(task) && !isWorking(task);
}

bool isUnread(const Stamps& stamps) {
    if (stamps.completed || stamps.deleted) return false;
    if (!newOutput(stamps.output_at, stamps.read_output_at)) return false;
    return !stamps.agent_state || (*stamps.agent_state != "queued" && *stamps.agent_state != "running");
}

std::int64_t count(const std::vector<TaskDoc>& tasks) {
    return static_cast<std::int64_t>(
        std::count_if(tasks.begin(), tasks.end(), [](const TaskDoc& t) { return isUnread(t); }));
}

std::int64_t count(const std::map<std::string, Stamps, std::less<>>& stamps,
    const std::map<std::string, std::int64_t, std::less<>>& reads) {
    std::int64_t n = 0;
    for (const auto& [id, entry] : stamps) {
        Stamps raised = entry;
        if (auto it = reads.find(id); it != reads.end())
            raised.read_output_at = std::max(entry.read_output_at.value_or(0), it->second);
        if (isUnread(raised)) ++n;
    }
    return n;
}

std::map<std::string, std::int64_t, std::less<>> reads(const std::vector<Mutation>& mutations) {
    std::map<std::string, std::int64_t, std::less<>> out;
    for (const Mutation& m : mutations) {
        if (m.verb != MutationVerb::taskRead) continue;
        auto idIt = m.args.find("task_id");
        auto throughIt = m.args.find("through");
        if (idIt == m.args.end() || throughIt == m.args.end()) continue;
        const std::string* id = idIt->second.stringValue();
        const auto number = throughIt->second.doubleValue();
        if (!id || !number) continue;
        // A through that is not finite or outside 64 bits names no time: the mutation is skipped.
        const auto through = toInt64(*number, IntRounding::towardZero);
        if (!through) continue;
        std::int64_t& stored = out.try_emplace(*id, 0).first->second;
        stored = std::max(stored, *through);
    }
    return out;
}

}  // namespace quillmere::core::Unread
