/*
 * Turns the stored state word of a job into its enum value and tells which states are live.
 */
#include "core/documents/Prioritize.h"

namespace quillmere::core {

namespace wire {
PrioritizeJobState Coder<PrioritizeJobState>::read(const JSONValue& v, KeyPath& path) {
    const std::string* text = v.stringValue();
    if (!text) failType(path, "string", v);
    // Both provider words must be caught before the table lookup, which would make them unknown.
    if (*text == "provider_queued") return PrioritizeJobState::queued;
    if (*text == "provider_running") return PrioritizeJobState::running;
    return enumFromString<PrioritizeJobState>(*text).value_or(PrioritizeJobState::unknown);
}
}  // namespace wire

bool isLive(PrioritizeJobState state) {
    return state == PrioritizeJobState::queued || state == PrioritizeJobState::running;
}

}  // namespace quillmere::core
