#include "core/wakes/SealHint.h"

#include "core/documents/WireCoding.h"

namespace quillmere::core::SealHint {

std::string macToolsOffKey(std::string_view hostId) {
    std::string key = "mac_tools_off.";
    key += hostId;
    return key;
}

std::string wakeKey(std::string_view wakeId) { return std::string(wakePrefix) + std::string(wakeId); }

std::string hostedToolKey(std::string_view toolId) { return std::string(hostedToolPrefix) + std::string(toolId); }

JSONValue repeatValue(const Cadence& cadence, bool autoRun) {
    return JSONObject{{"cadence", JSONValue::from(cadence)}, {"auto_run", autoRun}};
}

JSONValue wakeValue(std::int64_t at, const std::optional<std::string>& day, const std::optional<Cadence>& repeat,
                    const std::optional<std::string>& until, bool agent) {
    JSONObject value{{"at", at}, {"agent", agent}};
    if (day) value.emplace("day", *day);
    if (repeat) {
        JSONObject rule{{"cadence", JSONValue::from(*repeat)}};
        if (until) rule.emplace("until", *until);
        value.emplace("repeat", std::move(rule));
    }
    return value;
}

} // namespace quillmere::core::SealHint
