/*
 * Holds the task's lookups and the lenient coder of its app sources, a flat JSON object in both
 * directions.
 */
#include "core/documents/TaskDoc.h"

namespace quillmere::core {

std::string_view name(TaskColor color) {
    switch (color) {
    case TaskColor::rose: return "Rose";
    case TaskColor::amber: return "Amber";
    case TaskColor::green: return "Green";
    case TaskColor::sky: return "Sky";
    case TaskColor::violet: return "Violet";
    }
    return "";
}

std::optional<std::string> AppSources::operator[](std::string_view appId) const {
    // The map's transparent std::less<> lets a string_view be looked up without building a string.
    auto it = map.find(appId);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

namespace wire {

AppSources Coder<AppSources>::read(const JSONValue& v, KeyPath&) {
    AppSources sources;
    if (const JSONObject* object = v.objectValue()) {
        // The end hint only saves searching when keys arrive in ascending order; it does not
        // affect the result.
        for (const auto& [key, member] : *object)
            if (const std::string* text = member.stringValue()) sources.map.emplace_hint(sources.map.end(), key, *text);
    }
    return sources;
}

JSONValue Coder<AppSources>::write(const AppSources& sources) {
    JSONObject out;
    for (const auto& [key, hash] : sources.map) out.emplace_hint(out.end(), key, hash);
    return out;
}

}  // namespace wire

std::optional<TaskColor> TaskDoc::highlight() const {
    if (!color) return std::nullopt;
    // A text outside the five colours gives none, while color itself keeps it.
    return fromString<TaskColor>(*color);
}

}  // namespace quillmere::core
