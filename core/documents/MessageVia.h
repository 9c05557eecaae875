// Who sent a message to a run: a via word and, for messages sent from another app, that app's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/documents/JSONValue.h"
#include "core/documents/WireCoding.h"

namespace quillmere::core {

struct MessageVia {
    std::string via;
    std::optional<std::string> appName;

    // The mark of a message sent from another app: the name trimmed of white space and line breaks
    // and cut to its first 200 characters, or "App" when nothing is left.
    static MessageVia app(std::optional<std::string_view> name);

    // Adds "via" to a mutation's arguments and, for the "app" word with a name, "via_app".
    void write(JSONObject& into) const;

    bool operator==(const MessageVia&) const = default;
    // {"via": ..., "app": ...}: "via" required, "app" left out when absent.
    static auto wireFields() {
        using namespace wire;
        return fields(required("via", &MessageVia::via), optional("app", &MessageVia::appName));
    }
};

// The label of a message that came from an app: "From " and the name trimmed of white space and line
// breaks (not cut), or "From an app" when nothing is left.
std::string viaAppLabel(std::optional<std::string_view> name);

}  // namespace quillmere::core
