#pragma once
// How freely the AI agents may act, named by the texts "ask", "auto" and "bypass".
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host {

enum class PermissionSetting { ask, automatic, bypass };

std::string toString(PermissionSetting setting);
// The setting whose text this is, or nothing.
std::optional<PermissionSetting> permissionSettingFromString(std::string_view text);

}  // namespace quillmere::host
