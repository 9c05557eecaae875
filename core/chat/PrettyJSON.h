// A tool's JSON output re-indented for display, also when it arrives wrapped in a JSON string.
// Reading is core's strict reader, so its depth cap applies; the layout is two-space indents,
// "key" : value, keys sorted and "/" unescaped, empty containers as an opening line, an empty
// line and the closing mark.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/documents/JSONValue.h"

namespace quillmere::core::PrettyJSON {

// None unless the text is a JSON object or array.
std::optional<std::string> format(std::string_view text);
// Also a JSON string whose content is a JSON object or array (one level of wrapping).
std::optional<std::string> formatDeep(std::string_view text);
// The layout of one value.
std::string write(const JSONValue& value);

}  // namespace quillmere::core::PrettyJSON
