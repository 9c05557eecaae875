// A notification payload read into its target, from any bytes that parse as a JSON object: a target
// always names a task and a run, is sealed only for the text "1", and a decision needs a positive seq.
#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "core/sync/NotificationReply.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JSONValue value;
    try {
        value = readWireJSON(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const CoreError&) {
        return 0;
    }
    const auto* payload = value.objectValue();
    if (!payload) return 0;
    const auto target = NotificationReply::Target::fromUserInfo(*payload);
    if (!target) return 0;
    if (target->taskId.empty() || target->runId.empty()) std::abort();
    const auto* enc = payload->find("enc") == payload->end() ? nullptr : payload->find("enc")->second.stringValue();
    if (target->sealed != (enc && *enc == "1")) std::abort();
    const auto decision = NotificationReply::decision(*target, true, 0, "d", "m");
    if (decision.has_value() != (target->seq && *target->seq > 0)) std::abort();
    return 0;
}
