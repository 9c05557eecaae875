// One short status line for a run's background work (sub-agents and shell commands), the display name
// of each piece, the part of a shell command a person recognises, and a short duration text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/RunDoc.h"

namespace quillmere::core::BackgroundLine {

// "" for no work; one piece cut to 80 characters; several cut to 90 (no ellipsis).
std::string line(const std::vector<RunDoc::BackgroundAgent>& agents);
std::string name(const RunDoc::BackgroundAgent& agent);
// The last command that does real work, without redirections, at most 48 characters.
std::string commandLabel(std::string_view commandLine);
// "45 s", "12 min", "2 h", "1 h 30 min".
std::string ranFor(std::int64_t milliseconds);

}  // namespace quillmere::core::BackgroundLine
