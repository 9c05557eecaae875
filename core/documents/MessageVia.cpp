/*
 * Makes the sender mark of a message from an app, adds it to a mutation's arguments and words its
 * label.
 */
#include "core/documents/MessageVia.h"

#include "core/text/TextRules.h"

namespace quillmere::core {

namespace {
constexpr std::size_t kMaxAppNameCharacters = 200;
}

MessageVia MessageVia::app(std::optional<std::string_view> name) {
    // Trimming before cutting keeps leading blanks from using up the 200 characters.
    std::string cleaned = name ? text::firstCharacters(text::trimmedWhitespace(*name), kMaxAppNameCharacters) : "";
    if (cleaned.empty()) cleaned = "App";
    return MessageVia{"app", std::move(cleaned)};
}

void MessageVia::write(JSONObject& into) const {
    // Replaces a "via" already among the arguments, where a plain insert would keep the old one.
    into.insert_or_assign("via", JSONValue(via));
    if (via == "app" && appName && !appName->empty()) into.insert_or_assign("via_app", JSONValue(*appName));
}

std::string viaAppLabel(std::optional<std::string_view> name) {
    const std::string trimmed = name ? text::trimmedWhitespace(*name) : std::string();
    return trimmed.empty() ? std::string("From an app") : "From " + trimmed;
}

}  // namespace quillmere::core
