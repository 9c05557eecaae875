#pragma once
// One tool of the tools file and one of its environment values or headers, with their mapping to
// and from the file's entry objects. Members the host does not read are kept in the two extra
// maps, so a hand-edited file survives every save. A secret value is written into the file as
// "keychain:" and its reference; the reference counts as the tool's own only in the form
// "<tool name>/<key>" (ToolSecretStore.h), so a copied or hand-edited entry cannot reach another
// tool's secret.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::host {

struct ToolValue {
    // Made fresh for every value created or read; identifies it in the editors, not in equality.
    std::string id;
    std::string key;
    std::string value;
    bool secret = false;
    std::optional<std::string> storedRef;

    ToolValue();
    ToolValue(
        std::string key, std::string value, bool secret = false, std::optional<std::string> storedRef = std::nullopt);

    // One member of an "env" or "headers" object: a JSON string as it is, anything else in its
    // printed form; "keychain:<ref>" makes a secret with that reference.
    static ToolValue fromFile(const std::string& key, const nlohmann::json& text);
    // What the file holds for this value: "keychain:" and the reference, else the plain value.
    std::string fileText() const;

    friend bool operator==(const ToolValue& a, const ToolValue& b) {
        return a.key == b.key && a.value == b.value && a.secret == b.secret && a.storedRef == b.storedRef;
    }
};

inline constexpr std::string_view kSecretPrefix = "keychain:";

struct ToolEntry {
    enum class Kind { local, web };

    std::string name;
    Kind kind = Kind::local;
    std::string command;
    std::vector<std::string> arguments;
    std::vector<ToolValue> environment;
    std::string url;
    std::vector<ToolValue> headers;
    std::vector<std::string> allow;
    bool disabled = false;
    bool permitRunner = false;
    std::map<std::string, nlohmann::json> extraEntry;
    std::map<std::string, nlohmann::json> extraConfig;

    // One entry object of the file; never fails (a wrong type reads as the member's default).
    static ToolEntry fromJSON(const std::string& name, const nlohmann::json& entry);
    // The entry object to store under the entry's name.
    nlohmann::json jsonObject() const;
    // The tool's own stored references: environment values first, then headers, in list order.
    // A reference that is not "<name>/<key>" of this tool is none: never read, handed on or deleted.
    std::vector<std::string> secretRefs() const;
    // The line under the tool's name: a web tool's host (its address when it has none), else the
    // command's file name and the arguments, joined by spaces.
    std::string summary() const;

    bool operator==(const ToolEntry&) const = default;
};

// The name rule of tools ("^[a-z0-9_-]+$") and the key rule of values ("^[A-Za-z0-9_.-]+$").
bool isToolName(std::string_view name) noexcept;
bool isValueKey(std::string_view key) noexcept;

// The text without leading and trailing spaces and tabs (line breaks stay).
std::string trimBlanks(std::string_view text);

namespace SecretRef {
// The reference of a tool's secret value: the tool's name, "/" and the value's key.
std::string make(std::string_view tool, std::string_view key);
// Whether the reference is one of the tool's own: the tool's name (which must pass the name rule),
// "/" and a key that passes the key rule.
bool isOwn(std::string_view ref, std::string_view tool) noexcept;
}  // namespace SecretRef

std::string_view toString(ToolEntry::Kind kind) noexcept;
std::optional<ToolEntry::Kind> kindFromString(std::string_view text) noexcept;

}  // namespace quillmere::host
