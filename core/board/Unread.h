#pragma once
// Whether a task holds agent output the user has not read, whether its agent is working, how many
// tasks are unread, and which read-throughs still wait in the outbox: the one definition every view
// of the board uses.
#include "core/documents/JSONValue.h"
#include "core/documents/Mutation.h"
#include "core/documents/TaskDoc.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::core::Unread {

// The facts the unread rule needs, also when only a raw document is at hand.
struct Stamps {
    std::optional<std::int64_t> output_at;
    std::optional<std::int64_t> read_output_at;
    std::optional<std::string> agent_state;  // the wire text
    bool completed = false;
    bool deleted = false;

    // From a raw task document: numbers cut toward zero (a value that is no 64-bit number is absent),
    // "deleted_at" counts as deleted unless it is a number that cuts to 0.
    static Stamps fromData(const JSONObject& data);
    bool operator==(const Stamps&) const = default;
};

bool hasNewOutput(const TaskDoc& task);
// The "through" of a "task.read" when the user reads the task: output_at while there is new output.
std::optional<std::int64_t> readThrough(const TaskDoc& task);
// "queued" or "running".
bool isWorking(const TaskDoc& task);
bool isUnread(const TaskDoc& task);
bool isUnread(const Stamps& stamps);

std::int64_t count(const std::vector<TaskDoc>& tasks);
// Counts the stamps as they stand once the outbox's pending reads are applied.
std::int64_t count(const std::map<std::string, Stamps, std::less<>>& stamps,
    const std::map<std::string, std::int64_t, std::less<>>& reads);
// The largest pending "through" per task id of the outbox's "task.read" mutations, never below 0.
std::map<std::string, std::int64_t, std::less<>> reads(const std::vector<Mutation>& mutations);

}  // namespace quillmere::core::Unread
