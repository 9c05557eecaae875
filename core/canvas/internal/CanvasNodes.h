#pragma once
// Reading canvas nodes as the line editor, the converter and the table editor all read them: members
// of the wrong JSON kind count as absent.
#include "core/documents/JSONNumber.h"
#include "core/documents/JSONValue.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core::canvas {

inline bool hasStringType(const JSONValue& node) {
    const JSONValue* t = node.find("type");
    return t && t->stringValue();
}

// The node's "type", or empty when it has none.
inline std::string_view typeOf(const JSONValue& node) {
    const JSONValue* t = node.find("type");
    return t && t->stringValue() ? std::string_view(*t->stringValue()) : std::string_view();
}

inline const JSONObject& attrsOf(const JSONValue& node) {
    static const JSONObject none;
    const JSONValue* a = node.find("attrs");
    return a && a->objectValue() ? *a->objectValue() : none;
}

inline const JSONArray& contentOf(const JSONValue& node) {
    static const JSONArray none;
    const JSONValue* c = node.find("content");
    return c && c->arrayValue() ? *c->arrayValue() : none;
}

inline const JSONValue* find(const JSONObject& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

// A whole-number attribute: the number cut toward zero, past the 64-bit range the nearest bound.
inline std::optional<std::int64_t> wholeNumber(const JSONValue* v) {
    if (!v) return std::nullopt;
    const std::optional<double> d = v->doubleValue();
    if (!d || std::isnan(*d)) return std::nullopt;
    if (auto i = toInt64(*d, IntRounding::towardZero)) return i;
    return *d > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::optional<std::int64_t> wholeNumber(const JSONObject& o, std::string_view key) {
    return wholeNumber(find(o, key));
}

// The text moves into the node; an initializer list would copy it.
inline JSONObject textNode(std::string text) {
    JSONObject node{{"type", "text"}};
    node.emplace("text", std::move(text));
    return node;
}

// {"type": type, "content": content}, the content moved in: a node written as an initializer list
// copies its whole tree once more, since the list's elements can only be copied out of it.
inline JSONObject withContent(std::string type, JSONArray content) {
    JSONObject node;
    node.emplace("type", std::move(type));
    node.emplace("content", std::move(content));
    return node;
}

inline bool isListType(std::string_view type) {
    return type == "bulletList" || type == "orderedList" || type == "taskList";
}

}  // namespace quillmere::core::canvas
