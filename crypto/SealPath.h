// The exact path texts of the sealed settings and messages (SealPath) and the same places as
// keys relative to their owner document (SealKey). Pure: arguments are inserted unchecked, and the
// sealer refuses a path that breaks the path rules.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::crypto {

namespace SealPath {
std::string permissionPolicy(std::string_view uid);
std::string hostedTool(std::string_view uid, std::string_view tool);
std::string macToolsOff(std::string_view uid, std::string_view hostId);
std::string repeatRule(std::string_view uid, std::string_view taskId);
std::string wake(std::string_view uid, std::string_view taskId, std::string_view wakeId);
std::string message(std::string_view uid, std::string_view taskId);
}  // namespace SealPath

namespace SealKey {
std::string permissionPolicy();
std::string hostedTool(std::string_view tool);
std::string macToolsOff(std::string_view hostId);
std::string repeatRule();
std::string wake(std::string_view wakeId);
}  // namespace SealKey

}  // namespace quillmere::crypto
