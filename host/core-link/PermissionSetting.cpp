/*
 * Maps permission settings to their texts and back; matching is exact, so "Auto" yields nothing.
 */
#include "host/core-link/PermissionSetting.h"

namespace quillmere::host {

std::string toString(PermissionSetting setting) {
    switch (setting) {
    case PermissionSetting::ask: return "ask";
    case PermissionSetting::automatic: return "auto";
    case PermissionSetting::bypass: return "bypass";
    }
    // Reached only by a value outside the enumerators, which then reads as "ask".
    return "ask";
}

std::optional<PermissionSetting> permissionSettingFromString(std::string_view text) {
    if (text == "ask") return PermissionSetting::ask;
    if (text == "auto") return PermissionSetting::automatic;
    if (text == "bypass") return PermissionSetting::bypass;
    return std::nullopt;
}

}  // namespace quillmere::host
