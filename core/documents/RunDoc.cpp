/*
 * Sorts run states into live and not live, and reads a tool picture's status so that an unfamiliar
 * word does no harm.
 */
#include "core/documents/RunDoc.h"

namespace quillmere::core {

bool isLive(RunState state) {
    switch (state) {
    case RunState::queued:
    case RunState::starting:
    case RunState::running:
    case RunState::awaiting_input: return true;
    case RunState::succeeded:
    case RunState::failed:
    case RunState::stopped:
    case RunState::unknown: return false;
    }
    // Reached only by a value outside the enum; without a default, compilers can warn about an
    // unhandled state.
    return false;
}

namespace wire {

ToolImageStatus ToolImageStatusInPicture::read(const JSONValue& v, KeyPath& path) {
    const std::string* text = v.stringValue();
    if (!text) failType(path, "string", v);
    if (*text == "pending") return ToolImageStatus::pending;
    if (*text == "ready") return ToolImageStatus::ready;
    return ToolImageStatus::skipped;
}

}  // namespace wire

}  // namespace quillmere::core
