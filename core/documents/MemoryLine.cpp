/*
 * Words the chat line of a memory item and builds the arguments that undo its change, both from
 * the item's fields alone and without changing it.
 */
#include "core/documents/MemoryLine.h"

#include "core/text/TextRules.h"

namespace quillmere::core::MemoryLine {

namespace {
// Trimming first brings a list mark behind leading blanks to the front, where it can be removed.
std::string cleaned(const HeapOptional<std::string>& raw) {
    return raw ? text::withoutLeadingListMark(text::trimmedWhitespace(*raw)) : std::string();
}
}  // namespace

std::string text(const ItemDoc& item) {
    // Tested after cleaning, so a text that cleans to nothing falls through to the next case.
    if (std::string remembered = cleaned(item.text); !remembered.empty()) return "Remembered: " + remembered;
    if (std::string forgotten = cleaned(item.memory_removed); !forgotten.empty()) return "Forgot: " + forgotten;
    return "Memory updated";
}

std::optional<JSONObject> undoArgs(const ItemDoc& item, std::string_view taskId, std::string_view runId) {
    if (!item.memory_before || !item.memory_version || item.memory_undone_at) return std::nullopt;
    JSONObject undo{{"task_id", JSONValue(taskId)}, {"run_id", JSONValue(runId)}, {"seq", JSONValue(item.seq)}};
    return JSONObject{{"text", JSONValue(*item.memory_before)}, {"base_version", JSONValue(*item.memory_version)},
        {"undo", JSONValue(std::move(undo))}};
}

}  // namespace quillmere::core::MemoryLine
