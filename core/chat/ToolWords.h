// Short action texts for the tool calls of a run's transcript, with the app that served a call,
// and the test for a call refused because the workspace switches built-in tools off.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/documents/ItemDoc.h"

namespace quillmere::core {

namespace ToolWords {

struct Label {
    std::string title;
    std::optional<std::string> app;
    bool operator==(const Label&) const = default;
};

Label label(std::string_view toolName);
// The title, followed by " (" + app + ")" when there is an app.
std::string of(std::string_view toolName);
// A tool server's display name ("google-calendar-mcp" reads "Google Calendar").
std::string appName(std::string_view serverName);
// A row title already written by the agent runtime, with the row's subtype.
Label row(std::string_view title, const std::optional<std::string>& subtype);
// One level of double quotes removed where the quoted part itself holds quotes.
std::string unquoteDoubled(std::string_view text);

}  // namespace ToolWords

// A tool call refused because the workspace switches built-in tools off.
bool isRefusedBuiltin(const ItemDoc& item);
// The same test on a tool call's output text.
bool isRefusedBuiltinOutput(std::string_view output);

}  // namespace quillmere::core
