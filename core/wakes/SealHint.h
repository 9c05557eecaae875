#pragma once
// Plain hint keys that travel beside a sealed write, so the service knows which entry changed
// without reading the sealed value.
#include "core/documents/Cadence.h"
#include "core/documents/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core::SealHint {

// "mac_tools_off." + hostId: one host's entry of the user document's switched-off tools map.
std::string macToolsOffKey(std::string_view hostId);

// The mutation argument that holds the plain values of sealed settings, keyed by hint key.
inline constexpr std::string_view arg = "_seal";
// A task's repeat rule.
inline constexpr std::string_view repeatKey = "repeat";
inline constexpr std::string_view permissionPolicyKey = "permission_policy";
inline constexpr std::string_view wakePrefix = "wakes.";
inline constexpr std::string_view hostedToolPrefix = "tools.";
inline constexpr std::string_view macToolsOffPrefix = "mac_tools_off.";
// "wakes." + wakeId: one wake of the task.
std::string wakeKey(std::string_view wakeId);
// "tools." + toolId: whether one hosted tool is on.
std::string hostedToolKey(std::string_view toolId);

// {"cadence": {"kind", "days", "n", "anchor_on", "chance"}, "auto_run"}.
JSONValue repeatValue(const Cadence& cadence, bool autoRun);
// {"at" (milliseconds), "day", "repeat": {"cadence", "until"}, "agent"}; absent parts are left out.
JSONValue wakeValue(std::int64_t at, const std::optional<std::string>& day, const std::optional<Cadence>& repeat,
                    const std::optional<std::string>& until, bool agent);

} // namespace quillmere::core::SealHint
