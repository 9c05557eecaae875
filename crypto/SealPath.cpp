/*
 * Joins ids and fixed words into the path texts that seals are bound to. Each setting path takes
 * its last part from the SealKey function of the same name, so the key inside the owner document
 * and the path cannot drift apart. userSetting and taskSetting then put the owner document in
 * front, joined to the key by a dot.
 */
#include "crypto/SealPath.h"

#include "crypto/internal/Concat.h"

namespace quillmere::crypto {
namespace {

using internal::cat;

// A user setting lives at "users/<uid>.<key>", a task setting at "users/<uid>/tasks/<taskId>.<key>".
std::string userSetting(std::string_view uid, std::string_view key) { return cat({"users/", uid, ".", key}); }
// For uid "u1", task "t1" and key "repeat" this gives "users/u1/tasks/t1.repeat".
std::string taskSetting(std::string_view uid, std::string_view taskId, std::string_view key) {
    return cat({"users/", uid, "/tasks/", taskId, ".", key});
}

}  // namespace

namespace SealKey {
std::string permissionPolicy() { return "permission_policy"; }
// The key has a dot of its own, so the tool "x" of user "u1" ends up at "users/u1.tools.x".
std::string hostedTool(std::string_view tool) { return cat({"tools.", tool}); }
std::string macToolsOff(std::string_view hostId) { return cat({"mac_tools_off.", hostId}); }
std::string repeatRule() { return "repeat"; }
std::string wake(std::string_view wakeId) { return cat({"wakes.", wakeId}); }
}  // namespace SealKey

namespace SealPath {
std::string permissionPolicy(std::string_view uid) { return userSetting(uid, SealKey::permissionPolicy()); }
std::string hostedTool(std::string_view uid, std::string_view tool) {
    return userSetting(uid, SealKey::hostedTool(tool));
}
std::string macToolsOff(std::string_view uid, std::string_view hostId) {
    return userSetting(uid, SealKey::macToolsOff(hostId));
}
std::string repeatRule(std::string_view uid, std::string_view taskId) {
    return taskSetting(uid, taskId, SealKey::repeatRule());
}
std::string wake(std::string_view uid, std::string_view taskId, std::string_view wakeId) {
    return taskSetting(uid, taskId, SealKey::wake(wakeId));
}
// A message is not a setting: it has a path but no key.
std::string message(std::string_view uid, std::string_view taskId) { return taskSetting(uid, taskId, "message"); }
}  // namespace SealPath

}  // namespace quillmere::crypto
