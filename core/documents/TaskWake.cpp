/*
 * Repairs a leniently read wake by going back to the source object, because the defaults alone
 * cannot tell a missing id or time from a stored empty text or zero.
 */
#include "core/documents/TaskWake.h"

#include "core/documents/SecureRandom.h"

namespace quillmere::core {

void TaskWake::wireFinish(TaskWake& wake, const JSONObject& source) {
    auto idIt = source.find("id");
    if (idIt == source.end() || !idIt->second.stringValue()) wake.id = randomUUID();
    auto atIt = source.find("at");
    std::optional<double> at = atIt == source.end() ? std::nullopt : atIt->second.doubleValue();
    // A stored 0 is readable and keeps its state; text, NaN or a number beyond 64 bits does not.
    if (!at || !toInt64(*at, IntRounding::halfAwayFromZero)) wake.state = "unknown";
}

}  // namespace quillmere::core
