#pragma once
// The tools catalog's rules that the model applies: whether open tasks need a reload to see a
// change of the tools, the catalog check after a change, the tool names the host record reports,
// and the built-in Messages tool. This desktop has no Messages store for the runtime's tool to
// read and no contacts permission to ask, so no host here offers that tool: it always reads as off
// and its file is never written.
#include "host/core-link/CoreState.h"
#include "host/providers/CheckState.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host::ToolsCatalog {

// The runtime's own name of its built-in Messages tool, as the host record lists it.
inline constexpr const char* messagesToolName = "messages-mcp";
// Whether this host may offer the built-in Messages tool (never on this desktop).
inline constexpr bool messagesToolAvailable = false;

// False before any change; otherwise a reload that is idle, or done before the change, is needed.
bool needsReload(const std::optional<Date>& toolsChangedAt, const ReloadState& reload);
// "No tools yet" without enabled tools, else their names joined by ", ".
CheckState checkAfterChange(const std::vector<std::string>& catalogNames);
// The enabled tool names, then "computer" while the computer-use helper is present and the Messages
// tool while it is on, each listed once.
std::vector<std::string> reportedToolNames(
    const std::vector<std::string>& catalogNames, bool computerPresent, bool messagesToolOn);

}  // namespace quillmere::host::ToolsCatalog
