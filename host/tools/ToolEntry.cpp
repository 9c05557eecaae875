/*
 * Converts one tool between its JSON entry in the tools file and the ToolEntry struct, and holds
 * the rules for names, keys and secret references. fromJSON sorts members into typed fields and
 * the two extra maps; jsonObject lays the extras down first and writes the typed fields over them,
 * so both must agree on which members count as read. Secrets pass through as references: ToolValue
 * turns the prefixed text into storedRef and back, and secretRefs filters those by
 * SecretRef::isOwn.
 */
#include "host/tools/ToolEntry.h"

#include "host/tools/ToolsFile.h"

#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <filesystem>

namespace quillmere::host {

using nlohmann::json;

namespace {

std::string freshId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// A JSON value where a text is expected: a string as it is, anything else in its printed form.
std::string textOf(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The pointer leads into the object passed in, so it holds only while that object lives unchanged.
// A missing key gives null.
const json* find(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The keys come out sorted, not in list order, because nlohmann::json keeps an object's members in
// a sorted map.
json objectOf(const std::vector<ToolValue>& values) {
    json out = json::object();
    for (const auto& value : values) out[value.key] = value.fileText();  // a repeated key: the later wins
    return out;
}

// An empty text fails, so a name or key needs at least one character.
bool matchesEvery(std::string_view text, bool (*allowed)(char)) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

}  // namespace

ToolValue::ToolValue() : id(freshId()) { }

ToolValue::ToolValue(std::string key, std::string value, bool secret, std::optional<std::string> storedRef)
    : id(freshId()), key(std::move(key)), value(std::move(value)), secret(secret), storedRef(std::move(storedRef)) { }

// "keychain:weather/KEY" gives a secret with an empty value and the reference "weather/KEY"; the
// number 8080 gives the plain text "8080". Whose reference it is does not matter here: secretRefs
// decides that later.
ToolValue ToolValue::fromFile(const std::string& key, const json& member) {
    const std::string text = textOf(member);
    if (text.starts_with(kSecretPrefix)) return ToolValue(key, "", true, text.substr(kSecretPrefix.size()));
    return ToolValue(key, text);
}

// The reference wins over the value, so a text typed for a secret reaches the file only if
// storedRef is unset. storeSecretValues sets it before the file is written.
std::string ToolValue::fileText() const { return storedRef ? std::string(kSecretPrefix) + *storedRef : value; }

ToolEntry ToolEntry::fromJSON(const std::string& name, const json& entry) {
    ToolEntry tool;
    tool.name = name;
    const json* configMember = entry.is_object() ? find(entry, "config") : nullptr;
    // A missing config, or one that is no object, becomes an empty object, so the lookups below
    // need no further checks.
    const json config = configMember != nullptr && configMember->is_object() ? *configMember : json::object();

    const json* type = find(config, "type");
    // A textual type decides alone: "sse" is web, and "stdio" is local even beside a url. Without
    // one, the presence of a url makes the tool web.
    if (type != nullptr && type->is_string()) {
        const auto& text = type->get_ref<const std::string&>();
        tool.kind = text == "http" || text == "sse" ? Kind::web : Kind::local;
    } else {
        tool.kind = config.contains("url") ? Kind::web : Kind::local;
    }
    if (const json* command = find(config, "command"); command != nullptr && command->is_string())
        tool.command = command->get<std::string>();
    // Items that are not strings are kept in printed form: ["-p", 8080] becomes "-p" and "8080".
    if (const json* args = find(config, "args"); args != nullptr && args->is_array())
        for (const auto& argument : *args) tool.arguments.push_back(textOf(argument));
    // Both lists are read whatever the kind is, so they are there when the kind is switched.
    tool.environment = ToolsFile::values(find(config, "env"));
    tool.headers = ToolsFile::values(find(config, "headers"));
    if (const json* url = find(config, "url"); url != nullptr && url->is_string()) tool.url = url->get<std::string>();

    for (const auto& [key, value] : config.items()) {
        // Members of the other kind also stay here in raw form. For a web tool "type" is left
        // among the extras on purpose, since jsonObject looks there to tell "sse" from "http".
        const bool read = tool.kind == Kind::web ? key == "url" || key == "headers"
                                                 : key == "type" || key == "command" || key == "args" || key == "env";
        if (!read) tool.extraConfig.emplace(key, value);
    }
    if (!entry.is_object()) return tool;

    // All or nothing: a single item that is not a string leaves the allow list empty.
    if (const json* allow = find(entry, "allow"); allow != nullptr && allow->is_array() &&
        std::all_of(allow->begin(), allow->end(), [](const json& item) { return item.is_string(); }))
        for (const auto& item : *allow) tool.allow.push_back(item.get<std::string>());
    if (const json* disabled = find(entry, "disabled"); disabled != nullptr && disabled->is_boolean())
        tool.disabled = disabled->get<bool>();
    if (const json* permit = find(entry, "permit_runner"); permit != nullptr && permit->is_boolean())
        tool.permitRunner = permit->get<bool>();
    for (const auto& [key, value] : entry.items())
        if (key != "config" && key != "allow" && key != "disabled" && key != "permit_runner")
            tool.extraEntry.emplace(key, value);
    return tool;
}

json ToolEntry::jsonObject() const {
    json config = json::object();
    // The extras go in first so that the typed fields below overwrite any member of the same name.
    for (const auto& [key, value] : extraConfig) config[key] = value;
    if (kind == Kind::web) {
        const auto type = extraConfig.find("type");
        // Only an "sse" kept from the file survives; a tool switched from local to web has no type
        // among its extras and becomes "http".
        const bool sse = type != extraConfig.end() && type->second.is_string() && type->second == "sse";
        config["type"] = sse ? "sse" : "http";
        config["url"] = trimBlanks(url);
        // With an emptied list but raw headers among the extras, an empty object must still be
        // written, or the old raw headers would return.
        if (!headers.empty() || extraConfig.contains("headers")) config["headers"] = objectOf(headers);
    } else {
        config["type"] = "stdio";
        config["command"] = command;
        config["args"] = arguments;
        config["env"] = objectOf(environment);
    }
    json entry = json::object();
    for (const auto& [key, value] : extraEntry) entry[key] = value;
    entry["config"] = std::move(config);
    entry["allow"] = allow;
    // A flag that is off has no member at all; the erase also drops one that came in through
    // extraEntry.
    if (disabled)
        entry["disabled"] = true;
    else
        entry.erase("disabled");
    if (permitRunner)
        entry["permit_runner"] = true;
    else
        entry.erase("permit_runner");
    return entry;
}

// Looks through both lists whatever the kind. For the tool "weather", "weather/KEY" is returned
// and "files/KEY" is left out.
std::vector<std::string> ToolEntry::secretRefs() const {
    std::vector<std::string> refs;
    for (const auto* list : {&environment, &headers})
        for (const auto& value : *list)
            if (value.storedRef && SecretRef::isOwn(*value.storedRef, name)) refs.push_back(*value.storedRef);
    return refs;
}

std::string ToolEntry::summary() const {
    if (kind == Kind::web) {
        // Strict parsing makes a malformed address invalid, and the line then shows the text as
        // typed.
        const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
        return address.isValid() && !address.host().isEmpty() ? address.host().toStdString() : url;
    }
    // "/usr/local/bin/files-mcp" with "--read-only" reads "files-mcp --read-only". Arguments are
    // not quoted, so the line is for display and not for running.
    std::string line = std::filesystem::path(command).filename().string();
    for (const auto& argument : arguments) line += " " + argument;
    return line;
}

// Neither this rule nor the key rule admits "/", so the slash in a reference separates tool and
// key without doubt.
bool isToolName(std::string_view name) noexcept {
    return matchesEvery(
        name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

bool isValueKey(std::string_view key) noexcept {
    return matchesEvery(key, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-';
    });
}

std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // A text of blanks only must stop here, as substr would throw on npos. For two spaces, "a b"
    // and a tab, first is 2 and last is 4, which gives 3 characters.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

namespace SecretRef {

std::string make(std::string_view tool, std::string_view key) {
    std::string ref(tool);
    ref += '/';
    ref += key;
    return ref;
}

bool isOwn(std::string_view ref, std::string_view tool) noexcept {
    // The size test comes before the index, so ref[tool.size()] is in range. For the tool "files",
    // "files/" is too short (6 is not above 6), and "files-b/KEY" starts with the name but has "-"
    // at position 5.
    if (!isToolName(tool) || ref.size() <= tool.size() + 1 || !ref.starts_with(tool) || ref[tool.size()] != '/')
        return false;
    return isValueKey(ref.substr(tool.size() + 1));
}

}  // namespace SecretRef

std::string_view toString(ToolEntry::Kind kind) noexcept { return kind == ToolEntry::Kind::web ? "web" : "local"; }

std::optional<ToolEntry::Kind> kindFromString(std::string_view text) noexcept {
    if (text == "local") return ToolEntry::Kind::local;
    if (text == "web") return ToolEntry::Kind::web;
    return std::nullopt;
}

}  // namespace quillmere::host
