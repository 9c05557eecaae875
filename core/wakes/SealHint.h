#pragma once
// The plain hints that travel beside a sealed board's mutations. The service stores some task and
// user fields only sealed, so the client works out the new values a mutation gives them and sends
// them under "_seal"; the board cipher seals each value before the mutation leaves the device.
// outcome runs the same wake operations as the client's optimistic overlay, so the sealed values
// match what every client computes.
#include "core/documents/JSONValue.h"
#include "core/documents/Mutation.h"
#include "core/documents/TaskDoc.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

namespace SealHint {

inline constexpr std::string_view arg = "_seal";
inline constexpr std::string_view repeatKey = "repeat";
inline constexpr std::string_view permissionPolicyKey = "permission_policy";
// The beginnings of the keys that name one wake, one hosted tool and one host's switched-off tools.
inline constexpr std::string_view wakePrefix = "wakes.";
inline constexpr std::string_view hostedToolPrefix = "tools.";
inline constexpr std::string_view macToolsOffPrefix = "mac_tools_off.";

// "wakes." + wake id: the value of one wake of a task.
std::string wakeKey(std::string_view wakeId);
// "tools." + tool id: whether one hosted tool is on.
std::string hostedToolKey(std::string_view toolId);
// "mac_tools_off." + hostId: one host's entry of the user document's switched-off tools map.
std::string macToolsOffKey(std::string_view hostId);

// null without a repeat rule; otherwise {"cadence", "auto_run"}.
JSONValue repeatValue(const std::optional<TaskRepeat>& repeat);
// {"at", "day", "repeat", "agent"}; "agent" is true when the wake's flag is absent.
JSONValue wakeValue(const TaskWake& wake);
// The distinct ids in UTF-16 code-unit order; no list gives the empty array.
JSONValue macToolsOffValue(const std::optional<std::vector<std::string>>& ids);

struct WakeHint {
    std::string id;
    JSONValue value;
    bool operator==(const WakeHint&) const = default;
};

struct WakeOutcome {
    std::optional<WakeHint> wake;  // the wake whose sealed value changes, when one does
    JSONValue repeatBefore;
    JSONValue repeatAfter;

    bool repeatChanged() const { return !(repeatBefore == repeatAfter); }
    bool operator==(const WakeOutcome&) const = default;
};

// Which wake and which repeat rule a wake mutation ("wake.now", "wake.add", "wake.edit",
// "wake.remove", "wake.skip") changes; none when it cannot tell. Days are counted in the zone of the
// "tz" argument when it names one, else in the device's zone.
std::optional<WakeOutcome> outcome(MutationVerb verb, const JSONObject& args, const TaskDoc& task, std::int64_t now);

}  // namespace SealHint

// Whether the user's board is sealed, and the current document of a task; both callable from any thread.
struct SealContext {
    std::function<bool()> sealed;
    std::function<std::optional<TaskDoc>(std::string_view taskId)> task;

    // The context of a board that is not sealed.
    static SealContext none();
};

}  // namespace quillmere::core
