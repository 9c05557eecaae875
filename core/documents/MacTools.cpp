/*
 * Answers which tool servers are switched off on which host and works out changed entries. parse
 * turns the raw document value into the map that the other functions take; isOff, isOn and write
 * all look hosts up through entry and leave that map unchanged. A host without an entry has
 * nothing switched off.
 */
#include "core/documents/MacTools.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace quillmere::core {

namespace {

// UTF-16 code-unit order, the order the sealed form of an entry uses, so the plain and sealed
// writes of one entry agree.
bool utf16Less(const std::string& a, const std::string& b) {
    // Differs from byte order above U+FFFF: U+1F600 starts with unit D83D and so sorts before
    // U+FF5E, though its UTF-8 bytes sort after.
    return icu::UnicodeString::fromUTF8(a).compare(icu::UnicodeString::fromUTF8(b)) < 0;
}

// The pointer refers into the caller's map, so it lasts only as long as that entry does.
const std::vector<std::string>* entry(const std::optional<MacToolsOffMap>& map, const std::string& host) {
    if (!map) return nullptr;
    auto it = map->find(host);
    return it == map->end() ? nullptr : &it->second;
}

}  // namespace

MacToolsOffMap MacToolsOffDoc::parse(const JSONValue* raw) {
    MacToolsOffMap out;
    const JSONObject* object = raw ? raw->objectValue() : nullptr;
    if (!object) return out;
    for (const auto& [host, value] : *object) {
        // Made before the type check, so a host whose value is no array still gets its empty list.
        std::vector<std::string>& names = out[host];
        if (const JSONArray* array = value.arrayValue()) {
            for (const auto& element : *array)
                if (const std::string* s = element.stringValue()) names.push_back(*s);
        }
    }
    return out;
}

bool MacTools::isOff(const std::optional<MacToolsOffMap>& map, const std::string& host, const std::string& server) {
    const auto* names = entry(map, host);
    return names && std::ranges::find(*names, server) != names->end();
}

bool MacTools::isOn(
    const std::optional<MacToolsOffMap>& map, const std::string& server, const std::vector<std::string>& hosts) {
    // Needed because any_of over an empty list is false.
    if (hosts.empty()) return true;
    return std::ranges::any_of(hosts, [&](const std::string& host) { return !isOff(map, host, server); });
}

MacToolsOffMap MacTools::write(const std::optional<MacToolsOffMap>& map, const std::string& server,
    const std::vector<std::string>& hosts, bool on) {
    MacToolsOffMap out;
    for (const auto& host : hosts) {
        std::vector<std::string> names;
        if (const auto* current = entry(map, host)) names = *current;
        if (on)
            std::erase(names, server);
        else
            names.push_back(server);
        // Sorting must come first, since unique drops only neighbouring repeats: switching "a" off
        // in {"a", "b"} gives {"a", "b", "a"}, then {"a", "a", "b"}, then {"a", "b"}.
        std::ranges::sort(names, utf16Less);
        names.erase(std::unique(names.begin(), names.end()), names.end());
        // Stored even when empty, so switching a host's last server back on yields an empty list
        // for it, not a missing entry.
        out[host] = std::move(names);
    }
    return out;
}

}  // namespace quillmere::core
