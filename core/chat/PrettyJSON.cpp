/*
 * JSON text is parsed into a value tree and written out again by a recursive walk that adds the
 * line breaks and indents. format tests the outer characters, parses and hands the tree to write;
 * formatDeep tries format first and then once more on the content of a JSON string. Both turn a
 * CoreError into none, whereas write lets it through to its caller.
 */
#include "core/chat/PrettyJSON.h"

#include <vector>

#include "core/documents/CoreError.h"
#include "core/text/TextRules.h"

namespace quillmere::core::PrettyJSON {

namespace {

void indent(std::string& out, std::size_t level) { out.append(2 * level, ' '); }

// Values come from core's reader, which refuses nesting past kMaxJSONDepth, so the recursion is
// bounded; a value built in code deeper than that is refused the same way.
void put(std::string& out, const JSONValue& value, std::size_t level) {
    // The outermost value is level 0, so a value at level kMaxJSONDepth itself is still written.
    if (level > kMaxJSONDepth) throw CoreError(CoreError::Code::encodingFailed, "", "value nests too deeply");
    if (const JSONArray* array = value.arrayValue()) {
        out += "[\n";
        for (std::size_t i = 0; i < array->size(); ++i) {
            // The separator goes before each element but the first, so nothing trails the last
            // one. An empty array skips the loop and leaves "[", an empty line and "]".
            if (i > 0) out += ",\n";
            indent(out, level + 1);
            put(out, (*array)[i], level + 1);
        }
        out += "\n";
        indent(out, level);
        out += "]";
    } else if (const JSONObject* object = value.objectValue()) {
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : *object) {
            if (!first) out += ",\n";
            first = false;
            indent(out, level + 1);
            // The key goes through the wire writer as a string value, which supplies its quotes
            // and escapes.
            out += writeWireJSON(JSONValue(key));
            out += " : ";
            put(out, member, level + 1);
        }
        out += "\n";
        indent(out, level);
        out += "}";
    } else {
        // Scalars are written as the wire writer writes them: "/" unescaped, whole numbers without
        // a fraction.
        out += writeWireJSON(value);
    }
}

}  // namespace

std::string write(const JSONValue& value) {
    std::string out;
    put(out, value, 0);
    return out;
}

std::optional<std::string> format(std::string_view text) {
    const std::string trimmed = text::trimmedWhitespace(text);
    if (trimmed.empty()) return std::nullopt;
    // A cheap test that spares parsing ordinary prose. A mismatched pair such as "{]" passes here
    // and is refused by the reader.
    if ((trimmed.front() != '{' && trimmed.front() != '[') || (trimmed.back() != '}' && trimmed.back() != ']'))
        return std::nullopt;
    try {
        const JSONValue value = readWireJSON(trimmed);
        if (!value.arrayValue() && !value.objectValue()) return std::nullopt;
        return write(value);
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

std::optional<std::string> formatDeep(std::string_view text) {
    if (auto direct = format(text)) return direct;
    const std::string trimmed = text::trimmedWhitespace(text);
    if (trimmed.empty() || trimmed.front() != '"') return std::nullopt;
    try {
        const JSONValue value = readWireJSON(trimmed);
        // The inner text goes to format, not back to formatDeep, so a string wrapped twice gives
        // none.
        if (const std::string* inner = value.stringValue()) return format(*inner);
    } catch (const CoreError&) { }
    return std::nullopt;
}

}  // namespace quillmere::core::PrettyJSON
