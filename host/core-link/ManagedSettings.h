#pragma once
// The employer's policy as the runtime reports it in a "managed" event, and its form in the host
// record. Read forgivingly: a flag is true only when it holds a true Boolean.
#include "core/documents/JSONValue.h"

#include <optional>
#include <string>

namespace quillmere::host {

struct ManagedSettings {
    bool bypassDisabled = false;
    bool autoDisabled = false;
    bool managedRulesOnly = false;
    bool mcpAllowlist = false;
    bool askRules = false;
    bool codexRestricted = false;
    std::optional<std::string> source;

    ManagedSettings() = default;
    // From the event's "managed" object (keys in lower_snake_case). Never fails.
    explicit ManagedSettings(const core::JSONObject& managed);

    // Exactly seven entries: the six flags and "source" (text, or null when absent).
    core::JSONObject hostRecordFields() const;

    bool operator==(const ManagedSettings&) const = default;
};

}  // namespace quillmere::host
