/*
 * Validates a launch line by composing small checks into one tree that mirrors the expected JSON.
 * A check returns nothing on success, or a phrase without a subject, such as "is not 1". The
 * enclosing object() or mapOf() puts the key in front, and checkLaunchLine() adds the start of the
 * sentence, so a protocol of 2 gives: the launch line "protocol" is not 1. The first failure ends
 * the search.
 */
#include "testing/runtime/LaunchCheck.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>

namespace quillmere::testing {
namespace {

using json = nlohmann::json;
using Check = std::function<std::optional<std::string>(const json&)>;

std::optional<std::string> isText(const json& v) {
    return v.is_string() ? std::nullopt : std::optional<std::string>("is not text");
}
std::optional<std::string> isBool(const json& v) {
    return v.is_boolean() ? std::nullopt : std::optional<std::string>("is not a Boolean");
}
std::optional<std::string> isOne(const json& v) {
    // The integer test comes first, so 1.0 and true are refused although they could convert to 1.
    return v.is_number_integer() && v.get<long long>() == 1 ? std::nullopt : std::optional<std::string>("is not 1");
}
std::optional<std::string> isPath(const json& v) {
    if (!v.is_string()) return "is not text";
    const auto s = v.get<std::string>();
    // The empty test must come first, because front() on an empty string is undefined.
    if (s.empty() || s.front() != '/') return "is not an absolute path";
    return std::nullopt;
}
std::optional<std::string> isSecret(const json& v) {
    if (!v.is_string()) return "is not text";
    const auto s = v.get<std::string>();
    // 16 bytes are 128 bits, and at 6 bits a character that takes 22 characters; with padding it
    // would be 24.
    if (s.size() != 22) return "is not 16 bytes in unpadded base64url";
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return "is not unpadded base64url";
    }
    return std::nullopt;
}

// An object with required and optional keys and nothing else.
Check object(std::map<std::string, Check> required, std::map<std::string, Check> optional = {}) {
    return
        [required = std::move(required), optional = std::move(optional)](const json& v) -> std::optional<std::string> {
            if (!v.is_object()) return "is not an object";
            // Required keys are tried in the map's sorted order, not as written below: a line
            // lacking both "uid" and "claiming" is refused for "claiming".
            for (const auto& [key, check] : required) {
                if (!v.contains(key)) return "lacks \"" + key + "\"";
                if (auto why = check(v.at(key))) return "\"" + key + "\" " + *why;
            }
            for (const auto& [key, value] : v.items()) {
                // Required keys were checked above; what remains must be optional or is refused.
                if (required.count(key)) continue;
                auto it = optional.find(key);
                if (it == optional.end()) return "has the unexpected key \"" + key + "\"";
                if (auto why = it->second(value)) return "\"" + key + "\" " + *why;
            }
            return std::nullopt;
        };
}

// The key names are free and an empty object passes. Reasons nest: a bad "ok" under "cli" reads
// "cli" entry "claude" "ok" is not a Boolean.
Check mapOf(Check element) {
    return [element = std::move(element)](const json& v) -> std::optional<std::string> {
        if (!v.is_object()) return "is not an object";
        for (const auto& [key, value] : v.items()) {
            if (auto why = element(value)) return "entry \"" + key + "\" " + *why;
        }
        return std::nullopt;
    };
}

// Null is a value here, not absence: a required key with this check must still be written, so
// "epoch" may be null but not left out.
Check textOrNull() {
    return [](const json& v) -> std::optional<std::string> {
        return v.is_string() || v.is_null() ? std::nullopt : std::optional<std::string>("is neither text nor null");
    };
}

const Check& launchCheck() {
    // Built once on the first call and shared afterwards. A key added to or dropped from the
    // host's launch line must change here as well, since unknown keys are refused just like
    // missing ones.
    static const Check check = object(
        {
            {"protocol", isOne},
            {"uid", isText},
            {"hostId", isText},
            {"refreshToken", isText},
            {"accountSecret", isSecret},
            {"apiBase", isText},
            {"firebase",
                object({{"apiKey", isText}, {"projectId", isText}, {"storageBucket", isText}},
                    {{"authEmulatorHost", isText}, {"firestoreEmulatorHost", isText},
                        {"storageEmulatorHost", isText}})},
            {"catalogPath", isPath},
            {"workRoot", isPath},
            {"hostProtocol", isOne},
            {"appVersion", isText},
            {"cli", mapOf(object({{"ok", isBool}}, {{"path", isText}, {"version", isText}, {"account", isText}}))},
            {"logPath", isPath},
            {"claiming", isBool},
            {"messagesAvailable", isBool},
        },
        {
            {"email", isText},
            {"computer", object({{"path", isPath}, {"accessibility", isBool}, {"screen", isBool}})},
            {"toolSecrets", mapOf(isText)},
            {"previousSecret", isSecret},
            {"orvoRotation",
                object({{"id", isText}, {"pairing", isText}, {"previous", isText}, {"epoch", textOrNull()}})},
            {"orvoQueueKey", isText},
        });
    return check;
}

// Whether the line holds the escape sequence \/ (a backslash that itself was escaped, as in
// "a\\/b", followed by a slash is text, not an escaped slash).
bool escapesASlash(const std::string& line) {
    // Stepping over pairs keeps the scan aligned: in a\\\/b the first two backslashes are one
    // pair, so the third is seen to escape the slash. A lone backslash at the end has no partner
    // and is not examined.
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] != '\\') continue;
        if (line[i + 1] == '/') return true;
        ++i;  // skip the escaped character
    }
    return false;
}

}  // namespace

std::optional<std::string> checkLaunchLine(const std::string& line) {
    // This has to look at the raw text, since parsing turns \/ and / into the same character. It
    // also runs before the parse, so a malformed line with an escaped slash gets this reason.
    if (escapesASlash(line)) return "the launch line escapes slashes";
    // The last argument turns exceptions off; bad input comes back as a discarded value instead.
    json parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded()) return "the launch line is not JSON";
    if (auto why = launchCheck()(parsed)) return "the launch line " + *why;
    return std::nullopt;
}

}  // namespace quillmere::testing
