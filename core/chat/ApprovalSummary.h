// One short line for a tool call that waits for the user's approval: who a message goes to, its
// subject, the file it touches, the address it opens and the command or text it carries.
#pragma once

#include <optional>
#include <string>

namespace quillmere::core::ApprovalSummary {

// The line for a tool input (an item's approval_input), or none when there is nothing to show.
std::optional<std::string> of(const std::optional<std::string>& input);

}  // namespace quillmere::core::ApprovalSummary
