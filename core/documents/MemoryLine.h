// The chat line of a memory item of a run, and the arguments of the write that undoes its change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/documents/ItemDoc.h"
#include "core/documents/JSONValue.h"

namespace quillmere::core::MemoryLine {

// "Remembered: ..." for the remembered text, else "Forgot: ..." for the removed text, else
// "Memory updated"; each text cleaned of surrounding white space and one leading list mark.
std::string text(const ItemDoc& item);

// {"text": memory_before, "base_version": memory_version, "undo": {"task_id", "run_id", "seq"}}, or none
// when the item lacks the text or version before the change, or the change was already undone.
std::optional<JSONObject> undoArgs(const ItemDoc& item, std::string_view taskId, std::string_view runId);

}  // namespace quillmere::core::MemoryLine
