/*
 * Reads policy flags and an optional source out of a JSON object, treating missing or mistyped
 * entries as false or absent, and writes them back under the same keys.
 */
#include "host/core-link/ManagedSettings.h"

namespace quillmere::host {
namespace {

// A Boolean decides at once; failing that, a number counts only when it equals 1, so 2 is false.
bool isTrue(const core::JSONObject& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (auto b = it->second.boolValue()) return *b;
    auto n = it->second.doubleValue();
    return n && *n == 1;
}

}  // namespace

ManagedSettings::ManagedSettings(const core::JSONObject& m)
    : bypassDisabled(isTrue(m, "bypass_disabled")), autoDisabled(isTrue(m, "auto_disabled")),
      managedRulesOnly(isTrue(m, "managed_rules_only")), mcpAllowlist(isTrue(m, "mcp_allowlist")),
      askRules(isTrue(m, "ask_rules")), codexRestricted(isTrue(m, "codex_restricted")) {
    auto it = m.find("source");
    if (it != m.end()) {
        // A source that is not text stays unset, and hostRecordFields() then writes null.
        if (const auto* text = it->second.stringValue()) source = *text;
    }
}

core::JSONObject ManagedSettings::hostRecordFields() const {
    return core::JSONObject{
        {"bypass_disabled", bypassDisabled},
        {"auto_disabled", autoDisabled},
        {"managed_rules_only", managedRulesOnly},
        {"mcp_allowlist", mcpAllowlist},
        {"ask_rules", askRules},
        {"codex_restricted", codexRestricted},
        {"source", source ? core::JSONValue(*source) : core::JSONValue::null()},
    };
}

}  // namespace quillmere::host
